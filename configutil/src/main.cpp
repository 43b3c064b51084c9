// QtTandrelConfig: the device configuration utility.
#include <QApplication>

#include "dlg_tandrel_config.h"
#include "gui/prompter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Declared before the dialog that is built with it, so it is destroyed after the dialog.
  tandrel::gui::QtPrompter prompter;
  DlgTandrelConfig dialog(prompter, QStringList());
  dialog.exec();
  return 0;
}
