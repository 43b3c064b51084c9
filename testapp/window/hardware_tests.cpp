// The Encoder Test, Test Friction and Test Capstan pages.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include "iolib/tandrel.h"
#include "src/encoder_check.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_test.h"

namespace {

// Runs the encoder, friction and capstan tests from the window's slots. The friction and capstan
// start slots ask for forces, raise an atomic flag in the shared servo context and start a timer.
// Each tick then steps a test object in pages through a WindowArm, and the tick that reports
// completion clears the flag, stops the timer and shows the results. The encoder test has its own
// loop object instead, and a timer here moves its queued trace text to a file or the log box. A
// page's set-up must run before its start slot, because it loads the limits.
const QString kNotAvailableFriction =
    QStringLiteral("Friction test not available for this model..\n Please click next to go to next test");
// A ramp whose voltages the motors did not take moved nothing: the encoders read on where the
// arm stood, and the voltage at the ramp's top would read as friction.
const QString kFrictionNotTaken = QStringLiteral(
    "The device or the motors did not take the ramp (forces off, a device fault or a refused voltage "
    "command): the test stopped, and an axis it did not measure has no break-away value and does not "
    "pass. Check the device and the error log, then press 'START' again.");
const QString kTraceFileError = QStringLiteral("Error creating trace file !");
// A trace file that stopped taking rows (full disk, failing medium): the rows from then on are lost.
const QString kTraceWriteError =
    QStringLiteral("Error writing trace file ! The trace from here on is lost: %1");
const QString kNotAvailableCapstan =
    QStringLiteral("Capstan test not available for this model..\n Please click next to go to next test");
// A run whose voltages the motors did not take left the arm where it was: its counts say nothing
// of the capstans.
const QString kCapstanNotPushed = QStringLiteral(
    "The motors did not take the push (forces off, a device fault or a refused voltage command): "
    "this run is no reference and no axis passes. Check the device and the error log, then press "
    "'RUN REFERENCE' again.");
// The set-up's first line, again before the verify run: the reference run leaves the arm in its
// stops, where an arm nobody holds stays, and a run that finds it there cannot move it.
const QString kCapstanMoveToCentre = QStringLiteral("Move the TANDREL to the center of the workspace.");
// An axis whose count stood still under the push tells nothing of its capstan.
const QString kCapstanNotMoved = QStringLiteral(
    "The %1 axis count did not move under the push: the arm was left resting in its stops (move it "
    "to the center of the workspace before each run), or its encoder or its motor does not work. "
    "The axis does not pass.");
// An axis whose count the other motors' push moved, but not its own motor, tells nothing of its
// capstan either.
const QString kCapstanNotAnswered = QStringLiteral(
    "The %1 axis count did not answer its own motor: pulled back from its stop while the other "
    "motors pushed on, it did not leave the stop, so only their push had moved it there. Its motor, "
    "its amplifier or its motor cable does not work. The axis does not pass.");

// A plain function with a void pointer, so that WindowArm can hold it as a callback next to the
// window it belongs to. The cast is valid only while the pointer handed over is a qtTandrelTest,
// as the "this" in each WindowArm built here is.
void RequestForces(void* window, bool enable) {
  static_cast<qtTandrelTest*>(window)->requestDeviceAction(
      {enable ? testapp::DeviceAction::kEnableForces : testapp::DeviceAction::kDisableForces});
}

void ShowVerdict(QPushButton* label, bool passed) {
  label->setText(testapp::VerdictText(passed));
  label->setStyleSheet(passed ? testapp::GreenStyle() : testapp::RedStyle());
}

// Copies the limits of the first three axes out of the parameter block. The result is a separate
// struct, so a later change to the block reaches the test only through another Setup.
testapp::FrictionParameters FrictionParametersOf(const testapp::TestParameterBlock& b) {
  testapp::FrictionParameters p;
  for (int k = 0; k < 3; ++k) {
    p.maxVoltage[k] = b.frictionMaxVoltage[k];
    p.encoderChange[k] = b.friction[k].encoderChange;
    p.voltageChange[k] = b.friction[k].voltageChange;
  }
  return p;
}

// Serves both the reference and the verify run, so the two push with the same limits. The voltage
// and the count change are per axis, while the time at full voltage is one value for the three.
testapp::CapstanParameters CapstanParametersOf(const testapp::TestParameterBlock& b) {
  testapp::CapstanParameters p;
  for (int k = 0; k < 3; ++k) {
    p.maxVoltage[k] = b.capstanMaxVoltage[k];
    p.encoderChange[k] = b.capstan[k].encoderChange;
  }
  p.timeAtMaxVolts = b.timeAtMaxVolts;
  return p;
}

// Tells the first failed write or close of a trace file, once, on the page's log.
void TellTraceFailure(testapp::TraceFile& trace, QTextBrowser* log) {
  if (trace.TakeFailure()) log->append(kTraceWriteError.arg(trace.Path()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Leaving a page stops what it started: no motor is driven and no file stays open behind it.

void qtTandrelTest::leaveTestPages(std::optional<Page> current) {
  // The arm is built on the stack for this one call; it is what the two Abort calls below act
  // through.
  testapp::WindowArm arm(servo, this, &RequestForces);
  // An empty current differs from any page, so leaveTestPages(std::nullopt) stops the tests of all
  // the pages handled here. The timer doubles as the sign that a run is under way: without it
  // there is nothing to abort.
  if (current != Page::kTestFriction && frictionTimer->isActive()) {
    frictionTimer->stop();
    servo.flags.frictionActive.store(false);
    pages.friction.Abort(arm);
  }
  // One test object serves both capstan runs, so either timer being active ends both of them with
  // a single Abort.
  if (current != Page::kTestCapstan && (capstanRefTimer->isActive() || capstanVerifyTimer->isActive())) {
    capstanRefTimer->stop();
    capstanVerifyTimer->stop();
    servo.flags.capstanRefActive.store(false);
    servo.flags.capstanVerifyActive.store(false);
    pages.capstan.Abort(arm);
  }
  if (current != Page::kEncoderTest) {
    testapp::EncoderTestLoop& loop = testapp::encoderTestLoop();
    // One remnant is enough to clean up. They do not always come together: a run whose trace file
    // could not be opened goes on without one, so the file alone would not show that the loop is
    // active.
    if (loop.loopActive() || pages.flagTrace.IsOpen() || servo.flags.encoderTestActive.load()) {
      servo.flags.encoderTestActive.store(false);
      loop.Stop();
      requestDeviceAction({testapp::DeviceAction::kDisableForces});
      // The queue is emptied before the file is closed, since the drained rows are written to that
      // file. The failure check follows Close because closing can fail too.
      drainEncoderTrace();
      pages.flagTrace.Close();
      TellTraceFailure(pages.flagTrace, ui.encoderTest_debug);
      ui.runEncoderTest_button->setEnabled(true);
      ui.stopEncoderTest_button->setEnabled(false);
    }
    // Either the timer or the open file is reason enough, and the stop slot puts the gimbal
    // buttons back as well.
    if (gimbalTraceTimer->isActive() || pages.gimbalTrace.IsOpen()) stopGimbalEncoderTest();
    // The drain timer does not exist until the first encoder test has started.
    if (pages.traceDrainTimer != nullptr) pages.traceDrainTimer->stop();
  }
  // One null check stands for both amplifier timers, so they must be created together.
  if (current != Page::kCycleAmps && pages.amplifiersOffTimer != nullptr) {
    pages.amplifiersOffTimer->stop();
    pages.amplifiersOnTimer->stop();
  }
}

// ---------------------------------------------------------------------------------------------
// Encoder Test

void qtTandrelTest::setupEncoderTestParameters() {
  testapp::attachEncoderTestDevice(deviceHandle);
  // A model without this test gets the message and a disabled run button. initEncoderTest() asks
  // Available() again, so it does not rely on the button alone.
  if (!testapp::encoderTestLoop().Setup(chosenModelType())) {
    ui.encoderTest_debug->append(QString::fromLatin1(testapp::kEncoderTestNotAvailable));
    ui.runEncoderTest_button->setEnabled(false);
  }
}

void qtTandrelTest::drainEncoderTrace() {
  // Runs on the window's side, from the drain timer and from the slots that start or end a run.
  // Each queued piece is routed by its kind: flag rows go to the trace file, the rest to the log
  // box.
  testapp::encoderTestLoop().trace().Drain([this](const testapp::TraceQueue::Piece& piece) {
    // The text is taken by its length, one character for each byte.
    const QString text = QString::fromLatin1(piece.text, piece.length);
    if (piece.kind == testapp::TraceKind::kFlagTrace) {
      if (!pages.flagTrace.Write(text)) TellTraceFailure(pages.flagTrace, ui.encoderTest_debug);
    } else {
      ui.encoderTest_debug->append(text);
    }
  });
}

void qtTandrelTest::initEncoderTest() {
  if (!deviceOpen()) return;
  testapp::EncoderTestLoop& loop = testapp::encoderTestLoop();
  if (!loop.Available()) {
    ui.encoderTest_debug->append(QString::fromLatin1(testapp::kEncoderTestNotAvailable));
    return;
  }
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  // Comes before the reads below, so that the status and the six counts handed to Start() are
  // those of now and not of an earlier tick.
  freshSnapshot();
  const int status = servo.snapshot.inputImage.Load().status;  // 0 without a connection
  int32_t counts[6];
  servo.snapshot.encoders.CopyTo(counts);
  testapp::attachEncoderTestDevice(deviceHandle);
  // Start() may refuse. The flag goes up only after it has accepted, so a reader that sees the
  // flag finds the loop already holding its start counts.
  if (loop.Start(counts, status)) servo.flags.encoderTestActive.store(true);
  ui.runEncoderTest_button->setEnabled(false);
  ui.stopEncoderTest_button->setEnabled(true);
  // With the flag down no trace file is opened and no drain timer is started.
  if (!servo.flags.encoderTestActive.load()) return;

  drainEncoderTrace();  // pieces of an earlier run belong to its file
  // A file that cannot be opened does not end the test: the message is shown and the drain timer
  // still starts, so the log text keeps coming.
  if (pages.flagTrace.Open(QStringLiteral("TraceEncoderFlags_"))) {
    // Nine tab-separated columns. The rows below this header come from the loop's queue, so a
    // column changed here must be changed there too.
    pages.flagTrace.Write(QStringLiteral("X_ON\tX_OFF\tY_ON\tY_OFF\tZ_ON\tZ_OFF\tTEMP_1\tTEMP_2\tTEMP_3\n"));
    // The result of the header's Write() is not looked at; a failure waits in the trace file until
    // it is taken here.
    TellTraceFailure(pages.flagTrace, ui.encoderTest_debug);
  } else {
    ui.encoderTest_debug->append(kTraceFileError);
  }
  // Created once and kept. Later runs restart the same timer, so drainEncoderTrace() is not
  // connected a second time and does not run twice per tick.
  if (pages.traceDrainTimer == nullptr) {
    pages.traceDrainTimer = new QTimer(this);
    connect(pages.traceDrainTimer, &QTimer::timeout, this, &qtTandrelTest::drainEncoderTrace);
  }
  // Every 50 ms, about twenty times a second.
  pages.traceDrainTimer->start(50);
}

void qtTandrelTest::stopEncoderTest() {
  // The flag and the loop end before the last drain, so that the drain picks up what the run left
  // in the queue.
  servo.flags.encoderTestActive.store(false);
  testapp::encoderTestLoop().Stop();
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
  // The run button comes back only for a model that has the test.
  ui.runEncoderTest_button->setEnabled(testapp::encoderTestLoop().Available());
  ui.stopEncoderTest_button->setEnabled(false);
  drainEncoderTrace();
  // Must follow the drain, whose last rows still go into this file. Close() is also where a late
  // write error can appear, hence the check after it.
  pages.flagTrace.Close();
  TellTraceFailure(pages.flagTrace, ui.encoderTest_debug);
  if (pages.traceDrainTimer != nullptr) pages.traceDrainTimer->stop();
}

void qtTandrelTest::initGimbalEncoderTest() {
  ui.runGimbalEncoderTest_button->setEnabled(false);
  ui.stopGimbalEncoderTest_button->setEnabled(true);
  // Without a file there is nothing to record into, so the timer stays off.
  if (!pages.gimbalTrace.Open(QStringLiteral("TraceGimbalEncoder_"))) {
    ui.encoderTest_debug->append(kTraceFileError);
    return;
  }
  ui.encoderTest_debug->append(QStringLiteral(
      "Move the gimbal axes one by one slowly from one extreme to the other until you hit the stops."));
  // The order matches runGimbalEncoderTest(): the counts of axes 3 to 5 first, then the joint
  // angles of the same axes.
  pages.gimbalTrace.Write(QStringLiteral("YAW\tPITCH\tROLL\tANGLE1\tANGLE2\tANGLE3"));
  pages.gimbalTrace.Write(QStringLiteral("\n"));
  TellTraceFailure(pages.gimbalTrace, ui.encoderTest_debug);
  gimbalTraceTimer->start(kGimbalTraceMs);
}

void qtTandrelTest::runGimbalEncoderTest() {
  // A tick that finds the device or the file closed writes nothing and leaves the timer running.
  if (!deviceOpen() || !pages.gimbalTrace.IsOpen()) return;
  freshSnapshot();
  const testapp::DeviceSnapshot& s = servo.snapshot;
  QString line;
  // Each count is followed by a tab, so the angles carry on in the same row.
  for (int i = 3; i < 6; ++i) line += QString::number(s.encoders.Get(i)) + QLatin1Char('\t');
  for (int i = 3; i < 6; ++i) {
    line += QString::number(s.jointAngles.Get(i));
    // Axes 3 and 4 end in a tab and axis 5 in a newline, which gives six columns and no trailing
    // tab.
    line += i < 5 ? QLatin1Char('\t') : QLatin1Char('\n');
  }
  if (!pages.gimbalTrace.Write(line)) TellTraceFailure(pages.gimbalTrace, ui.encoderTest_debug);
}

void qtTandrelTest::stopGimbalEncoderTest() {
  // Also reached from leaveTestPages() when just one of the timer and the file is active; stopping
  // an idle timer does nothing.
  gimbalTraceTimer->stop();
  ui.runGimbalEncoderTest_button->setEnabled(true);
  ui.stopGimbalEncoderTest_button->setEnabled(false);
  pages.gimbalTrace.Close();
  TellTraceFailure(pages.gimbalTrace, ui.encoderTest_debug);
}

// ---------------------------------------------------------------------------------------------
// Test Friction

void qtTandrelTest::setupFrictionTest() {
  // Wipes the commands of an earlier page before the forces are asked for further down; otherwise
  // the motors could be handed an old voltage.
  servo.motorVoltages.Fill(0.0f);
  servo.motorDacOut.Fill(0.0f);
  for (QPushButton* l : {ui.x_friction_result, ui.y_friction_result, ui.z_friction_result}) {
    l->setText(testapp::NoVerdictText());
    l->setStyleSheet(QString());
  }
  // Nor the break-away torques of an earlier run, or of the device tested before.
  for (QLabel* value : {ui.x_voltage, ui.y_voltage, ui.z_voltage}) value->clear();
  // Remembered for the slots that follow: start and the results display look at this flag and not
  // at the model again.
  pages.corvo = chosenModelType() == kModelCorvo;
  pages.friction.Setup(FrictionParametersOf(corvoParameters));
  if (pages.corvo) {
    ui.friction_textBox->setText(QStringLiteral("FRICTION AT NOMINAL POSITION : \n"));
    ui.friction_textBox->append(
        QStringLiteral("The TANDREL arm must be free to move for the friction tests to take place.  This "
                       "Test will move the arm "
                       "automatically for the next few moments. Please ensure the moving arm is free of any "
                       "physical constraints "
                       "across its entire range of motion in all three directions.\n"));
    ui.friction_textBox->append(QStringLiteral(
        "Now please move the arm to the center of the workspace. When you are ready to proceed, press the "
        "'START'  button. Please allow some time for the tests to complete..."));
    ui.startFrictionTest_button->setEnabled(true);
    ui.frictionTestGroupBox_2->setEnabled(true);
    // Asked for here and once more at START, as the forces may have gone off while the operator
    // was placing the arm.
    requestDeviceAction({testapp::DeviceAction::kEnableForces});
  } else {
    ui.startFrictionTest_button->setEnabled(false);
    ui.frictionTestGroupBox_2->setEnabled(false);
    ui.friction_textBox->clear();
    ui.friction_textBox->append(kNotAvailableFriction);
  }
}

void qtTandrelTest::onClickStartFrictionTest() {
  if (!deviceOpen() || !pages.corvo) return;
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  // The first tick cannot come before this slot has returned to the event loop, so it finds the
  // flag already set.
  frictionTimer->start(kTestStepMs);
  servo.flags.frictionActive.store(true);
}

void qtTandrelTest::runFrictionTest() {
  testapp::WindowArm arm(servo, this, &RequestForces);
  // One step for each timer tick. Any answer but kComplete leaves the timer running and the flag
  // up.
  if (pages.friction.Step(arm) != testapp::TestTick::kComplete) return;
  servo.flags.frictionActive.store(false);
  frictionTimer->stop();
  showFrictionResults();
  // A ramp the motors did not take leaves START enabled, so the operator can try again. The
  // results have been shown by then, with empty voltages for axes that were not measured.
  if (!pages.friction.Results().taken) {
    ui.friction_textBox->append(kFrictionNotTaken);
    return;
  }
  // Complete means the run went through, not that the axes passed. START stays off until the page
  // is set up again.
  ui.startFrictionTest_button->setEnabled(false);
  ui.friction_textBox->append(QStringLiteral("Friction Test Complete..\n Click 'Next'to continue testing.."));
}

void qtTandrelTest::showFrictionResults() {
  if (!pages.corvo) return;
  const testapp::FrictionResults r = pages.friction.Results();
  QLabel* voltages[3] = {ui.x_voltage, ui.y_voltage, ui.z_voltage};
  QPushButton* verdicts[3] = {ui.x_friction_result, ui.y_friction_result, ui.z_friction_result};
  for (int k = 0; k < 3; ++k) {
    // The record takes the raw numbers of the three axes whether or not they were measured; the
    // labels below are stricter.
    results->frictionBreakCount[k] = r.breakCount[k];
    results->frictionBreakVoltage[k] = r.breakVoltage[k];
    results->frictionPassed[k] = r.passed[k] ? 1 : 0;
    if (r.measured[k]) {
      // Shown as a torque, while the record above keeps the voltage.
      voltages[k]->setNum(testapp::BreakVoltageAsTorque(r.breakVoltage[k]));
    } else {
      voltages[k]->clear();
    }
    ShowVerdict(verdicts[k], r.passed[k]);
  }
}

// ---------------------------------------------------------------------------------------------
// Test Capstan

void qtTandrelTest::setupCapstanTest() {
  servo.motorVoltages.Fill(0.0f);
  servo.motorDacOut.Fill(0.0f);
  for (QPushButton* l : {ui.x_capstan_result, ui.y_capstan_result, ui.z_capstan_result}) {
    l->setText(testapp::NoVerdictText());
    l->setStyleSheet(QString());
  }
  for (QWidget* w : {ui.x_capstan_volt, ui.y_capstan_volt, ui.z_capstan_volt}) w->hide();
  pages.corvo = chosenModelType() == kModelCorvo;
  // Unlike the friction set-up, this one is also told whether the model has the test.
  pages.capstan.Setup(CapstanParametersOf(corvoParameters), pages.corvo);
  if (pages.corvo) {
    ui.capstan_textBox->setText(kCapstanMoveToCentre + QLatin1Char('\n'));
    ui.capstan_textBox->append(QStringLiteral(
        "Warning: Please ensure that the arm is free of any physical constraints across its entire range of "
        "motion in all three directions. \n"));
    ui.capstan_textBox->append(
        QStringLiteral("When you are ready to proceed, press the 'RUN REFERENCE' button."));
    ui.startCapstanTest_button->setEnabled(true);
    ui.capstanTestGroupBox->setEnabled(true);
    // Verify compares against a reference, so it stays off until runCapstanTest_ref() has
    // completed one.
    ui.verifyCapstanTest_button->setEnabled(false);
  } else {
    ui.capstan_textBox->clear();
    ui.startCapstanTest_button->setEnabled(false);
    ui.verifyCapstanTest_button->setEnabled(false);
    ui.capstanTestGroupBox->setEnabled(false);
    ui.capstan_textBox->append(kNotAvailableCapstan);
  }
}

void qtTandrelTest::onClickStartCapstanTest() {
  if (!deviceOpen() || !pages.corvo) return;
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  servo.flags.capstanRefActive.store(true);
  capstanRefTimer->start(kTestStepMs);
}

void qtTandrelTest::runCapstanTest_ref() {
  testapp::WindowArm arm(servo, this, &RequestForces);
  if (pages.capstan.StepReference(arm) != testapp::TestTick::kComplete) return;
  servo.flags.capstanRefActive.store(false);
  capstanRefTimer->stop();
  // Without a push there is no reference: the axes are shown as failed, and only another reference
  // run is offered.
  if (!pages.capstan.referencePushed()) {
    showCapstanResults();
    ui.startCapstanTest_button->setEnabled(true);
    ui.verifyCapstanTest_button->setEnabled(false);
    return;
  }
  // With a good reference in hand only the verify run may follow.
  ui.startCapstanTest_button->setEnabled(false);
  // The arm rests in its stops: the verify run must find it away from them again.
  ui.capstan_textBox->append(kCapstanMoveToCentre);
  ui.capstan_textBox->append(QStringLiteral("Reference complete. Now, press the 'RUN VERIFY' button."));
  ui.verifyCapstanTest_button->setEnabled(true);
}

void qtTandrelTest::initCapstanVerify() {
  // The last voltages of the reference run must be gone before the forces are asked for again.
  servo.motorVoltages.Fill(0.0f);
  servo.motorDacOut.Fill(0.0f);
  ui.capstanTestGroupBox->setEnabled(true);
  // SetupVerify and not Setup, as this run is measured against what the reference run left in the
  // same object.
  pages.capstan.SetupVerify(CapstanParametersOf(corvoParameters), pages.corvo);
  if (!pages.corvo) {
    ui.startCapstanTest_button->setEnabled(false);
    ui.verifyCapstanTest_button->setEnabled(false);
    ui.capstan_textBox->append(kNotAvailableCapstan);
  }
}

void qtTandrelTest::onClickVerifyCapstanTest() {
  if (!deviceOpen()) return;
  // Comes before the corvo check because it also prints the message for a model without the test.
  initCapstanVerify();
  if (!pages.corvo) return;
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  servo.flags.capstanVerifyActive.store(true);
  capstanVerifyTimer->start(kTestStepMs);
}

void qtTandrelTest::runCapstanTest_verify() {
  testapp::WindowArm arm(servo, this, &RequestForces);
  if (pages.capstan.StepVerify(arm) != testapp::TestTick::kComplete) return;
  // Results are read right after the completing step, before anything can set the test up anew.
  showCapstanResults();
  servo.flags.capstanRefActive.store(false);
  servo.flags.capstanVerifyActive.store(false);
  capstanVerifyTimer->stop();
  // Sends the operator back to the reference run and takes the verify button away.
  if (!pages.capstan.Results().pushed) {
    // The reference counts may still hold; without a push neither run says anything.
    ui.startCapstanTest_button->setEnabled(true);
    ui.verifyCapstanTest_button->setEnabled(false);
    return;
  }
  ui.capstan_textBox->append(
      QStringLiteral("\nCapstan Test complete..\n Please press the next button to proceed."));
}

void qtTandrelTest::showCapstanResults() {
  const testapp::CapstanResults r = pages.capstan.Results();
  QPushButton* verdicts[3] = {ui.x_capstan_result, ui.y_capstan_result, ui.z_capstan_result};
  // A run the motors did not take: no drift and no pass go into the record.
  for (int k = 0; k < 3; ++k) {
    // A drift of 0 in the record can thus also mean that the motors never pushed; the pass value
    // beside it has to be read with it.
    results->capstanDrift[k] = r.pushed ? r.drift[k] : 0;
    results->capstanPassed[k] = r.passed[k] ? 1 : 0;
    ShowVerdict(verdicts[k], r.passed[k]);
  }
  // One message for the whole run replaces the lines per axis, which would blame single axes for a
  // push that did not happen.
  if (!r.pushed) {
    ui.capstan_textBox->append(kCapstanNotPushed);
    return;
  }
  static const char* const kAxes[3] = {"X", "Y", "Z"};
  for (int k = 0; k < 3; ++k) {
    // Movement is checked first, since the question whether an axis answered its own motor has a
    // meaning only for one that moved. An axis that did both and still failed gets its red verdict
    // and no line of text.
    if (!r.moved[k]) {
      ui.capstan_textBox->append(kCapstanNotMoved.arg(QLatin1String(kAxes[k])));
    } else if (!r.answered[k]) {
      ui.capstan_textBox->append(kCapstanNotAnswered.arg(QLatin1String(kAxes[k])));
    }
  }
}
