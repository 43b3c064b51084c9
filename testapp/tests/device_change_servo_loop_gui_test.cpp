// Opening a device in the real window under X: the record is read again when it is opened (one
// changed, removed or cut short since start-up is tested as it now stands, or opens nothing),
// the parameter files are read only when they are small regular files (a FIFO or a huge file in
// their place is refused, logged and left alone), and in manufacturing mode "TEST ANOTHER
// DEVICE" starts the next report from nothing. A Tabla on the simulated parallel port is swept
// through its flags by the hand of the arm plant; a Corvo waits on the simulated IEEE 1394 bus.
// Each test opens its device with the process's servo loop.
#include "sim/bus1394.h"
#include "support/tabla.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "src/test_parameters.h"
#include "support/window_driver.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

namespace {

namespace fs = std::filesystem;

constexpr std::streamoff kMiB = 1024 * 1024;

using tandrel::gui_test::WaitFor;
using testapp_test::Enter;
using testapp_test::OpenDevice;
using testapp_test::Report;
using namespace std::chrono_literals;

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

class DeviceChange : public testapp_test::WindowTest {
 protected:
  void TearDown() override {
    window.reset();
    sim::EppCards::Instance().RemoveAllCards();
    WindowTest::TearDown();
  }
};

TEST_F(DeviceChange, TestAnotherDeviceReportsNothingOfThePreviousArm) {
  auto card = testapp_test::AddTabla(*sandbox, 7);
  ASSERT_NE(card, nullptr);
  qtTandrelTest& w = OpenWindow(true);
  OpenDevice(w, "Tabla");

  // The first arm: calibrated, its flag and gap widths judged, its box broken through.
  Enter(w, w.ui.tab_2);
  testapp_test::Sweep(*card);
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.calibrate_button->text() == QStringLiteral("CALIBRATION DONE"); }, 20s));
  Enter(w, w.ui.tab_4);
  ASSERT_TRUE(WaitFor([&] { return w.ui.calibDetails_textBox1->toPlainText().contains("Z axis"); }, 20s));
  QTest::qWait(100);
  Enter(w, w.ui.tab_10);  // leaving the details page judges the widths
  for (size_t wall = 0; wall < 6; ++wall) w.servoContext().boxScene.wallCount.Set(wall, 3);
  ASSERT_TRUE(WaitFor([&] { return w.testResults().boxTestPassed == 1; }, 5s));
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

// "Arm" is a Corvo on IEEE 1394 when the window starts; the configuration utility then makes it
// a Tabla on the parallel port. Opening "Arm" opens the Tabla, and the window tests a Tabla: the
// Calibrate page's AUTO method, the box field's Tabla scale, the Tabla's report.
TEST_F(DeviceChange, ARecordChangedBeforeTheOpeningIsTestedAsTheArmItNowNames) {
  auto card = testapp_test::AddTabla(*sandbox, 7);
  ASSERT_NE(card, nullptr);
  sandbox->WriteConfig("Arm", "ModelType=CORVO\nCardType=1394\n1394SerialNumber=12345678\n");
  qtTandrelTest& w = OpenWindow(true);
  ASSERT_GE(w.ui.m_cmbTANDReL->findText("Arm"), 0);
  sandbox->WriteConfig("Arm", "ModelType=P\nCardType=EPP\nEPPDevice=0\n");
  OpenDevice(w, "Arm");
  ASSERT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QStringLiteral("TANDREL Tabla"));

  Enter(w, w.ui.tab_2);
  const QString method = w.ui.calibrate_textbrowser2->toPlainText();
  EXPECT_TRUE(method.contains(QStringLiteral("This TANDREL model AUTO calibrates"))) << method.toStdString();
  EXPECT_FALSE(method.contains(QStringLiteral("INKWELL"))) << method.toStdString();
  EXPECT_TRUE(w.ui.X_HOME->isVisible()) << "the Tabla's home flags";

  Enter(w, w.ui.tab_10);
  EXPECT_TRUE(w.ui.textBrowser_8->toPlainText().startsWith(QStringLiteral("To tension cables")));
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().boxScene.stiffnessScale.load() == 0.7f; }, 5s))
      << "the servo callback's box field is the Tabla's, not the Corvo's 0.5";

  const std::string report = Report(w);
  EXPECT_NE(report.find("TANDREL Tabla"), std::string::npos) << report;
  for (const char* tabla : {"Presence switch", "OPTICAL SWITCHES AND FLAG/GAP WIDTHS"}) {
    EXPECT_NE(report.find(tabla), std::string::npos) << tabla << "\n" << report;
  }
  for (const char* corvo : {"Inkwell switch", "Extra switch", "FRICTION", "CAPSTANS"}) {
    EXPECT_EQ(report.find(corvo), std::string::npos) << corvo << "\n" << report;
  }
}

// "Arm" is a Tabla on the parallel port when the window starts; its file is then removed, or cut
// short (its last line without its end, as a write that stopped part-way leaves it), before the
// user opens it. The library opens no device from such a record, though a Tabla is on the port
// and a Corvo on the bus: the Select page and the error log tell the failure, no test page of the
// Tabla stays, and the file is left as it was.
struct GoneRecord {
  const char* name;
  const char* text;  // the file's new text; null: the file is removed
};

void PrintTo(const GoneRecord& c, std::ostream* os) { *os << c.name; }

class RecordGoneBeforeTheOpening : public DeviceChange, public ::testing::WithParamInterface<GoneRecord> {};

TEST_P(RecordGoneBeforeTheOpening, OpensNoDeviceAndLeavesNoTestPage) {
  auto card = testapp_test::AddTabla(*sandbox, 7);
  ASSERT_NE(card, nullptr);
  sandbox->WriteConfig("Arm", "ModelType=P\nCardType=EPP\nEPPDevice=0\n");
  qtTandrelTest& w = OpenWindow(true);
  ASSERT_GE(w.ui.m_cmbTANDReL->findText("Arm"), 0);
  const fs::path file = fs::path(sandbox->ConfigDirectory()) / "Arm.config";
  if (GetParam().text == nullptr) {
    ASSERT_TRUE(fs::remove(file));
  } else {
    testsupport::WriteText(file.string(), GetParam().text);
  }

  testapp_test::ChooseDevice(w, "Arm");
  Enter(w, w.ui.tab_1);
  EXPECT_LT(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  const QString select = w.ui.textBrowser->toPlainText();
  EXPECT_EQ(select,
            QStringLiteral("Tandrel initialization problem...\nPlease check the Tandrel connections..\n"
                           "Also check if your Tandrel Configuration is correct"));
  EXPECT_TRUE(
      w.ui.error_browser->toPlainText().contains(QStringLiteral("Selected Tandrel cannot be initialized !")))
      << w.ui.error_browser->toPlainText().toStdString();
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QString());
  EXPECT_EQ(w.ui.tabWidget->count(), 2) << "Mode and Select only";
  for (QWidget* page :
       {w.ui.tab_2, w.ui.tab_3, w.ui.tab_4, w.ui.tab_6, w.ui.tab_7, w.ui.tab_10, w.ui.tab_12}) {
    EXPECT_LT(w.ui.tabWidget->indexOf(page), 0) << page->objectName().toStdString();
  }
  if (GetParam().text == nullptr) {
    EXPECT_FALSE(fs::exists(file)) << "no file written in its place";
  } else {
    EXPECT_EQ(testsupport::ReadText(file.string()), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RecordGoneBeforeTheOpening,
                         ::testing::Values(GoneRecord{"Removed", nullptr},
                                           GoneRecord{"CutShort", "ModelType=P\nCardType=EPP\nEPPDev"}),
                         [](const ::testing::TestParamInfo<GoneRecord>& info) {
                           return std::string(info.param.name);
                         });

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
  qtTandrelTest& w = OpenWindow(false);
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

// The Corvo opened, then unplugged, and Select entered again: the opening fails, and the page
// shows nothing of the arm that was there (serial, model, hardware revision).
TEST_F(DeviceChange, AFailedOpeningShowsNothingOfThePreviousArm) {
  qtTandrelTest& w = OpenWindow(false);
  OpenDevice(w, "Corvo");
  ASSERT_TRUE(w.ui.hardwareSerial_lineedit->text().endsWith(QStringLiteral("12345678")));
  ASSERT_FALSE(w.ui.tandrelModel_lineedit->toPlainText().isEmpty());
  ASSERT_FALSE(w.ui.hardwareRev_label->text().isEmpty());
  Enter(w, w.ui.tab_2);
  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  sim::Bus1394::Instance().RemoveDevice(devices.front());
  Enter(w, w.ui.tab_1);
  ASSERT_LT(w.openDeviceHandle(), 0) << "the unplugged arm does not open";
  EXPECT_TRUE(w.ui.textBrowser->toPlainText().contains(QStringLiteral("Tandrel initialization problem...")));
  EXPECT_EQ(w.ui.hardwareSerial_lineedit->text(), QString());
  EXPECT_EQ(w.ui.hardwareSerial_label->text(), QString());
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QString());
  EXPECT_EQ(w.ui.hardwareRev_label->text(), QString());
}

}  // namespace
