#pragma once
// The one QApplication of a test executable that does not run under the gui test main (whose
// application it uses when there is one).
namespace tandrel::gui_test {

// Creates the application on first use, on the offscreen platform unless the test run named one;
// it is deleted when the tests end, inside main.
void EnsureApplication();

}  // namespace tandrel::gui_test
