// The hardware test pages in the real window under X on the simulated Corvo: live encoder and
// switch values with the switch count, amplifier cycling with an injected fault, the slider's
// DAC command and force line, the encoder test's trace files, and leaving a page that runs a
// test. Opening the device starts the process's servo loop (ServoLoop lock).
#include "sim/eppcard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "src/device_error_log.h"
#include "src/encoder_check.h"
#include "support/full_folder.h"
#include "support/window_driver.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

namespace {

using tandrel::gui_test::WaitFor;
using namespace std::chrono_literals;

// The friction and capstan runs count their steps in ticks of a 1 ms GUI timer, which a loaded
// machine delivers late: the capstan page's two runs take 4 s on idle cores, 12 s on one core and
// many times that on two busy ones. Their waits only bound a run that never ends (two of them
// stay within the 300 s a GUI test may take).
constexpr auto kRunBound = 120s;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class HardwarePages : public testapp_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    sandbox->WriteConfig("Null", "ModelType=NULL\n");
    ASSERT_TRUE(ShowWindow());
  }
  void TearDown() override {
    window.reset();
    if (arm) {
      arm->ClearInjectedFaults();
      arm->SetEncoderFrozen(0, false);
      for (int j = 0; j < 3; ++j) arm->SetMotorDead(j, false);
      arm->PressButton(0, false);
      arm->SetHandHolding(true);
      arm->SetPose(sim::Pose{});  // the next test's arm starts from the rest pose, held there
      for (int j = 0; j < 3; ++j) arm->SetBreakAway(j, 0);
    }
    sim::EppCards::Instance().RemoveAllCards();
    WindowTest::TearDown();
  }

  // Manufacturing mode (with the encoder check when asked), the Corvo opened on Select.
  qtTandrelTest& OpenCorvo(const char* code = "MANU-1", const char* device = "Corvo") {
    qtTandrelTest& w = *window;
    testapp_test::EnterCode(w, code);
    testapp_test::ChooseDevice(w, device);  // opened by entering Select
    QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
    EXPECT_GE(w.openDeviceHandle(), 0);
    const auto devices = sim::Bus1394::Instance().Devices();
    EXPECT_FALSE(devices.empty());
    if (!devices.empty()) arm = &devices.front()->Arm();
    return w;
  }

  // The hand carries the arm to `pose` at a hand's pace and stops there. A jump between two
  // ticks would read as a motion far over the velocity limit, whose check keeps the forces off
  // until the arm has slowed down again.
  void HandTo(const sim::Pose& pose) {
    constexpr double kHandSpeed = 1.5;  // rad/s, well under the velocity limit at the stylus
    const sim::Pose from = arm->GetPose();
    double farthest = 0.0;
    for (int j = 0; j < 3; ++j) farthest = std::max(farthest, std::fabs(pose[j] - from[j]));
    arm->FollowPath({{std::max(farthest / kHandSpeed, 0.01), pose}});
    ASSERT_TRUE(WaitFor([&] { return !arm->FollowingPath(); }, 10s));
  }

  sim::ArmPlant* arm = nullptr;
};

TEST_F(HardwarePages, ReadEncoderShowsTheArmAndCountsTheStylusButton) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_3);
  EXPECT_TRUE(w.ui.encoderStatus_help_textBox->toPlainText().startsWith(
      "This Tandrel Corvo device should have the following encoder range:"));
  EXPECT_TRUE(w.ui.inkwellSwitch->isVisible());
  EXPECT_FALSE(w.ui.safetySwitch->isVisible()) << "the presence switch is the Tabla's";
  // The second stylus button reads released at rest and pressed while held.
  ASSERT_TRUE(w.ui.stylusButton_2->isVisible());
  QTest::qWait(200);
  EXPECT_EQ(w.ui.stylusButton_2->text(), QLatin1String("OFF")) << "the second button is up at rest";
  arm->PressButton(1, true);
  ASSERT_TRUE(WaitFor([&] { return w.ui.stylusButton_2->text() == QLatin1String("ON"); }));
  arm->PressButton(1, false);
  ASSERT_TRUE(WaitFor([&] { return w.ui.stylusButton_2->text() == QLatin1String("OFF"); }));

  arm->SetChannelCount(1, 321);
  ASSERT_TRUE(WaitFor([&] {
    return w.ui.encoder_Y->text() == QString::number(w.servoContext().snapshot.encoders.Get(1)) &&
           w.servoContext().snapshot.encoders.Get(1) != 0;
  }));
  const QString counts = w.ui.encoder_Y->text();
  w.ui.showDeg_check->setChecked(true);
  ASSERT_TRUE(WaitFor([&] { return w.ui.encoder_Y->text() != counts; })) << "degrees replace the counts";

  for (int i = 0; i < 4; ++i) {
    arm->PressButton(0, true);
    ASSERT_TRUE(WaitFor([&] { return w.ui.stylusButton_1->text() == QLatin1String("ON"); }));
    EXPECT_FALSE(w.testResults().switchPassed[0]) << "press " << i + 1;
    arm->PressButton(0, false);
    ASSERT_TRUE(WaitFor([&] { return w.ui.stylusButton_1->text() == QLatin1String("OFF"); }));
  }
  ASSERT_TRUE(WaitFor([&] { return w.testResults().switchPassed[0] == 1; })) << "the fourth release passes";
  EXPECT_EQ(w.ui.stylusButton_1->styleSheet(), QStringLiteral("* { background-color: rgb(0,200,0) }"));
}

TEST_F(HardwarePages, CycleAmpsPassesOnTheSixthCycleAndAFaultTakesItBack) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  const auto entered = std::chrono::steady_clock::now();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_6);
  EXPECT_EQ(w.ui.amp_status_button->text(), QStringLiteral("OFF"));
  ASSERT_TRUE(WaitFor([&] { return w.ui.amp_status_button->text() == QLatin1String("ON"); }, 10s));
  EXPECT_TRUE(WaitFor([&] { return arm->AmplifiersActive(0); }, 10s)) << "the amplifiers really switch on";
  ASSERT_TRUE(WaitFor([&] { return w.testResults().amplifierPassed == 1; }, 20s));
  EXPECT_GT(Seconds(entered), 9.5) << "no pass before the sixth cycle, ten seconds in";
  EXPECT_EQ(w.ui.cycleAmps_textBox->toPlainText(), QStringLiteral("The device amplifiers are OK\nPASS"));
  EXPECT_EQ(w.ui.device_fault_button->text(), QStringLiteral("NO"));

  arm->InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
  ASSERT_TRUE(WaitFor([&] { return w.ui.device_fault_button->text() == QLatin1String("YES"); }, 10s));
  EXPECT_EQ(w.ui.cycleAmps_textBox->toPlainText(), QStringLiteral("Device Fault detected.."));
  EXPECT_EQ(w.testResults().amplifierPassed, 0);
  arm->ClearInjectedFaults();
  ASSERT_TRUE(WaitFor([&] { return w.testResults().amplifierPassed == 1; }, 10s))
      << "a later cycle passes again";

  // Leaving the page: no amplifier enable comes after it.
  ASSERT_TRUE(WaitFor([&] { return w.ui.amp_status_button->text() == QLatin1String("OFF"); }, 10s));
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  EXPECT_TRUE(WaitFor([&] { return !arm->AmplifiersActive(0); }, 10s));
  QTest::qWait(1500);
  EXPECT_FALSE(arm->AmplifiersActive(0)) << "and they stay off";
  EXPECT_EQ(w.ui.amp_status_button->text(), QStringLiteral("OFF"));
}

TEST_F(HardwarePages, ASliderCommandsItsMotorAndShowsTheForce) {
  qtTandrelTest& w = OpenCorvo();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  w.ui.slider_X->setValue(1);
  EXPECT_EQ(w.servoContext().sliderDac.Get(0), -200) << "motor 1 is negated; Corvo scale 10";
  ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QLatin1String("-200"); }, 3s));
  EXPECT_TRUE(w.ui.force_label->text().startsWith("Force (N):\t")) << w.ui.force_label->text().toStdString();
  w.ui.slider_X->setValue(-1);
  ASSERT_TRUE(WaitFor([&] { return w.ui.force_x->text() == QLatin1String("200"); }, 3s));
  ASSERT_TRUE(WaitFor([&] { return w.testResults().forcePassed[0] == 1; }, 3s));
  EXPECT_EQ(w.testResults().forcePassed[1], 0);
  QTest::mouseClick(w.ui.pushButton_16, Qt::LeftButton);  // RESET FORCES
  EXPECT_EQ(w.ui.slider_X->value(), 0);
  EXPECT_EQ(w.servoContext().sliderDac.Get(0), 0);
}

TEST_F(HardwarePages, EncoderTestRunsWriteTheirOwnTraceFilesAndLeavingStopsTheLoop) {
  qtTandrelTest& w = OpenCorvo("ENC-2");
  ASSERT_TRUE(w.isEncoderCheckMode());
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_5);
  ASSERT_TRUE(w.ui.runEncoderTest_button->isEnabled());
  const QDir folder(QString::fromStdString(sandbox->Root() + "/documents/Veltrane"));

  QTest::mouseClick(w.ui.runEncoderTest_button, Qt::LeftButton);
  EXPECT_TRUE(w.servoContext().flags.encoderTestActive.load());
  EXPECT_TRUE(testapp::encoderTestLoop().loopActive());
  EXPECT_FALSE(w.ui.runEncoderTest_button->isEnabled());
  QTest::mouseClick(w.ui.stopEncoderTest_button, Qt::LeftButton);
  EXPECT_FALSE(w.servoContext().flags.encoderTestActive.load());
  QTest::mouseClick(w.ui.runEncoderTest_button, Qt::LeftButton);  // within the same second
  const QStringList traces = folder.entryList({"TraceEncoderFlags_*.txt"}, QDir::Files, QDir::Name);
  ASSERT_EQ(traces.size(), 2) << "a second run never empties the first one's file";
  const QString firstName = traces[0].contains(" (2)") ? traces[1] : traces[0];
  const std::string first = testsupport::ReadText(folder.filePath(firstName).toStdString());
  EXPECT_EQ(first, "X_ON\tX_OFF\tY_ON\tY_OFF\tZ_ON\tZ_OFF\tTEMP_1\tTEMP_2\tTEMP_3\n")
      << "the first run's file, closed by STOP";
  EXPECT_FALSE(w.ui.encoderTest_debug->toPlainText().contains(QStringLiteral("Error writing trace file")));

  QTest::qWait(200);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_6);
  EXPECT_FALSE(w.servoContext().flags.encoderTestActive.load());
  EXPECT_FALSE(testapp::encoderTestLoop().loopActive()) << "leaving the page stops the loop";
  ASSERT_TRUE(
      WaitFor([&] { return !arm->AmplifiersActive(0) || w.ui.amp_status_button->text() == "ON"; }, 3s));
}

// The trace folder takes no more bytes (a full disk): the page tells, once, that the trace is
// lost and where, and the run goes on; a run with room tells nothing of the kind.
TEST_F(HardwarePages, AnEncoderTraceTheDiskDoesNotTakeIsToldOnce) {
  if (!testapp_test::OwnMountNamespace())
    GTEST_SKIP() << "the process could not have a mount namespace of its own";
  const std::string folderPath = sandbox->Root() + "/documents/Veltrane";
  std::filesystem::create_directories(folderPath);
  testapp_test::FullFolder full(folderPath);
  if (!full.Mounted()) GTEST_SKIP() << "no file system of the test's own could be mounted on the folder";
  std::string why;
  ASSERT_TRUE(full.Fill(&why)) << why;
  qtTandrelTest& w = OpenCorvo("ENC-2");
  ASSERT_TRUE(w.isEncoderCheckMode());
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_5);
  ASSERT_TRUE(w.ui.runEncoderTest_button->isEnabled());
  const QDir folder(QString::fromStdString(folderPath));

  QTest::mouseClick(w.ui.runEncoderTest_button, Qt::LeftButton);
  EXPECT_TRUE(w.servoContext().flags.encoderTestActive.load()) << "the run goes on without its trace";
  const QStringList traces = folder.entryList({"TraceEncoderFlags_*.txt"}, QDir::Files, QDir::Name);
  ASSERT_EQ(traces.size(), 1);
  const QString expected = QStringLiteral("Error writing trace file ! The trace from here on is lost: ") +
                           folder.filePath(traces[0]);
  const QString log = w.ui.encoderTest_debug->toPlainText();
  EXPECT_EQ(log.count(expected), 1) << log.toStdString();
  QTest::qWait(200);  // the loop's pieces drained into the file that takes nothing
  QTest::mouseClick(w.ui.stopEncoderTest_button, Qt::LeftButton);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_6);
  EXPECT_EQ(w.ui.encoderTest_debug->toPlainText().count(QStringLiteral("Error writing trace file")), 1)
      << "told once per file: " << w.ui.encoderTest_debug->toPlainText().toStdString();
  EXPECT_EQ(std::filesystem::file_size(folder.filePath(traces[0]).toStdString()), 0u);
}

// With a home named in Latin-1 and no XDG_DATA_HOME the traces go into that home, under the
// bytes the environment gave, and no folder tree of another name appears beside it.
TEST_F(HardwarePages, EncoderTestTracesLandInAHomeNamedInLatin1) {
  const std::string home = sandbox->Root() + "/J\xf6rg";
  std::filesystem::create_directory(home);
  sandbox->Environment().Set("HOME", home);
  sandbox->Environment().Set("XDG_DATA_HOME", std::nullopt);
  qtTandrelTest& w = OpenCorvo("ENC-2");
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_5);
  QTest::mouseClick(w.ui.runEncoderTest_button, Qt::LeftButton);
  QTest::mouseClick(w.ui.stopEncoderTest_button, Qt::LeftButton);
  EXPECT_FALSE(w.ui.encoderTest_debug->toPlainText().contains("Error creating trace file !"));
  const std::filesystem::path folder = home + "/.local/share/Veltrane";
  std::vector<std::string> traces;
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("TraceEncoderFlags_", 0) == 0)
        traces.push_back(entry.path());
    }
  }
  ASSERT_EQ(traces.size(), 1u) << "no trace in the home's folder";
  EXPECT_EQ(testsupport::ReadText(traces[0]),
            "X_ON\tX_OFF\tY_ON\tY_OFF\tZ_ON\tZ_OFF\tTEMP_1\tTEMP_2\tTEMP_3\n");
  for (const auto& entry : std::filesystem::directory_iterator(sandbox->Root())) {
    EXPECT_EQ(entry.path().filename().string().find("J\xEF\xBF\xBD"), std::string::npos) << entry.path();
  }
}

TEST_F(HardwarePages, LeavingTheFrictionPageStopsItsRampAndSwitchesTheForcesOff) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_8);
  EXPECT_TRUE(w.ui.friction_textBox->toPlainText().startsWith("FRICTION AT NOMINAL POSITION : "));
  ASSERT_TRUE(w.ui.startFrictionTest_button->isEnabled());
  QTest::mouseClick(w.ui.startFrictionTest_button, Qt::LeftButton);
  EXPECT_TRUE(w.servoContext().flags.frictionActive.load());
  // The held arm comes to rest, then the X ramp starts.
  ASSERT_TRUE(WaitFor([&] { return w.servoContext().motorVoltages.Get(0) > 0.01f; }, 10s));
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_9);
  EXPECT_FALSE(w.servoContext().flags.frictionActive.load());
  EXPECT_EQ(w.servoContext().motorVoltages.Get(0), 0.0f);
  EXPECT_TRUE(WaitFor([&] { return !arm->AmplifiersActive(0); }, 3s)) << "forces off";
  EXPECT_TRUE(
      w.ui.capstan_textBox->toPlainText().startsWith("Move the TANDREL to the center of the workspace."));
}

TEST_F(HardwarePages, AFrictionRunShowsEachAxisVerdictAndFillsTheRecord) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  arm->SetHandHolding(false);
  arm->SetBreakAway(0, 0.6 * 32767);  // beyond the 0.5 V maximum: X never moves
  arm->SetBreakAway(1, 0.1 * 32767);
  arm->SetBreakAway(2, 0.1 * 32767);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_8);
  QTest::mouseClick(w.ui.startFrictionTest_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.frictionActive.load(); }, kRunBound));
  EXPECT_TRUE(w.ui.friction_textBox->toPlainText().endsWith(
      "Friction Test Complete..\n Click 'Next'to continue testing.."));
  EXPECT_FALSE(w.ui.startFrictionTest_button->isEnabled());
  EXPECT_EQ(w.ui.x_friction_result->text(), QStringLiteral("FAIL"));
  EXPECT_EQ(w.ui.x_friction_result->styleSheet(), QStringLiteral("* { background-color: rgb(200,0,0) }"));
  EXPECT_EQ(w.ui.y_friction_result->text(), QStringLiteral("PASS"));
  EXPECT_EQ(w.ui.z_friction_result->text(), QStringLiteral("PASS"));
  const testapp::TestResultRecord& r = w.testResults();
  EXPECT_EQ(r.frictionPassed[0], 0);
  EXPECT_EQ(r.frictionPassed[1], 1);
  EXPECT_NEAR(r.frictionBreakVoltage[0], 0.5f, 0.001f);
  EXPECT_NEAR(w.ui.x_voltage->text().toDouble(), 0.5 * 32767 / 513.708, 0.1) << "shown as torque";
  EXPECT_TRUE(WaitFor([&] { return !arm->AmplifiersActive(0); }, 3s)) << "forces off at the end";

  // The page entered again starts a new run: no verdict and no torque of the last one.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_6);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_8);
  for (QPushButton* verdict : {w.ui.x_friction_result, w.ui.y_friction_result, w.ui.z_friction_result})
    EXPECT_EQ(verdict->text(), QStringLiteral("NULL"));
  for (QLabel* value : {w.ui.x_voltage, w.ui.y_voltage, w.ui.z_voltage})
    EXPECT_EQ(value->text(), QString()) << value->objectName().toStdString();
}

// The line of the report's section `section` that starts with `key`, or empty.
std::string ReportLine(const std::string& report, const std::string& section, const std::string& key) {
  const size_t from = report.find(section);
  if (from == std::string::npos) return {};
  const size_t at = report.find(key, from);
  return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
}

// A board that hangs 3 s into Cycle Amps (status 0, no frames, commands ignored) fails every
// update from the next wait on: no later cycle passes, the sliders of Test Forces move no motor
// that passes, and the report fails both.
TEST_F(HardwarePages, AHungBoardPassesNeitherCycleAmpsNorTheMotorCheck) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_6);
  ASSERT_TRUE(WaitFor([&] { return w.ui.amp_status_button->text() == QLatin1String("ON"); }, 10s));
  QTest::qWait(1500);
  devices.front()->SetHung(true);
  ASSERT_TRUE(WaitFor([&] { return w.ui.device_fault_button->text() == QLatin1String("YES"); }, 10s));
  // Past the sixth cycle, where a board that answers passes.
  QTest::qWait(10000);
  EXPECT_EQ(w.testResults().amplifierPassed, 0);
  EXPECT_NE(w.ui.cycleAmps_textBox->toPlainText(), QStringLiteral("The device amplifiers are OK\nPASS"));

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  for (const int value : {1, -1, 0}) {
    w.ui.slider_X->setValue(value);
    w.ui.slider_Y->setValue(value);
    w.ui.slider_Z->setValue(value);
    QTest::qWait(1500);
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(w.testResults().forcePassed[k], 0) << "motor " << k + 1;
  const std::string report = testapp_test::Report(w);
  EXPECT_NE(ReportLine(report, "AMPLIFIERS: ", "\xC2\xB7 Amplifiers can cycle").find("* F *"),
            std::string::npos);
  for (const char* axis :
       {"        \xC2\xB7 Axis 1: ", "        \xC2\xB7 Axis 2: ", "        \xC2\xB7 Axis 3: "}) {
    const std::string line = ReportLine(report, "FORCES: ", axis);
    EXPECT_NE(line.find("* F *"), std::string::npos) << line;
  }
  devices.front()->SetHung(false);
}

// A friction run whose ramp the motors stopped taking measures nothing: a knock that trips the
// forces off 0.3 s after START (nothing switches them on again), a board that hangs in the X
// ramp, a Corvo unplugged there. Each ends the run at once: no axis has a break-away value
// (page, record, report), none passes, the page says the device or the motors did not take the
// ramp, the motors are left with nothing, and START is offered again; after the knock, a second
// START measures each axis.
enum class FrictionCut { kKnockedOff, kHungInTheRamp, kUnpluggedInTheRamp };

class FrictionPage : public HardwarePages, public ::testing::WithParamInterface<FrictionCut> {};

TEST_P(FrictionPage, ARampTheMotorsDidNotTakeGivesNoBreakAway) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  const auto devices = sim::Bus1394::Instance().Devices();
  ASSERT_FALSE(devices.empty());
  arm->SetHandHolding(false);
  for (int j = 0; j < 3; ++j) arm->SetBreakAway(j, 0.1 * 32767);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_8);
  QTest::mouseClick(w.ui.startFrictionTest_button, Qt::LeftButton);
  ASSERT_TRUE(w.servoContext().flags.frictionActive.load());
  if (GetParam() == FrictionCut::kKnockedOff) {
    QTest::qWait(300);
    w.requestDeviceAction({testapp::DeviceAction::kDisableForces});
  } else {
    ASSERT_TRUE(WaitFor([&] { return w.servoContext().motorVoltages.Get(0) > 0.01f; }, kRunBound))
        << "the X ramp starts";
    if (GetParam() == FrictionCut::kHungInTheRamp) {
      devices.front()->SetHung(true);
    } else {
      sim::Bus1394::Instance().RemoveDevice(devices.front());
      arm = nullptr;
    }
  }
  ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.frictionActive.load(); }, kRunBound));
  const QString text = w.ui.friction_textBox->toPlainText();
  EXPECT_TRUE(text.endsWith(QStringLiteral(
      "The device or the motors did not take the ramp (forces off, a device fault or a refused voltage "
      "command): the test stopped, and an axis it did not measure has no break-away value and does not "
      "pass. Check the device and the error log, then press 'START' again.")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Friction Test Complete"))) << text.toStdString();
  EXPECT_TRUE(w.ui.startFrictionTest_button->isEnabled());
  QPushButton* verdicts[3] = {w.ui.x_friction_result, w.ui.y_friction_result, w.ui.z_friction_result};
  QLabel* values[3] = {w.ui.x_voltage, w.ui.y_voltage, w.ui.z_voltage};
  const testapp::TestResultRecord& r = w.testResults();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(verdicts[k]->text(), QStringLiteral("FAIL")) << k;
    EXPECT_EQ(values[k]->text(), QString()) << k;
    EXPECT_EQ(r.frictionPassed[k], 0) << k;
    EXPECT_EQ(r.frictionBreakVoltage[k], 0.0f) << k;
    EXPECT_EQ(r.frictionBreakCount[k], 0) << k;
    EXPECT_EQ(w.servoContext().motorVoltages.Get(k), 0.0f) << "nothing left commanded: " << k;
  }
  if (arm != nullptr) {
    EXPECT_TRUE(WaitFor([&] { return !arm->AmplifiersActive(0); }, 3s)) << "forces off";
  }
  const std::string report = testapp_test::Report(w);
  for (const char* axis :
       {"        \xC2\xB7 Axis 1: ", "        \xC2\xB7 Axis 2: ", "        \xC2\xB7 Axis 3: "}) {
    const std::string line = ReportLine(report, "FRICTION: ", axis);
    EXPECT_NE(line.find("  0 (voltage change:  0.000 v)"), std::string::npos) << line;
    EXPECT_NE(line.find("* F *"), std::string::npos) << line;
  }
  const std::string all =
      ReportLine(report, "FRICTION: ", "    \xC2\xB7 All axes appear to have acceptable friction");
  EXPECT_NE(all.find("* F *"), std::string::npos) << all;

  if (GetParam() == FrictionCut::kHungInTheRamp) devices.front()->SetHung(false);
  if (GetParam() != FrictionCut::kKnockedOff) return;
  // The operator presses START again: the forces come on and each axis is measured.
  QTest::mouseClick(w.ui.startFrictionTest_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.frictionActive.load(); }, kRunBound));
  EXPECT_TRUE(w.ui.friction_textBox->toPlainText().endsWith(
      "Friction Test Complete..\n Click 'Next'to continue testing.."));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(verdicts[k]->text(), QStringLiteral("PASS")) << k;
    EXPECT_EQ(r.frictionPassed[k], 1) << k;
    EXPECT_GT(r.frictionBreakVoltage[k], 0.05f) << k;
    EXPECT_LT(r.frictionBreakVoltage[k], 0.25f) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, FrictionPage,
                         // The unplugged arm last: it leaves the bus without the Corvo.
                         ::testing::Values(FrictionCut::kKnockedOff, FrictionCut::kHungInTheRamp,
                                           FrictionCut::kUnpluggedInTheRamp),
                         [](const ::testing::TestParamInfo<FrictionCut>& info) {
                           switch (info.param) {
                             case FrictionCut::kKnockedOff:
                               return "KnockedOff";
                             case FrictionCut::kHungInTheRamp:
                               return "HungInTheRamp";
                             case FrictionCut::kUnpluggedInTheRamp:
                               return "UnpluggedInTheRamp";
                           }
                           return "";
                         });

// Solves a x = b for a 3 x 3 `a` (rows), by Cramer's rule; false for a singular one.
bool Solve3(const double a[3][3], const double b[3], double x[3]) {
  const auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(a);
  if (std::fabs(d) < 1e-12) return false;
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) m[r][k] = k == c ? b[r] : a[r][k];
    }
    x[c] = det(m) / d;
  }
  return true;
}

// The hand of a test on a three-axis arm: it holds the arm at a pose and finds the pose that
// puts the stylus at a point, by the positions the window shows (Newton steps on the
// differences of three nudged poses). The arm's motors must be off while it searches.
class Hand {
 public:
  Hand(qtTandrelTest& w, sim::ArmPlant& arm) : w_(w), arm_(arm) {}

  std::array<float, 3> HoldAt(const sim::Pose& pose) {
    arm_.SetPose(pose);
    const testapp::DeviceSnapshot& s = w_.servoContext().snapshot;
    const uint32_t from = s.published.load();
    EXPECT_TRUE(WaitFor([&] { return s.published.load() - from > 3; }, 5s)) << "no servo ticks";
    return {s.position.Get(0), s.position.Get(1), s.position.Get(2)};
  }

  // From `pose`, the pose whose stylus stands within 0.5 mm of `target`; false when not found.
  bool PoseFor(const std::array<float, 3>& target, sim::Pose& pose) {
    for (int step = 0; step < 12; ++step) {
      const std::array<float, 3> at = HoldAt(pose);
      double miss[3], jacobian[3][3];
      double far = 0.0;
      for (int i = 0; i < 3; ++i) {
        miss[i] = target[i] - at[i];
        far = std::max(far, std::fabs(miss[i]));
      }
      if (far < 0.5) return true;
      constexpr double kNudge = 0.005;  // rad
      for (int j = 0; j < 3; ++j) {
        sim::Pose nudged = pose;
        nudged[j] += kNudge;
        const std::array<float, 3> moved = HoldAt(nudged);
        for (int i = 0; i < 3; ++i) jacobian[i][j] = (moved[i] - at[i]) / kNudge;
      }
      double turn[3];
      if (!Solve3(jacobian, miss, turn)) return false;
      for (int j = 0; j < 3; ++j) pose[j] += std::clamp(turn[j], -0.3, 0.3);
    }
    return false;
  }

 private:
  qtTandrelTest& w_;
  sim::ArmPlant& arm_;
};

// Test Capstan's two runs on the Corvo, held by the hand: a healthy arm, one whose amplifiers
// never come on, and one unplugged in the middle of its reference run. Only the first was
// pushed into its stops; the others rest where they were, with no drift at all. Then arms whose
// X encoder is frozen or whose X motor is dead: both runs push, but X's count never moves, a
// drift of 0 that passes no capstan, while Y and Z pass. Last a healthy arm nobody holds,
// started short of its stops: the reference run leaves it resting in them. Left there, the
// verify run cannot move X's count, which the page names as the likely cause, and X does not
// pass; taken back out of the stops first, as the page asks, it passes. Then an arm whose Y motor
// gives nothing: the other motors' push moves Y's count into its stop in both runs, a drift of
// 0, but pulled back from the stop Y does not answer; Y does not pass, X and Z do.
enum class CapstanArm {
  kHealthy,
  kAmplifiersFaulted,
  kUnpluggedMidRun,
  kEncoderFrozen,
  kMotorDead,
  kFreeLeftInStops,
  kFreeMovedBack,
  kMotorDeadY
};

class CapstanPage : public HardwarePages, public ::testing::WithParamInterface<CapstanArm> {};

TEST_P(CapstanPage, PassesOnlyAnArmThatWasPushedIntoItsStops) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  if (GetParam() == CapstanArm::kAmplifiersFaulted) {
    arm->InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
  }
  if (GetParam() == CapstanArm::kEncoderFrozen) arm->SetEncoderFrozen(0, true);
  if (GetParam() == CapstanArm::kMotorDead) arm->SetMotorDead(0, true);
  if (GetParam() == CapstanArm::kMotorDeadY) arm->SetMotorDead(1, true);
  const bool free = GetParam() == CapstanArm::kFreeLeftInStops || GetParam() == CapstanArm::kFreeMovedBack;
  // Short of the stops the move voltages drive each joint into (from the middle, the free arm's
  // push at full voltage would run into the library's velocity limit before it got there).
  const sim::Pose shortOfStops{1.9, 1.9, 1.9};
  if (free) {
    arm->SetHandHolding(false);
    HandTo(shortOfStops);
  }
  // Where the reference run starts: for a held arm the centre of the workspace, where the hand
  // brings it back for the verify run.
  const sim::Pose centre = arm->GetPose();
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_9);
  QTest::mouseClick(w.ui.startCapstanTest_button, Qt::LeftButton);
  ASSERT_TRUE(w.servoContext().flags.capstanRefActive.load());
  if (GetParam() == CapstanArm::kUnpluggedMidRun) {
    const uint32_t taken = w.servoContext().voltagesTaken.load();
    ASSERT_TRUE(WaitFor([&] { return w.servoContext().voltagesTaken.load() > taken + 200; }, 10s))
        << "the motors take the run's first commands";
    const auto devices = sim::Bus1394::Instance().Devices();
    ASSERT_FALSE(devices.empty());
    sim::Bus1394::Instance().RemoveDevice(devices.front());
    arm = nullptr;
  }
  ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.capstanRefActive.load(); }, kRunBound));
  const bool healthy = GetParam() == CapstanArm::kHealthy || GetParam() == CapstanArm::kFreeMovedBack;
  const bool xFailed = GetParam() == CapstanArm::kEncoderFrozen || GetParam() == CapstanArm::kMotorDead ||
                       GetParam() == CapstanArm::kFreeLeftInStops;
  const bool yFailed = GetParam() == CapstanArm::kMotorDeadY;
  const bool pushed = healthy || xFailed || yFailed;
  if (pushed) {
    ASSERT_TRUE(w.ui.verifyCapstanTest_button->isEnabled());
    if (free) {
      const sim::Pose rest = arm->GetPose();
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(rest[j], 2.0, 0.01) << "the reference left joint " << j << " in its stop";
    }
    // The page asks for the arm at the centre again, its forces off: a held arm is still
    // springing back from the full push when the reference ends, and a verify run started from
    // there would push each count only from wherever the click caught it. The operator's hand
    // takes a free arm out of its stops and lets go, and brings a held one back to the centre.
    ASSERT_TRUE(WaitFor([&] { return !arm->AmplifiersActive(0); }, 10s))
        << "the reference ends with forces off";
    if (GetParam() == CapstanArm::kFreeMovedBack) HandTo(shortOfStops);
    if (!free) HandTo(centre);
    QTest::mouseClick(w.ui.verifyCapstanTest_button, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.capstanVerifyActive.load(); }, kRunBound));
  }
  const QString text = w.ui.capstan_textBox->toPlainText();
  EXPECT_EQ(text.contains(QStringLiteral("The motors did not take the push")), !pushed) << text.toStdString();
  EXPECT_EQ(text.contains(QStringLiteral("Reference complete.")), pushed) << text.toStdString();
  EXPECT_EQ(
      text.contains(QStringLiteral("Move the TANDREL to the center of the workspace.\nReference complete. "
                                   "Now, press the 'RUN VERIFY' button.")),
      pushed)
      << "the verify run asks for the arm out of its stops again: " << text.toStdString();
  EXPECT_EQ(
      text.contains(QStringLiteral("The X axis count did not move under the push: the arm was left "
                                   "resting in its stops (move it to the center of the workspace before "
                                   "each run), or its encoder or its motor does not work.")),
      xFailed)
      << text.toStdString();
  EXPECT_EQ(text.contains(QStringLiteral("The Y axis count did not answer its own motor: pulled back from "
                                         "its stop while the other motors pushed on, it did not leave the "
                                         "stop, so only their push had moved it there.")),
            yFailed)
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("The Y axis count did not move"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("The X axis count did not answer"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("The Z axis count"))) << text.toStdString();
  EXPECT_FALSE(w.ui.verifyCapstanTest_button->isEnabled() && !pushed) << "no verify of a run never pushed";
  QPushButton* verdicts[3] = {w.ui.x_capstan_result, w.ui.y_capstan_result, w.ui.z_capstan_result};
  for (int k = 0; k < 3; ++k) {
    const bool passes = healthy || (xFailed && k > 0) || (yFailed && k != 1);
    EXPECT_EQ(verdicts[k]->text(), passes ? QStringLiteral("PASS") : QStringLiteral("FAIL")) << k;
    EXPECT_EQ(w.testResults().capstanPassed[k], passes ? 1 : 0) << k;
  }
  const std::string line = ReportLine(testapp_test::Report(w),
                                      "CAPSTANS: ", "    \xC2\xB7 All axes appear to be tensioned properly");
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find(healthy ? "    P" : "* F *"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Arms, CapstanPage,
                         // The unplugged arm last: it leaves the bus without the Corvo.
                         ::testing::Values(CapstanArm::kHealthy, CapstanArm::kAmplifiersFaulted,
                                           CapstanArm::kEncoderFrozen, CapstanArm::kMotorDead,
                                           CapstanArm::kFreeLeftInStops, CapstanArm::kFreeMovedBack,
                                           CapstanArm::kMotorDeadY, CapstanArm::kUnpluggedMidRun),
                         [](const ::testing::TestParamInfo<CapstanArm>& info) {
                           switch (info.param) {
                             case CapstanArm::kHealthy:
                               return "Healthy";
                             case CapstanArm::kAmplifiersFaulted:
                               return "AmplifiersFaulted";
                             case CapstanArm::kUnpluggedMidRun:
                               return "UnpluggedMidRun";
                             case CapstanArm::kEncoderFrozen:
                               return "EncoderFrozen";
                             case CapstanArm::kMotorDead:
                               return "MotorDead";
                             case CapstanArm::kFreeLeftInStops:
                               return "FreeLeftInStops";
                             case CapstanArm::kFreeMovedBack:
                               return "FreeMovedBack";
                             case CapstanArm::kMotorDeadY:
                               return "MotorDeadY";
                           }
                           return "";
                         });

// The Box Test counts a wall only where the arm pushed: the hand turns the Corvo through the
// wall three times; a healthy arm counts them, one whose amplifiers never come on counts none,
// shows the device fault in the error log, and passes no box.
class BoxTestPage : public HardwarePages, public ::testing::WithParamInterface<bool> {};

TEST_P(BoxTestPage, CountsOnlyBreakThroughsTheArmPushed) {
  const bool faulted = GetParam();
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  if (faulted) arm->InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  ASSERT_TRUE(w.servoContext().flags.boxActive.load());
  testapp::BoxSceneState& scene = w.servoContext().boxScene;
  // The Corvo rests below the box: the hand first brings the stylus inside it.
  const auto position = [&](size_t i) { return w.servoContext().snapshot.position.Get(i); };
  const auto worst = [&] {
    return std::max({std::fabs(position(0)), std::fabs(position(1)), std::fabs(position(2))});
  };
  sim::Pose rest = arm->GetPose();
  for (int round = 0; round < 3 && worst() > 30.0f; ++round) {
    for (size_t joint : {1, 2}) {
      for (double step : {0.1, -0.1, 0.02, -0.02}) {
        for (int n = 0; n < 20; ++n) {
          const float before = worst();
          sim::Pose pose = rest;
          pose[joint] += step;
          HandTo(pose);
          tandrel::gui_test::RunEventLoop(30ms);
          if (worst() >= before) {
            HandTo(rest);
            tandrel::gui_test::RunEventLoop(30ms);
            break;
          }
          rest = pose;
        }
      }
    }
  }
  ASSERT_LT(worst(), 40.0f) << position(0) << " " << position(1) << " " << position(2);
  ASSERT_TRUE(WaitFor([&] { return !scene.breakthroughLatch.load(); }, 3s));
  for (size_t wall = 0; wall < 6; ++wall) scene.wallCount.Set(wall, 0);  // counted on the way in
  int broken = 0;  // passes of the hand that came out past the wall's limit
  for (int pass = 0; pass < 3; ++pass) {
    for (double angle = 0.3; angle < 1.6 && !scene.breakthroughLatch.load(); angle += 0.1) {
      sim::Pose pose = rest;
      pose[0] = rest[0] + angle;
      HandTo(pose);
      tandrel::gui_test::RunEventLoop(60ms);
    }
    broken += scene.breakthroughLatch.load() ? 1 : 0;
    HandTo(rest);  // back inside: the latch clears
    ASSERT_TRUE(WaitFor([&] { return !scene.breakthroughLatch.load(); }, 3s));
  }
  int walls = 0;
  for (size_t wall = 0; wall < 6; ++wall) walls += scene.wallCount.Get(wall);
  EXPECT_EQ(broken, faulted ? 0 : 3);
  EXPECT_EQ(walls, faulted ? 0 : 3) << "one wall, three times";
  if (faulted) {
    const QString fault = QString::fromLatin1(testapp::DeviceErrorMessage(kTandrelDeviceFault));
    ASSERT_TRUE(WaitFor([&] { return w.ui.error_browser->toPlainText().contains(fault); }, 3s))
        << w.ui.error_browser->toPlainText().toStdString();
  }
  EXPECT_NE(w.ui.boxTest_status->text(), QStringLiteral("PASS"));
  EXPECT_EQ(w.testResults().boxTestPassed, 0);
  const std::string line = ReportLine(testapp_test::Report(w),
                                      "BOX TEST: ", "    \xC2\xB7 All walls of the box can be penetrated");
  EXPECT_NE(line.find("* F *"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Arms, BoxTestPage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AmplifiersFaulted" : "Healthy";
                         });

// A Grandis A's box force is cut to its limit component by component, so a straight push
// through a wall reaches the limit and no more: the hand pushes the stylus straight through
// each of the six walls three times, every push breaks through, and the box passes, on the page
// and in the report.
TEST_F(HardwarePages, AGrandisPushedStraightThroughEachWallPassesTheBoxTest) {
  sim::EppCardOptions options;
  options.port = 2;
  options.arm.modelType = kModelGrandisA;
  std::string error;
  auto card = sim::EppCards::Instance().AddCard(options, &error);
  ASSERT_NE(card, nullptr) << error;
  sandbox->WriteConfig("Grandis", "ModelType=A\nCardType=EPP\nEPPDevice=2\nL1=209.55\nL2=209.55\n");
  window.reset();  // a window that lists the Grandis
  ASSERT_TRUE(ShowWindow());
  qtTandrelTest& w = *window;
  testapp_test::EnterCode(w, "MANU-1");
  testapp_test::ChooseDevice(w, "Grandis");
  QTest::mouseClick(w.ui.next_button, Qt::LeftButton);
  ASSERT_GE(w.openDeviceHandle(), 0);

  // With the motors off (Read Encoder) the hand finds the centre of the box and, along each
  // axis, points past each wall; then it pushes there with the box field on.
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_3);
  Hand hand(w, card->Arm());
  sim::Pose centre = card->Arm().GetPose();
  ASSERT_TRUE(hand.PoseFor({0.0f, 0.0f, 0.0f}, centre)) << "the box's centre";
  // A push of 40 mm past the wall: the clamped force (0.5 N/mm, limit 4 x 0.88 N) is reached
  // 7 mm past it, and the hand gives way somewhat under it.
  constexpr float kPast = 80.0f;
  std::array<sim::Pose, 6> walls;
  for (size_t wall = 0; wall < 6; ++wall) {
    std::array<float, 3> target = {0.0f, 0.0f, 0.0f};
    target[wall / 2] = wall % 2 == 0 ? kPast : -kPast;
    walls[wall] = centre;
    ASSERT_TRUE(hand.PoseFor(target, walls[wall])) << "wall " << wall;
  }

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  ASSERT_TRUE(w.servoContext().flags.boxActive.load());
  testapp::BoxSceneState& scene = w.servoContext().boxScene;
  hand.HoldAt(centre);
  ASSERT_TRUE(WaitFor([&] { return !scene.breakthroughLatch.load(); }, 3s));
  for (size_t wall = 0; wall < 6; ++wall) scene.wallCount.Set(wall, 0);
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t wall = 0; wall < 6; ++wall) {
      hand.HoldAt(walls[wall]);
      EXPECT_TRUE(WaitFor([&] { return scene.breakthroughLatch.load(); }, 3s))
          << "pass " << pass << ", wall " << wall << ": force " << w.servoContext().boxForce.Get(0) << " "
          << w.servoContext().boxForce.Get(1) << " " << w.servoContext().boxForce.Get(2);
      hand.HoldAt(centre);  // back inside: the latch clears
      ASSERT_TRUE(WaitFor([&] { return !scene.breakthroughLatch.load(); }, 3s));
    }
  }
  for (size_t wall = 0; wall < 6; ++wall) EXPECT_EQ(scene.wallCount.Get(wall), 3) << "wall " << wall;
  ASSERT_TRUE(WaitFor([&] { return w.ui.boxTest_status->text() == QStringLiteral("PASS"); }, 3s));
  EXPECT_EQ(w.testResults().boxTestPassed, 1);
  const std::string line = ReportLine(testapp_test::Report(w),
                                      "BOX TEST: ", "    \xC2\xB7 All walls of the box can be penetrated");
  EXPECT_NE(line.find("    P"), std::string::npos) << line;
}

TEST_F(HardwarePages, ModelsWithoutTheTestsShowTheirTextAndCommandNothing) {
  qtTandrelTest& w = OpenCorvo("ENC-2", "Null");
  ASSERT_GE(w.openDeviceHandle(), 0);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_5);
  EXPECT_FALSE(w.ui.runEncoderTest_button->isEnabled());
  EXPECT_TRUE(w.ui.encoderTest_debug->toPlainText().contains(
      "Encoder test not available for this model..\n Please click next to go to next test"));
  w.initEncoderTest();  // as if the button were pressed
  EXPECT_FALSE(w.servoContext().flags.encoderTestActive.load());
  EXPECT_FALSE(testapp::encoderTestLoop().loopActive());

  w.ui.tabWidget->setCurrentWidget(w.ui.tab_8);
  EXPECT_FALSE(w.ui.startFrictionTest_button->isEnabled());
  EXPECT_EQ(
      w.ui.friction_textBox->toPlainText(),
      QStringLiteral("Friction test not available for this model..\n Please click next to go to next test"));
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_9);
  EXPECT_FALSE(w.ui.startCapstanTest_button->isEnabled());
  EXPECT_FALSE(w.ui.verifyCapstanTest_button->isEnabled());
  EXPECT_EQ(
      w.ui.capstan_textBox->toPlainText(),
      QStringLiteral("Capstan test not available for this model..\n Please click next to go to next test"));
}

}  // namespace
