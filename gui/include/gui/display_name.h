// Names and paths are bytes; this is how the window programs show them.
#pragma once

#include <QString>
#include <string_view>

namespace tandrel::gui {

// A name or a path as a window shows it: what is UTF-8 shows as such, and a byte that is part
// of no UTF-8 character as the Latin-1 letter it stands for, so that two names that differ only
// in such a byte show as two names. For display only: the bytes, never this text, name a file.
QString DisplayName(std::string_view bytes);

}  // namespace tandrel::gui
