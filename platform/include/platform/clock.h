#pragma once
// Clocks of the package: the 10 MHz performance counter, the microsecond system clock of
// deadlines and the millisecond tick count all run on CLOCK_BOOTTIME. It never steps, and it
// counts the time the machine sleeps, which CLOCK_MONOTONIC leaves out: an arm's watchdog falls
// during a suspend, and the gap in the commands must show on resume. Their unsigned 32-bit
// differences wrap as on the original platform.
// Beside them: the wall clock for stored times.
#include <cstdint>

namespace platform {

inline constexpr int64_t kPerformanceFrequency = 10'000'000;

int64_t PerformanceCounter();         // ticks of kPerformanceFrequency
int64_t PerformanceFrequency();       // always kPerformanceFrequency
int64_t MicrosecondsNow();            // microseconds since boot
uint32_t TickCountMs();               // milliseconds since boot, wraps at 2^32
void SleepMs(uint32_t milliseconds);  // nanosleep; 0 yields

// For tests: the three clocks above jump ahead by `milliseconds`, as they do when the machine
// wakes from a suspend of that length (the process's threads stood still meanwhile).
void AdvanceClocksAsAfterSuspend(uint32_t milliseconds);

// Seconds since 1970 (UTC) on the wall clock, which a user or a time service may step: for
// times stored in files, never for durations within one run.
int64_t WallClockSeconds();

// Raising the system timer resolution is not needed here.
inline void BeginTimerPeriod(uint32_t) {}
inline void EndTimerPeriod(uint32_t) {}

// Local time with milliseconds, field for field as the system-time record of the design.
struct SystemTime {
  uint16_t year;
  uint16_t month;      // 1..12
  uint16_t dayOfWeek;  // 0 = Sunday
  uint16_t day;        // 1..31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
SystemTime LocalTimeNow();

// An injectable clock for time-dependent logic. The default forwards to the functions above.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t PerformanceCounter() { return platform::PerformanceCounter(); }
  virtual int64_t MicrosecondsNow() { return platform::MicrosecondsNow(); }
  // How long something really lasted, suspends included (the thermal estimate cools by it):
  // MicrosecondsNow, which counts a suspend.
  virtual int64_t BootTimeMicroseconds() { return platform::MicrosecondsNow(); }
  virtual int64_t WallClockSeconds() { return platform::WallClockSeconds(); }
  virtual uint32_t TickCountMs() { return platform::TickCountMs(); }
  virtual void SleepMs(uint32_t ms) { platform::SleepMs(ms); }
};

Clock& SystemClock();

}  // namespace platform
