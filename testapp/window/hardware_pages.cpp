// The Read Encoder, Cycle Amps and Test Forces pages.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "iolib/tandrel.h"
#include "src/encoder_check.h"
#include "src/pinch_kind.h"
#include "src/read_encoder_page.h"
#include "src/test_forces_page.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_test.h"

namespace {

// Four significant digits in Qt's 'g' notation, which turns to an exponent for very small or large
// values: 123.456 gives 123.5 and 0.00001234 gives 1.234e-05.
QString Number4(double value) {
  QString text;
  text.setNum(value, 'g', 4);
  return text;
}

// The longest texts Number4 gives the Read Encoder page's values, all of floats (exponents of
// two digits): negative, in fixed notation below 0.001 or in either exponent notation.
QStringList LongestNumber4Texts() { return {Number4(-0.0001234), Number4(-1.234e-38), Number4(-1.234e+38)}; }

// The Read Encoder page's count labels: base X, Y, Z, then gimbal X, Y, Z.
std::array<QLabel*, 6> EncoderLabels(const Ui::qtTandrelTestClass& ui) {
  return {ui.encoder_X, ui.encoder_Y, ui.encoder_Z, ui.gimbal_X, ui.gimbal_Y, ui.gimbal_Z};
}

// The Test Forces page's sliders: motors 1-3, then 4-6.
std::array<QSlider*, 6> ForceSliders(const Ui::qtTandrelTestClass& ui) {
  // A slider's place here is its motor index in the DAC arrays, the recorded ranges and the pass
  // flags, so the order must not change alone.
  return {ui.slider_X, ui.slider_Y, ui.slider_Z, ui.slider_TX, ui.slider_TY, ui.slider_TZ};
}

// In manufacturing mode checkSwitchPass runs afterwards and recolours the same button, so there
// the text tells the present state and the colour whether the switch has passed.
void ShowSwitch(QPushButton* button, bool on) {
  button->setText(on ? testapp::OnText() : testapp::OffText());
  button->setStyleSheet(on ? testapp::GreenStyle() : testapp::PinkStyle());
}

}  // namespace

// Values shown while the servo loop is stopped (it failed to start) come from the device itself.
void qtTandrelTest::freshSnapshot() {
  // The methods that show device values call this before they read the snapshot. With the servo
  // loop running, or no device open, the snapshot is left as it is.
  if (!servoLoopRunning && deviceOpen()) servo.snapshot.Publish(deviceHandle);
}

// ---------------------------------------------------------------------------------------------
// Read Encoder

void qtTandrelTest::showExpectedEncoderRanges() {
  // With no profile, or an empty text for the model, the box keeps what it showed. Models other
  // than the Corvo use the Tabla's parameter block.
  const CTandrelDevice* profile = chosenProfile();
  if (profile == nullptr) return;
  const testapp::TestParameterBlock& block =
      profile->ModelType == kModelCorvo ? corvoParameters : tablaParameters;
  const std::string text = testapp::ExpectedEncoderRangeText(profile->ModelType, block.encoderRange);
  if (!text.empty()) ui.encoderStatus_help_textBox->setText(QString::fromLatin1(text.c_str()));
}

// Fixes each box at the width of its widest sample text, so changing readings do not resize it.
// Each text is put into the label itself to be measured, then the shown text is restored.
void qtTandrelTest::widenValueBoxes() {
  // A box keeps the form's width where that holds every text; the width a text needs is its
  // label's size hint, which counts the frame and the indent the label draws it inside.
  const auto widen = [](QLabel* box, const QStringList& texts) {
    const QString shown = box->text();
    // Starting at the minimum width keeps a box from falling below it. As setFixedWidth also sets
    // that minimum, a second call cannot undercut the first.
    int width = box->minimumWidth();
    for (const QString& text : texts) {
      box->setText(text);
      width = std::max(width, box->sizeHint().width());
    }
    box->setText(shown);
    box->setFixedWidth(width);
  };
  const QStringList values = LongestNumber4Texts();
  // The encoder boxes show counts, or the angles in degrees.
  const QStringList countsOrDegrees =
      values + QStringList{QString::number(std::numeric_limits<int32_t>::min())};
  // The lowest int32, -2147483648, has 11 characters, one more than the longest Number4 texts, so
  // these boxes are measured with both kinds.
  for (QLabel* box : EncoderLabels(ui)) widen(box, countsOrDegrees);
  for (QLabel* box : {ui.position_X, ui.position_Y, ui.position_Z}) widen(box, values);
  // The Test Forces DAC values: a Corvo's sliders at their ends command the largest.
  int atEnd[6];
  std::fill(std::begin(atEnd), std::end(atEnd), ui.slider_X->maximum());
  int32_t dac[6];
  testapp::SliderDacValues(kModelCorvo, atEnd, dac);
  const QStringList largest{QString::number(-std::abs(dac[1]))};
  for (QLabel* box : {ui.force_x, ui.force_y, ui.force_z, ui.force_gx, ui.force_gy, ui.force_gz})
    widen(box, largest);
}

// Shapes the page for the chosen model: Corvo and Tabla have fixed sets of switches, while for
// other models the gimbal and pinch rows depend on what the open device reports.
void qtTandrelTest::setupReadEncoderPage() {
  if (manufacturingMode) {
    // Only the states go back to released; the press and release counts are left alone, so what
    // was counted before this call remains.
    for (int& state : pages.switchState) state = testapp::SwitchCounter::kReleased;
  }
  readEncoderTimer->start(kReadEncoderMs);
  const int model = chosenModelType();
  const bool corvo = model == kModelCorvo, tabla = model == kModelTabla;
  const bool other = !corvo && !tabla;
  const bool gimbal = deviceOpen() && identity.gimbal != 0;
  const int pinch = deviceOpen() ? identity.pinch : 0;

  const bool stylus = !other || gimbal;
  ui.label_15->setVisible(stylus);
  ui.stylusButton_1->setVisible(stylus);
  ui.stylusButton_2_label->setVisible(corvo);
  ui.stylusButton_2->setVisible(corvo);
  ui.inkwellSwitch_Label->setVisible(corvo);
  ui.inkwellSwitch->setVisible(corvo);
  ui.safetySwitch_label->setVisible(tabla);
  ui.safetySwitch->setVisible(tabla);
  const bool showPinch = other && pinch >= 1;
  ui.pinch_label->setVisible(showPinch);
  ui.pinch_value->setVisible(showPinch);
  if (showPinch) {
    const testapp::PinchKind kind = testapp::PinchKindOf(identity.pinchKind);
    if (kind == testapp::PinchKind::kThumbpad) ui.pinch_label->setText(QStringLiteral("Thumbpad:"));
    if (kind == testapp::PinchKind::kScissor) ui.pinch_label->setText(QStringLiteral("Scissor:"));
  }
  if (other) {
    ui.groupBox_3->setVisible(gimbal);
    ui.groupBox_4->setVisible(gimbal);
  }
  ui.encoderStatus_help_textBox->setVisible(!other);
  ui.RB_STYLUS_P->setVisible(stylus);
  ui.RB_STYLUS_F->setVisible(stylus);
  ui.RB_EXTRA_P->setVisible(corvo);
  ui.RB_EXTRA_F->setVisible(corvo);
  ui.RB_INKWELL_P->setVisible(corvo);
  ui.RB_INKWELL_F->setVisible(corvo);
  ui.RB_SAFETY_P->setVisible(tabla);
  ui.RB_SAFETY_F->setVisible(tabla);
  if (other) {
    ui.encoderStatus_select->setVisible(manufacturingMode);
    ui.gimbalStatus_select->setVisible(manufacturingMode && gimbal);
    ui.switchStatus_select->setVisible(manufacturingMode && gimbal);
  }
}

// One tick of the page: refresh the snapshot, show it, then in manufacturing mode widen the seen
// ranges and judge them. The checks come last because they read those ranges and recolour the
// switch buttons.
void qtTandrelTest::updateReadEncoderTab() {
  if (!deviceOpen()) return;
  freshSnapshot();
  const testapp::DeviceSnapshot& s = servo.snapshot;
  int32_t counts[6];
  s.encoders.CopyTo(counts);
  const std::array<QLabel*, 6> labels = EncoderLabels(ui);
  // A partly checked box matches neither test below, so the labels then keep their last text.
  const Qt::CheckState degrees = ui.showDeg_check->checkState();
  for (int i = 0; i < 6; ++i) {
    if (degrees == Qt::Unchecked) labels[i]->setText(QString::number(counts[i]));
    // The factor is 180 divided by pi: an angle of 1.5708 radians shows as 90.
    if (degrees == Qt::Checked) labels[i]->setText(Number4(s.jointAngles.Get(i) * 57.2957795));
  }
  ui.position_X->setText(Number4(s.position.Get(0)));
  ui.position_Y->setText(Number4(s.position.Get(1)));
  ui.position_Z->setText(Number4(s.position.Get(2)));

  ShowSwitch(ui.stylusButton_1, s.button0.load() != 0);
  ShowSwitch(ui.stylusButton_2, s.button1.load() != 0);
  ShowSwitch(ui.inkwellSwitch, s.inkwell.load() == 0);  // inverted against the others
  ShowSwitch(ui.safetySwitch, s.presence.load() != 0);

  if (chosenModelType() == kModelGrandis6DOF && deviceOpen() && identity.pinch > 0) {
    ui.pinch_value->setText(Number4(s.pinchValue.load()));
  }

  if (!manufacturingMode) return;
  for (int i = 0; i < 6; ++i) {
    if (counts[i] > encoderMaxSeen[i]) encoderMaxSeen[i] = counts[i];
    if (counts[i] < encoderMinSeen[i]) encoderMinSeen[i] = counts[i];
  }
  checkEncoderPass();
  checkSwitchPass();
}

// Copies the seen ranges into the result record and has CheckEncoderRanges turn them into pass
// flags, which colour the count labels. For models other than Tabla and Corvo only the operator's
// verdicts are recorded.
void qtTandrelTest::checkEncoderPass() {
  const int model = chosenModelType();
  testapp::TestResultRecord& r = *results;
  if (model == kModelTabla || model == kModelCorvo) {
    testapp::EncoderTrackers seen;
    for (int i = 0; i < 6; ++i) {
      seen.min[i] = r.encoderMin[i] = encoderMinSeen[i];
      seen.max[i] = r.encoderMax[i] = encoderMaxSeen[i];
    }
    const testapp::TestParameterBlock& block = model == kModelCorvo ? corvoParameters : tablaParameters;
    testapp::CheckEncoderRanges(model, block.encoderRange, seen, r.encoderPassed);
    const std::array<QLabel*, 6> labels = EncoderLabels(ui);
    for (int i = 0; i < 6; ++i) {
      labels[i]->setStyleSheet(r.encoderPassed[i] ? testapp::GreenStyle() : testapp::PinkStyle());
    }
  }
  QRadioButton* verdicts[6] = {ui.RB_X_P, ui.RB_Y_P, ui.RB_Z_P, ui.RB_GX_P, ui.RB_GY_P, ui.RB_GZ_P};
  // A 1 needs the pass button checked; 0 stands both for the fail button and for no choice made.
  for (int i = 0; i < 6; ++i) r.encoderVerdict[i] = verdicts[i]->isChecked() ? 1 : 0;
}

// Feeds the present switch values into counts that outlive the tick, then judges all four. A
// switch not counted for the chosen model is judged on its stored counts.
void qtTandrelTest::checkSwitchPass() {
  const int model = chosenModelType();
  const testapp::DeviceSnapshot& s = servo.snapshot;
  // The counter's three parts are kept in separate arrays, so it is put together, given one
  // reading and taken apart again. Without the writing back, nothing would add up from tick to
  // tick.
  const auto count = [&](int index, bool pressed) {
    testapp::SwitchCounter counter{pages.switchState[index], switchPressCount[index],
                                   switchReleaseCount[index]};
    counter.Count(pressed);
    pages.switchState[index] = counter.state;
    switchPressCount[index] = counter.presses;
    switchReleaseCount[index] = counter.releases;
  };
  count(testapp::kStylusButton1, s.button0.load() != 0);
  if (model == kModelTabla) count(testapp::kPresenceSwitch, s.presence.load() != 0);
  if (model == kModelCorvo) {
    count(testapp::kInkwellSwitch, s.inkwell.load() != 0);
    count(testapp::kStylusButton2, s.button1.load() != 0);
  }
  testapp::TestResultRecord& r = *results;
  // The order must agree with the indexes given to count above, since the loop reads the counters
  // by position; the same holds for verdicts below.
  QPushButton* buttons[4] = {ui.stylusButton_1, ui.safetySwitch, ui.inkwellSwitch, ui.stylusButton_2};
  for (int i = 0; i < 4; ++i) {
    const testapp::SwitchCounter c{pages.switchState[i], switchPressCount[i], switchReleaseCount[i]};
    r.switchPassed[i] = c.Passed() ? 1 : 0;
    buttons[i]->setStyleSheet(c.Passed() ? testapp::GreenStyle() : testapp::PinkStyle());
  }
  QRadioButton* verdicts[4] = {ui.RB_STYLUS_P, ui.RB_SAFETY_P, ui.RB_INKWELL_P, ui.RB_EXTRA_P};
  for (int i = 0; i < 4; ++i) r.switchVerdict[i] = verdicts[i]->isChecked() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Cycle Amps

void qtTandrelTest::resetCycleAmpsState() {
  pages.amplifiers.Reset();
  // The timers are made once and kept; connecting them again on a later call would run the slots
  // twice per timeout. This method has to run before onCycleAmpsTab, which uses both without a
  // null test.
  if (pages.amplifiersOffTimer == nullptr) {
    pages.amplifiersOffTimer = new QTimer(this);
    pages.amplifiersOffTimer->setSingleShot(true);
    connect(pages.amplifiersOffTimer, &QTimer::timeout, this, &qtTandrelTest::disableAmplifiers);
    pages.amplifiersOnTimer = new QTimer(this);
    pages.amplifiersOnTimer->setSingleShot(true);
    connect(pages.amplifiersOnTimer, &QTimer::timeout, this, &qtTandrelTest::enableAmplifiers);
  }
}

// Schedules one switch-off and one switch-on, then checks the fault flag. Both timers are
// single-shot, so cycling goes on only while this method keeps being called, and a call made
// before a timer fires restarts its delay.
void qtTandrelTest::onCycleAmpsTab() {
  pages.amplifiersOffTimer->start(testapp::AmplifierCycler::kDisableAfterMs);
  pages.amplifiersOnTimer->start(testapp::AmplifierCycler::kEnableAfterMs);
  freshSnapshot();
  const testapp::AmplifierCycler::Outcome outcome =
      pages.amplifiers.CheckCycle(servo.snapshot.fault.load() != 0);
  if (!outcome.fault) {
    ui.device_fault_button->setText(QStringLiteral("NO"));
    ui.device_fault_button->setStyleSheet(testapp::GreenStyle());
    // When passedNow is false the text box keeps its last message, even one about an earlier
    // fault, while the button already shows NO.
    if (outcome.passedNow) {
      ui.cycleAmps_textBox->clear();
      ui.cycleAmps_textBox->append(QStringLiteral("The device amplifiers are OK"));
      if (manufacturingMode) {
        results->amplifierPassed = 1;
        ui.cycleAmps_textBox->append(testapp::PassText());
      }
    }
  } else {
    ui.cycleAmps_textBox->clear();
    ui.cycleAmps_textBox->append(QStringLiteral("Device Fault detected.."));
    ui.device_fault_button->setText(QStringLiteral("YES"));
    ui.device_fault_button->setStyleSheet(testapp::RedStyle());
    // A fault takes back a pass recorded by an earlier cycle.
    if (manufacturingMode) results->amplifierPassed = 0;
  }
}

// Runs when the on timer fires. If the cycler returns false, nothing is sent and the status button
// stays as it is, so the button changes only along with a request. disableAmplifiers works the
// same way.
void qtTandrelTest::enableAmplifiers() {
  if (!pages.amplifiers.Enable()) return;
  requestDeviceAction({testapp::DeviceAction::kEnableForces});
  ui.amp_status_button->setText(testapp::OnText());
  ui.amp_status_button->setStyleSheet(testapp::GreenStyle());
}

void qtTandrelTest::disableAmplifiers() {
  if (!pages.amplifiers.Disable()) return;
  requestDeviceAction({testapp::DeviceAction::kDisableForces});
  ui.amp_status_button->setText(testapp::OffText());
  ui.amp_status_button->setStyleSheet(testapp::RedStyle());
}

// ---------------------------------------------------------------------------------------------
// Test Forces

void qtTandrelTest::setupTestForcesPage() {
  for (float& t : pages.normalizedTemperature) t = 0.0f;
  // The forces are switched on by the page change once the other pages' exits are done.
  temperatureTimer->start(kTemperatureMs);
  if (manufacturingMode) forcePassTimer->start(kForcePassMs);
  const bool sixAxis = chosenModelType() == kModelGrandis6DOF;
  QWidget* sixAxisOnly[] = {ui.slider_TX, ui.slider_TY, ui.slider_TZ, ui.label_Tx, ui.label_Ty, ui.label_Tz,
                            ui.temp_TX,   ui.temp_TY,   ui.temp_TZ,   ui.force_gx, ui.force_gy, ui.force_gz,
                            ui.label_51,  ui.label_52,  ui.label_53,  ui.RB_FGX_P, ui.RB_FGX_F, ui.RB_FGY_P,
                            ui.RB_FGY_F,  ui.RB_FGZ_P,  ui.RB_FGZ_F};
  for (QWidget* w : sixAxisOnly) w->setVisible(sixAxis);
}

// Converts all six positions together, since the shared DAC array is replaced as a whole. The
// conversion takes the chosen model, so it belongs to the model chosen at this moment.
void qtTandrelTest::onForceSlidersChange() {
  const std::array<QSlider*, 6> positions = ForceSliders(ui);
  int sliders[6];
  for (int i = 0; i < 6; ++i) sliders[i] = positions[i]->value();
  int32_t dac[6];
  testapp::SliderDacValues(chosenModelType(), sliders, dac);
  servo.sliderDac.CopyFrom(dac);
}

void qtTandrelTest::onClickResetForces() {
  for (QSlider* s : ForceSliders(ui)) s->setValue(0);
}

void qtTandrelTest::centreForceSliders() {
  // Centred one by one, the sliders would hand the servo loop the others' old values between.
  for (QSlider* s : ForceSliders(ui)) {
    const QSignalBlocker quiet(s);
    s->setValue(0);
  }
  // With the signals blocked, no slider handler brings the zeros across, so the command is cleared
  // here. Clearing the applied values too keeps checkForcePass from taking an old one as a new
  // reading.
  servo.sliderDac.Fill(0);
  servo.sliderDacApplied.Fill(0);
}

void qtTandrelTest::monitorTemperature() {
  if (!deviceOpen()) return;
  freshSnapshot();
  for (int i = 0; i < 6; ++i) {
    pages.temperature[i] = servo.snapshot.temperature.Get(i);
    pages.normalizedTemperature[i] = servo.snapshot.normalizedTemperature.Get(i);
  }
  QLabel* labels[6] = {ui.temp_X, ui.temp_Y, ui.temp_Z, ui.temp_TX, ui.temp_TY, ui.temp_TZ};
  QLabel* performance[3] = {ui.label_65, ui.label_66, ui.label_67};
  for (int i = 0; i < 6; ++i) {
    // The negated test skips a NaN as well as zero and negative values.
    if (!(pages.normalizedTemperature[i] > 0.0f)) continue;  // keeps the old text
    QString text;
    text.setNum(pages.temperature[i], 'g', 3);
    if (advancedMode) {
      if (i < 3) performance[i]->setText(text);
    } else {
      labels[i]->setText(text);
    }
  }
  for (int i = 0; i < 6; ++i) {
    if (pages.normalizedTemperature[i] >= 1.0f) {
      // One line is added per hot motor on each call: two motors at 1.0 or more add two lines.
      ui.forces_textBox->append(QStringLiteral("Motors are hot..Please wait until they cool down"));
    }
  }
}

// Works from the commanded DAC values to joint torques and from these, through the Jacobian, to
// the force line. It reads what the sliders ask for, where checkForcePass reads what was applied.
void qtTandrelTest::updateForceDisplay() {
  if (!deviceOpen()) return;
  freshSnapshot();
  const CTandrelDevice* profile = chosenProfile();
  const int model = chosenModelType();
  // The string_view passed below points into this array, so the array must live until that call
  // returns.
  const QByteArray name = identity.model.toLatin1();
  const double reductions[4] = {profile ? profile->Reduction[0] : 0.0, profile ? profile->Reduction[1] : 0.0,
                                profile ? profile->Reduction[2] : 0.0, profile ? profile->Reduction[3] : 0.0};
  int32_t dac[6];
  servo.sliderDac.CopyTo(dac);
  float joint[6];
  testapp::JointTorquesOfDac(model, std::string_view(name.constData(), static_cast<size_t>(name.size())),
                             reductions, dac, joint);

  QLabel* dacLabels[6] = {ui.force_x, ui.force_y, ui.force_z, ui.force_gx, ui.force_gy, ui.force_gz};
  for (int i = 0; i < 6; ++i) dacLabels[i]->setText(QString::number(dac[i]));

  double jacobian[36];
  servo.snapshot.jacobian.CopyTo(jacobian);
  float force[6];
  // A Jacobian that cannot be inverted leaves the last force line shown.
  if (testapp::ForceFromJacobian(jacobian, joint, force)) {
    ui.force_label->setText(QString::fromLatin1(testapp::ForceLineText(force).c_str()));
  }

  QLabel* counts[3] = {ui.label_103, ui.label_104, ui.label_105};
  QLabel* position[3] = {ui.label_106, ui.label_107, ui.label_108};
  for (int i = 0; i < 3; ++i) {
    counts[i]->setNum(servo.snapshot.encoders.Get(i));
    position[i]->setNum(static_cast<double>(servo.snapshot.position.Get(i)));
  }
}

// The tracker lives for one call, so the extremes are loaded from the members, updated with the
// present readings and stored back. The verdicts thus rest on the range seen so far, not on this
// moment's values.
void qtTandrelTest::checkForcePass() {
  // The DAC values the device took with its forces on: a slider moved while the amplifiers
  // were off, or the device refused the command, moved no motor and passes nothing.
  testapp::ForcePassTracker tracker;
  float readings[6];
  for (int i = 0; i < 6; ++i) {
    tracker.labelMin[i] = dacLabelMin[i];
    tracker.labelMax[i] = dacLabelMax[i];
    readings[i] = static_cast<float>(servo.sliderDacApplied.Get(i));
  }
  tracker.Track(readings);
  const bool sixAxis = chosenModelType() == kModelGrandis6DOF;
  testapp::TestResultRecord& r = *results;
  for (int i = 0; i < 6; ++i) {
    dacLabelMin[i] = tracker.labelMin[i];
    dacLabelMax[i] = tracker.labelMax[i];
    // Without six axes the record's entries for motors 4 to 6 keep their values, while the members
    // are updated for all six.
    if (i < 3 || sixAxis) {
      r.forceMin[i] = tracker.labelMin[i];
      r.forceMax[i] = tracker.labelMax[i];
    }
  }
  tracker.Verdicts(sixAxis, r.forcePassed);
  const std::array<QSlider*, 6> sliders = ForceSliders(ui);
  const int motors = sixAxis ? 6 : 3;
  for (int i = 0; i < motors; ++i) {
    sliders[i]->setStyleSheet(r.forcePassed[i] ? testapp::GreenStyle() : testapp::PinkStyle());
  }
  QRadioButton* verdicts[6] = {ui.RB_FX_P, ui.RB_FY_P, ui.RB_FZ_P, ui.RB_FGX_P, ui.RB_FGY_P, ui.RB_FGZ_P};
  for (int i = 0; i < motors; ++i) r.forceVerdict[i] = verdicts[i]->isChecked() ? 1 : 0;
}
