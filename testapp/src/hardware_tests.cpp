// The Encoder Test, Test Friction and Test Capstan pages.
#include "qt_tandrel_test.h"

// Set-up, start, stop and run methods alike have empty bodies here: a call returns at once without
// stepping a test or commanding a motor, and the order of calls makes no difference.
void qtTandrelTest::setupEncoderTestParameters() {}
void qtTandrelTest::setupFrictionTest() {}
void qtTandrelTest::setupCapstanTest() {}

void qtTandrelTest::initEncoderTest() {}
void qtTandrelTest::stopEncoderTest() {}
void qtTandrelTest::initGimbalEncoderTest() {}
void qtTandrelTest::stopGimbalEncoderTest() {}
void qtTandrelTest::runGimbalEncoderTest() {}
void qtTandrelTest::onClickStartFrictionTest() {}
void qtTandrelTest::onClickStartCapstanTest() {}
void qtTandrelTest::onClickVerifyCapstanTest() {}
void qtTandrelTest::runFrictionTest() {}
void qtTandrelTest::runCapstanTest_ref() {}
void qtTandrelTest::runCapstanTest_verify() {}
