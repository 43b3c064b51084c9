// A Prompter for tests: it records every prompt and answers from a script queued beforehand.
// A prompt with no answer queued gets the cancel answer (the message box's escape button, no
// text, no file), so a test that did not expect a prompt sees it in asked() rather than hanging.
#pragma once

#include <QStringList>
#include <deque>
#include <variant>
#include <vector>

#include "gui/prompter.h"

namespace tandrel::gui {

class ScriptedPrompter final : public Prompter {
 public:
  enum class Kind { Message, Text, OpenFile, SaveFile, Directory };

  struct Prompt {
    Kind kind;
    QMessageBox::Icon icon = QMessageBox::NoIcon;  // messages only
    QString title;                                 // the box's title or the dialog's caption
    QString text;                                  // message text, input label, or the dialog's folder
    QMessageBox::StandardButtons buttons;          // messages only
    QString filter;                                // file dialogs only
  };

  // Answers, taken in the order queued by the prompts of the matching kind.
  void answerButton(QMessageBox::StandardButton button) { buttons_.push_back(button); }
  void answerText(const std::optional<QString>& text) {
    texts_.push_back({!text.has_value(), text.value_or(QString())});
  }
  void answerFile(QString path, QString selectedFilter = QString()) {
    files_.push_back({std::move(path), std::move(selectedFilter)});
  }

  const std::vector<Prompt>& asked() const { return asked_; }
  // The prompts of one kind, for compact assertions.
  QStringList texts(Kind kind) const;
  void clear();

  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton) override;
  std::optional<QString> getText(QWidget* parent, const QString& title, const QString& label,
                                 QLineEdit::EchoMode echo, const QString& text) override;
  QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                          const QString& filter) override;
  QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                          QString* selectedFilter) override;
  QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;

 private:
  struct TextAnswer {
    bool cancelled;
    QString text;
  };
  struct FileAnswer {
    QString path;
    QString filter;
  };
  QString nextFile(QString* selectedFilter);

  std::vector<Prompt> asked_;
  std::deque<QMessageBox::StandardButton> buttons_;
  std::deque<TextAnswer> texts_;
  std::deque<FileAnswer> files_;
};

// The button a closed box reports: what QMessageBox gives for Escape.
QMessageBox::StandardButton EscapeButton(QMessageBox::StandardButtons buttons);

}  // namespace tandrel::gui
