#include "window/startup.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "platform/small_file.h"
#include "src/cleanup.h"
#include "src/driver_service.h"
#include "window/dlg_tandrel_config.h"

namespace configutil {

QStringList ReadAdvancedPasswords(const std::string& settingsFile) {
  // QSettings opens the path itself and would wait for ever on a FIFO in the file's place: the
  // bytes are read here without blocking, and QSettings parses a private copy of them.
  const platform::SmallFile file = platform::ReadSmallFile(settingsFile, kLargestSettingsFile);
  if (!file.text) return {};
  const QTemporaryDir copyDir;
  if (!copyDir.isValid()) return {};
  const QString copyPath = copyDir.filePath(QString::fromLatin1(kSettingsFileName));
  QFile copy(copyPath);
  if (!copy.open(QIODevice::WriteOnly) ||
      copy.write(file.text->data(), qint64(file.text->size())) != qint64(file.text->size()) || !copy.flush())
    return {};
  copy.close();
  const QSettings settings(copyPath, QSettings::IniFormat);
  return settings.value(kAdvancedPasswordsKey).toStringList();
}

bool RunDialogLoop(DlgTandrelConfig& dialog, tandrel::gui::Prompter& prompter) {
  for (;;) {
    dialog.show();
    // Runs until the last window is closed: the dialog, which owns the troubleshooting window.
    QApplication::exec();
    const int result = dialog.result();
    QWidget* trouble = dialog.troubleshootingWindow();
    if (trouble->isVisible() && result == QDialog::Rejected) trouble->close();
    if (result == QDialog::Accepted) return true;
    if ((dialog.exitFlags() & DlgTandrelConfig::kExitCancelConfirmed) != 0) return false;
    // Closed by the title bar or Escape: the dialog asked nothing yet.
    const QMessageBox::StandardButton answer = prompter.question(
        &dialog, "Settings Cancel Notice",
        "The TANDReL Configuration settings will not be applied.\nAre you sure to exit the TANDReL "
        "Configuration?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) return false;
  }
}

int FinishAfterOk(DlgTandrelConfig& dialog, tandrel::gui::Prompter& prompter,
                  platform::ServiceManager& services, platform::Clock& clock) {
  // The deletions go to the folder the .config files were written to, never to one an
  // environment entry of another name led the dialog to.
  const std::optional<std::string> directory =
      dialog.configDirectory().isEmpty() ? std::nullopt : StateFileDirectory();
  if (!directory) {
    prompter.information(&dialog, "Error Information",
                         "Invalid Tandrel Configuration directory detected.\nTemperature and Calibration "
                         "files are NOT deleted successfully.");
    return -1;
  }
  DeleteDeviceStateFiles(*directory);
  RestartDriverService(services, clock, (dialog.interfaceUseMask() & 1) != 0);
  return 0;
}

int RunConfigurationUtility(const QStringList& advancedPasswords, tandrel::gui::Prompter& prompter,
                            platform::ServiceManager& services, platform::Clock& clock) {
  DlgTandrelConfigServices dialogServices;
  dialogServices.prompter = &prompter;
  dialogServices.advancedPasswords = advancedPasswords;
  DlgTandrelConfig dialog(dialogServices);
  // Its own window, owned by the dialog: closing the dialog ends the event loop.
  QWidget* trouble = dialog.troubleshootingWindow();
  trouble->setParent(&dialog, trouble->windowFlags() | Qt::Window);
  if (!RunDialogLoop(dialog, prompter)) return 0;
  return FinishAfterOk(dialog, prompter, services, clock);
}

}  // namespace configutil
