// Every message box, question, text input and file dialog of a window program goes through a
// Prompter, so that tests answer them (ScriptedPrompter) and the programs show them (QtPrompter).
#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <optional>

class QWidget;

namespace tandrel::gui {

class Prompter {
 public:
  virtual ~Prompter() = default;

  // A message box showing `buttons`; the result is the button chosen, or QMessageBox::Escape's
  // button (Cancel, No or the only button, as Qt decides) when the box is closed.
  virtual QMessageBox::StandardButton message(
      QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;

  // A line of text; nullopt when cancelled.
  virtual std::optional<QString> getText(QWidget* parent, const QString& title, const QString& label,
                                         QLineEdit::EchoMode echo = QLineEdit::Normal,
                                         const QString& text = QString()) = 0;

  // File dialogs; an empty text when cancelled.
  virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) = 0;
  virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter, QString* selectedFilter = nullptr) = 0;
  virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;

  void information(QWidget* parent, const QString& title, const QString& text) {
    message(parent, QMessageBox::Information, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) {
    message(parent, QMessageBox::Warning, title, text);
  }
  void critical(QWidget* parent, const QString& title, const QString& text) {
    message(parent, QMessageBox::Critical, title, text);
  }
  QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                              QMessageBox::No,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    return message(parent, QMessageBox::Question, title, text, buttons, defaultButton);
  }
};

// The real dialogs.
class QtPrompter final : public Prompter {
 public:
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
};

}  // namespace tandrel::gui
