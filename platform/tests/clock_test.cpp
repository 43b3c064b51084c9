#include "platform/clock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

namespace platform {
namespace {

int64_t KernelMicroseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
}

TEST(Clock, CountersShareTheBootClockAtTheirScales) {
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

  EXPECT_NEAR(static_cast<double>(MicrosecondsNow()), static_cast<double>(KernelMicroseconds(CLOCK_BOOTTIME)),
              1e6)
      << "not CLOCK_BOOTTIME";
}

// In a time namespace whose boot clock is ten days ahead of its monotonic clock (as after ten
// days of suspend), the counters are the boot clock's. Needs the right to make a time namespace
// (root); skipped otherwise.
TEST(Clock, TheCountersCountTheTimeTheMachineSlept) {
  constexpr int kSkip = 77;
  constexpr int64_t kSleptSeconds = 10 * 86'400;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The namespace holds this process's later children; its offsets are set before one enters.
    if (unshare(CLONE_NEWTIME) != 0) _exit(kSkip);
    const std::string offsets = "boottime " + std::to_string(kSleptSeconds) + " 0\n";
    const int fd = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, offsets.data(), offsets.size()) != static_cast<ssize_t>(offsets.size()))
      _exit(kSkip);
    close(fd);
    const pid_t inside = fork();
    if (inside < 0) _exit(2);
    if (inside == 0) {
      const int64_t monotonic = KernelMicroseconds(CLOCK_MONOTONIC);
      const int64_t micro = MicrosecondsNow();
      const int64_t counter = PerformanceCounter() / 10;
      const int64_t ticks = TickCountMs();
      const int64_t boot = KernelMicroseconds(CLOCK_BOOTTIME);
      const int64_t slept = kSleptSeconds * 1'000'000;
      // Read in this order within a second: each counter is at least ten days ahead of the
      // monotonic clock and at most a second behind the boot clock.
      const auto bootLike = [&](int64_t us) {
        return us - monotonic >= slept - 1'000'000 && boot - us < 1'000'000;
      };
      const bool bootClock = bootLike(micro) && bootLike(counter) &&
                             static_cast<uint32_t>(boot / 1000 - ticks) < 1000u &&
                             static_cast<uint32_t>(ticks - (monotonic + slept) / 1000) < 0x8000'0000u;
      _exit(bootClock ? 0 : 1);
    }
    int status = 0;
    if (waitpid(inside, &status, 0) != inside || !WIFEXITED(status)) _exit(3);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no time namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the counters left out the time slept; 2, 3: no child";
}

TEST(Clock, AfterASimulatedSuspendEveryCounterHasMovedOnByIt) {
  const int64_t micro = MicrosecondsNow();
  const int64_t counter = PerformanceCounter();
  const uint32_t ticks = TickCountMs();
  AdvanceClocksAsAfterSuspend(3000);
  const int64_t microLater = MicrosecondsNow();
  const int64_t counterLater = PerformanceCounter();
  const uint32_t ticksLater = TickCountMs();
  // The readings follow one another within a second on the busiest machine.
  EXPECT_GE(microLater - micro, 3'000'000);
  EXPECT_LT(microLater - micro, 4'000'000);
  EXPECT_GE(counterLater - counter, 30'000'000);
  EXPECT_LT(counterLater - counter, 40'000'000);
  EXPECT_GE(ticksLater - ticks, 3000u);
  EXPECT_LT(ticksLater - ticks, 4000u);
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
    // Retry across a second boundary between the two readings. time() reads the kernel's
    // coarse clock, which may lag a tick behind across the boundary: the retries outlast a tick.
    bool matched = false;
    for (int attempt = 0; attempt < 10 && !matched; ++attempt) {
      const time_t now = time(nullptr);
      const SystemTime t = LocalTimeNow();
      tm expected{};
      localtime_r(&now, &expected);
      if (t.second != expected.tm_sec) {
        SleepMs(2);
        continue;
      }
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
