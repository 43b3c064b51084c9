#include "platform/thread.h"

#include <cxxabi.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/sync.h"

namespace platform {
namespace {

// Moderate: above every normal thread, far below the kernel's own real-time threads.
constexpr int kTimeCriticalPriority = 10;

PriorityResult SetCurrentPolicy(int policy, int priority) {
  sched_param param{};
  param.sched_priority = priority;
  const int error = pthread_setschedparam(pthread_self(), policy, &param);
  if (error == 0) return PriorityResult::Raised;
  return error == EPERM ? PriorityResult::NotPermitted : PriorityResult::Failed;
}

}  // namespace

int32_t CurrentThreadId() { return static_cast<int32_t>(::gettid()); }

int TimeCriticalPriority() { return kTimeCriticalPriority; }

PriorityResult SetCurrentThreadTimeCritical() { return SetCurrentPolicy(SCHED_FIFO, kTimeCriticalPriority); }

PriorityResult SetCurrentThreadNormalPriority() {
  // Leaving real-time scheduling is always permitted; Raised here means "done".
  return SetCurrentPolicy(SCHED_OTHER, 0);
}

struct Thread::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> body;
  int32_t id = 0;
  bool released = false;   // the start gate is open
  bool cancelled = false;  // closed before it was ever resumed: the body never runs
  bool finished = false;
  std::mutex joinMutex;  // one joiner at a time
  std::thread thread;
  bool made = false;  // the thread exists; set by Start before anyone else sees the object
};

namespace {

std::atomic<bool (*)()> seamMayStart{nullptr};
std::atomic<void (*)()> seamBegins{nullptr};

}  // namespace

void SetThreadSeam(const ThreadSeam& seam) {
  seamMayStart.store(seam.mayStart);
  seamBegins.store(seam.begins);
}

Thread::Thread() : state_(std::make_shared<State>()) {}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body, bool suspended) noexcept {
  if (bool (*mayStart)() = seamMayStart.load(); mayStart != nullptr && !mayStart()) {
    errno = EAGAIN;
    return nullptr;
  }
  std::unique_ptr<Thread> thread;
  try {
    thread.reset(new Thread());
    State& state = *thread->state_;
    state.body = std::move(body);
    state.released = !suspended;
    state.thread = std::thread([s = thread->state_] {
      if (void (*begins)() = seamBegins.load(); begins != nullptr) begins();
      std::function<void()> run;
      {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->id = CurrentThreadId();
        s->changed.notify_all();
        s->changed.wait(lock, [&] { return s->released; });
        if (!s->cancelled) run = std::move(s->body);
      }
      try {
        if (run) run();
      } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread's unwinding goes on
      } catch (...) {
        // Nothing is there to take it: the thread ends, its joiners see it finished.
      }
      std::lock_guard<std::mutex> lock(s->mutex);
      s->finished = true;
      s->changed.notify_all();
    });
  } catch (const std::system_error& error) {
    // Destroying the object waits for no thread: none was made.
    errno = error.code().value() != 0 ? error.code().value() : EAGAIN;
    return nullptr;
  } catch (...) {
    errno = ENOMEM;
    return nullptr;
  }
  State& state = *thread->state_;
  state.made = true;
  // The id is known when Start returns, as a created thread's id is on the original platform.
  std::unique_lock<std::mutex> lock(state.mutex);
  state.changed.wait(lock, [&] { return state.id != 0; });
  return thread;
}

Thread::~Thread() {
  {
    // A thread never resumed is let go without running its body, so closing it cannot hang.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->released) {
      state_->cancelled = true;
      state_->released = true;
      state_->changed.notify_all();
    }
  }
  if (Id() == CurrentThreadId()) {
    // The body is destroying its own Thread: it cannot wait for itself to end.
    std::lock_guard<std::mutex> lock(state_->joinMutex);
    if (state_->thread.joinable()) state_->thread.detach();
    return;
  }
  Join(kInfinite);
}

void Thread::Resume() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->released) return;
  state_->released = true;
  state_->changed.notify_all();
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!state_->made) return true;               // a start that failed: nothing to wait for
  if (Id() == CurrentThreadId()) return false;  // a thread never ends while it waits on itself
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto done = [this] { return state_->finished; };
    if (timeoutMs == kInfinite) {
      state_->changed.wait(lock, done);
    } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(state_->joinMutex);
  if (state_->thread.joinable()) state_->thread.join();
  return true;
}

bool Thread::Finished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->finished;
}

int32_t Thread::Id() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->id;
}

}  // namespace platform
