// Opening a device in the real window under X: the parameter files are read only when they are
// small regular files (a FIFO or a huge file in their place is refused, logged and left alone),
// and in manufacturing mode "TEST ANOTHER DEVICE" starts the next report from nothing. A Tabla
// on the simulated parallel port is swept through its flags by the hand of the arm plant; a
// Corvo waits on the simulated IEEE 1394 bus. Each test opens its device with the process's
// servo loop.
// The simulated hardware first: Qt's "signals" keyword would turn a field of the card's into a
// section label.
#include "sim/bus1394.h"
#include "sim/eppcard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "qt_tandrel_test.h"
#include "support/sandbox.h"
#include "test_parameters.h"
#include "testing/file_text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTablaPort = 0;
constexpr std::streamoff kMiB = 1024 * 1024;

QApplication& App() { return *qApp; }

template <typename F>
bool WaitFor(F done, double seconds = 20.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(20);
  }
  return true;
}

// Occurrences of `what` in `text`.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The part of a report from `from` up to `to`.
std::string Section(const std::string& report, const std::string& from, const std::string& to) {
  const size_t start = report.find(from);
  if (start == std::string::npos) return {};
  const size_t end = report.find(to, start);
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class DeviceChange : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    sandbox = std::make_unique<testapp_test::Sandbox>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    codesPath = QString::fromStdString(sandbox->Root() + "/codes.ini");
    std::ofstream(codesPath.toStdString())
        << "[Access]\nManufacturing code = MANU-1\nEncoder check code = ENC-2\nAdvanced password = ADV-3!\n";
    sandbox->WriteConfig("Corvo", "ModelType=CORVO\nCardType=1394\n1394SerialNumber=12345678\n");
  }
  void TearDown() override {
    window.reset();
    sim::EppCards::Instance().RemoveAllCards();
    sandbox.reset();
  }

  // A Tabla arm at hardware revision 7 on the parallel port, resting below its first flags.
  std::shared_ptr<sim::EppCard> AddTabla() {
    sim::EppCardOptions options;
    options.port = kTablaPort;
    options.arm.modelType = kModelTabla;
    options.arm.revision = 7;
    std::string error;
    auto card = sim::EppCards::Instance().AddCard(options, &error);
    EXPECT_NE(card, nullptr) << error;
    if (card == nullptr) return card;
    sim::ArmPlant& arm = card->Arm();
    arm.SetEncoderOffsets({900, -700, 400, 0, 0, 0});
    arm.SetPose(arm.PoseForChannelCounts(kSweepStart));
    arm.SetHandAnchor(arm.GetPose());
    sandbox->WriteConfig("Tabla", "ModelType=P\nCardType=EPP\nEPPDevice=0\n");
    return card;
  }

  // Through every flag and back, the arm paced by the servo loop's exchanges.
  static void Sweep(sim::EppCard& card) {
    card.SetArmPacedByExchanges(true);
    sim::ArmPlant& arm = card.Arm();
    const sim::Pose from = arm.PoseForChannelCounts(kSweepStart);
    arm.FollowPath({{0.0, from}, {3.0, arm.PoseForChannelCounts(kSweepEnd)}, {6.0, from}});
  }

  qtTandrelTest& Open(bool manufacturing) {
    window = std::make_unique<qtTandrelTest>(nullptr, codesPath);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    if (manufacturing) {
      qtTandrelTest& w = *window;
      QTest::mouseClick(w.ui.manuf_radioButton, Qt::LeftButton, {},
                        QPoint(5, w.ui.manuf_radioButton->height() / 2));
      w.ui.manuf_password->setFocus();
      QTest::keyClicks(w.ui.manuf_password, "MANU-1");
      QTest::keyClick(w.ui.manuf_password, Qt::Key_Return);
      EXPECT_TRUE(w.isManufacturingMode());
    }
    return *window;
  }

  void OpenDevice(qtTandrelTest& w, const QString& name) {
    {
      const QSignalBlocker blocker(w.ui.m_cmbTANDReL);
      w.ui.m_cmbTANDReL->setCurrentIndex(w.ui.m_cmbTANDReL->findText(name));
    }
    ASSERT_EQ(w.ui.m_cmbTANDReL->currentText(), name);
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_1);
    ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  }

  void Enter(qtTandrelTest& w, QWidget* page) {
    ASSERT_GE(w.ui.tabWidget->indexOf(page), 0);
    w.ui.tabWidget->setCurrentWidget(page);
  }

  std::string Report(qtTandrelTest& w) {
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
    const QString shown = w.ui.summary_text_browser->toPlainText();
    const QString prefix = QStringLiteral("Successfully generated a test report file : ");
    EXPECT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    return testsupport::ReadText(shown.mid(prefix.size()).toStdString());
  }

  static constexpr std::array<double, 6> kSweepStart = {-7000, -12000, 0, 0, 0, 0};
  static constexpr std::array<double, 6> kSweepEnd = {7000, 0, 2500, 0, 0, 0};

  std::unique_ptr<testapp_test::Sandbox> sandbox;
  std::unique_ptr<qtTandrelTest> window;
  QString codesPath;
};

TEST_F(DeviceChange, TestAnotherDeviceReportsNothingOfThePreviousArm) {
  auto card = AddTabla();
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = Open(true);
  OpenDevice(w, "Tabla");

  // The first arm: calibrated, its flag and gap widths judged, its box broken through.
  Enter(w, w.ui.tab_2);
  Sweep(*card);
  ASSERT_TRUE(WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE"); }));
  Enter(w, w.ui.tab_4);
  ASSERT_TRUE(WaitFor([&] { return w.ui.calibDetails_textBox1->toPlainText().contains("Z axis"); }));
  QTest::qWait(100);
  Enter(w, w.ui.tab_10);  // leaving the details page judges the widths
  for (size_t wall = 0; wall < 6; ++wall) w.servoContext().boxScene.wallCount.Set(wall, 3);
  ASSERT_TRUE(WaitFor([&] { return w.testResults().boxTestPassed == 1; }, 5.0));
  const std::string first = Report(w);
  const std::string firstWidths = Section(first, "OPTICAL SWITCHES AND FLAG/GAP WIDTHS: \n", "AMPLIFIERS: ");
  ASSERT_EQ(Count(firstWidths, "    P\n"), 11) << first;
  ASSERT_EQ(Count(Section(first, "calibrated successfully", "\n"), "    P"), 1) << first;
  ASSERT_EQ(Count(Section(first, "BOX TEST: ", "\n\n"), "    P"), 1) << first;

  // The next arm goes straight to the Summary page: nothing of the first one passes.
  QTest::mouseClick(w.ui.pushButton_2, Qt::LeftButton);  // "TEST ANOTHER DEVICE"
  ASSERT_EQ(w.ui.tabWidget->currentWidget(), w.ui.tab_1);
  ASSERT_GE(w.openDeviceHandle(), 0);
  const std::string second = Report(w);
  const std::string secondWidths =
      Section(second, "OPTICAL SWITCHES AND FLAG/GAP WIDTHS: \n", "AMPLIFIERS: ");
  EXPECT_EQ(Count(secondWidths, "    P\n"), 0) << "widths this run never judged:\n" << secondWidths;
  EXPECT_EQ(Count(secondWidths, "  * F *\n"), 11) << secondWidths;
  EXPECT_EQ(Count(secondWidths, "Flag 0"), 0) << "no line of the first arm's widths:\n" << secondWidths;
  EXPECT_EQ(Count(Section(second, "calibrated successfully", "\n"), "* F *"), 1) << second;
  EXPECT_EQ(Count(Section(second, "BOX TEST: ", "\n\n"), "* F *"), 1) << second;
  EXPECT_EQ(Count(Section(second, "AUTOMATIC INSPECTION: \nENCODERS", "MANUAL INSPECTION"), "    P\n"), 0)
      << second;
  EXPECT_NE(Count(Section(second, "OVERALL STATUS: ", "\n\n"), "* F *"), 0);
  EXPECT_EQ(w.ui.test_result_status->text(), QStringLiteral("FAIL"));
}

// A FIFO where "TablaConfig.dat" belongs and a parameter file of more than 1 MiB: opening the
// device neither waits for the FIFO nor reads the huge file; each gets a line in the error log,
// the default values are used, and neither is written over.
TEST_F(DeviceChange, AFifoAndAHugeParameterFileAreRefusedLoggedAndLeftAlone) {
  const fs::path folder = fs::path(sandbox->Root()) / testapp::kParameterFolder;
  fs::create_directories(folder);
  const fs::path fifo = folder / testapp::kTablaParameterFile;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path huge = folder / testapp::kBrumelParameterFile;
  {
    std::ofstream out(huge);
    out << "    X axis range start = 7\n";
    const std::string comment = "; " + std::string(100, 'x') + "\n";
    while (out.tellp() <= kMiB) out << comment;
  }
  const auto hugeSize = fs::file_size(huge);

  // Should the window wait on the FIFO, a writer releases it after a generous bound, so the
  // test fails instead of hanging.
  std::atomic<bool> opened{false};
  std::thread release([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!opened.load() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (opened.load()) return;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  qtTandrelTest& w = Open(false);
  const auto start = std::chrono::steady_clock::now();
  OpenDevice(w, "Corvo");
  opened.store(true);
  release.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)) << "opening waited";

  const std::string log = w.ui.error_browser->toPlainText().toStdString();
  EXPECT_NE(log.find("TablaConfig.dat\" not read: it is not a regular file; the default values are used."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("BrumelConfig.dat\" not read: it is larger than 1 MiB; the default values are used."),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was written over";
  EXPECT_EQ(fs::file_size(huge), hugeSize) << "the huge file was written over";
  EXPECT_EQ(w.tablaParameterBlock().encoderRange[0], -11300) << "the Tabla defaults";
  EXPECT_EQ(w.corvoParameterBlock().encoderRange[0], -2350) << "the Brumel defaults, not the huge file's";
  EXPECT_FLOAT_EQ(w.corvoParameterBlock().frictionMaxVoltage[0], 0.5f);
}

}  // namespace
