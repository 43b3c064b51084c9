/*
 * Shows each prompt as a modal Qt dialog and returns once the user has answered. The message box
 * is built by hand so that its text format can be set, while the other prompts go through Qt's
 * static dialog functions. A cancelled file dialog comes back as Qt's null string.
 */
#include <QFileDialog>
#include <QInputDialog>

#include "gui/prompter.h"

namespace tandrel::gui {

QMessageBox::StandardButton QtPrompter::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, title, text, buttons, parent);
  // Texts come from devices and files: never interpreted as markup.
  box.setTextFormat(Qt::PlainText);
  // With NoButton the call is skipped and QMessageBox picks the default itself.
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  // The box holds standard buttons only, so the int from exec() is a StandardButton value.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> QtPrompter::getText(QWidget* parent, const QString& title, const QString& label,
                                           QLineEdit::EchoMode echo, const QString& text) {
  bool ok = false;
  QString value = QInputDialog::getText(parent, title, label, echo, text, &ok);
  // An accepted empty line and a cancelled dialog both give an empty string; ok alone tells them
  // apart.
  if (!ok) return std::nullopt;
  return value;
}

QString QtPrompter::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompter::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter, QString* selectedFilter) {
  // The toolkit's own dialog, so the filter chosen is reported the same on every desktop.
  return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter,
                                      QFileDialog::DontUseNativeDialog);
}

QString QtPrompter::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  return QFileDialog::getExistingDirectory(parent, caption, dir);
}

}  // namespace tandrel::gui
