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
  // Null when the thread cannot be created.
  static std::unique_ptr<Thread> Start(std::function<void()> body, bool suspended = false);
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

}  // namespace platform
