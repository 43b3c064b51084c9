// The hardware test pages in the real window under X on the simulated Corvo: live encoder and
// switch values with the switch count, amplifier cycling with an injected fault, the slider's
// DAC command and force line, the encoder test's trace files, and leaving a page that runs a
// test. Opening the device starts the process's servo loop (ServoLoop lock).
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
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>

#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "src/device_error_log.h"
#include "src/encoder_check.h"
#include "support/window_driver.h"
#include "testing/file_text.h"
#include "window/qt_tandrel_test.h"

namespace {

using tandrel::gui_test::WaitFor;
using namespace std::chrono_literals;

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
      arm->PressButton(0, false);
      arm->SetHandHolding(true);
      for (int j = 0; j < 3; ++j) arm->SetBreakAway(j, 0);
    }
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
  ASSERT_TRUE(WaitFor([&] { return w.ui.amp_status_button->text() == QLatin1String("ON"); }, 4s));
  EXPECT_TRUE(WaitFor([&] { return arm->AmplifiersActive(0); }, 2s)) << "the amplifiers really switch on";
  ASSERT_TRUE(WaitFor([&] { return w.testResults().amplifierPassed == 1; }, 20s));
  EXPECT_GT(Seconds(entered), 9.5) << "no pass before the sixth cycle, ten seconds in";
  EXPECT_EQ(w.ui.cycleAmps_textBox->toPlainText(), QStringLiteral("The device amplifiers are OK\nPASS"));
  EXPECT_EQ(w.ui.device_fault_button->text(), QStringLiteral("NO"));

  arm->InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
  ASSERT_TRUE(WaitFor([&] { return w.ui.device_fault_button->text() == QLatin1String("YES"); }, 5s));
  EXPECT_EQ(w.ui.cycleAmps_textBox->toPlainText(), QStringLiteral("Device Fault detected.."));
  EXPECT_EQ(w.testResults().amplifierPassed, 0);
  arm->ClearInjectedFaults();
  ASSERT_TRUE(WaitFor([&] { return w.testResults().amplifierPassed == 1; }, 5s))
      << "a later cycle passes again";

  // Leaving the page: no amplifier enable comes after it.
  ASSERT_TRUE(WaitFor([&] { return w.ui.amp_status_button->text() == QLatin1String("OFF"); }, 3s));
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_7);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_10);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_11);
  QTest::qWait(1500);
  EXPECT_FALSE(arm->AmplifiersActive(0));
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

  QTest::qWait(200);
  w.ui.tabWidget->setCurrentWidget(w.ui.tab_6);
  EXPECT_FALSE(w.servoContext().flags.encoderTestActive.load());
  EXPECT_FALSE(testapp::encoderTestLoop().loopActive()) << "leaving the page stops the loop";
  ASSERT_TRUE(
      WaitFor([&] { return !arm->AmplifiersActive(0) || w.ui.amp_status_button->text() == "ON"; }, 3s));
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
  ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.frictionActive.load(); }, 60s));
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
}

// The line of the report's section `section` that starts with `key`, or empty.
std::string ReportLine(const std::string& report, const std::string& section, const std::string& key) {
  const size_t from = report.find(section);
  if (from == std::string::npos) return {};
  const size_t at = report.find(key, from);
  return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
}

// Test Capstan's two runs on the Corvo, its hand off the arm: a healthy arm, one whose
// amplifiers never come on, and one unplugged in the middle of its reference run. Only the
// first was pushed into its stops; the others rest where they were, with no drift at all.
enum class CapstanArm { kHealthy, kAmplifiersFaulted, kUnpluggedMidRun };

class CapstanPage : public HardwarePages, public ::testing::WithParamInterface<CapstanArm> {};

TEST_P(CapstanPage, PassesOnlyAnArmThatWasPushedIntoItsStops) {
  qtTandrelTest& w = OpenCorvo();
  ASSERT_NE(arm, nullptr);
  if (GetParam() == CapstanArm::kAmplifiersFaulted) {
    arm->InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
  }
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
  ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.capstanRefActive.load(); }, 30s));
  const bool healthy = GetParam() == CapstanArm::kHealthy;
  if (healthy) {
    ASSERT_TRUE(w.ui.verifyCapstanTest_button->isEnabled());
    QTest::mouseClick(w.ui.verifyCapstanTest_button, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !w.servoContext().flags.capstanVerifyActive.load(); }, 30s));
  }
  const QString text = w.ui.capstan_textBox->toPlainText();
  EXPECT_EQ(text.contains(QStringLiteral("The motors did not take the push")), !healthy)
      << text.toStdString();
  EXPECT_EQ(text.contains(QStringLiteral("Reference complete.")), healthy) << text.toStdString();
  EXPECT_FALSE(w.ui.verifyCapstanTest_button->isEnabled() && !healthy) << "no verify of a run never pushed";
  const QString expected = healthy ? QStringLiteral("PASS") : QStringLiteral("FAIL");
  for (QPushButton* verdict : {w.ui.x_capstan_result, w.ui.y_capstan_result, w.ui.z_capstan_result}) {
    EXPECT_EQ(verdict->text(), expected) << verdict->objectName().toStdString();
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(w.testResults().capstanPassed[k], healthy ? 1 : 0) << k;
  const std::string line = ReportLine(testapp_test::Report(w),
                                      "CAPSTANS: ", "    \xC2\xB7 All axes appear to be tensioned properly");
  ASSERT_FALSE(line.empty());
  EXPECT_NE(line.find(healthy ? "    P" : "* F *"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Arms, CapstanPage,
                         ::testing::Values(CapstanArm::kHealthy, CapstanArm::kAmplifiersFaulted,
                                           CapstanArm::kUnpluggedMidRun),
                         [](const ::testing::TestParamInfo<CapstanArm>& info) {
                           return info.param == CapstanArm::kHealthy             ? "Healthy"
                                  : info.param == CapstanArm::kAmplifiersFaulted ? "AmplifiersFaulted"
                                                                                 : "UnpluggedMidRun";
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
          arm->SetPose(pose);
          tandrel::gui_test::RunEventLoop(30ms);
          if (worst() >= before) {
            arm->SetPose(rest);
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
      arm->SetPose(pose);
      tandrel::gui_test::RunEventLoop(60ms);
    }
    broken += scene.breakthroughLatch.load() ? 1 : 0;
    arm->SetPose(rest);  // back inside: the latch clears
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
