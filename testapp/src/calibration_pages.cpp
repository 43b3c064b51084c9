// The Calibrate and Calibration Details pages.
#include <QKeyEvent>

#include "qt_tandrel_test.h"

// Leaves the set-up, check, button and update handlers of the calibration pages empty, so calling
// them changes nothing, and hands each key press on to QWidget's own handling.
void qtTandrelTest::setupCalibratePage() {}
void qtTandrelTest::enterCalibrationDetailsPage() {}
void qtTandrelTest::checkFlagAndGapWidths() {}

void qtTandrelTest::onClickCalibrateButton() {}
void qtTandrelTest::onClickCalibratePinch() {}
void qtTandrelTest::onClickLoseCalibration() {}
void qtTandrelTest::onClickUpdateCalibration() {}
void qtTandrelTest::updateCorvoTablaCalib() {}
void qtTandrelTest::updateCalibrationData() {}

void qtTandrelTest::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
