// The load-time objects of the I/O library.
#include "library_statics.h"

#include <atomic>

namespace {

std::atomic<platform::Clock*> testClock{nullptr};

struct LibraryStatics {
  int64_t counterFrequency = platform::PerformanceFrequency();
  // The servo loop's lock belongs here, made before the tick timer.
  CIntervalTimer servoTickTimer;
  // The default servo tick source belongs here, made after the tick timer and made the
  // current one; the destructor then closes the forces log when it is still open.
};

// Made before the library's other static objects, so that any of them may use the timers.
__attribute__((init_priority(1000))) LibraryStatics statics;

}  // namespace

int64_t LibraryCounterFrequency() { return statics.counterFrequency; }

CIntervalTimer& ServoTickTimer() { return statics.servoTickTimer; }

platform::Clock& LibraryClock() {
  platform::Clock* clock = testClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : platform::SystemClock();
}

void SetLibraryClock(platform::Clock* clock) { testClock.store(clock, std::memory_order_release); }
