// The Calibrate and Calibration Details pages. While the servo loop runs they read the calibration
// and the input image from what the servo callback publishes, and requests that change the device
// go through the servo mailbox; the library's calibration object is fetched only with the loop
// stopped, and never kept across a device change.
#include <QDateTime>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <string>

#include "iolib/raw_objects.h"
#include "iolib/tandrel.h"
#include "src/calibration_details.h"
#include "src/pinch_kind.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_test.h"

namespace {

const QString kPending = testapp::PinkStyle();
const QString kDone = testapp::GreenStyle();
const QString kCalibrateText = QStringLiteral("&CALIBRATE ");  // the form's

constexpr const char* kHomeFound[3] = {"X HOME FOUND", "Y HOME FOUND", "Z HOME FOUND"};

constexpr int kInkwellUpdates = 50;
// The calibration status of an arm whose every axis has a candidate and waits for its offset.
constexpr int kEveryAxisFoundAndWaiting = 0xFF;  // calibration updates with the stylus seated
// How long a posted request (a reset, the pinch limits, a forced update) may take before the page
// stops waiting for its result, on the monotonic clock: a step of the wall clock changes nothing.
constexpr int kRequestWaitMs = 5000;
constexpr int kRequestPollMs = 5;
// The result a page shows for a request the servo thread never took.
constexpr int kRequestNotTaken = kTandrelNotFound;
// update_calibration's result for an update it made.
constexpr int kCalibrationUpdated = 1;

// Page state of the open device: the pinch click count persists across visits to the page, and
// an opening starts both counts again (forgetCalibrationProgress).
int inkwellUpdateCount = 0;
int pinchClickCount = 0;
double pinchReadingA = 0.0;
double pinchReadingB = 0.0;

CTandrelCalibration* CalibrationObject(int handle) {
  return static_cast<CTandrelCalibration*>(get_calibration_data(handle));
}

void SetHomeLabel(QPushButton* label, const char* text, const QString& style) {
  label->setText(QString::fromLatin1(text));
  label->setStyleSheet(style);
}

// The pinch attachment's name in the page's texts: on the button, and in a sentence.
struct PinchNames {
  QString upper;
  QString name;
};

// Null for a record that names no attachment: its texts are left as they are.
const PinchNames* PinchNamesOf(testapp::PinchKind kind) {
  static const PinchNames thumbpad{QStringLiteral("THUMBPAD"), QStringLiteral("Thumbpad")};
  static const PinchNames scissor{QStringLiteral("SCISSOR"), QStringLiteral("Scissor")};
  switch (kind) {
    case testapp::PinchKind::kThumbpad:
      return &thumbpad;
    case testapp::PinchKind::kScissor:
      return &scissor;
    case testapp::PinchKind::kNone:
      break;
  }
  return nullptr;
}

// The end of a pinch calibration: done once the limits are written, else not saved, and the
// attachment is calibrated again from its first click.
void ShowPinchResult(Ui::qtTandrelTestClass& ui, int result, const PinchNames* attachment) {
  if (result != 0) {
    ui.calibrate_textbrowser2->append(
        QStringLiteral("%1 calibration was not saved: the pinch calibration file could not be written. Make "
                       "room in the configuration folder and calibrate again.")
            .arg(attachment != nullptr ? attachment->name : QStringLiteral("Pinch")));
    if (attachment != nullptr) {
      ui.pinch_calibrate_button->setText(QStringLiteral("CLOSE %1 AND CLICK").arg(attachment->upper));
    }
    ui.pinch_calibrate_button->setStyleSheet(kPending);
    return;
  }
  if (attachment != nullptr) {
    ui.calibrate_textbrowser2->append(attachment->name + QStringLiteral(" successfully calibrated"));
    ui.pinch_calibrate_button->setText(attachment->upper + QStringLiteral(" IS CALIBRATED"));
    ui.pinch_calibrate_button->setStyleSheet(kDone);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calibrate page

void qtTandrelTest::setupCalibratePage() {
  if (!deviceOpen()) return;
  const CTandrelDevice* profile = chosenProfile();
  const int32_t model = chosenModelType();

  ui.calibrate_textbrowser1->append(
      QStringLiteral("You have chosen the following device profile for testing: "));
  ui.calibrate_textbrowser1->append(profile != nullptr ? QString::fromUtf8(profile->name) : QString());
  ui.calibrate_textbrowser1->append(QStringLiteral("\nTandrel model type: "));
  ui.calibrate_textbrowser1->append(identity.model);

  calibrationSupported = identity.calibrationSupported;
  ui.calibrate_button->setStyleSheet(kPending);
  // A new calibration starts: the button no longer tells of the previous device's. Every kind
  // but the Corvo's question keeps the form's text, whose Alt+C the RESET guidance names.
  ui.calibrate_button->setText(kCalibrateText);

  onClickLoseCalibration();
  if (!deviceOpen()) return;

  QPushButton* homes[3] = {ui.X_HOME, ui.Y_HOME, ui.Z_HOME};
  if (calibrationSupported > 0) {
    if (model == kModelTabla) {
      ui.frame1->setStyleSheet(QStringLiteral(
          "* { border-image: url(:/qtTandrelTest/Resources/tabla_calibration_illustration.png); }"));
      calibrateTimer->start(kCalibrateMs);
      ui.calibrate_button->setEnabled(false);
      ui.calibrate_button->setStyleSheet(kPending);
      ui.calibTimerLabel->setEnabled(true);
      ui.calibrate_textbrowser2->append(
          QStringLiteral("This TANDREL model AUTO calibrates when the moving arm has been put through its "
                         "entire range of motion in all three directions."));
      ui.calibrate_textbrowser2->append(
          QStringLiteral("Please slowly move the arm from left to right, up and down, and towards and away "
                         "from the unit."));
      for (QPushButton* home : homes) {
        home->show();
        SetHomeLabel(home, "SEARCHING..", kPending);
      }
    } else if (model == kModelCorvo) {
      ui.frame1->setStyleSheet(QStringLiteral(
          "* { border-image: url(:/qtTandrelTest/Resources/corvo_calibration_illustration.png); }"));
      // No update of an earlier device is counted for this one.
      inkwellUpdateResult.store(testapp::kNoRequestResult, std::memory_order_relaxed);
      calibrateTimer->start(kCalibrateMs);
      ui.calibrate_button->setEnabled(true);
      ui.calibrate_button->setText(QStringLiteral("CALIBRATE ?"));
      ui.calibTimerLabel->setEnabled(false);
      ui.calibrate_textbrowser2->append(
          QStringLiteral("This TANDREL model INKWELL calibrates when the heel of the moving arm is placed in "
                         "the receptacle at the base of the unit  (the 'ink well')."));
      for (QPushButton* home : homes) home->hide();
    }
  } else {
    ui.frame1->setStyleSheet(
        QStringLiteral("* { border-image: url(:/qtTandrelTest/Resources/Tandrel1.5_calibration.png); }"));
    if (identity.resetSupported > 0) {
      ui.calibrate_button->setEnabled(true);
      ui.calibrate_textbrowser2->append(
          QStringLiteral("This Tandrel model undergoes RESET type calibration."));
      ui.calibrate_textbrowser2->append(QStringLiteral(
          "Please Hold the TANDREL in the reset position and press ALT+C or click calibrate to reset."));
      ui.calibrate_textbrowser2->append(
          QStringLiteral("At the RESET position, the links from the 4-bar linkage system of the Tandrel must "
                         "be orthogonal to each other to form a rectangle. "));
    }
    for (QPushButton* home : homes) home->hide();
  }

  // A pinch attachment (thumbpad or scissor) is calibrated in two clicks.
  const PinchNames* attachment =
      PinchNamesOf(testapp::PinchKindOf(profile != nullptr ? profile->Extra6DOFOption : 0));
  if (identity.pinch > 0) {
    ui.pinch_calibrate_button->show();
    if (servo.snapshot.pinchCalibrated.load(std::memory_order_relaxed) > 0) {
      ui.pinch_calibrate_button->setEnabled(false);
      if (attachment != nullptr) {
        ui.pinch_calibrate_button->setText(attachment->upper + QStringLiteral(" IS CALIBRATED"));
        ui.calibrate_textbrowser2->append(attachment->upper + QStringLiteral(" is already calibrated"));
        ui.pinch_calibrate_button->setStyleSheet(kDone);
      }
      servo.flags.pinchActive.store(false);
    } else {
      servo.flags.pinchActive.store(true);  // the servo callback keeps pinchValue current
      ui.pinch_calibrate_button->setEnabled(true);
      if (attachment != nullptr) {
        ui.calibrate_textbrowser2->append(
            QStringLiteral("To Calibrate %1: Close the %2 and click button below")
                .arg(attachment->name, attachment->upper));
        ui.pinch_calibrate_button->setText(QStringLiteral("CLOSE %1 AND CLICK").arg(attachment->upper));
      }
    }
  } else {
    servo.flags.pinchActive.store(false);
    ui.pinch_calibrate_button->hide();
  }
}

void qtTandrelTest::forgetCalibrationProgress() {
  // The inkwell updates and a first pinch click counted toward the arm opened before.
  inkwellUpdateCount = 0;
  pinchClickCount = 0;
  pinchReadingA = 0.0;
  pinchReadingB = 0.0;
}

bool qtTandrelTest::checkHomeSensors() {
  freshSnapshot();
  const testapp::CalibrationReading reading = servo.snapshot.calibration.Load();
  const int status = servo.snapshot.calibrationStatus.load(std::memory_order_relaxed);
  const bool statusRead = servo.snapshot.calibrationStatusResult.load(std::memory_order_relaxed) > 0;
  const testapp::HomeSensorResult result =
      testapp::CheckHomeSensors(reading, identity.hardwareRev, statusRead, status);
  QPushButton* homes[3] = {ui.X_HOME, ui.Y_HOME, ui.Z_HOME};
  for (int a = 0; a < 3; ++a) {
    if (result.found[a]) SetHomeLabel(homes[a], kHomeFound[a], kDone);
  }
  return result.complete;
}

void qtTandrelTest::updateCorvoTablaCalib() {
  if (!deviceOpen()) return;
  const int32_t model = chosenModelType();
  if (model == kModelCorvo) {
    // Only updates the library made count, each once its result is in; while one is on its way
    // to the servo thread no other is asked for. A device that takes none keeps the page waiting.
    const int last = inkwellUpdateResult.load(std::memory_order_acquire);
    const bool inFlight = last == testapp::kRequestPending;
    if (!inFlight && last != testapp::kNoRequestResult) {
      if (last == kCalibrationUpdated) ++inkwellUpdateCount;
      inkwellUpdateResult.store(testapp::kNoRequestResult, std::memory_order_relaxed);
    }
    if (inkwellUpdateCount >= kInkwellUpdates) {
      ui.calibrate_textbrowser2->append(QStringLiteral("Corvo calibration successfully updated."));
      ui.calibrate_button->setText(QStringLiteral("CALIBRATION DONE !"));
      ui.calibrate_button->setStyleSheet(kDone);
      results->calibrationPassed = 1;
      calibrateTimer->stop();
      inkwellUpdateCount = 0;
    } else if (!inFlight && servo.snapshot.inkwell.load(std::memory_order_relaxed) == 0) {
      requestDeviceAction({testapp::DeviceAction::kUpdateCalibration, 0, 0, &inkwellUpdateResult});
    }
    ui.calibTimerLabel->clear();
  } else if (model == kModelTabla) {
    if (checkHomeSensors()) {
      ui.calibrate_textbrowser2->append(QStringLiteral("Calibration updated for Tabla.."));
      ui.calibrate_button->setStyleSheet(kDone);
      ui.calibrate_button->setEnabled(false);
      ui.calibrate_button->setText(QStringLiteral("CALIBRATION DONE"));
      QPushButton* homes[3] = {ui.X_HOME, ui.Y_HOME, ui.Z_HOME};
      for (int a = 0; a < 3; ++a) SetHomeLabel(homes[a], kHomeFound[a], kDone);
      results->calibrationPassed = 1;
      calibrateTimer->stop();
    }
    // Every axis has a candidate and every one waits: apply them.
    if (servo.snapshot.calibrationStatusResult.load(std::memory_order_relaxed) > 0 &&
        servo.snapshot.calibrationStatus.load(std::memory_order_relaxed) == kEveryAxisFoundAndWaiting) {
      requestDeviceAction({testapp::DeviceAction::kUpdateCalibration});
    }
  }
}

void qtTandrelTest::onClickCalibrateButton() {
  if (!deviceOpen()) return;
  const int32_t model = chosenModelType();
  if (model == kModelCorvo) {
    // One forced update at a time: a click while one is on its way adds none.
    if (forcedUpdateWaiting) return;
    forcedUpdateWaiting = true;
    runDeviceRequest({testapp::DeviceAction::kUpdateCalibration, 0, 0, &forcedUpdateResult},
                     [this](int result) { reportForcedUpdate(result); });
    return;
  }
  if (model == kModelTabla || identity.resetSupported <= 0) return;
  runResetCalibration(true);
}

// The pass flag tells of the last forced update: set only for one the library made.
void qtTandrelTest::reportForcedUpdate(int result) {
  forcedUpdateWaiting = false;
  if (result == kCalibrationUpdated) {
    ui.calibrate_textbrowser2->append(QStringLiteral("Forced the Calibration update for Corvo.."));
    results->calibrationPassed = 1;
    return;
  }
  ui.calibrate_textbrowser2->append(
      QStringLiteral("Error encountered during the forced Calibration update for Corvo (result %1): the "
                     "calibration was not updated. Check the device and the error log.")
          .arg(result));
  results->calibrationPassed = 0;
}

bool qtTandrelTest::onCalibratePage() const {
  return pageAt(ui.tabWidget->currentIndex()) == Page::kCalibrate;
}

void qtTandrelTest::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyPressEvent(event);
    return;
  }
  const CTandrelDevice* profile = chosenProfile();
  const int32_t model = chosenModelType();
  if (onCalibratePage() && deviceOpen() && profile != nullptr && model != kModelTabla &&
      model != kModelCorvo) {
    runResetCalibration(false);
  }
}

// On the Calibrate page Space belongs to the window, whichever of its widgets has the focus: a
// focused Next or Back button would otherwise take it as a click and leave the page.
bool qtTandrelTest::takeCalibrateSpace(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Space || !watched->isWidgetType()) return false;
  if (static_cast<QWidget*>(watched)->window() != this || !onCalibratePage()) return false;
  if (event->type() == QEvent::KeyPress) keyPressEvent(static_cast<QKeyEvent*>(event));
  return true;
}

// The request runs on the servo thread while the loop runs; its result is shown once it is in.
void qtTandrelTest::runDeviceRequest(const testapp::DeviceRequest& request, std::function<void(int)> report) {
  const int immediate = requestDeviceAction(request);
  if (immediate != testapp::kRequestPending) {
    report(immediate);
    return;
  }
  pollRequestResult(request.result, std::move(report), QDeadlineTimer(kRequestWaitMs));
}

void qtTandrelTest::pollRequestResult(const std::atomic<int>* slot, std::function<void(int)> report,
                                      QDeadlineTimer deadline) {
  const int result = slot->load(std::memory_order_acquire);
  if (result != testapp::kRequestPending) {
    report(result);
  } else if (deadline.hasExpired()) {
    report(kRequestNotTaken);
  } else {
    QTimer::singleShot(kRequestPollMs, this, [this, slot, report = std::move(report), deadline]() mutable {
      pollRequestResult(slot, std::move(report), deadline);
    });
  }
}

void qtTandrelTest::runResetCalibration(bool setsPassFlag) {
  runDeviceRequest({testapp::DeviceAction::kReset, 0, 0, &resetResult},
                   [this, setsPassFlag](int result) { reportResetResult(result, setsPassFlag); });
}

void qtTandrelTest::reportResetResult(int result, bool setsPassFlag) {
  if (result != 0) {
    ui.calibrate_textbrowser2->append(
        QStringLiteral("Error encountered during RESET calibration procedure.\n "));
    if (setsPassFlag) results->calibrationPassed = 0;
  } else {
    ui.calibrate_textbrowser2->append(QStringLiteral("Tandrel successfully underwent RESET calibration.\n"));
    ui.calibrate_button->setStyleSheet(kDone);
    if (setsPassFlag) results->calibrationPassed = 1;
  }
}

int qtTandrelTest::onClickCalibratePinch() {
  if (!deviceOpen()) return 0;
  const CTandrelDevice* profile = chosenProfile();
  const PinchNames* attachment =
      PinchNamesOf(testapp::PinchKindOf(profile != nullptr ? profile->Extra6DOFOption : 0));
  const bool thumbpadFirst = testapp::PinchKindOf(identity.pinchKind) == testapp::PinchKind::kThumbpad;
  const double value = servo.pinchValue.load(std::memory_order_relaxed);
  ++pinchClickCount;
  if (pinchClickCount == 1) {
    (thumbpadFirst ? pinchReadingB : pinchReadingA) = value;
    if (attachment != nullptr) {
      ui.calibrate_textbrowser2->append(QStringLiteral("Open %1 and press ALT+P.").arg(attachment->name));
      ui.pinch_calibrate_button->setText(QStringLiteral("OPEN %1 AND CLICK").arg(attachment->upper));
    }
    return 1;
  }
  if (pinchClickCount == 2) {
    (thumbpadFirst ? pinchReadingA : pinchReadingB) = value;
    pinchClickCount = 0;
    // Done is said only once the library has written the limits: the next start reads them.
    runDeviceRequest({testapp::DeviceAction::kSetPinchLimits, static_cast<int32_t>(pinchReadingA),
                      static_cast<int32_t>(pinchReadingB), &pinchResult},
                     [this, attachment](int result) { ShowPinchResult(ui, result, attachment); });
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Losing and updating the calibration (the servo loop is stopped around the library calls)

bool qtTandrelTest::restartServoLoopAfterCalibration() {
  if (startDeviceServoLoop() >= 0) return true;
  errorText = testapp::FormatErrorLine(QDateTime::currentDateTime(), kServoLoopStartError);
  servo.errors.AddCount();
  return false;
}

void qtTandrelTest::onClickLoseCalibration() {
  if (!deviceOpen()) return;
  const int h = deviceHandle;
  stopDeviceServoLoop();
  disable_tandrel_forces(h);

  const CTandrelDevice* profile = chosenProfile();
  const std::string name = profile != nullptr ? std::string(profile->name) : std::string();
  const QString message = QString::fromUtf8(testapp::DeleteCalibrationFile(name).c_str());
  ui.calibFileStatus->setText(message);
  ui.calibrate_textbrowser2->append(message);

  const int32_t model = chosenModelType();
  if (model == kModelCorvo || model == kModelTabla) {
    if (CTandrelCalibration* calibration = CalibrationObject(h)) calibration->ResetCalibration();
  }
  // What the pages read next is this state, not the last tick's before the stop.
  servo.snapshot.Publish(h);
  enable_tandrel_forces(h);
  if (!restartServoLoopAfterCalibration()) {
    ui.calibFileStatus->setText(kServoLoopStartError);
    ui.calibrate_textbrowser2->append(kServoLoopStartError);
  }
}

void qtTandrelTest::onClickUpdateCalibration() {
  if (!deviceOpen()) return;
  stopDeviceServoLoop();
  const int result = update_calibration(deviceHandle);
  if (result > 0) {
    ui.calibFileStatus->setText(QStringLiteral("Updated the calibration."));
  } else {
    const CTandrelDevice* profile = chosenProfile();
    QString text = QStringLiteral("Error encountered when updating calibration for ") +
                   (profile != nullptr ? QString::fromUtf8(profile->name) : QString());
    // The device took the offsets but its file did not: the next opening would not find them.
    if (result == kTandrelNotFound) text += QStringLiteral(": the calibration file could not be written.");
    ui.calibFileStatus->setText(text);
  }
  if (!restartServoLoopAfterCalibration()) ui.calibFileStatus->setText(kServoLoopStartError);
}

// ---------------------------------------------------------------------------------------------
// Calibration Details page

void qtTandrelTest::enterCalibrationDetailsPage() {
  ui.calibFileStatus->clear();
  const bool tabla = chosenModelType() == kModelTabla;
  if (tabla) {
    calibrationDetailsTimer->start(kCalibrationDetailsMs);
  } else {
    ui.calibDetails_textBox1->clear();
    ui.calibDetails_textBox1->append(QStringLiteral("This test is not valid for the device selected."));
    ui.calibDetails_textBox1->append(QStringLiteral("Please move on to the next test."));
    ui.calibDetails_textBox2->clear();
  }
  for (QWidget* w :
       {static_cast<QWidget*>(ui.calibDetails_textBox1), static_cast<QWidget*>(ui.calibDetails_textBox2),
        static_cast<QWidget*>(ui.loseCalib_button), static_cast<QWidget*>(ui.updateCalib_button)}) {
    w->setEnabled(tabla);
  }
}

void qtTandrelTest::updateCalibrationData() {
  if (!deviceOpen()) return;
  detailsTicks += 1.0f;
  showCalibrationDetails();
  showHardwareStatus();
}

void qtTandrelTest::showCalibrationDetails() {
  freshSnapshot();
  int status = servo.snapshot.calibrationStatus.load(std::memory_order_relaxed);
  if (servo.snapshot.calibrationStatusResult.load(std::memory_order_relaxed) <= 0) status = 0;
  const std::string text = testapp::CalibrationDetailsText(
      detailsTicks, status, servo.snapshot.calibration.Load(), calibrationLimits);
  ui.calibDetails_textBox1->setPlainText(QString::fromLatin1(text.c_str()));
}

void qtTandrelTest::showHardwareStatus() {
  freshSnapshot();
  const std::string text = testapp::HardwareStatusText(servo.snapshot.inputImage.Load());
  ui.calibDetails_textBox2->setPlainText(QString::fromLatin1(text.c_str()));
}

void qtTandrelTest::checkFlagAndGapWidths() {
  if (!deviceOpen()) return;
  if (chosenModelType() != kModelTabla) return;
  freshSnapshot();
  testapp::CheckFlagGapWidths(servo.snapshot.calibration.Load(), identity.hardwareRev, calibrationLimits,
                              widthResults);
}
