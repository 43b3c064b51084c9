// The Servoloop and Performance Testing pages.
#include "qt_tandrel_test.h"

// Start, stop, load and release methods have empty bodies, so none of them begins any work that
// its counterpart would have to end, and they may be called in any order.
void qtTandrelTest::startServoLoopRateTest() {}
void qtTandrelTest::stopServoLoopRateTest() {}
void qtTandrelTest::clearHistogram() {}
void qtTandrelTest::updateServoLoopRateProgress() {}
void qtTandrelTest::getMotorTemperature() {}
// Both items are ignored, so a null one is harmless; the casts only mark the parameters as
// deliberately unused.
void qtTandrelTest::changePage(QListWidgetItem* current, QListWidgetItem* previous) {
  (void)current;
  (void)previous;
}
void qtTandrelTest::startResolutionTest() {}
void qtTandrelTest::stopResolutionTest() {}
void qtTandrelTest::command_motor_dac() {}
void qtTandrelTest::clearForces() {}
void qtTandrelTest::startWorkspaceRecord() {}
void qtTandrelTest::stopWorkspaceRecord() {}
void qtTandrelTest::startFrictionPerformanceTest() {}
void qtTandrelTest::stopFrictionPerformanceTest() {}
// The slider's value is dropped, not stored, so no later call can depend on it.
void qtTandrelTest::onPassivitySliderChange(int value) { (void)value; }
void qtTandrelTest::startServoLoopPerformance() {}
void qtTandrelTest::stopServoLoopPerformance() {}
void qtTandrelTest::loadProcessor() {}
void qtTandrelTest::releaseProcessor() {}
void qtTandrelTest::loadMemory() {}
void qtTandrelTest::releaseMemory() {}
void qtTandrelTest::clear_dac_value() {}
void qtTandrelTest::startLinePlot() {}
void qtTandrelTest::stopLinePlot() {}
