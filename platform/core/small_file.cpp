#include "platform/small_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/write_all.h"

namespace platform {
namespace {

SmallFile Refused(SmallFileError error) {
  SmallFile result;
  result.error = error;
  return result;
}

// Reads at most `limit` bytes; false on a read error.
bool ReadUpTo(int fd, size_t limit, std::string& text) {
  char buffer[16384];
  while (text.size() < limit) {
    const size_t want = limit - text.size() < sizeof buffer ? limit - text.size() : sizeof buffer;
    const ssize_t n = ::read(fd, buffer, want);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO without a writer, or some devices, would otherwise block here.
  const ReadDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return Refused(errno == ENOENT ? SmallFileError::kMissing : SmallFileError::kFailed);
  SmallFile result;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = SmallFileError::kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    result.error = SmallFileError::kNotRegularFile;
  } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    result.error = SmallFileError::kTooLarge;
  } else {
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    // One byte past the limit tells a file that grew since fstat from one that fits.
    const size_t limit = maxBytes < static_cast<size_t>(-1) ? maxBytes + 1 : maxBytes;
    if (!ReadUpTo(fd, limit, text)) {
      result.error = SmallFileError::kFailed;
    } else if (text.size() > maxBytes) {
      result.error = SmallFileError::kTooLarge;
    } else {
      result.text = std::move(text);
    }
  }
  return result;
}

}  // namespace platform
