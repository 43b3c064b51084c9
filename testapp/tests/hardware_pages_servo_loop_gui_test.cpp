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

#include <chrono>
#include <fstream>
#include <memory>

#include "sim/bus1394.h"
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
