#pragma once
// The whole-buffer write and the read descriptor of the file operations of this library.
#include <cstddef>

#include <unistd.h>

namespace platform {

// Writes all `size` bytes of `data` to `fd`, again after an interrupted call; 0, or the errno
// of the write that failed.
int WriteAll(int fd, const char* data, size_t size);

// A descriptor opened for reading, closed however the operation ends: one that finds no memory
// for what it reads must not keep the file open.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(int fd) : fd_(fd) {}
  ~ReadDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace platform
