// The library's timers against a performance counter the test moves.
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/library_statics.h"
#include "iolib/timers.h"
#include "support/fake_library_clock.h"
#include "support/log_sandbox.h"

namespace {

// The tests advance a fake counter by exact tick amounts and check the rates, window sizes and
// elapsed times the timers derive from it, so results do not depend on machine speed. The
// update-rate tests initialize a timer and then alternate counter steps with updates. The
// scope-timer tests also route output through a real log file and compare the text. Only the servo
// tick timer is read without a fake clock, and so gets loose bounds.
constexpr int64_t kTicksPerMs = 10'000;  // the 10 MHz performance counter

// The clock is declared before the timer, so it is constructed first and outlives it.
class UpdateRateTest : public ::testing::Test {
 protected:
  // `n` updates, `ticks` counter ticks apart.
  void Updates(int n, int64_t ticks) {
    for (int i = 0; i < n; ++i) {
      // The counter moves before the update, so even the first update comes a full step after
      // Init.
      clock.AdvanceCounter(ticks);
      timer.Update();
    }
  }
  FakeLibraryClock clock;
  CTimer timer;
};

TEST_F(UpdateRateTest, FirstUpdateAfterInitReports1000Hz) {
  timer.Init();
  EXPECT_EQ(timer.frequency, 10'000'000.0);
  // One stamp makes no interval, so the 3 ms since Init do not count and the defaults show: 1000
  // Hz over one interval, hence 0.001 s.
  Updates(1, 3 * kTicksPerMs);
  EXPECT_EQ(timer.GetUpdateRate(), 1000.0);
  EXPECT_EQ(timer.GetUpdateRateInst(), 1000.0);
  EXPECT_EQ(timer.GetFilterSize(), 1);
  EXPECT_EQ(timer.GetFilterSizeInst(), 1);
  EXPECT_EQ(timer.GetFilterTime(), 0.001);
}

TEST_F(UpdateRateTest, At1kHzTheAverageSpansTenIntervals) {
  timer.Init();
  Updates(100, kTicksPerMs);
  // At 1000 updates a second, 10 ms holds 10 intervals.
  EXPECT_EQ(timer.GetFilterSize(), 10);
  EXPECT_DOUBLE_EQ(timer.GetFilterTime(), 0.010);
  EXPECT_DOUBLE_EQ(timer.GetUpdateRate(), 1000.0);
  EXPECT_DOUBLE_EQ(timer.GetUpdateRateInst(), 1000.0);
  EXPECT_EQ(timer.GetFilterSizeInst(), 10);
}

// The window is about 10 ms of updates, never fewer than 5 intervals nor more than 249, and
// never more intervals than stamps taken.
TEST_F(UpdateRateTest, AveragingWindowFollowsTheRate) {
  struct Case {
    int64_t ticks;
    int updates;
    int filterSize;
    double rate;
  };
  // Window before limits is rate times 10 ms: 4000 Hz gives 40, 100 Hz gives 1 and is raised to 5,
  // and 100 ticks (10 us, 100000 Hz) gives 1000 and is cut to 249.
  const Case cases[] = {
      {kTicksPerMs, 3, 2, 1000.0},  // only three stamps so far
      {kTicksPerMs / 4, 300, 40, 4000.0},
      {kTicksPerMs * 10, 300, 5, 100.0},  // 1 interval per 10 ms: at least 5
      {100, 300, 249, 100000.0},          // 1000 intervals per 10 ms: at most 249
  };
  for (const Case& c : cases) {
    CTimer fresh;
    // Assigning a new timer drops the stamps of the previous case, while the shared clock simply
    // runs on.
    timer = fresh;
    timer.Init();
    Updates(c.updates, c.ticks);
    EXPECT_EQ(timer.GetFilterSize(), c.filterSize) << c.ticks << " ticks";
    EXPECT_DOUBLE_EQ(timer.GetUpdateRate(), c.rate) << c.ticks << " ticks";
    EXPECT_DOUBLE_EQ(timer.GetUpdateRateInst(), c.rate) << c.ticks << " ticks";
    EXPECT_EQ(timer.GetFilterSizeInst(), c.filterSize) << c.ticks << " ticks";
    EXPECT_GE(timer.index, 0);
    EXPECT_LT(timer.index, CTimer::kStamps);
    EXPECT_LE(timer.count, CTimer::kStamps);
  }
}

TEST_F(UpdateRateTest, WrapOfTheCountersLowWordIsHarmless) {
  // The count starts 5 ms short of 2^32, so the fifth update finds the low word back at 0.
  clock.counter = (int64_t{1} << 32) - 5 * kTicksPerMs;
  timer.Init();
  Updates(100, kTicksPerMs);
  EXPECT_DOUBLE_EQ(timer.GetUpdateRate(), 1000.0);
  EXPECT_DOUBLE_EQ(timer.GetUpdateRateInst(), 1000.0);
}

// Updates faster than the counter's resolution give an infinite instant rate, whose window
// falls back to the fewest intervals instead of overflowing.
TEST_F(UpdateRateTest, UpdatesWithoutCounterProgress) {
  timer.Init();
  Updates(20, kTicksPerMs);
  // Two updates on the same count leave an interval of zero ticks, which makes the instant rate
  // infinite.
  Updates(2, 0);
  EXPECT_TRUE(std::isinf(timer.GetUpdateRateInst()));
  EXPECT_EQ(timer.GetFilterSizeInst(), 5);
  Updates(1, kTicksPerMs);
  EXPECT_GE(timer.GetFilterSize(), 5);
  EXPECT_LE(timer.GetFilterSize(), 249);
}

TEST_F(UpdateRateTest, AssignmentCopiesTheWholeState) {
  timer.Init();
  Updates(30, kTicksPerMs);
  CTimer copy;
  copy = timer;
  Updates(1, kTicksPerMs);
  // The copy updates without another counter step, so both timers stamp the same count and must
  // agree exactly.
  copy.Update();
  EXPECT_EQ(copy.GetUpdateRate(), timer.GetUpdateRate());
  EXPECT_EQ(copy.index, timer.index);
}

TEST(IntervalTimer, MeasuresSecondsOnTheCounter) {
  FakeLibraryClock clock;
  clock.counter = 123;
  CIntervalTimer timer;
  clock.AdvanceCounter(25'000'000);
  EXPECT_DOUBLE_EQ(timer.GetTime(), 2.5);
  CIntervalTimer copy(timer);
  CIntervalTimer assigned;
  // Assignment replaces the start taken at construction, so this timer also reads 2.5005 s:
  // 25,000,000 ticks before the restart plus 5,000 after. Restarting the source leaves both copies
  // alone.
  assigned = timer;
  timer.Restart();
  clock.AdvanceCounter(5'000);
  EXPECT_DOUBLE_EQ(timer.GetTime(), 0.0005);
  EXPECT_DOUBLE_EQ(copy.GetTime(), 2.5005);
  EXPECT_DOUBLE_EQ(assigned.GetTime(), 2.5005);
}

TEST(LibraryStatics, ServoTickTimerRunsFromLoad) {
  EXPECT_EQ(LibraryCounterFrequency(), platform::kPerformanceFrequency);
  EXPECT_GE(ServoTickTimer().GetTime(), 0.0);
  ServoTickTimer().Restart();
  EXPECT_LT(ServoTickTimer().GetTime(), 60.0);
}

class ScopeTimerTest : public LogSandbox {
 protected:
  // Runs the work against a new log and returns its first message, newline included. The log is
  // closed before it is read. For ">>ab" and a newline, the start is 0 and the newline is at 4, so
  // the length is 3.
  std::string LoggedAfter(const std::function<void()>& work) {
    std::filesystem::remove(LogPath("Scope"));
    EXPECT_TRUE(OpenLogFile("Scope"));
    work();
    CloseLogFile();
    const std::string text = ReadText(LogPath("Scope"));
    const size_t start = text.find(">>");
    if (start == std::string::npos) return "";
    return text.substr(start + 2, text.find('\n', start) - start - 1);
  }
  FakeLibraryClock clock;
};

TEST_F(ScopeTimerTest, LogsTheTimeItsScopeTook) {
  // The line is logged when the scope ends, inside the work and before the log closes; 125,000
  // ticks are 12.5 ms.
  EXPECT_EQ(LoggedAfter([this] {
              CScopeTimer scope("read");
              clock.AdvanceCounter(125'000);
            }),
            "read (elapsed time = 12.500000 ms)\n");
  EXPECT_EQ(LoggedAfter([] { CScopeTimer scope; }), " (elapsed time = 0.000000 ms)\n");
}

TEST_F(ScopeTimerTest, PrintTimeLogsGivenSeconds) {
  EXPECT_EQ(LoggedAfter([] {
              CScopeTimer scope("step");
              // PrintTime takes seconds and logs milliseconds. Its line comes first, so it is the
              // one LoggedAfter returns.
              scope.PrintTime(0.25);
              scope.label = nullptr;
            }),
            "step (elapsed time = 250.000000 ms)\n");
}

TEST_F(ScopeTimerTest, CopyKeepsLabelAndStart) {
  EXPECT_EQ(LoggedAfter([this] {
              CScopeTimer original("copied");
              clock.AdvanceCounter(10'000);
              CScopeTimer copy(original);
              original.label = nullptr;
              // One step falls before the copy and one after it. A copy that restarted would show
              // 1 ms instead of 2.
              clock.AdvanceCounter(10'000);
              copy.PrintTime(copy.timer.GetTime());
            }),
            "copied (elapsed time = 2.000000 ms)\n");
}

}  // namespace
