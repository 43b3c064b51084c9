#include "platform/named_mutex.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace platform {
namespace {

// One open lock file per path and process. flock belongs to the open file, so every handle of
// the process must share it: a second open would contend with the first as another process.
struct LockFile {
  int fd = -1;
  std::string path;
  int handles = 0;
  std::mutex mutex;  // guards holds and the flock calls
  int holds = 0;     // acquisitions by the process not yet released
};

class LockFiles {
 public:
  LockFiles() { ::pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork); }

  std::shared_ptr<LockFile> Open(const std::string& path, int* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = files_.find(path); found != files_.end()) {
      ++found->second->handles;
      return found->second;
    }
    // No symlink is followed: the folder is the user's, but the name must not lead elsewhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    try {
      auto file = std::make_shared<LockFile>();
      file->fd = fd;
      file->path = path;
      file->handles = 1;
      files_.emplace(path, file);
      return file;
    } catch (const std::bad_alloc&) {
      ::close(fd);
      *error = ENOMEM;
      return nullptr;
    }
  }

  void Close(const std::shared_ptr<LockFile>& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--file->handles > 0) return;
    files_.erase(file->path);
    ::close(file->fd);  // frees a lock still held by no handle
    file->fd = -1;
  }

 private:
  // A forked child shares its parent's open lock files, and with them the parent's lock: it
  // gets files of its own, holding nothing, so the lock stays a matter between processes.
  static void PrepareFork();
  static void ParentAfterFork();
  static void ChildAfterFork();

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LockFile>> files_;
};

LockFiles& TheLockFiles() {
  static LockFiles* files = new LockFiles;  // never destroyed: may be used during exit
  return *files;
}

void LockFiles::PrepareFork() {
  LockFiles& self = TheLockFiles();
  self.mutex_.lock();
  for (auto& [path, file] : self.files_) file->mutex.lock();
}

void LockFiles::ParentAfterFork() {
  LockFiles& self = TheLockFiles();
  for (auto& [path, file] : self.files_) file->mutex.unlock();
  self.mutex_.unlock();
}

void LockFiles::ChildAfterFork() {
  LockFiles& self = TheLockFiles();
  for (auto& [path, file] : self.files_) {
    ::close(file->fd);  // the parent's lock is not released: its own descriptor still holds it
    file->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    file->holds = 0;
    file->mutex.unlock();
  }
  self.mutex_.unlock();
}

bool IsSafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The user's own private folder: a real directory, owned by the user, closed to everyone else.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

struct NamedMutex::State {
  std::shared_ptr<LockFile> file;
};

namespace {

std::string ErrorText(int error) {
  return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// The runtime folder, or empty with `failure` saying why it is not used.
std::string FindRuntimeDirectory(NamedMutexFailure* failure) {
  const auto refuse = [failure](std::string path, std::string reason) {
    if (failure != nullptr) *failure = {std::move(path), std::move(reason)};
    return std::string();
  };
  if (auto runtime = GetEnvironment("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    // A runtime folder that is named but missing is not replaced by another: processes that
    // disagree on the folder would not see each other's lock.
    if (runtime->front() != '/') return refuse(*runtime, "XDG_RUNTIME_DIR is not an absolute path");
    struct stat st {};
    if (::stat(runtime->c_str(), &st) != 0) return refuse(*runtime, ErrorText(errno));
    if (!S_ISDIR(st.st_mode)) return refuse(*runtime, ErrorText(ENOTDIR));
    return *runtime;
  }
  const std::string dir = "/tmp/tandrel-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);  // in case the umask took bits away
  } else if (errno != EEXIST) {
    return refuse(dir, ErrorText(errno));
  }
  if (!IsPrivateDirectory(dir))
    return refuse(dir, "not a folder of this user's own, closed to other users (another user made it?)");
  return dir;
}

}  // namespace

std::string RuntimeDirectory() { return FindRuntimeDirectory(nullptr); }

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name, NamedMutexFailure* failure) {
  if (!IsSafeName(name)) {
    if (failure != nullptr) *failure = {name, "not a plain file name"};
    return nullptr;
  }
  const std::string dir = FindRuntimeDirectory(failure);
  if (dir.empty()) return nullptr;
  const std::string path = JoinPath(dir, name + ".lock");
  int error = 0;
  auto file = TheLockFiles().Open(path, &error);
  if (!file) {
    if (failure != nullptr) *failure = {path, ErrorText(error)};
    return nullptr;
  }
  std::unique_ptr<NamedMutex> mutex;
  try {
    mutex.reset(new NamedMutex(path));
  } catch (...) {
    TheLockFiles().Close(file);  // the handle was counted: it goes again
    throw;
  }
  mutex->state_->file = std::move(file);
  return mutex;
}

NamedMutex::NamedMutex(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {}

// Closing a handle does not release the lock; closing the process's last one does, as the
// lock file then closes.
NamedMutex::~NamedMutex() { TheLockFiles().Close(state_->file); }

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  LockFile& file = *state_->file;
  const uint32_t start = TickCountMs();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(file.mutex);
      // The process holds the lock already: another acquisition, released separately.
      if (file.holds > 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
        ++file.holds;
        return WaitResult::Signaled;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return WaitResult::Failed;
    }
    if (timeoutMs != kInfinite && TickCountMs() - start >= timeoutMs) return WaitResult::Timeout;
    SleepMs(1);
  }
}

bool NamedMutex::Release() {
  LockFile& file = *state_->file;
  std::lock_guard<std::mutex> lock(file.mutex);
  if (file.holds == 0) return false;
  // Any thread of the process may release, through any handle of the same name.
  --file.holds;
  if (file.holds == 0) ::flock(file.fd, LOCK_UN);
  return true;
}

bool NamedMutex::IsHeld() const {
  LockFile& file = *state_->file;
  std::lock_guard<std::mutex> lock(file.mutex);
  return file.holds > 0;
}

}  // namespace platform
