/*
 * Adds text at a document's end through a cursor of its own, as literal characters, never markup.
 */
#include "gui/text_box.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace tandrel::gui {

void AppendPlainParagraph(QTextEdit* box, const QString& text) {
  QTextCursor cursor(box->document());
  cursor.movePosition(QTextCursor::End);
  // An empty document already has one block, which the first text fills.
  if (!box->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(text);
  box->ensureCursorVisible();
}

}  // namespace tandrel::gui
