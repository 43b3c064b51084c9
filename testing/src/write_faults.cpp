// The calls of testing/write_faults.h, in front of the C library's (the dynamic linker finds
// them here first, as the executable links this library before the C library).
#include "testing/write_faults.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using testsupport::write_faults::Call;

// What Arm asked for and what has been seen since. The mutex guards every field, as wrapped calls
// may come from many threads.
struct State {
  std::mutex mutex;
  std::string folder;  // with a trailing '/'
  std::vector<std::string> ignored;
  std::vector<Call> calls;
  long failAt = 0;
};

// Kept outside State so that, while nothing is armed, a wrapped call costs one atomic read and no
// lock.
std::atomic<bool> armed{false};
thread_local bool inside = false;  // a call of ours made while deciding: never counted

State& TheState() {
  // Made on first use, because a wrapped call may come before this file's own globals would have
  // been constructed.
  static State* const state = new State;  // never destroyed: calls may come at exit
  return *state;
}

// RTLD_NEXT looks past this library for the next definition of the name, normally the C library's;
// a plain call would come back to the wrapper. Nothing checks the cast, so `Function` must match
// the real signature exactly.
template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The path a descriptor names when it is a regular file open for writing; empty otherwise.
std::string WrittenFileOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  // The link gives the file's present name, so after a rename it is the new one. readlink writes
  // no terminating zero, hence the length is passed on.
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

// Joins the text only and resolves neither ".." nor links: "./x" in /tmp/a gives "/tmp/a/./x".
// Empty means the path could not be worked out, and the call then goes uncounted.
std::string AbsolutePath(int dirFd, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  std::string base;
  if (dirFd == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    base = cwd;
  } else {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    char dir[PATH_MAX];
    const ssize_t n = ::readlink(link, dir, sizeof dir - 1);
    if (n <= 0) return {};
    base.assign(dir, static_cast<size_t>(n));
  }
  return base + "/" + path;
}

// Counts the call when it is on a file under the folder; true when it is the one to fail.
bool Fails(const char* kind, const std::string& path) {
  if (path.empty()) return false;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Looked at again under the lock, since Disarm may have run after the caller's quick check. The
  // folder's trailing slash keeps /tmp/ab from passing for something in /tmp/a.
  if (!armed.load() || path.compare(0, s.folder.size(), s.folder) != 0) return false;
  for (const std::string& ignored : s.ignored) {
    if (path == ignored) return false;
  }
  s.calls.push_back({kind, path});
  // The size is now this call's own number: with failAt 3 the third call fails and the fourth goes
  // through again. It is at least 1 here, so failAt 0 never matches.
  return static_cast<long>(s.calls.size()) == s.failAt;
}

// Whether the call on `fd` is to fail; decided without counting calls of our own.
bool FdFails(const char* kind, int fd) {
  // A relaxed read is enough for this quick way out, as Fails decides under the lock. `inside`
  // belongs to the thread, so calls of other threads are still counted meanwhile.
  if (!armed.load(std::memory_order_relaxed) || inside) return false;
  inside = true;
  const bool fails = Fails(kind, WrittenFileOf(fd));
  inside = false;
  return fails;
}

bool StreamFails(const char* kind, FILE* stream) {
  if (stream == nullptr || !armed.load(std::memory_order_relaxed) || inside) return false;
  // A stream without a descriptor gives -1, for which WrittenFileOf returns an empty path.
  return FdFails(kind, ::fileno(stream));
}

// Only the new name counts, so moving a file out of the folder is not seen.
bool RenameFails(int dirFd, const char* to) {
  if (!armed.load(std::memory_order_relaxed) || inside) return false;
  inside = true;
  const bool fails = Fails("rename", AbsolutePath(dirFd, to));
  inside = false;
  return fails;
}

// The call's failure (`error`, and `failed` as its result) when `fails`; otherwise the call made.
template <typename Make, typename Result = std::invoke_result_t<Make&>>
Result FailOrMake(bool fails, int error, std::type_identity_t<Result> failed, Make make) {
  // The real call is skipped altogether, so a failed write leaves no part of its bytes and a
  // failed rename leaves both names as they were.
  if (fails) {
    errno = error;
    return failed;
  }
  return make();
}

}  // namespace

namespace testsupport::write_faults {

void Arm(const std::string& folder, long failAt, const std::vector<std::string>& ignored) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // "/tmp/a" becomes "/tmp/a/". An empty folder stays empty and so matches every path.
  s.folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  s.ignored = ignored;
  // Numbering starts again at 1 with each Arm.
  s.calls.clear();
  s.failAt = failAt;
  armed.store(true);
}

std::vector<Call> Disarm() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Switched off under the same lock that takes the list, so no call can be added between the two.
  armed.store(false);
  std::vector<Call> calls;
  calls.swap(s.calls);
  return calls;
}

// Tries it out with a real write to a probe file, armed with 0 so that nothing fails. It uses Arm
// and Disarm itself, so calling it while a test is armed would discard that test's settings and
// calls.
bool Active() {
  char folder[] = "/tmp/write-faults-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return false;
  const std::string file = std::string(folder) + "/probe";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  Arm(folder, 0);
  const bool seen = fd >= 0 && ::write(fd, "x", 1) == 1;
  const std::vector<Call> calls = Disarm();
  if (fd >= 0) ::close(fd);
  ::unlink(file.c_str());
  ::rmdir(folder);
  return seen && !calls.empty();
}

}  // namespace testsupport::write_faults

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
  // Looked up once, on the first call.
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return FailOrMake(FdFails("write", fd), ENOSPC, -1, [&] { return real(fd, buffer, count); });
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  return FailOrMake(FdFails("writev", fd), ENOSPC, -1, [&] { return real(fd, iov, count); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return FailOrMake(FdFails("pwrite", fd), ENOSPC, -1, [&] { return real(fd, buffer, count, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  // Counted as "pwrite" too, so the list reads the same whichever of the two names the program
  // calls.
  return FailOrMake(FdFails("pwrite", fd), ENOSPC, -1, [&] { return real(fd, buffer, count, offset); });
}

int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  return FailOrMake(FdFails("fsync", fd), EIO, -1, [&] { return real(fd); });
}

int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  return FailOrMake(FdFails("fdatasync", fd), EIO, -1, [&] { return real(fd); });
}

int close(int fd) {
  static const auto real = Real<int (*)(int)>("close");
  // Decided before the real close, while the descriptor still leads to its file. FailOrMake does
  // not fit here, as it would leave the descriptor open.
  const bool fails = FdFails("close", fd);
  const int result = real(fd);  // closed whatever it reports, as on Linux
  if (fails) {
    errno = EIO;
    return -1;
  }
  return result;
}

int rename(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return FailOrMake(RenameFails(AT_FDCWD, to), ENOSPC, -1, [&] { return real(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  // The target folder's descriptor goes into the check, since a relative `to` is meant from there.
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return FailOrMake(RenameFails(toDir, to), ENOSPC, -1, [&] { return real(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return FailOrMake(RenameFails(toDir, to), ENOSPC, -1,
                    [&] { return real(fromDir, from, toDir, to, flags); });
}

int fflush(FILE* stream) {
  static const auto real = Real<int (*)(FILE*)>("fflush");
  // fflush(nullptr), which flushes all streams, is passed on without being counted.
  return FailOrMake(StreamFails("fflush", stream), ENOSPC, EOF, [&] { return real(stream); });
}

int fclose(FILE* stream) {
  static const auto real = Real<int (*)(FILE*)>("fclose");
  // Asked first, because fileno needs a stream that is still open.
  const bool fails = StreamFails("fclose", stream);
  const int result = real(stream);  // the stream is gone whatever it reports
  if (fails) {
    errno = EIO;
    return EOF;
  }
  return result;
}

}  // extern "C"
