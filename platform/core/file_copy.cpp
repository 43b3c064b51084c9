// The exclusive copy of key-holding files.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/write_all.h"

namespace platform {

// Returns 0 or an errno value; after a failure no partial copy is meant to stay behind.
int CopyFileExclusive(const std::string& from, const std::string& to, unsigned mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  // O_EXCL fails with EEXIST if the name is taken, so the unlink below is only reached for a file
  // this call created.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (out < 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(in);
    return error;
  }
  // The umask may have taken bits away; it must not have added any either.
  int error = ::fchmod(out, mode & 0777) == 0 ? 0 : errno;
  char buffer[65536];
  while (error == 0) {
    const ssize_t r = ::read(in, buffer, sizeof buffer);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else if (r == 0) {
      break;
    } else {
      error = WriteAll(out, buffer, size_t(r));
    }
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  // Close runs even after a failure, but its error counts only if no earlier one is set.
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error != 0) ::unlink(to.c_str());
  return error;
}

int CheckWritable(const std::string& path) {
  // Without O_CREAT or O_TRUNC the probe neither creates a missing file nor empties an existing
  // one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace platform
