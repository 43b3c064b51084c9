/*
 * Creates the QApplication on the first call, off screen unless QT_QPA_PLATFORM names another
 * platform.
 */
#include "support/qt_app.h"

#include <QApplication>
#include <QtGlobal>

namespace configutil::testing {

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "configutil_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
}

}  // namespace configutil::testing
