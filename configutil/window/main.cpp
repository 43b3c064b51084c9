// QtTandrelConfig: the device configuration utility.
#include <QApplication>

#include "gui/prompter.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "window/startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList advancedPasswords = configutil::ReadAdvancedPasswords(
      QApplication::applicationDirPath() + '/' + configutil::kSettingsFileName);
  tandrel::gui::QtPrompter prompter;
  return configutil::RunConfigurationUtility(advancedPasswords, prompter, platform::SystemServiceManager(),
                                             platform::SystemClock());
}
