// The load-time objects of the I/O library.
#include "library_statics.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "api/flat_api.h"
#include "common/log_file.h"
#include "devices/thermal_forces_log.h"
#include "servo/servo_loop_internal.h"
#include "servo/tandrel_timer.h"

namespace {

std::atomic<platform::Clock*> testClock{nullptr};

void ForgetInheritedStateInChild();

struct LibraryStatics {
  int64_t counterFrequency = platform::PerformanceFrequency();
  platform::CriticalSection servoLoopLock;
  CIntervalTimer servoTickTimer;
  // Stops itself at unload when it still runs; a servo loop still running was stopped before
  // (by the servo loop's own unload step, which runs ahead of every load-time object).
  TandrelTimer tandrelTimer;

  // Unregistered at unload with the library.
  LibraryStatics() { pthread_atfork(nullptr, nullptr, &ForgetInheritedStateInChild); }

  ~LibraryStatics() {
    ReleaseTandrelsAtUnload();  // the devices first: the timer then stops with none left to stop
    if (IsForcesLogOpen()) CloseForcesLog();
  }
};

// Made before the library's other static objects, so that any of them may use the timers.
__attribute__((init_priority(1000))) LibraryStatics statics;

// A forked child has only the thread that forked: the servo loop, the timer and the open devices
// are its parent's, and so are the threads that may have held the library's locks. Its exit
// then ends at once and sends nothing to the parent's devices.
void ForgetInheritedStateInChild() {
  new (&statics.servoLoopLock) platform::CriticalSection;
  ForgetServoLoopAfterFork();
  statics.tandrelTimer.ForgetAfterFork();
  ForgetTandrelsAfterFork();
  ReinitializeLogLocksAfterFork();
  ReinitializeForcesLogLockAfterFork();
}

}  // namespace

int64_t LibraryCounterFrequency() { return statics.counterFrequency; }

platform::CriticalSection& ServoLoopLock() { return statics.servoLoopLock; }

CIntervalTimer& ServoTickTimer() { return statics.servoTickTimer; }

TandrelTimer& DefaultTandrelTimer() { return statics.tandrelTimer; }

[[gnu::hot]] platform::Clock& LibraryClock() {
  platform::Clock* clock = testClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : platform::SystemClock();
}

[[gnu::hot]] int64_t LibraryCounterNow() {
  platform::Clock* clock = testClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock->PerformanceCounter() : platform::PerformanceCounter();
}

void SetLibraryClock(platform::Clock* clock) { testClock.store(clock, std::memory_order_release); }
