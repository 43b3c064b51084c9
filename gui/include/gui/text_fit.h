// The window programs' forms were laid out for narrower glyphs than most Linux faces have: fitting
// their texts to the font they get, and finding the texts a user would see cut off.
#pragma once

#include <QStringList>

class QWidget;

namespace tandrel::gui {

// A text that does not fit its place gets the width it needs, and a layout that does not fit its
// box gives up some of its margins, so that no label, button or layout cell is cut off. Pictures
// and word-wrapped labels (which break their lines at the width they have) keep their places.
void FitTextsToFont(QWidget* root);

// A form layout gives its label column the widest hint of the column, also where that runs past
// its box: such a group box under `root` grows to the right by what its fields stick out, where
// its parent has room and no neighbour stands there.
void WidenBoxesToTheirFields(QWidget* root);

// What of a check or radio box has to show whole: its text's line, or all its size hint holds
// (the indicator too, which may stand taller than the line).
enum class TextBox { kLine, kWithIndicator };

// One line for each text shown under `root` (labels, word-wrapped ones on their lines, buttons,
// check and radio boxes, progress bars' texts where their style draws them, and pictures, that
// `root` would show) that needs more room than it has, is cut off by a parent's edge, or overlaps
// the text of a sibling; empty when every text shows whole.
QStringList CutTexts(QWidget* root, TextBox judged = TextBox::kLine);

}  // namespace tandrel::gui
