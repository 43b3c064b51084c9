#pragma once
// What the window tests of the three programs do alike: wait on a condition while the event loop
// runs, and show a window until the X server has exposed it.
#include <QWidget>
#include <chrono>

#include "gui_test/qt_values.h"

namespace tandrel::gui_test {

// Runs the event loop for `slice`, its timers firing at their own pace (also 1 ms ones, which
// neither QTest::qWait's 10 ms naps nor a processEvents spin keep to).
void RunEventLoop(std::chrono::milliseconds slice);

// Runs the event loop until `done` holds; false once `bound` has passed without it (a bound
// against hangs, or the time a test gives a thing that must not happen).
template <typename Condition>
bool WaitFor(Condition done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    RunEventLoop(std::chrono::milliseconds(20));
  }
  return true;
}

// Shows `window` and waits until it is exposed; false when it never was within `bound`.
bool ShowExposed(QWidget& window, std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace tandrel::gui_test
