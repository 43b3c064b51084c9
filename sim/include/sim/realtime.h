#pragma once
// Scheduling of the simulated devices' threads. They run at the package's one time-critical
// priority, best effort, and wait for their deadlines in the kernel, never by spinning.
#include <cstdint>

namespace sim {

// SCHED_FIFO priority of every time-critical thread of the package: moderate, far below the
// maximum. platform::TimeCriticalPriority() gives the library's threads the same value (a test
// of the 1394 stand-in checks that the two agree).
inline constexpr int kTimeCriticalPriority = 10;

// Raises the calling thread to SCHED_FIFO at kTimeCriticalPriority. False when the process may
// not (the thread then stays at normal priority, which is not a failure for a simulation).
bool RaiseCurrentThreadToTimeCritical();

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanoseconds();

// Sleeps until the monotonic time `deadlineNs`. The deadline is absolute, so a late wake-up
// never shifts the deadlines that follow it.
void SleepUntil(int64_t deadlineNs);

}  // namespace sim
