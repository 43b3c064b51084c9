// The window programs' forms were laid out for narrower glyphs than most Linux faces have: fitting
// their texts to the font they get, and finding the texts a user would see cut off.
#pragma once

#include <QStringList>

class QWidget;

namespace tandrel::gui {

// A text that does not fit its place gets the width it needs, and a layout that does not fit its
// box gives up some of its margins, so that no label, button or layout cell is cut off.
void FitTextsToFont(QWidget* root);

// What of a check or radio box has to show whole: its text's line, or all its size hint holds
// (the indicator too, which may stand taller than the line).
enum class TextBox { kLine, kWithIndicator };

// One line for each text shown under `root` (labels, buttons, check and radio boxes that `root`
// would show) that needs more room than it has, is cut off by a parent's edge, or overlaps the
// text of a sibling; empty when every text shows whole.
QStringList CutTexts(QWidget* root, TextBox judged = TextBox::kLine);

}  // namespace tandrel::gui
