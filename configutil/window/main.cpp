// QtTandrelConfig: the device configuration utility.
#include <QApplication>
#include <string>

#include "gui/prompter.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "window/startup.h"

namespace {
const char kInTheProgram = 0;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program's folder as its bytes (Qt's decoded text of it names no folder that is not
  // UTF-8); where it cannot be told there is no settings file, never one of the current folder.
  const std::string folder = platform::ModuleDirectory(&kInTheProgram);
  const QStringList advancedPasswords = configutil::ReadAdvancedPasswords(
      folder.empty() ? std::string() : platform::JoinPath(folder, configutil::kSettingsFileName));
  tandrel::gui::QtPrompter prompter;
  return configutil::RunConfigurationUtility(advancedPasswords, prompter, platform::SystemServiceManager(),
                                             platform::SystemClock());
}
