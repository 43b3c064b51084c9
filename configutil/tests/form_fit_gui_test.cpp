// The configuration dialog under X with the font it gets here: on every page the user can reach,
// and in the troubleshooting window, each label, button and box shows its whole text and no two
// texts overlap.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "gui_test/window_test.h"
#include "support/dialog_under_test.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QStackedWidget>
#include <memory>

#include "gui/scripted_prompter.h"
#include "gui/text_fit.h"
#include "testing/config_root.h"

namespace {

TEST(ConfigurationForms, EveryPageShowsItsTextsWhole) {
  tandrel::gui_test::EnsureApplication();
  testsupport::ConfigRoot config{"configfit"};
  tandrel::gui::ScriptedPrompter prompter;
  auto dialog = configutil::testing::ShowDialog(
      configutil::testing::DialogServices(prompter, QStringList({"KorlinTwiggs"})));
  ASSERT_NE(dialog, nullptr);

  QStringList cut;
  const auto check = [&](QWidget* root, const QString& where) {
    QCoreApplication::processEvents();
    for (const QString& line : tandrel::gui::CutTexts(root)) cut << where + ": " + line;
  };
  auto* stack = dialog->findChild<QStackedWidget*>("stackedWidget");
  auto* pages = dialog->findChild<QListWidget*>("listWidget_content");
  ASSERT_NE(stack, nullptr);
  ASSERT_NE(pages, nullptr);
  check(dialog.get(), stack->currentWidget()->objectName());
  for (int row = 0; row < pages->count(); ++row) {
    prompter.answerText(QString("KorlinTwiggs"));  // the Advance page shows its fields
    pages->setCurrentRow(row);
    check(dialog.get(), stack->currentWidget()->objectName());
  }
  ASSERT_TRUE(tandrel::gui_test::ShowExposed(*dialog->troubleshootingWindow()));
  check(dialog->troubleshootingWindow(), "troubleshooting");
  dialog->troubleshootingWindow()->hide();
  EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
}

}  // namespace
