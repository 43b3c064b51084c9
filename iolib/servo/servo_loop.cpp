// The process-wide servo loop: its signaler thread, three events and the "ServoLoop" mutex, and
// the exported functions that create, start, stop and destroy it.
#include "iolib/servo_loop.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "common/library_statics.h"
#include "common/no_throw.h"
#include "iolib/log.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "servo/servo_loop_internal.h"
#include "servo/tandrel_timer.h"

namespace {

constexpr uint32_t kMutexWaitMs = 5000;
constexpr int kTickWaitMs = 100;

unsigned Tid() { return static_cast<unsigned>(platform::CurrentThreadId()); }

template <class Function>
struct Hook {
  Function function = nullptr;
  void* data = nullptr;
};

struct ServoLoop {
  // Guarded by the loop lock.
  bool created = false;
  bool started = false;
  // Starts, counted as each one wakes the thread: a stop that let go of the lock knows if it is
  // still its loop, and the thread knows when a callback stopped its run and started another.
  std::atomic<uint32_t> starts{0};
  platform::NamedMutex* mutex = nullptr;
  platform::EventHandle signaler = 0;  // set: run; clear: wait for a start
  platform::EventHandle sleeping = 0;  // set while the thread waits for a start
  platform::EventHandle waking = 0;    // set once a start's pre-callback has run
  platform::Thread* thread = nullptr;
  void* callbackData = nullptr;

  // Read by the signaler thread outside the loop lock.
  std::atomic<int32_t> threadId{0};
  std::atomic<bool> stopRequested{false};
  std::atomic<ServoLoopCallback> callback{nullptr};
  std::atomic<ServoLoopTimer*> timer{nullptr};  // null: the default TandrelTimer
  // A start on another thread holds the loop lock while it waits for the thread's pre-callback.
  std::atomic<bool> startAwaitsPre{false};

  // The thread calls the pre-callback outside the loop lock (a start holds it while that hook
  // runs), so each function and its data pointer are taken together under a lock of their own.
  std::mutex hooksMutex;
  Hook<ServoLoopHook> pre;
  Hook<ServoLoopHook> post;
  Hook<ServoLoopErrorCallback> error;
};

// Built before any code runs and never destroyed: the unload step ends the loop itself.
constinit ServoLoop loop;
static_assert(std::is_trivially_destructible_v<ServoLoop>);

bool OnSignalerThread() {
  return platform::CurrentThreadId() == loop.threadId.load(std::memory_order_acquire);
}

template <class Function>
Hook<Function> Take(const Hook<Function>& hook) {
  std::lock_guard<std::mutex> lock(loop.hooksMutex);
  return hook;
}

template <class Function>
void Put(Hook<Function>& hook, Function function, void* data) {
  std::lock_guard<std::mutex> lock(loop.hooksMutex);
  hook.function = function;
  hook.data = function != nullptr ? data : nullptr;
}

// An application's function that throws (a C++ one out of memory, say) must not end the servo
// thread with the loop still counted as running: its exception stops here.
void CallHook(const Hook<ServoLoopHook>& slot) {
  const Hook<ServoLoopHook> hook = Take(slot);
  if (hook.function == nullptr) return;
  NoThrow(false, [&hook] {
    hook.function(hook.data);
    return true;
  });
}

void ReportError(int code) {
  const Hook<ServoLoopErrorCallback> hook = Take(loop.error);
  if (hook.function == nullptr) return;
  NoThrow(false, [&hook, code] {
    hook.function(code, hook.data);
    return true;
  });
}

void SetLogged(platform::EventHandle event) {
  if (!platform::SetEvent(event))
    WriteToLogFile("TID(%X, %d) SetEvent failed (GetLastError = %X)\n", Tid(), 0,
                   static_cast<unsigned>(errno));
}

void ResetLogged(platform::EventHandle event) {
  if (!platform::ResetEvent(event))
    WriteToLogFile("TID(%X, %d) ResetEvent failed (GetLastError = %X)\n", Tid(), 0,
                   static_cast<unsigned>(errno));
}

// Each tick stamps the counter; another thread may read the stamp at the same moment.
void StampTick() {
  std::atomic_ref<int64_t>(ServoTickTimer().start).store(LibraryCounterNow(), std::memory_order_relaxed);
}

int64_t TickStamp() {
  return std::atomic_ref<int64_t>(ServoTickTimer().start).load(std::memory_order_relaxed);
}

void SignalerThread() {
  ServoLoop& s = loop;
  while (!s.stopRequested.load(std::memory_order_acquire)) {
    // The waking event is cleared first: a stop that sees the thread asleep finds it clear, so
    // the next start waits for its own pre-callback.
    ResetLogged(s.waking);
    SetLogged(s.sleeping);
    if (platform::WaitForEvent(s.signaler, platform::kInfinite) != platform::WaitResult::Signaled) {
      WriteToLogFile("TID(%X, %d) Error waiting for event\n", Tid(), 0);
      continue;
    }
    if (s.stopRequested.load(std::memory_order_acquire)) break;
    ResetLogged(s.sleeping);
    const uint32_t run = s.starts.load(std::memory_order_acquire);
    CallHook(s.pre);
    SetLogged(s.waking);

    int result = 0;
    bool ended = false;  // this run's post-callback has run
    while (!ended && s.callback.load(std::memory_order_relaxed) != nullptr) {
      // Read at each tick: a callback may stop the loop, set another source and start again.
      if (CurrentServoLoopTimer().waitForTick(kTickWaitMs) != 0) {
        WriteToLogFile("TID(%X, %d) Error waiting for event\n", Tid(), 0);
        ReportError(kServoLoopNoTick);
      }
      std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
      StampTick();
      const ServoLoopCallback callback = s.callback.load(std::memory_order_relaxed);
      if (callback == nullptr) {
        // Another thread's stop is under way: it finishes once the post-callback has run.
        ReportError(kServoLoopNoCallback);
        result = kServoLoopNoCallback;
        break;
      }
      // A callback that throws fails as one that returns -1 does: the loop ends.
      result = NoThrow(kServoLoopFailed, [&s, callback] { return callback(s.callbackData); });
      if (result < 0 && s.starts.load(std::memory_order_relaxed) == run) {
        WriteToLogFile("TID(%X, %d) Disabling signaler thread (%d)\n", Tid(), 0, result);
        stopServoLoop();
      }
      // A run that ended in this tick (stopped, or replaced by a start from the callback) gets
      // its post-callback before the lock is let go: a start from there, or from any thread
      // after it, begins a run of its own, with its own pre-callback.
      if (result < 0 || s.starts.load(std::memory_order_relaxed) != run ||
          s.callback.load(std::memory_order_relaxed) == nullptr) {
        CallHook(s.post);
        ended = true;
      }
    }
    if (!ended) {
      {
        std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
        CallHook(s.post);
      }
      if (result < 0) {
        WriteToLogFile("TID(%X, %d) Disabling signaler thread (%d)\n", Tid(), 0, result);
        stopServoLoop();
      }
    }
  }
}

// Caller holds the loop lock; the thread is not started, so it waits on the signaler event or
// is about to.
void EndThread() {
  if (loop.thread == nullptr) return;
  loop.stopRequested.store(true, std::memory_order_release);
  platform::SetEvent(loop.signaler);
  loop.thread->Join(platform::kInfinite);
  delete loop.thread;
  loop.thread = nullptr;
  loop.threadId.store(0, std::memory_order_release);
}

void CloseObjects() {
  for (platform::EventHandle* event : {&loop.waking, &loop.sleeping, &loop.signaler}) {
    if (*event != 0) platform::CloseEventHandle(*event);
    *event = 0;
  }
  delete loop.mutex;
  loop.mutex = nullptr;
}

int FailCreate() {
  EndThread();
  CloseObjects();
  return kServoLoopFailed;
}

// At unload, or when the process exits: a loop still started is stopped, and the thread ended,
// before the devices, the tick source and the lock it uses are deleted.
void EndAtUnload() {
  if (OnSignalerThread()) return;  // exit from a callback: the thread cannot wait for itself
  bool started;
  {
    std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
    started = loop.started;
  }
  if (started) stopServoLoop();
  bool created;
  {
    std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
    created = loop.created;
  }
  if (created) destroyServoLoop();
}

// Made by the first createServoLoop, so its end runs before that of every static object the
// library made at load (and before the library's own unload step).
struct UnloadGuard {
  ~UnloadGuard() { EndAtUnload(); }
};

void ArmUnloadGuard() { static UnloadGuard guard; }

// A stop under way: it cleared the callback and let go of the lock while the thread finishes
// its tick.
bool StopUnderWay() { return loop.started && loop.callback.load(std::memory_order_relaxed) == nullptr; }

// The end of a stop, under the loop lock, once the thread has left its last tick: the tick
// source stops and the "ServoLoop" mutex is given up.
void FinishStop() {
  ServoLoopTimer& timer = CurrentServoLoopTimer();
  NoThrow(false, [&timer] { return timer.isRunning() && timer.stopTimer() == 0; });
  loop.mutex->Release();
  loop.started = false;
}

// Clean-up of a start that failed after the callback was stored.
void CleanUpStart(bool releaseMutex) {
  WriteToLogFile("TID(%X, %d) Error cleanup: GetLastError = %d\n", Tid(), 0, errno);
  loop.callback.store(nullptr, std::memory_order_relaxed);
  loop.callbackData = nullptr;
  WriteToLogFile("TID(%X, %d) Error cleanup: hEventSignaler = %X\n", Tid(), 0,
                 static_cast<unsigned>(loop.signaler));
  ResetLogged(loop.signaler);
  NoThrow(0, [] { return CurrentServoLoopTimer().stopTimer(); });
  if (releaseMutex) loop.mutex->Release();
}

}  // namespace

void ForgetServoLoopAfterFork() {
  loop.created = false;
  loop.started = false;
  loop.mutex = nullptr;
  loop.signaler = loop.sleeping = loop.waking = 0;
  loop.thread = nullptr;
  loop.callbackData = nullptr;
  loop.threadId.store(0, std::memory_order_relaxed);
  loop.stopRequested.store(false, std::memory_order_relaxed);
  loop.callback.store(nullptr, std::memory_order_relaxed);
  loop.startAwaitsPre.store(false, std::memory_order_relaxed);
  // A thread of the parent may have held it; the hooks stay the application's.
  new (&loop.hooksMutex) std::mutex;
}

bool InPreCallbackOfAWaitingStart() {
  return OnSignalerThread() && loop.startAwaitsPre.load(std::memory_order_acquire);
}

ServoLoopTimer& CurrentServoLoopTimer() {
  ServoLoopTimer* timer = loop.timer.load(std::memory_order_acquire);
  return timer != nullptr ? *timer : DefaultTandrelTimer();
}

namespace {

// Under the loop lock, the loop not created.
int CreateLocked() {
  ArmUnloadGuard();

  platform::NamedMutexFailure refused;
  loop.mutex = platform::NamedMutex::Open("ServoLoop", &refused).release();
  if (loop.mutex == nullptr) {
    WriteToLogFile("TID(%X, %d) Error creating mutex\n", Tid(), 0);
    // Another user's lock file, or a folder closed to this user: the user must learn which.
    WriteToLogFile("TID(%X, %d) The ServoLoop lock %s cannot be opened: %s\n", Tid(), 0, refused.path.c_str(),
                   refused.reason.c_str());
    return FailCreate();
  }
  loop.signaler = platform::CreateEventHandle(true, false);
  if (loop.signaler == 0) {
    WriteToLogFile("TID(%X, %d) Error creating signaler event\n", Tid(), 0);
    return FailCreate();
  }
  loop.sleeping = platform::CreateEventHandle(true, true);
  if (loop.sleeping == 0) {
    WriteToLogFile("TID(%X, %d) Error creating signal thread going to sleep event\n", Tid(), 0);
    return FailCreate();
  }
  // Clear, so that a start returns only after its pre-callback has run.
  loop.waking = platform::CreateEventHandle(true, false);
  if (loop.waking == 0) {
    WriteToLogFile("TID(%X, %d) Error creating signal thread waking up event\n", Tid(), 0);
    return FailCreate();
  }

  // The thread raises its own priority first and reports how that went before it loops.
  struct Raised {
    platform::Event known{true, false};
    std::atomic<platform::PriorityResult> result{platform::PriorityResult::Failed};
  };
  auto raised = std::make_shared<Raised>();
  loop.stopRequested.store(false, std::memory_order_release);
  auto thread = platform::Thread::Start([raised] {
    const platform::PriorityResult result = platform::SetCurrentThreadTimeCritical();
    raised->result.store(result, std::memory_order_release);
    raised->known.Set();
    if (result != platform::PriorityResult::Failed) SignalerThread();
  });
  if (!thread) {
    WriteToLogFile("TID(%X, %d) Error creating signaler thread (GetLastError = %X)\n", Tid(), 0,
                   static_cast<unsigned>(errno));
    return FailCreate();
  }
  loop.threadId.store(thread->Id(), std::memory_order_release);
  loop.thread = thread.release();
  raised->known.Wait(platform::kInfinite);
  switch (raised->result.load(std::memory_order_acquire)) {
    case platform::PriorityResult::Raised:
      break;
    case platform::PriorityResult::NotPermitted:
      WriteToLogFile(
          "TID(%X, %d) Time-critical priority not permitted: the servo thread runs at normal priority\n",
          Tid(), 0);
      break;
    case platform::PriorityResult::Failed:
      WriteToLogFile("TID(%X, %d) Error setting thread priority\n", Tid(), 0);
      return FailCreate();
  }
  loop.created = true;
  return 0;
}

}  // namespace

int createServoLoop() {
  std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
  if (loop.created) {
    WriteToLogFile("TID(%X, %d) Servo loop already created\n", Tid(), 0);
    return 0;
  }
  try {
    return CreateLocked();
  } catch (...) {
    // No memory part-way: whatever was made goes again.
    WriteToLogFile("TID(%X, %d) Error creating the servo loop: no memory\n", Tid(), 0);
    return FailCreate();
  }
}

int initOSExtender() { return createServoLoop(); }

int destroyServoLoop() {
  std::unique_lock<platform::CriticalSection> lock(ServoLoopLock());
  if (!loop.created) {
    WriteToLogFile("TID(%X, %d) The servo loop thread was not created\n", Tid(), 0);
    return kServoLoopNotCreated;
  }
  if (!loop.started && !OnSignalerThread()) {
    // A thread that stopped its own loop may still be in its post-callback, which may call
    // these functions: it is let finish before the lock is held over its end.
    lock.unlock();
    platform::WaitForEvent(loop.sleeping, platform::kInfinite);
    lock.lock();
  }
  // The thread cannot end itself while it runs the loop's code.
  if (loop.started || OnSignalerThread()) {
    WriteToLogFile("TID(%X, %d) Can't destroy servo loop until it has been stopped\n", Tid(), 0);
    return kServoLoopStarted;
  }
  if (!loop.created) {  // destroyed by another thread meanwhile
    WriteToLogFile("TID(%X, %d) The servo loop thread was not created\n", Tid(), 0);
    return kServoLoopNotCreated;
  }
  EndThread();
  CloseObjects();
  loop.created = false;
  return 0;
}

int startServoLoop(ServoLoopCallback callback, void* data) {
  std::unique_lock<platform::CriticalSection> lock(ServoLoopLock());
  if (!loop.created) {
    WriteToLogFile("TID(%X, %d) Servo loop thread was not created\n", Tid(), 0);
    return kServoLoopNotCreated;
  }
  // A loop without a callback would run nothing while reading as started.
  if (callback == nullptr) {
    WriteToLogFile("TID(%X, %d) No servo callback given\n", Tid(), 0);
    return kServoLoopNoCallback;
  }
  // A stop that is finishing would end this start's run as well: the start waits until the
  // thread has left the stopped run and finishes that stop itself (the thread's own post-callback
  // is the end of that run already).
  while (StopUnderWay()) {
    if (!OnSignalerThread()) {
      lock.unlock();
      platform::WaitForEvent(loop.sleeping, platform::kInfinite);
      lock.lock();
    }
    if (StopUnderWay()) FinishStop();
  }
  if (!loop.created) {  // destroyed by another thread meanwhile
    WriteToLogFile("TID(%X, %d) Servo loop thread was not created\n", Tid(), 0);
    return kServoLoopNotCreated;
  }
  if (loop.started) {
    // Success says that this callback runs: a start that finds another one running (or a stop
    // that got the lock after it would end it) is refused.
    if (loop.callback.load(std::memory_order_relaxed) != callback || loop.callbackData != data) {
      WriteToLogFile("TID(%X, %d) Already started with another callback, refused\n", Tid(), 0);
      return kServoLoopStarted;
    }
    WriteToLogFile("TID(%X, %d) Already started, blowing out\n", Tid(), 0);
    return 0;
  }

  const platform::WaitResult owned = loop.mutex->Wait(kMutexWaitMs);
  if (owned != platform::WaitResult::Signaled && owned != platform::WaitResult::Abandoned) {
    if (owned == platform::WaitResult::Timeout)
      WriteToLogFile("TID(%X, %d) Servo loop already owned by another process\n", Tid(), 0);
    CleanUpStart(false);
    return kServoLoopMutexTimeout;
  }

  loop.callbackData = data;
  loop.callback.store(callback, std::memory_order_relaxed);
  // Another tick source may throw where the library's own gives a code.
  const int timerResult = NoThrow(kServoLoopFailed, [] { return CurrentServoLoopTimer().startTimer(); });
  if (timerResult != 0) {
    WriteToLogFile("TID(%X, %d) Failed to start servo loop timer\n", Tid(), 0);
    if (timerResult < 0) {
      CleanUpStart(true);
      return timerResult;
    }
  }

  loop.starts.fetch_add(1, std::memory_order_release);
  const bool awaitPre = !OnSignalerThread();
  loop.startAwaitsPre.store(awaitPre, std::memory_order_release);
  if (!platform::SetEvent(loop.signaler)) {
    // Without the event the thread never runs: the start did not happen.
    WriteToLogFile("TID(%X, %d) SetEvent failed (GetLastError = %X)\n", Tid(), 0,
                   static_cast<unsigned>(errno));
    loop.startAwaitsPre.store(false, std::memory_order_release);
    CleanUpStart(true);
    return kServoLoopFailed;
  }
  if (awaitPre) platform::WaitForEvent(loop.waking, platform::kInfinite);
  loop.startAwaitsPre.store(false, std::memory_order_release);
  loop.started = true;
  return 0;
}

void stopServoLoop() {
  std::unique_lock<platform::CriticalSection> lock(ServoLoopLock());
  if (!loop.started) {
    WriteToLogFile("TID(%X, %d) Already stopped, blowing out\n", Tid(), 0);
    return;
  }
  const uint32_t stopping = loop.starts.load(std::memory_order_relaxed);
  loop.callback.store(nullptr, std::memory_order_relaxed);
  loop.callbackData = nullptr;
  ResetLogged(loop.signaler);
  lock.unlock();
  // The thread finishes its tick, runs the post-callback and goes back to waiting.
  if (!OnSignalerThread()) platform::WaitForEvent(loop.sleeping, platform::kInfinite);
  lock.lock();
  // The thread (its callback failed) or a start may have finished this stop meanwhile, and the
  // loop may have been started again since.
  if (!loop.started || loop.starts.load(std::memory_order_relaxed) != stopping) return;
  FinishStop();
}

bool isServoLoopRunning() {
  std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
  return loop.created && loop.started && loop.callback.load(std::memory_order_relaxed) != nullptr;
}

int setServoLoopRate(int rate) { return CurrentServoLoopTimer().setTimerRate(rate); }

double getServoLoopTimeStamp() {
  const int64_t elapsed = LibraryCounterNow() - TickStamp();
  return static_cast<double>(elapsed) / static_cast<double>(LibraryCounterFrequency());
}

void setPreServoCallback(ServoLoopHook callback, void* data) {
  std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
  Put(loop.pre, callback, data);
}

void setPostServoCallback(ServoLoopHook callback, void* data) {
  std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
  Put(loop.post, callback, data);
}

void setServoErrorCallback(ServoLoopErrorCallback callback, void* data) {
  std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
  Put(loop.error, callback, data);
}

int setServoLoopTimer(ServoLoopTimer* timer) {
  std::lock_guard<platform::CriticalSection> lock(ServoLoopLock());
  if (loop.started) return kServoLoopStarted;
  if (timer == nullptr) return kServoLoopNoDevice;
  loop.timer.store(timer == &DefaultTandrelTimer() ? nullptr : timer, std::memory_order_release);
  return 0;
}

ServoLoopTimer& getTandrelTimer() { return DefaultTandrelTimer(); }
