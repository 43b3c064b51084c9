#include "gui_test/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

namespace tandrel::gui_test {

namespace {

// Deletes the application when the tests end, inside main: a QApplication left to static
// destruction outlives parts of Qt it uses and can crash the process after every test passed.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  explicit ApplicationEnvironment(QApplication* app) : app_(app) {}
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_;
};

}  // namespace

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "tandrel_test";
  static char* argv[] = {name, nullptr};
  ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment(new QApplication(argc, argv)));
}

}  // namespace tandrel::gui_test
