// The arm view and the box scene's progress display.
#include "qt_tandrel_test.h"

void qtTandrelTest::updateTandrelGraphic() {}
void qtTandrelTest::forceProgressUpdate() {}

void qtTandrelTest::attachBoxView() {}
void qtTandrelTest::detachBoxView() {}
