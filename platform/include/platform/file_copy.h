#pragma once
// Copies for files that hold a pairing key: the target is created exclusively (an existing
// file is never overwritten or followed through a link) with mode 0600, and synced before the
// copy counts as made.
#include <string>

namespace platform {

// Copies `from` to a new file `to`; 0, or the errno of the failure (EEXIST when `to` exists).
// A copy that fails part-way is removed again.
int CopyFileExclusive(const std::string& from, const std::string& to, unsigned mode = 0600);

// Whether `path` is an existing file this process may open for writing (nothing is changed);
// 0, or the errno of the refused open.
int CheckWritable(const std::string& path);

}  // namespace platform
