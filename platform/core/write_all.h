#pragma once
// The whole-buffer write of the file operations of this library.
#include <cstddef>

namespace platform {

// Writes all `size` bytes of `data` to `fd`, again after an interrupted call; 0, or the errno
// of the write that failed.
int WriteAll(int fd, const char* data, size_t size);

}  // namespace platform
