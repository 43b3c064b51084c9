// The servo callback's branches, one tick at a time on a handle no device holds: every library
// call is refused with the bad-handle code, so what the ticks do to the shared state shows alone.
#include <gtest/gtest.h>

#include <memory>

#include "servo_context.h"

namespace {

class ServoTicks : public ::testing::Test {
 protected:
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(testapp::servoCallback(context.get()), 0);
  }
  std::unique_ptr<testapp::ServoContext> context = std::make_unique<testapp::ServoContext>();
};

TEST_F(ServoTicks, FrictionPerformanceRampStopsAtFullScaleAndStoresAtMost15000Samples) {
  context->handle = 19;
  context->frictionPerfDac[2] = 0;
  context->flags.frictionPerfActive = true;
  Tick(16000);
  EXPECT_EQ(context->frictionPerfIndex.load(), testapp::kFrictionPerfCapacity);
  // The running sum would pass 2^31 after a few minutes; the command holds at full scale.
  EXPECT_EQ(context->frictionPerfDac[2], 32767);
  EXPECT_EQ(context->frictionPerfDac[0], 0);
  Tick(100000);
  EXPECT_EQ(context->frictionPerfDac[2], 32767);
}

TEST_F(ServoTicks, FirstSetFlagWins) {
  context->handle = 19;
  context->flags.rateActive = true;
  context->flags.encoderTestActive = true;
  context->encoderTestCounts.Set(0, 77);
  Tick(5);
  static testapp::RateStatistics stats;
  context->rate.ReadAndReset(stats);
  EXPECT_EQ(stats.count, 5);
  EXPECT_FLOAT_EQ(stats.samples[0], -11.0f);         // the bad-handle rate
  EXPECT_EQ(context->encoderTestCounts.Get(0), 77);  // the encoder test did not run

  context->flags.rateActive = false;
  Tick();
  EXPECT_EQ(context->encoderTestCounts.Get(0), 0);  // counts of a failed read: zeros
}

TEST_F(ServoTicks, QueuedRequestsRunAtTheNextTick) {
  context->handle = 19;
  std::atomic<int> result{0};
  ASSERT_TRUE(context->mailbox.Post({testapp::DeviceAction::kDisableForces, 0, 0, &result}));
  EXPECT_EQ(result.load(), testapp::kRequestPending);
  Tick();
  EXPECT_EQ(result.load(), -11);
  EXPECT_TRUE(context->mailbox.Empty());

  ASSERT_TRUE(context->mailbox.Post({testapp::DeviceAction::kReset, 0, 0, &result}));
  testapp::servoStopped(context.get());  // the post-callback empties the box as well
  EXPECT_EQ(result.load(), -11);
}

TEST_F(ServoTicks, DeviceErrorsReachTheLogWithoutStoppingTheLoop) {
  context->handle = 19;
  context->flags.frictionActive = true;  // command_motor_voltages: bad handle, no message
  Tick(3);
  testapp::DeviceErrorLog::Entry entry{};
  EXPECT_FALSE(context->errors.TakeLatest(entry));
  EXPECT_EQ(context->errors.Count(), 0);
}

}  // namespace
