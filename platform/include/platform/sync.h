#pragma once
// Locks and events with the original platform's semantics.
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// A critical section: recursive, owned by a thread.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

enum class WaitResult { Signaled, Timeout, Abandoned, Failed };

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual-reset or auto-reset event; waits are timed on the monotonic clock.
class Event {
 public:
  Event(bool manualReset, bool initiallySet);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Signaled or Timeout. An auto-reset event is cleared by the wait that takes it.
  WaitResult Wait(uint32_t timeoutMs);
  bool IsManualReset() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Event handles: small positive integers (they fit a 32-bit handle field); 0 is no handle.
using EventHandle = int32_t;

// Creates an event, or with a name that is open already, a new handle to that same event
// (`alreadyExists` tells which; the manual/initial arguments are then ignored). Names are kept
// in a process-wide registry with a reference count per handle. Returns 0 on failure.
EventHandle CreateEventHandle(bool manualReset, bool initiallySet, const char* name = nullptr,
                              bool* alreadyExists = nullptr);
// A new handle to a named event that is open, 0 when none has that name.
EventHandle OpenEventHandle(const char* name);
bool SetEvent(EventHandle handle);
bool ResetEvent(EventHandle handle);
WaitResult WaitForEvent(EventHandle handle, uint32_t timeoutMs);  // Failed for a bad handle
bool CloseEventHandle(EventHandle handle);
// The event behind a handle, kept alive while the caller holds the pointer; null for a bad handle.
std::shared_ptr<Event> EventFromHandle(EventHandle handle);

}  // namespace platform
