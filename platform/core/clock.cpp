#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <sched.h>

namespace platform {
namespace {

// Time a test has said the machine slept (AdvanceClocksAsAfterSuspend).
std::atomic<int64_t> suspendedNanoseconds{0};

int64_t BootNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec +
         suspendedNanoseconds.load(std::memory_order_relaxed);
}

}  // namespace

int64_t PerformanceCounter() { return BootNanoseconds() / (1'000'000'000 / kPerformanceFrequency); }

int64_t PerformanceFrequency() { return kPerformanceFrequency; }

int64_t MicrosecondsNow() { return BootNanoseconds() / 1'000; }

int64_t WallClockSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

uint32_t TickCountMs() {
  // Truncation to 32 bits is the wrap callers expect; they only take unsigned differences.
  return static_cast<uint32_t>(BootNanoseconds() / 1'000'000);
}

void AdvanceClocksAsAfterSuspend(uint32_t milliseconds) {
  suspendedNanoseconds.fetch_add(int64_t{milliseconds} * 1'000'000, std::memory_order_relaxed);
}

void SleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec request{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1'000'000};
  timespec remaining{};
  // A signal must not cut the sleep short: callers pace hardware with it.
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

SystemTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t seconds = ts.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  SystemTime t{};
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  // A leap second (tm_sec 60) is folded into 59, as the record has no place for it.
  t.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1'000'000);
  return t;
}

Clock& SystemClock() {
  static Clock clock;
  return clock;
}

}  // namespace platform
