// The program around the dialog: the Advance page's texts from the settings file, the dialog
// loop, and after OK the clean-up of the devices' state files and the driver service restart.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <string>

#include "gui/prompter.h"
#include "platform/clock.h"
#include "platform/services.h"

class DlgTandrelConfig;

namespace configutil {

// The settings file beside the program and its key holding the texts that open the Advance page.
inline constexpr const char* kSettingsFileName = "QtTandrelConfig.ini";
inline const QString kAdvancedPasswordsKey = QStringLiteral("AdvancedPasswords");
// A settings file of a few lines; anything larger is not one.
inline constexpr size_t kLargestSettingsFile = 64 * 1024;

// The texts of `settingsFile`; none when the file or the key is missing, and none when the path
// holds no regular file of at most kLargestSettingsFile bytes (a folder, a FIFO: never waited on).
// The path is the file name's bytes.
QStringList ReadAdvancedPasswords(const std::string& settingsFile);

// Shows the dialog until the user has really left it. True when it was closed with OK; false
// when Cancel was confirmed, or when it was closed by its title bar or Escape and the
// "Settings Cancel Notice" question answered Yes (No shows it again, with all its state).
bool RunDialogLoop(DlgTandrelConfig& dialog, tandrel::gui::Prompter& prompter);

// What follows OK: the state files deleted from the configuration directory and the driver
// service stopped (and started again when a configuration uses a parallel-port card). 0, or -1
// with an information box when the configuration directory is unknown (nothing touched then).
int FinishAfterOk(DlgTandrelConfig& dialog, tandrel::gui::Prompter& prompter,
                  platform::ServiceManager& services, platform::Clock& clock);

// The program once its application is built; the exit code.
int RunConfigurationUtility(const QStringList& advancedPasswords, tandrel::gui::Prompter& prompter,
                            platform::ServiceManager& services, platform::Clock& clock);

}  // namespace configutil
