// The poll deadline of the library's waiting loops.
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "common/poll_timeout.h"
#include "support/fake_library_clock.h"

namespace {

// Checks the deadline used by polling loops. InitPollTimeout stores the start time and the timeout
// in microseconds, PollTimedOut compares the time elapsed with it, and PollPause sleeps between
// checks. Except in the last test a fake clock supplies the time, and it has to exist before
// InitPollTimeout reads the start.
TEST(PollTimeout, EndsOnlyAfterTheWholeTimeout) {
  FakeLibraryClock clock;
  clock.microseconds = 5'000'000;
  PollTimeout deadline;
  InitPollTimeout(3000, &deadline, 2);
  EXPECT_EQ(deadline.timeoutUs, 3'000'000);
  EXPECT_EQ(deadline.sleepMs, 2);
  EXPECT_EQ(deadline.start, 5'000'000);
  EXPECT_EQ(deadline.last, 5'000'000);

  clock.microseconds += 3'000'000;
  EXPECT_FALSE(PollTimedOut(&deadline)) << "exactly the timeout is not past it";
  clock.microseconds += 1;
  EXPECT_TRUE(PollTimedOut(&deadline));
}

TEST(PollTimeout, WrapOfTheClocksLowWordDoesNotEndTheWait) {
  FakeLibraryClock clock;
  // Starts 1000 us below 2^32, so the low word wraps during the wait. After 2000 us the 3000 us
  // timeout still holds; at 3001 us it has passed.
  clock.microseconds = (int64_t{1} << 32) - 1000;
  PollTimeout deadline;
  InitPollTimeout(3, &deadline, 0);
  clock.microseconds += 2000;
  EXPECT_FALSE(PollTimedOut(&deadline));
  clock.microseconds += 1001;
  EXPECT_TRUE(PollTimedOut(&deadline));
}

TEST(PollTimeout, PauseSleepsTheGivenMilliseconds) {
  FakeLibraryClock clock;
  PollTimeout deadline;
  InitPollTimeout(100, &deadline, 7);
  int polls = 0;
  while (!PollTimedOut(&deadline)) {
    PollPause(&deadline);
    ++polls;
  }
  // Sleeping advances the fake clock: 14 pauses make 98 ms, still within 100, and the 15th makes
  // 105.
  EXPECT_EQ(polls, 15);
  EXPECT_EQ(clock.sleptMs, 105u);

  InitPollTimeout(100, &deadline, 0);
  PollPause(&deadline);
  EXPECT_EQ(clock.sleptMs, 105u) << "no pause when the deadline has none";
}

TEST(PollTimeout, ZeroTimeoutEndsAtTheFirstTick) {
  FakeLibraryClock clock;
  PollTimeout deadline;
  InitPollTimeout(0, &deadline, 0);
  EXPECT_FALSE(PollTimedOut(&deadline));
  clock.microseconds += 1;
  EXPECT_TRUE(PollTimedOut(&deadline));
}

// On the real clock a loop of 1 ms pauses waits its timeout and then ends.
TEST(PollTimeout, RealClockLoopEnds) {
  const auto begin = std::chrono::steady_clock::now();
  PollTimeout deadline;
  InitPollTimeout(30, &deadline, 1);
  while (!PollTimedOut(&deadline)) PollPause(&deadline);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, std::chrono::milliseconds(30));
  // The upper bound is generous so that a loaded machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
