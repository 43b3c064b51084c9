// The Read Encoder, Cycle Amps and Test Forces pages.
#include "qt_tandrel_test.h"

// The methods of these three pages have empty bodies, so calling one returns at once, changes no
// page state and sends nothing to the arm.
void qtTandrelTest::showExpectedEncoderRanges() {}
void qtTandrelTest::setupReadEncoderPage() {}
void qtTandrelTest::resetCycleAmpsState() {}
void qtTandrelTest::setupTestForcesPage() {}

void qtTandrelTest::updateReadEncoderTab() {}
void qtTandrelTest::onCycleAmpsTab() {}
void qtTandrelTest::onForceSlidersChange() {}
void qtTandrelTest::onClickResetForces() {}
void qtTandrelTest::monitorTemperature() {}
void qtTandrelTest::updateForceDisplay() {}
void qtTandrelTest::checkForcePass() {}
