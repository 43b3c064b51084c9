#include "platform/clock.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace platform {
namespace {

TEST(Clock, CountersShareTheMonotonicClockAtTheirScales) {
  EXPECT_EQ(PerformanceFrequency(), 10'000'000);
  // All three read one clock: a reading of each lies between the microsecond readings around it.
  const int64_t before = MicrosecondsNow();
  const int64_t counter = PerformanceCounter();
  const uint32_t ticks = TickCountMs();
  const int64_t after = MicrosecondsNow();
  EXPECT_LE(before, counter / 10);
  EXPECT_GE(after, counter / 10);
  EXPECT_LE(static_cast<uint32_t>(before / 1000), ticks);  // wraps every 49 days of uptime
  EXPECT_GE(static_cast<uint32_t>(after / 1000), ticks);

  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  EXPECT_NEAR(static_cast<double>(MicrosecondsNow()), ts.tv_sec * 1e6 + ts.tv_nsec / 1e3, 1e6)
      << "not CLOCK_MONOTONIC";
}

TEST(Clock, SleepWaitsAtLeastItsTime) {
  for (uint32_t ms : {0u, 1u, 30u}) {
    const int64_t start = MicrosecondsNow();
    SleepMs(ms);
    const int64_t elapsed = MicrosecondsNow() - start;
    EXPECT_GE(elapsed, int64_t{ms} * 1000) << ms << " ms";
    EXPECT_LT(elapsed, int64_t{ms} * 1000 + 5'000'000) << ms << " ms";
  }
  Clock& clock = SystemClock();
  const uint32_t start = clock.TickCountMs();
  clock.SleepMs(20);
  EXPECT_GE(clock.TickCountMs() - start, 20u);
}

TEST(Clock, LocalTimeFollowsTheTimeZoneWithMilliseconds) {
  for (const char* zone : {"UTC0", "<+0530>-5:30", "<-10>10"}) {
    testsupport::ScopedEnv tz("TZ", std::string(zone));
    tzset();
    // Retry across a second boundary between the two readings.
    bool matched = false;
    for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
      const time_t now = time(nullptr);
      const SystemTime t = LocalTimeNow();
      tm expected{};
      localtime_r(&now, &expected);
      if (t.second != expected.tm_sec) continue;
      matched = true;
      EXPECT_EQ(t.year, expected.tm_year + 1900) << zone;
      EXPECT_EQ(t.month, expected.tm_mon + 1) << zone;
      EXPECT_EQ(t.day, expected.tm_mday) << zone;
      EXPECT_EQ(t.dayOfWeek, expected.tm_wday) << zone;
      EXPECT_EQ(t.hour, expected.tm_hour) << zone;
      EXPECT_EQ(t.minute, expected.tm_min) << zone;
      EXPECT_LT(t.milliseconds, 1000) << zone;
    }
    EXPECT_TRUE(matched) << zone;
  }
  tzset();

  // The milliseconds advance with the clock, carried into the seconds.
  const SystemTime a = LocalTimeNow();
  SleepMs(5);
  const SystemTime b = LocalTimeNow();
  const int elapsed =
      ((b.second * 1000 + b.milliseconds) - (a.second * 1000 + a.milliseconds) + 60'000) % 60'000;
  EXPECT_GE(elapsed, 5);
}

}  // namespace
}  // namespace platform
