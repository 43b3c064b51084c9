// The one QApplication of a test executable, and readable QString values in assertion messages:
// the shared window-test helpers' (gui_test/application.h, gui_test/qt_values.h).
#pragma once

#include "gui_test/application.h"
#include "gui_test/qt_values.h"

namespace configutil::testing {

using tandrel::gui_test::EnsureApplication;

}  // namespace configutil::testing
