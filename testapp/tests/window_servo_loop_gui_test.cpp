// The real window under X: start-up, the modes and their pages, opening the null device and a
// simulated Corvo with their servo loop, the servo rate. Every test starts a fresh window in a
// sandbox of its own; opening a device starts the process's servo loop (ServoLoop lock).
#include "sim/bus1394.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "gui/window_grab.h"
#include "iolib/tandrel.h"
#include "platform/named_mutex.h"
#include "src/device_error_log.h"
#include "support/window_driver.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

namespace {

namespace fs = std::filesystem;

using tandrel::gui_test::WaitFor;
using namespace std::chrono_literals;

QStringList PageTitles(const qtTandrelTest& w) {
  QStringList titles;
  for (int i = 0; i < w.ui.tabWidget->count(); ++i) titles << w.ui.tabWidget->tabText(i);
  return titles;
}

// The rate samples the servo callback records from now on, read until there are `atLeast` of
// them (false after a bound that only catches a loop that does not run).
bool CollectRateSamples(testapp::ServoContext& servo, size_t atLeast, std::vector<float>& rates) {
  static testapp::RateStatistics stats;
  rates.clear();
  servo.rate.Reset();
  servo.flags.rateActive = true;
  const bool enough = WaitFor(
      [&] {
        QTest::qWait(100);
        servo.rate.ReadAndReset(stats);
        rates.insert(rates.end(), stats.samples,
                     stats.samples + std::min(stats.count, testapp::kRateSampleCapacity));
        return rates.size() >= atLeast;
      },
      30s);
  servo.flags.rateActive = false;
  return enough;
}

// The frame period of the simulated Corvo on the bus, 0 without one.
int64_t CorvoFramePeriodNs() {
  const auto devices = sim::Bus1394::Instance().Devices();
  return devices.empty() ? 0 : devices.front()->FramePeriodNs();
}

class TestWindow : public testapp_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    sandbox->WriteConfig("Null", "ModelType=NULL\n");
  }
  qtTandrelTest& Open(const std::string& codes) {
    EXPECT_TRUE(ShowWindow(codes));
    return *window;
  }
  qtTandrelTest& Open() { return Open(codesPath); }

  void ChooseAdvanced(qtTandrelTest& w, const QString& code) { testapp_test::EnterCode(w, code); }
  // Opened by entering Select, as a user would.
  void ChooseDevice(qtTandrelTest& w, const QString& name) { testapp_test::ChooseDevice(w, name); }
  void ClickNext(qtTandrelTest& w) { QTest::mouseClick(w.ui.next_button, Qt::LeftButton); }
};

QStringList connectWarnings;
void KeepConnectWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (message.contains(QLatin1String("connect"))) connectWarnings << message;
}

TEST_F(TestWindow, StartsOnTheModePageInUserModeWithNoDeviceOpen) {
  // Every connection of the form finds its signal and its slot.
  const QtMessageHandler previous = qInstallMessageHandler(KeepConnectWarnings);
  qtTandrelTest& w = Open();
  qInstallMessageHandler(previous);
  EXPECT_TRUE(connectWarnings.isEmpty()) << connectWarnings.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(w.size(), QSize(1024, 600));
  EXPECT_EQ(w.minimumSize(), QSize(1024, 600));
  EXPECT_EQ(w.maximumSize(), QSize(1024, 600));
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select"}));
  EXPECT_EQ(w.ui.tabWidget->currentIndex(), 0);
  EXPECT_EQ(w.ui.mode_status->toPlainText(), QStringLiteral("Press 'next' to continue in user mode."));
  EXPECT_TRUE(w.ui.user_radioButton->isChecked());
  EXPECT_FALSE(w.ui.manuf_password->isEnabled());
  EXPECT_TRUE(w.ui.next_button->isEnabled());
  EXPECT_FALSE(w.ui.back_button->isEnabled());
  EXPECT_FALSE(w.ui.servolooprateGroup->isVisible());
  EXPECT_EQ(w.ui.version_label->text(), QString::fromLatin1(get_library_version(0)));
  // Both configurations listed, neither opened.
  EXPECT_EQ(w.ui.m_cmbTANDReL->count(), 2);
  EXPECT_EQ(w.ui.m_cmbTANDReL->itemText(0), QStringLiteral("Corvo"));
  EXPECT_EQ(w.openDeviceHandle(), -1);
  EXPECT_FALSE(fs::exists(sandbox->ConfigDirectory() + "/TANDReL Temperature (Corvo)"));
  EXPECT_FALSE(fs::exists(testapp::kParameterFolder));
  // The form's pictures are compiled in: the Next button is drawn, not left blank.
  const QImage next = tandrel::gui::GrabWidget(w.ui.next_button);
  const QColor centre = next.pixelColor(next.width() / 2 + 8, next.height() / 2);
  const QColor ring = next.pixelColor(next.width() / 2, 4);
  EXPECT_GT(ring.blue(), ring.red() + 60) << "the blue Next picture is missing";
  EXPECT_GT(centre.lightness(), 200);

  // The clock, and the passivity values it prints in the C library's "%f".
  ASSERT_TRUE(
      WaitFor([&] { return w.ui.currentDateTime_label->text() != QStringLiteral("Date and tim"); }, 5s));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]+-\\d\\d-\\d{4}  \\d\\d:\\d\\d:\\d\\d:(AM|PM)$"))
                  .match(w.ui.currentDateTime_label->text())
                  .hasMatch())
      << w.ui.currentDateTime_label->text().toStdString();
  EXPECT_EQ(
      w.ui.passivityTest_browser->toPlainText().split(QLatin1Char('\n')).count(QStringLiteral("0.000000  ")),
      7);
}

TEST_F(TestWindow, AccessCodesChooseThePages) {
  qtTandrelTest& w = Open();
  ChooseAdvanced(w, "wrong");
  EXPECT_EQ(w.ui.mode_status->toPlainText(), QStringLiteral("Password incorrect..try again."));
  EXPECT_FALSE(w.ui.next_button->isEnabled());
  EXPECT_FALSE(w.isManufacturingMode());

  w.ui.manuf_password->clear();
  ChooseAdvanced(w, "ADV-3!");
  EXPECT_TRUE(w.isAdvancedMode() && w.isManufacturingMode());
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select", "Calibrate", "Performance Testing"}));
  EXPECT_TRUE(w.ui.servolooprateGroup->isVisible());
  EXPECT_TRUE(w.ui.mode_status->toPlainText().endsWith(QStringLiteral("Caution: This is God Mode!")));

  // The manufacturing code after the advanced password keeps advanced mode.
  w.ui.manuf_password->clear();
  QTest::keyClicks(w.ui.manuf_password, "MANU-1");
  QTest::keyClick(w.ui.manuf_password, Qt::Key_Return);
  EXPECT_TRUE(w.isAdvancedMode());
  EXPECT_EQ(qgetenv("KVX_MANUFACTURING"), QByteArray("1"));

  // User mode clears every flag.
  QTest::mouseClick(w.ui.user_radioButton, Qt::LeftButton, {},
                    QPoint(5, w.ui.user_radioButton->height() / 2));
  EXPECT_FALSE(w.isAdvancedMode() || w.isManufacturingMode() || w.isEncoderCheckMode());
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select"}));
  qunsetenv("KVX_MANUFACTURING");
}

TEST_F(TestWindow, WithoutTheSettingsFileOnlyUserModeExists) {
  qtTandrelTest& w = Open(sandbox->Root() + "/missing.ini");
  ChooseAdvanced(w, "ZEW_HOLBRICKASTEM");
  EXPECT_FALSE(w.isManufacturingMode());
  EXPECT_FALSE(w.ui.next_button->isEnabled());
}

// The settings file is the one its path's bytes name: in a folder named in Latin-1 it is read
// there, not at the path that folder's decoded text would spell (EF BF BD for the letter), and
// no such path is made. Without a path (the program's folder cannot be told) no file is read,
// not even the one of the current folder.
TEST_F(TestWindow, TheSettingsFileIsTheOneItsBytesName) {
  const std::string folder = sandbox->Root() + "/Programm\xE4";
  const std::string decoded = sandbox->Root() + "/Programm\xEF\xBF\xBD";
  fs::create_directory(folder);
  fs::create_directory(decoded);
  testsupport::WriteText(folder + "/" + testapp::kAccessCodesFile, testapp_test::kAccessCodes);
  testsupport::WriteText(decoded + "/" + testapp::kAccessCodesFile,
                         "[Access]\nManufacturing code = DECODED\nEncoder check code = DECODED-2\n");
  // The sandbox is the current folder.
  testsupport::WriteText(testapp::kAccessCodesFile, testapp_test::kAccessCodes);
  struct Case {
    const char* name;
    std::string path;
    bool codesOpen;  // MANU-1 opens manufacturing mode
  };
  const Case cases[] = {
      {"Latin-1 folder", folder + "/" + testapp::kAccessCodesFile, true},
      {"no folder", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtTandrelTest& w = Open(c.path);
    ChooseAdvanced(w, "MANU-1");
    EXPECT_EQ(w.isManufacturingMode(), c.codesOpen);
    EXPECT_EQ(w.ui.next_button->isEnabled(), c.codesOpen);
    w.ui.manuf_password->clear();
    ChooseAdvanced(w, "DECODED");
    EXPECT_FALSE(w.isEncoderCheckMode() || (!c.codesOpen && w.isManufacturingMode()))
        << "a code of another file opened a mode";
    qunsetenv("KVX_MANUFACTURING");
    window.reset();
  }
  std::vector<std::string> spelledDecoded;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox->Root())) {
    if (entry.path().string().find("\xEF\xBF\xBD") != std::string::npos)
      spelledDecoded.push_back(entry.path());
  }
  std::sort(spelledDecoded.begin(), spelledDecoded.end());
  EXPECT_EQ(spelledDecoded, (std::vector<std::string>{decoded, decoded + "/" + testapp::kAccessCodesFile}))
      << "only the test's own decoy";
}

TEST_F(TestWindow, ManufacturingVariableFillsInTheCode) {
  sandbox->Environment().Set("KVX_MANUFACTURING", "1");
  qtTandrelTest& w = Open();
  QTest::mouseClick(w.ui.manuf_radioButton, Qt::LeftButton, {},
                    QPoint(5, w.ui.manuf_radioButton->height() / 2));
  EXPECT_TRUE(w.isManufacturingMode());
  EXPECT_EQ(w.ui.manuf_password->text(), QStringLiteral("MANU-1"));
  qunsetenv("KVX_MANUFACTURING");
}

TEST_F(TestWindow, LeavingThePasswordFieldClearsTheStatus) {
  qtTandrelTest& w = Open();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ChooseAdvanced(w, "wrong");
  ASSERT_TRUE(w.ui.manuf_password->hasFocus());
  ASSERT_FALSE(w.ui.mode_status->toPlainText().isEmpty());
  QTest::keyClick(w.ui.manuf_password, Qt::Key_Tab);  // the focus moves on
  QTest::qWait(50);
  EXPECT_TRUE(w.ui.mode_status->toPlainText().isEmpty());
}

TEST_F(TestWindow, SelectOpensTheSimulatedCorvoWithItsServoLoopAndParameterFiles) {
  qtTandrelTest& w = Open();
  ChooseDevice(w, "Corvo");
  ClickNext(w);
  ASSERT_EQ(w.ui.tabWidget->currentWidget(), w.ui.tab_1);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  EXPECT_EQ(w.ui.textBrowser->toPlainText(),
            QStringLiteral("Tandrel initialization OK...\nServo Loop started..."));
  EXPECT_EQ(w.ui.hardwareSerial_lineedit->text(), QStringLiteral("00012345678"));
  EXPECT_EQ(w.ui.hardwareSerial_label->text(), QStringLiteral("00012345678"));
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QStringLiteral("TANDREL Corvo"));
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select", "Calibrate", "Read Encoder", "Cycle Amps",
                                        "Test Forces", "Box Test", "Servoloop"}));
  EXPECT_TRUE(w.ui.glDrawWidget1->isVisible());
  EXPECT_TRUE(w.ui.back_button->isEnabled());
  // Both parameter files written into the working folder and read.
  const std::string folder = testapp::kParameterFolder;
  EXPECT_TRUE(fs::is_regular_file(folder + "/TablaConfig.dat"));
  EXPECT_TRUE(fs::is_regular_file(folder + "/BrumelConfig.dat"));
  EXPECT_FLOAT_EQ(w.corvoParameterBlock().frictionMaxVoltage[0], 0.5f);

  // The servo loop runs the callback: rate samples come in, each one tick's rate. The loop runs
  // at the chosen rate, the device sends its frames at it (how many ticks a loaded machine runs
  // in a second is no verdict).
  std::vector<float> rates;
  ASSERT_TRUE(CollectRateSamples(w.servoContext(), 20, rates)) << "no rate samples from the servo loop";
  EXPECT_GT(*std::min_element(rates.begin(), rates.end()), 0.0f);
  EXPECT_EQ(w.chosenServoRate(), 1000);
  EXPECT_EQ(getTandrelTimer().getTimerRate(), 1000);
  EXPECT_EQ(CorvoFramePeriodNs(), 1000000);

  // A device change asked for while the loop runs is carried out by the callback.
  std::atomic<int> result{0};
  EXPECT_EQ(w.requestDeviceAction({testapp::DeviceAction::kEnableForces, 0, 0, &result}),
            testapp::kRequestPending);
  ASSERT_TRUE(WaitFor([&] { return result.load() != testapp::kRequestPending; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(w.ui.error_browser->toPlainText().isEmpty()) << w.ui.error_browser->toPlainText().toStdString();

  // Closing the window closes the device: its temperature file is written.
  window.reset();
  EXPECT_TRUE(fs::exists(sandbox->ConfigDirectory() + "/TANDReL Temperature (Corvo)"));
}

TEST_F(TestWindow, ReenteringSelectClosesAndReopensTheDevice) {
  qtTandrelTest& w = Open();
  ChooseDevice(w, "Null");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QStringLiteral("Null TANDREL"));
  QTest::mouseClick(w.ui.back_button, Qt::LeftButton);
  ASSERT_EQ(w.ui.tabWidget->currentIndex(), 0);
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  // "Changing selected Tandrel now..." gives way at once; "Servo Loop started..." is not repeated.
  EXPECT_EQ(w.ui.textBrowser->toPlainText(), QStringLiteral("Tandrel initialization OK..."));
  // Switching to the Corvo closes the null device and opens the Corvo.
  w.ui.m_cmbTANDReL->setCurrentIndex(w.ui.m_cmbTANDReL->findText("Corvo"));
  ASSERT_GE(w.openDeviceHandle(), 0);
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QStringLiteral("TANDREL Corvo"));
}

TEST_F(TestWindow, ADeviceThatCannotBeOpenedRemovesTheTestPages) {
  sandbox->WriteConfig("Absent", "ModelType=CORVO\nCardType=1394\n1394SerialNumber=99\n");
  qtTandrelTest& w = Open();
  ChooseDevice(w, "Absent");
  ClickNext(w);
  EXPECT_EQ(w.openDeviceHandle(), -1);
  EXPECT_EQ(w.ui.textBrowser->toPlainText(),
            QStringLiteral("Tandrel initialization problem...\nPlease check the Tandrel connections..\n"
                           "Also check if your Tandrel Configuration is correct"));
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select"}));
  EXPECT_TRUE(
      w.ui.error_browser->toPlainText().contains(QStringLiteral("Selected Tandrel cannot be initialized !")));
  // With no device open off the Mode page, the clock reports the missing device.
  ASSERT_TRUE(WaitFor(
      [&] {
        return w.ui.error_browser->toPlainText().contains(
            QStringLiteral("Communication Error: Check the Tandrel connection and configuration."));
      },
      5s));
}

TEST_F(TestWindow, EachListEntryCarriesItsOwnRecord) {
  // A null-model file is unreadable without KVX_ALLOW_NULL_TANDREL: it is not listed, and the
  // entry after it still opens its own record.
  sandbox->Environment().Set("KVX_ALLOW_NULL_TANDREL", std::nullopt);
  fs::remove(sandbox->ConfigDirectory() + "/Corvo.config");
  fs::remove(sandbox->ConfigDirectory() + "/Null.config");
  sandbox->WriteConfig("A_Null", "ModelType=NULL\n");
  sandbox->WriteConfig("B_Corvo", "ModelType=CORVO\nCardType=1394\n1394SerialNumber=12345678\n");
  qtTandrelTest& w = Open();
  ASSERT_EQ(w.ui.m_cmbTANDReL->count(), 1);
  EXPECT_EQ(w.ui.m_cmbTANDReL->itemText(0), QStringLiteral("B_Corvo"));
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QStringLiteral("TANDREL Corvo"));
}

TEST_F(TestWindow, ManufacturingPagesAppearOnceTheDeviceIsOpen) {
  qtTandrelTest& w = Open();
  ChooseAdvanced(w, "ENC-2");
  ASSERT_TRUE(w.isEncoderCheckMode());
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select"}));
  ChooseDevice(w, "Corvo");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select", "Calibrate", "Read Encoder", "Calibration Details",
                                        "Encoder Test", "Cycle Amps", "Test Forces", "Test Friction",
                                        "Test Capstan", "Box Test", "Servoloop", "Summary"}));
  // On the last page Next is disabled.
  w.ui.tabWidget->setCurrentIndex(w.ui.tabWidget->count() - 1);
  EXPECT_FALSE(w.ui.next_button->isEnabled());
  // Going back to Select puts the same pages in place once, not twice.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_1);
  EXPECT_EQ(w.ui.tabWidget->count(), 13);
}

// A configuration's name is the UTF-8 bytes of its file name: the list shows the characters, the
// device opens by that name and the report carries the same bytes.
TEST_F(TestWindow, ANameBeyondAsciiIsListedAndReportedAsItsOwnBytes) {
  const std::string name = "\xC3\x84rm";  // "Ä" and "rm"
  fs::remove(sandbox->ConfigDirectory() + "/Corvo.config");
  sandbox->WriteConfig(name, "ModelType=CORVO\nCardType=1394\n1394SerialNumber=12345678\n");
  qtTandrelTest& w = Open();
  ChooseAdvanced(w, "MANU-1");
  ASSERT_TRUE(w.isManufacturingMode());
  const QString shown = QString::fromUtf8(name.c_str());
  QStringList listed;
  for (int i = 0; i < w.ui.m_cmbTANDReL->count(); ++i) listed << w.ui.m_cmbTANDReL->itemText(i);
  ASSERT_TRUE(listed.contains(shown)) << listed.join(QLatin1Char('|')).toStdString();
  ChooseDevice(w, shown);
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  EXPECT_EQ(w.ui.tandrelModel_lineedit->toPlainText(), QStringLiteral("TANDREL Corvo"));

  // The Calibrate page names the device and the calibration file it deletes.
  const std::string calibration = sandbox->ConfigDirectory() + "/TANDReL Calibration (" + name + ")";
  testsupport::WriteText(calibration, "Angle1 0 \n");
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_2);
  EXPECT_FALSE(fs::exists(calibration));
  EXPECT_EQ(w.ui.calibFileStatus->text().toStdString(),
            "Successfully deleted file :TANDReL Calibration (" + name + ")");
  EXPECT_TRUE(w.ui.calibrate_textbrowser1->toPlainText().contains(QStringLiteral("\n%1\n").arg(shown)))
      << w.ui.calibrate_textbrowser1->toPlainText().toStdString();

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  const QString summary = w.ui.summary_text_browser->toPlainText();
  const QString prefix = QStringLiteral("Successfully generated a test report file : ");
  ASSERT_TRUE(summary.startsWith(prefix)) << summary.toStdString();
  const std::string report = testsupport::ReadText(summary.mid(prefix.size()).toStdString());
  EXPECT_NE(report.find("\tTANDREL device tested:\t\t\t\t" + name + "\n"), std::string::npos) << report;
}

// The tab tooltips of the form, as a user hovering each tab meets them, after the pages have been
// taken off and put back by mode and by opening the device.
TEST_F(TestWindow, EveryTabKeepsItsTooltipWhenThePagesAreRebuilt) {
  const std::map<QString, QString> tips = {
      {"Mode", "Select Test Mode"},
      {"Select", "Select Tandrel Device"},
      {"Calibrate", "Calibrate Tandrel Device"},
      {"Read Encoder", "Read Encoders"},
      {"Calibration Details", "Calibration Details"},
      {"Encoder Test", "Encoder Test"},
      {"Cycle Amps", "Cycle Amplifiers"},
      {"Test Forces", "Test Device Forces"},
      {"Test Friction", "Test Device Friction"},
      {"Test Capstan", "Test Device Capstan"},
      {"Box Test", "Test Haptic box"},
      {"Servoloop", "Test ServoLoop Rate"},
      {"Summary", "Summary of Test results"},
  };
  qtTandrelTest& w = Open();
  ChooseAdvanced(w, "ENC-2");
  ChooseDevice(w, "Corvo");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  ASSERT_EQ(w.ui.tabWidget->count(), 13);
  QTabBar* bar = w.ui.tabWidget->tabBar();
  int hovered = 0;
  for (int i = 0; i < w.ui.tabWidget->count(); ++i) {
    const QString title = w.ui.tabWidget->tabText(i);
    ASSERT_EQ(tips.count(title), 1u) << title.toStdString();
    EXPECT_EQ(w.ui.tabWidget->tabToolTip(i), tips.at(title)) << title.toStdString();
    // The tabs scrolled out of the bar's view cannot be hovered.
    const QPoint centre = bar->tabRect(i).center();
    if (!bar->rect().contains(centre) || bar->tabAt(centre) != i) continue;
    QHelpEvent hover(QEvent::ToolTip, centre, bar->mapToGlobal(centre));
    QApplication::sendEvent(bar, &hover);
    EXPECT_TRUE(QToolTip::isVisible()) << title.toStdString() << ": no tooltip";
    EXPECT_EQ(QToolTip::text().toStdString(), tips.at(title).toStdString());
    QToolTip::hideText();
    ASSERT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 5s));
    ++hovered;
  }
  EXPECT_GE(hovered, 3);
}

TEST_F(TestWindow, BoxTestPageDrivesTheBoxFieldAndLeavingItSwitchesItOff) {
  qtTandrelTest& w = Open();
  ChooseDevice(w, "Corvo");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  EXPECT_TRUE(w.servoContext().flags.boxActive.load());
  EXPECT_EQ(w.ui.textBrowser_8->toPlainText(),
            QStringLiteral(
                "Slowly move the cursor and feel all the faces and edges of the box using the Tandrel ."));
  EXPECT_FALSE(w.ui.boxTest_status->isVisible());
  // The callback feeds the box view's cursor with the arm's position.
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().boxScene.stiffnessScale.load() == 0.5f; }));
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  EXPECT_FALSE(w.servoContext().flags.boxActive.load());
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().mailbox.Empty(); }));
}

TEST_F(TestWindow, ServoRateIsSetWithTheDeviceOpen) {
  qtTandrelTest& w = Open();
  ChooseAdvanced(w, "ADV-3!");
  ChooseDevice(w, "Corvo");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  w.ui.servo2000->setChecked(true);
  QTest::mouseClick(w.ui.setServoLoopRate, Qt::LeftButton);
  // Either the device takes the rate, or the refusal is shown with the rate that stays.
  const bool refused = w.ui.mode_status->toPlainText().contains(QStringLiteral("was refused"));
  EXPECT_TRUE(w.chosenServoRate() == 2000 || refused) << w.ui.mode_status->toPlainText().toStdString();
  // The loop runs again afterwards, at the rate taken: the library's timer has it, and the
  // device sends its frames at it (its measured rate on a loaded machine is no verdict).
  std::vector<float> rates;
  ASSERT_TRUE(CollectRateSamples(w.servoContext(), 20, rates)) << "the loop does not run again";
  if (!refused) {
    EXPECT_EQ(getTandrelTimer().getTimerRate(), 2000);
    EXPECT_EQ(CorvoFramePeriodNs(), 500000);
  }
}

TEST_F(TestWindow, ErrorLogShowsTheLatestDeviceErrorWithItsTime) {
  qtTandrelTest& w = Open();
  ChooseDevice(w, "Null");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  const int before = w.recordedErrorCount();
  w.formatDeviceError(-28);  // shown, not counted
  ASSERT_TRUE(WaitFor([&] {
    return w.ui.error_browser->toPlainText().contains(
        QStringLiteral(" : Communication Error: Check the Tandrel connection and configuration."));
  }));
  EXPECT_EQ(w.recordedErrorCount(), before);
  w.formatDeviceError(-13);
  ASSERT_TRUE(WaitFor([&] {
    return w.ui.error_browser->toPlainText().endsWith(
        QStringLiteral(" : Device Warning: Tandrel exceeded max velocity."));
  }));
  EXPECT_EQ(w.recordedErrorCount(), before + 1);
  // The line starts with the time stamp "MMMM-dd-yyyy  hh-mm-ss-AP".
  const QString last = w.ui.error_browser->toPlainText().split(QLatin1Char('\n')).last();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^[A-Z][a-z]+-\\d\\d-\\d{4}  \\d\\d-\\d\\d-\\d\\d-(AM|PM) : "))
          .match(last)
          .hasMatch())
      << last.toStdString();
  QTest::mouseClick(w.ui.pushButton_3, Qt::LeftButton);  // "Clear"
  QTest::qWait(250);
  EXPECT_TRUE(w.ui.error_browser->toPlainText().isEmpty());
  // The log keeps its last 1000 lines.
  EXPECT_EQ(w.ui.error_browser->document()->maximumBlockCount(), 1000);
}

TEST_F(TestWindow, TestAnotherDeviceClearsTheVerdictsAndTheBoxWalls) {
  qtTandrelTest& w = Open();
  ChooseAdvanced(w, "MANU-1");
  ChooseDevice(w, "Corvo");
  ClickNext(w);
  ASSERT_GE(w.openDeviceHandle(), 0);
  w.ui.RB_X_P->setChecked(true);
  w.ui.RB_FGZ_F->setChecked(true);
  w.servoContext().boxScene.wallCount.Set(testapp::BoxSceneState::kMinusZ, 3);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_12);
  QTest::mouseClick(w.ui.pushButton_2, Qt::LeftButton);  // "TEST ANOTHER DEVICE"
  EXPECT_EQ(w.ui.tabWidget->currentWidget(), w.ui.tab_1);
  EXPECT_GE(w.openDeviceHandle(), 0);  // the chosen device opened again
  EXPECT_FALSE(w.ui.RB_X_P->isChecked());
  EXPECT_FALSE(w.ui.RB_FGZ_F->isChecked());
  EXPECT_TRUE(w.ui.RB_X_P->isCheckable());
  EXPECT_EQ(w.servoContext().boxScene.wallCount.Get(testapp::BoxSceneState::kMinusZ), 0);
  EXPECT_FALSE(w.ui.tabWidget->widget(10)->isEnabled());
  // The buttons still work as an exclusive pair.
  w.ui.RB_X_P->setChecked(true);
  w.ui.RB_X_F->setChecked(true);
  EXPECT_FALSE(w.ui.RB_X_P->isChecked());
}

// Waits until the window's clock has shown two more times, so that its one-second check of the
// device has run since the call, and the error log's refresh after it.
void LetTheClockRun(qtTandrelTest& w) {
  for (int shown = 0; shown < 2; ++shown) {
    const QString before = w.ui.currentDateTime_label->text();
    ASSERT_TRUE(WaitFor([&] { return w.ui.currentDateTime_label->text() != before; }, 30s));
  }
  QTest::qWait(300);  // a few refreshes of the error log, every 100 ms
}

TEST_F(TestWindow, ADeviceWhoseServoLoopCannotStartIsClosedAgain) {
  // Another process holds the ServoLoop lock.
  const std::string lockPath = platform::NamedMutex::Open("ServoLoop")->Path();
  const char* argv[] = {"flock", "-x", lockPath.c_str(), "sleep", "60", nullptr};
  pid_t holder = -1;
  // A process group of its own: flock's child (sleep) holds the lock too and ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = posix_spawnp(&holder, "flock", nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  ASSERT_EQ(spawned, 0);
  // On until flock has the lock, however long a loaded machine takes to start it.
  const int probe = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(probe, 0) << lockPath;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (::flock(probe, LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(probe, LOCK_UN);
        return false;
      },
      30s))
      << "flock did not take the lock";
  ::close(probe);

  qtTandrelTest& w = Open();
  ChooseDevice(w, "Null");
  ClickNext(w);  // waits the loop's 5 s for the lock
  EXPECT_EQ(w.openDeviceHandle(), -1);
  EXPECT_TRUE(w.ui.textBrowser->toPlainText().endsWith(QStringLiteral("Error starting ServoLoop\n")))
      << w.ui.textBrowser->toPlainText().toStdString();
  EXPECT_EQ(PageTitles(w), (QStringList{"Mode", "Select"}));
  // The error log says the loop did not start; the connection is not blamed.
  LetTheClockRun(w);
  const QString log = w.ui.error_browser->toPlainText();
  EXPECT_TRUE(log.endsWith(QStringLiteral(" : Error starting ServoLoop"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QString::fromLatin1(testapp::kCommunicationErrorMessage))) << log.toStdString();

  ::kill(-holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);
  // The device was closed, so it opens again once the lock is free.
  QTest::mouseClick(w.ui.back_button, Qt::LeftButton);
  ClickNext(w);
  EXPECT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
  EXPECT_EQ(w.ui.textBrowser->toPlainText().toStdString(),
            "Tandrel initialization OK...\nServo Loop started...");
}

// A ServoLoop lock file the user cannot open (what a root run or another user leaves in its
// place): opening a device says the servo loop did not start and names the lock file and why, on
// the page and in the error log, and does not blame the connection. Once the cause is mended the
// device opens with its loop, without a new window.
TEST_F(TestWindow, AServoLoopLockThatCannotBeOpenedIsNamedAndTheConnectionIsNotBlamed) {
  struct Case {
    const char* what;
    void (*block)(const fs::path& lock);
    const char* reason;
  };
  const Case cases[] = {
      {"a folder in the lock file's place", [](const fs::path& lock) { fs::create_directory(lock); },
       "Is a directory"},
      {"a symbolic link in its place",
       [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "elsewhere", lock); },
       "Too many levels of symbolic links"},
  };
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const fs::path lock = fs::path(runtime) / "ServoLoop.lock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.reset();  // its loop goes with it: the next window makes the loop anew
    fs::remove(lock);
    c.block(lock);
    qtTandrelTest& w = Open();
    ChooseDevice(w, "Null");
    ClickNext(w);
    EXPECT_EQ(w.openDeviceHandle(), -1);
    const QString told =
        QStringLiteral("The ServoLoop lock %1 cannot be opened: ").arg(QString::fromStdString(lock.string()));
    const QString page = w.ui.textBrowser->toPlainText();
    EXPECT_TRUE(page.startsWith(QStringLiteral("Tandrel initialization OK...\nError starting ServoLoop\n")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(told + QString::fromLatin1(c.reason))) << page.toStdString();
    LetTheClockRun(w);
    const QString log = w.ui.error_browser->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral(" : Error starting ServoLoop: ") + told)) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromLatin1(testapp::kCommunicationErrorMessage))) << log.toStdString();
    EXPECT_FALSE(fs::exists(lock.parent_path() / "elsewhere")) << "the link was followed";

    fs::remove(lock);
    QTest::mouseClick(w.ui.back_button, Qt::LeftButton);
    ClickNext(w);
    EXPECT_GE(w.openDeviceHandle(), 0) << w.ui.textBrowser->toPlainText().toStdString();
    EXPECT_EQ(w.ui.textBrowser->toPlainText().toStdString(),
              "Tandrel initialization OK...\nServo Loop started...");
  }
}

}  // namespace
