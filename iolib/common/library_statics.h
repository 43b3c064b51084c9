#pragma once
// The I/O library's process-wide objects: made when the library is loaded, in the order of
// their declaration in library_statics.cpp, and destroyed at unload in the reverse order.
#include <cstdint>

#include "iolib/timers.h"
#include "platform/clock.h"
#include "platform/sync.h"

class TandrelTimer;

// Performance-counter ticks per second, read once at load.
int64_t LibraryCounterFrequency();

// The servo loop's lock: every servo-loop function holds it while it works, and the servo
// thread holds it around each callback.
platform::CriticalSection& ServoLoopLock();

// The servo tick timer: started at load and restarted at every servo tick; the servo loop's
// time stamp reads it.
CIntervalTimer& ServoTickTimer();

// The default servo tick source, the current one until an application sets another.
TandrelTimer& DefaultTandrelTimer();

// The clock behind the library's timers and poll deadlines. Tests put a clock of their own in
// place (null puts the system's back); the library itself never changes it.
platform::Clock& LibraryClock();
void SetLibraryClock(platform::Clock* clock);
// LibraryClock().PerformanceCounter(), read straight from the system's clock when no test clock
// is in place: the servo tick reads it several times.
int64_t LibraryCounterNow();
