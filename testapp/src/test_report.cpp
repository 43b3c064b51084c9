// The test report of the Summary page.
#include "qt_tandrel_test.h"

bool qtTandrelTest::writeTestReport() { return false; }
