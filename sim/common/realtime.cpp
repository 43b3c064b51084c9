#include "sim/realtime.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sched.h>

namespace sim {

bool RaiseCurrentThreadToTimeCritical() {
  sched_param param{};
  param.sched_priority = kTimeCriticalPriority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

int64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(int64_t deadlineNs) {
  timespec until{static_cast<time_t>(deadlineNs / 1'000'000'000),
                 static_cast<long>(deadlineNs % 1'000'000'000)};
  // An absolute sleep resumed after a signal still ends at the same instant.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace sim
