/*
 * Runs a nested event loop for a set time, and waits for a shown window's exposure.
 */
#include "gui_test/window_test.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace tandrel::gui_test {

void RunEventLoop(std::chrono::milliseconds slice) {
  QEventLoop loop;
  // The timer fires only inside exec, so the quit cannot come too early.
  QTimer::singleShot(slice, &loop, &QEventLoop::quit);
  loop.exec();
}

bool ShowExposed(QWidget& window, std::chrono::milliseconds bound) {
  window.show();
  return QTest::qWaitForWindowExposed(&window, int(bound.count()));
}

}  // namespace tandrel::gui_test
