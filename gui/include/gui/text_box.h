// The window programs' status and log boxes.
#pragma once

#include <QString>

class QTextEdit;

namespace tandrel::gui {

// `text` as a paragraph of plain text at the end of `box`, scrolled into view: device texts and
// file names are shown as they are, never read as markup.
void AppendPlainParagraph(QTextEdit* box, const QString& text);

}  // namespace tandrel::gui
