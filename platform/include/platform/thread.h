#pragma once
// Threads: a suspended start is a thread waiting on a start gate; "time critical" priority is
// SCHED_FIFO at a moderate priority where the process may use it.
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

int32_t CurrentThreadId();  // gettid()

enum class PriorityResult { Raised, NotPermitted, Failed };

// Best effort: NotPermitted (EPERM) leaves the thread at normal priority and is not a failure;
// the caller logs it once.
PriorityResult SetCurrentThreadTimeCritical();
PriorityResult SetCurrentThreadNormalPriority();
// The SCHED_FIFO priority used for every real-time thread of the package.
int TimeCriticalPriority();

class Thread {
 public:
  // Starts `body` on a new thread; with `suspended` it waits for Resume() before running it.
  // Null when the thread cannot be created (the system refused it, or no memory was left);
  // nothing is left waiting then. An exception that leaves `body` ends only that thread.
  static std::unique_ptr<Thread> Start(std::function<void()> body, bool suspended = false) noexcept;
  ~Thread();  // joins when still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Resume();
  // True when the thread ended within the time (kInfinite waits for ever).
  bool Join(uint32_t timeoutMs = 0xFFFFFFFFu);
  bool Finished() const;
  // The thread's id (gettid); valid once the thread runs, 0 before.
  int32_t Id() const;

 private:
  Thread();
  struct State;
  std::shared_ptr<State> state_;
};

// For tests: `mayStart` is asked on the starting thread before each thread is made (false refuses
// it as the system would, with EAGAIN), and `begins` runs first on each new thread. Null members
// restore the plain behaviour.
struct ThreadSeam {
  bool (*mayStart)() = nullptr;
  void (*begins)() = nullptr;
};
void SetThreadSeam(const ThreadSeam& seam);

}  // namespace platform
