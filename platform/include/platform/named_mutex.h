#pragma once
// A mutex shared by the user's processes, by name: flock on "<name>.lock" in the user's runtime
// folder ($XDG_RUNTIME_DIR, or /tmp/tandrel-<uid> created 0700 and checked to be the user's).
// The kernel frees the lock when the holding process dies; the next waiter then acquires it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync.h"

namespace platform {

// Why a lock file could not be opened: the path refused (the lock file, or the runtime folder when
// that is missing or not the user's own) and the reason, in words (the system's error text).
struct NamedMutexFailure {
  std::string path;
  std::string reason;
};

class NamedMutex {
 public:
  // Opens (creating when needed) the lock file of `name`; null when it cannot be opened, with
  // `failure` (when given) saying why.
  static std::unique_ptr<NamedMutex> Open(const std::string& name, NamedMutexFailure* failure = nullptr);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Signaled when acquired, Timeout, or Failed. The lock is held by the process: any of its
  // threads may release it. Waiting again while this process holds it succeeds at once.
  WaitResult Wait(uint32_t timeoutMs);
  bool Release();
  bool IsHeld() const;
  const std::string& Path() const { return path_; }

 private:
  explicit NamedMutex(std::string path);
  std::string path_;
  struct State;
  std::unique_ptr<State> state_;
};

// The folder of the user's runtime files (lock files); empty when it cannot be made safe.
std::string RuntimeDirectory();

}  // namespace platform
