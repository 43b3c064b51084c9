#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/write_all.h"
#include "platform/environment.h"

namespace platform {
namespace {

bool StatPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

std::string_view ParentOf(std::string_view path) {
  const size_t slash = path.rfind(kPathSeparator);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view BaseNameOf(std::string_view path) {
  const size_t slash = path.rfind(kPathSeparator);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void SyncDirectoryOf(const std::string& path) {
  const int dir = ::open(std::string(ParentOf(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Six random letters and digits for a temporary name.
std::string RandomSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet (early boot): the clock and a count still make names that rarely meet, and
    // a name that exists is only tried again.
    static std::atomic<uint64_t> count{0};
    uint64_t mix = static_cast<uint64_t>(::time(nullptr)) * 1000003u ^ (count.fetch_add(1) << 20) ^
                   static_cast<uint64_t>(::getpid());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix.push_back(kLetters[b % (sizeof kLetters - 1)]);
  return suffix;
}

// Writes a temporary file beside `path` through `fill` and renames it over `path`. The name is
// the one in the folder itself: a symbolic link there is refused (ELOOP), never followed, as in a
// folder other users may write to it could lead to any file of this user. The replacement keeps
// the permission bits of the regular file it replaces, but none beyond `mode`; a new file gets
// `mode` under the umask. The temporary name starts with '.' and ends with random letters, so no
// pattern of the package lists it.
template <typename Fill>
bool WriteReplacing(const std::string& path, unsigned mode, bool sync, Fill fill) {
  if (path.empty() || BaseNameOf(path).empty()) return false;
  std::optional<mode_t> kept;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return false;
    }
    if (S_ISREG(st.st_mode)) kept = st.st_mode & mode & 0777;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string base = JoinPath(ParentOf(path), ".") + std::string(BaseNameOf(path)) + ".";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = base + RandomSuffix();
    // Created by this call alone (an existing name or link is never opened); the kernel applies
    // the umask (or the folder's default ACL) to `mode`.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                static_cast<mode_t>(mode & 0777));
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return false;
  }
  bool ok = (!kept || ::fchmod(fd, *kept) == 0) && fill(fd);
  if (ok && sync) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  if (sync) SyncDirectoryOf(path);
  return true;
}

unsigned char FoldCase(unsigned char c) {
  // ASCII only: the order must not depend on the process locale.
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int CompareWithoutCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char cb = FoldCase(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// '*' matches any run (dots included), '?' one character (a whole UTF-8 sequence), everything
// else itself with letter case. Greedy with one backtrack point, so no pattern takes more than
// pattern x name steps.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++n;
      while (n < name.size() && IsUtf8Continuation(name[n])) ++n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != kPathSeparator) path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

std::string JoinPathAlways(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

std::optional<std::string> CommonDocumentsFolder() {
  // A relative or empty XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
  if (auto data = GetEnvironment("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
    return data;
  std::optional<std::string> home = GetEnvironment("HOME");
  if (!home || home->empty()) {
    // A service may run without HOME; the account's home folder is the same answer.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0')
      return std::nullopt;
    home = found->pw_dir;
  }
  return JoinPath(*home, ".local/share");
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return StatPath(path, st);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool IsUsableDirectory(const std::string& path) {
  return IsDirectory(path) && ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t end = path.find(kPathSeparator, 1);; end = path.find(kPathSeparator, end + 1)) {
    const std::string level = path.substr(0, end);
    if (!level.empty() && !IsDirectory(level)) {
      if (!MakeDirectory(level) && !IsDirectory(level)) return false;
    }
    if (end == std::string::npos) return true;
  }
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (!StatPath(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CopyFile(const std::string& from, const std::string& to) {
  const ReadDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  const int in = source.get();
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The copy keeps the source's permission bits: a copy of a key-holding file stays private.
  const bool ok = WriteReplacing(to, st.st_mode & 0777, false, [in](int out) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (WriteAll(out, buffer, static_cast<size_t>(n)) != 0) return false;
    }
  });
  return ok;
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // A trailing ".*" also matches a name with no extension at all: "x.*" matches "x".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

DirectoryListing ListDirectory(const std::string& dir, std::string_view pattern) {
  DirectoryListing listing;
  // Closed however the listing ends: a name that finds no memory must not keep the descriptor.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
  if (stream == nullptr) {
    listing.error = errno;
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) {
        listing.error = errno;
        listing.names.clear();
      }
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (MatchPattern(pattern, name)) listing.names.emplace_back(name);
  }
  // Ties without case are broken by the plain bytes, so the order never depends on the listing.
  std::sort(listing.names.begin(), listing.names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareWithoutCase(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  return listing;
}

bool ReplaceFile(const std::string& path, std::string_view contents, unsigned mode, bool sync) {
  return WriteReplacing(path, mode, sync,
                        [contents](int fd) { return WriteAll(fd, contents.data(), contents.size()) == 0; });
}

UserFileWrite WriteUserFile(const std::string& path, std::string_view contents, unsigned newFileMode,
                            bool sync) {
  // stat, not open: looking at a FIFO never waits for its other end.
  struct stat st {};
  unsigned mode = newFileMode;
  std::string replaced = path;
  if (StatPath(path, st)) {
    if (!S_ISREG(st.st_mode)) return UserFileWrite::kNotRegularFile;
    mode = st.st_mode & 0777;
    // The user named this file: a link there stays, and the file it names is replaced, in that
    // file's own folder.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) == nullptr) return UserFileWrite::kFailed;
      replaced = resolved;
    }
  } else if (errno != ENOENT) {
    return UserFileWrite::kFailed;
  }
  return ReplaceFile(replaced, contents, mode, sync) ? UserFileWrite::kWritten : UserFileWrite::kFailed;
}

int CreateNewFile(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        static_cast<mode_t>(mode & 0777));
  return fd >= 0 ? fd : -errno;
}

int WriteSyncClose(int fd, std::string_view contents) {
  int error = WriteAll(fd, contents.data(), contents.size());
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string ModuleDirectory(const void* addressInModule) {
  Dl_info info{};
  if (addressInModule == nullptr || ::dladdr(addressInModule, &info) == 0) return {};
  std::string file = info.dli_fname != nullptr ? info.dli_fname : "";
  // The main program is named by its argv[0], which may be relative to a folder left long ago or
  // found through PATH; the kernel knows its real path.
  if (file.empty() || (file.front() != '/' && file == program_invocation_name)) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    file.assign(buffer, static_cast<size_t>(n));
  }
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) return {};
  return std::string(ParentOf(resolved));
}

namespace {
// An object of this library's own: its address lies in the library whoever asks.
const char kInThePlatformLibrary = 0;
}  // namespace

std::string PackageLibraryDirectory() { return ModuleDirectory(&kInThePlatformLibrary); }

}  // namespace platform
