/*
 * Finds a version block embedded in a file and looks up values in it. The block is the magic, a
 * little-endian length, a little-endian check value and a payload ending in two zero bytes. A
 * caller gets the payload length from VersionResourceSize, passes a buffer of that size to
 * ReadVersionResource and searches the copy with QueryVersionValue. Both file functions map and
 * search the file anew.
 */
#include "platform/version_resource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

uint32_t LoadLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr size_t kHeaderSize = sizeof(kVersionMarkerMagic) + 8;

// A read-only view of a whole regular file.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // rejects it with EINVAL.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error_ = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (st.st_size > 0) {
      void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        error_ = errno;
      } else {
        data_ = static_cast<const unsigned char*>(p);
        size_ = size_t(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  int error() const { return error_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  // Stays null for an empty file, which is no error: the search then finds no marker in zero
  // bytes.
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  int error_ = 0;
};

}  // namespace

std::optional<VersionMarkerSpan> FindVersionMarker(const unsigned char* bytes, size_t size) {
  const unsigned char* end = bytes + size;
  const unsigned char* at = bytes;
  while (true) {
    at = std::search(at, end, std::begin(kVersionMarkerMagic), std::end(kVersionMarkerMagic));
    // A match too close to the end for a whole header ends the search, as a later one would have
    // even less room.
    if (at == end || size_t(end - at) < kHeaderSize) return std::nullopt;
    const unsigned char* header = at + sizeof(kVersionMarkerMagic);
    const uint32_t length = LoadLe32(header);
    const size_t room = size_t(end - at) - kHeaderSize;
    // Tested before the payload is read: length - 2 would wrap for a length below 2, and one above
    // room would run past the end.
    if (length >= 2 && length <= kVersionMarkerMaxPayload && length <= room) {
      const unsigned char* payload = header + 8;
      const uint32_t check = VersionMarkerCheck(payload, length, VersionMarkerCheck(header, 4));
      if (check == LoadLe32(header + 4) && payload[length - 1] == 0 && payload[length - 2] == 0)
        return VersionMarkerSpan{size_t(payload - bytes), length};
    }
    // Moves on by one byte only, so a marker that starts inside a rejected one is still found.
    ++at;
  }
}

uint32_t VersionResourceSize(const std::string& path, int* error) {
  MappedFile file(path);
  if (file.error() != 0) {
    if (error != nullptr) *error = file.error();
    return 0;
  }
  const auto span = FindVersionMarker(file.data(), file.size());
  if (!span) {
    if (error != nullptr) *error = kErrorResourceTypeNotFound;
    return 0;
  }
  if (error != nullptr) *error = 0;
  return span->length;
}

bool ReadVersionResource(const std::string& path, uint32_t size, void* data, int* error) {
  MappedFile file(path);
  if (file.error() != 0) {
    if (error != nullptr) *error = file.error();
    return false;
  }
  const auto span = FindVersionMarker(file.data(), file.size());
  // The caller's buffer was sized by an earlier look at the file, so a payload of another length
  // is refused, not cut.
  if (!span || span->length != size) {
    if (error != nullptr) *error = kErrorResourceTypeNotFound;
    return false;
  }
  std::memcpy(data, file.data() + span->offset, size);
  if (error != nullptr) *error = 0;
  return true;
}

// Walks zero-terminated keys and values in turn until an empty key or the end; the first match
// wins. With key AB and value 7 at offset 0, keyEnd is 2, valueEnd is 4 and the next key starts at
// 5. The result points into data and must not outlive it.
std::optional<std::string_view> QueryVersionValue(const void* data, uint32_t size, std::string_view key) {
  if (data == nullptr) return std::nullopt;
  const std::string_view all(static_cast<const char*>(data), size);
  size_t at = 0;
  while (at < all.size() && all[at] != '\0') {
    const size_t keyEnd = all.find('\0', at);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    const size_t valueEnd = all.find('\0', keyEnd + 1);
    if (valueEnd == std::string_view::npos) return std::nullopt;
    if (all.substr(at, keyEnd - at) == key) return all.substr(keyEnd + 1, valueEnd - keyEnd - 1);
    at = valueEnd + 1;
  }
  return std::nullopt;
}

std::string RunningProgramPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without an error, so a completely filled buffer counts as truncated.
  if (n <= 0 || size_t(n) >= path.size()) return std::string();
  path.resize(size_t(n));
  return path;
}

}  // namespace platform
