/*
 * Checks that answers queued on the script come back through the prompter interface without a
 * dialog, that prompts are recorded in order, and what an unanswered prompt or a closed box
 * reports.
 */
#include <gtest/gtest.h>

#include "gui/scripted_prompter.h"

using tandrel::gui::EscapeButton;
using tandrel::gui::Prompter;
using tandrel::gui::ScriptedPrompter;

TEST(ScriptedPrompter, AnswersInOrderAndRecordsEveryPrompt) {
  ScriptedPrompter script;
  Prompter& p = script;  // the window sees only the interface and its defaults
  script.answerButton(QMessageBox::Yes);
  script.answerText(QString("abc"));
  script.answerFile("/tmp/a.txt", "Text (*.txt)");

  EXPECT_EQ(p.question(nullptr, "Q", "Sure?"), QMessageBox::Yes);
  EXPECT_EQ(p.getText(nullptr, "T", "Name:"), std::optional<QString>("abc"));
  QString filter;
  // The answer's filter comes back through the last argument, beside the path.
  EXPECT_EQ(p.getSaveFileName(nullptr, "Save", "/tmp", "Text (*.txt);;HTML (*.html)", &filter), "/tmp/a.txt");
  EXPECT_EQ(filter, "Text (*.txt)");

  ASSERT_EQ(script.asked().size(), 3u);
  EXPECT_EQ(script.asked()[0].kind, ScriptedPrompter::Kind::Message);
  EXPECT_EQ(script.asked()[0].icon, QMessageBox::Question);
  EXPECT_EQ(script.asked()[0].title, "Q");
  // Of the three prompts asked, only the name prompt is of kind Text.
  EXPECT_EQ(script.texts(ScriptedPrompter::Kind::Text), QStringList{"Name:"});
}

TEST(ScriptedPrompter, UnansweredPromptsAreCancelled) {
  ScriptedPrompter script;
  Prompter& p = script;
  // With nothing queued, the question reports No, the text nullopt and the file an empty path; all
  // three are still recorded.
  EXPECT_EQ(p.question(nullptr, "Q", "Sure?"), QMessageBox::No);
  EXPECT_EQ(p.getText(nullptr, "T", "Name:"), std::nullopt);
  EXPECT_TRUE(p.getOpenFileName(nullptr, "Open", "/", "*").isEmpty());
  EXPECT_EQ(script.asked().size(), 3u);
}

TEST(ScriptedPrompter, EscapeButtonIsWhatAClosedBoxReports) {
  EXPECT_EQ(EscapeButton(QMessageBox::Ok), QMessageBox::Ok);
  // Without a Cancel button No stands for closing; a lone Ok reports itself.
  EXPECT_EQ(EscapeButton(QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
  EXPECT_EQ(EscapeButton(QMessageBox::Ok | QMessageBox::Cancel), QMessageBox::Cancel);
}
