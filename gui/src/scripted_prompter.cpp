/*
 * Answers prompts without opening a window: each call first records a Prompt, then takes the front
 * answer of its queue or falls back to the cancel answer. Open, save and folder dialogs share one
 * file queue, so their answers must be queued in the order the dialogs come up, whatever their
 * kind.
 */
#include "gui/scripted_prompter.h"

namespace tandrel::gui {

// The order of the list decides: Yes, No and Cancel together give Cancel, while Yes and No give
// No. An empty set gives NoButton.
QMessageBox::StandardButton EscapeButton(QMessageBox::StandardButtons buttons) {
  for (QMessageBox::StandardButton b :
       {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Close, QMessageBox::Ignore}) {
    if (buttons.testFlag(b)) return b;
  }
  // A box with one button reports that button when closed.
  for (uint bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
    if (buttons.testFlag(static_cast<QMessageBox::StandardButton>(bit))) {
      return static_cast<QMessageBox::StandardButton>(bit);
    }
  }
  return QMessageBox::NoButton;
}

QStringList ScriptedPrompter::texts(Kind kind) const {
  QStringList result;
  for (const Prompt& p : asked_) {
    // For file dialogs this is the starting folder, not the caption.
    if (p.kind == kind) result << p.text;
  }
  return result;
}

// Unused answers go along with the record, so answers for the next step must be queued after this
// call.
void ScriptedPrompter::clear() {
  asked_.clear();
  buttons_.clear();
  texts_.clear();
  files_.clear();
}

QMessageBox::StandardButton ScriptedPrompter::message(QWidget*, QMessageBox::Icon icon, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton) {
  asked_.push_back({Kind::Message, icon, title, text, buttons, {}});
  if (buttons_.empty()) return EscapeButton(buttons);
  QMessageBox::StandardButton answer = buttons_.front();
  buttons_.pop_front();
  return answer;
}

std::optional<QString> ScriptedPrompter::getText(QWidget*, const QString& title, const QString& label,
                                                 QLineEdit::EchoMode, const QString&) {
  asked_.push_back({Kind::Text, QMessageBox::NoIcon, title, label, {}, {}});
  if (texts_.empty()) return std::nullopt;
  const TextAnswer answer = texts_.front();
  texts_.pop_front();
  // A queued nullopt uses up its place in the queue, and a queued empty string comes back as a
  // real, empty text.
  if (answer.cancelled) return std::nullopt;
  return answer.text;
}

QString ScriptedPrompter::nextFile(QString* selectedFilter) {
  if (files_.empty()) return QString();
  FileAnswer answer = files_.front();
  files_.pop_front();
  // An answer without a filter leaves the caller's variable as it was; open and folder dialogs
  // pass null.
  if (selectedFilter != nullptr && !answer.filter.isEmpty()) *selectedFilter = answer.filter;
  return answer.path;
}

QString ScriptedPrompter::getOpenFileName(QWidget*, const QString& caption, const QString& dir,
                                          const QString& filter) {
  asked_.push_back({Kind::OpenFile, QMessageBox::NoIcon, caption, dir, {}, filter});
  return nextFile(nullptr);
}

QString ScriptedPrompter::getSaveFileName(QWidget*, const QString& caption, const QString& dir,
                                          const QString& filter, QString* selectedFilter) {
  asked_.push_back({Kind::SaveFile, QMessageBox::NoIcon, caption, dir, {}, filter});
  return nextFile(selectedFilter);
}

QString ScriptedPrompter::getExistingDirectory(QWidget*, const QString& caption, const QString& dir) {
  asked_.push_back({Kind::Directory, QMessageBox::NoIcon, caption, dir, {}, {}});
  return nextFile(nullptr);
}

}  // namespace tandrel::gui
