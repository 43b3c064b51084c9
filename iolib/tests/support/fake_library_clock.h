#pragma once
// A clock for the library's timers and poll deadlines that moves only when the test says so;
// installed for the object's lifetime. Its SleepMs advances the microsecond clock instead of
// sleeping, so a polling loop runs to its deadline at once.
//
//   FakeLibraryClock clock;
//   clock.AdvanceCounter(10'000);   // 1 ms of the 10 MHz performance counter
//   clock.bootMicroseconds += 60'000'000;  // a minute passes for the thermal estimate
#include <cstdint>

#include "common/library_statics.h"
#include "platform/clock.h"

class FakeLibraryClock : public platform::Clock {
 public:
  FakeLibraryClock() { SetLibraryClock(this); }
  ~FakeLibraryClock() override { SetLibraryClock(nullptr); }
  FakeLibraryClock(const FakeLibraryClock&) = delete;
  FakeLibraryClock& operator=(const FakeLibraryClock&) = delete;

  int64_t PerformanceCounter() override { return counter; }
  int64_t MicrosecondsNow() override { return microseconds; }
  int64_t BootTimeMicroseconds() override { return bootMicroseconds; }
  int64_t WallClockSeconds() override { return wallSeconds; }
  uint32_t TickCountMs() override { return static_cast<uint32_t>(microseconds / 1000); }
  void SleepMs(uint32_t ms) override {
    microseconds += static_cast<int64_t>(ms) * 1000;
    sleptMs += ms;
  }

  void AdvanceCounter(int64_t ticks) { counter += ticks; }

  int64_t counter = 0;
  int64_t microseconds = 0;
  int64_t bootMicroseconds = 0;  // the clock that counts a suspend: moved by the test alone
  int64_t wallSeconds = platform::WallClockSeconds();  // the wall clock, stood still at its start
  uint64_t sleptMs = 0;
};
