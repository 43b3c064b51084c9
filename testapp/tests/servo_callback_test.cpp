// The servo callback's branches, one tick at a time on a handle no device holds: every library
// call is refused with the bad-handle code, so what the ticks do to the shared state shows alone.
#include <gtest/gtest.h>

#include <memory>

#include "iolib/tandrel.h"
#include "src/servo_context.h"
#include "support/sandbox.h"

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
  // The rate branch ran: the ticks whose update failed (a bad handle) are counted, not sampled.
  EXPECT_EQ(stats.failed, 5);
  EXPECT_EQ(stats.count, 0) << "a rate sampled from a failed update";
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

namespace {

// On the null device, ticks run by hand (no servo loop): the default branch sends the Test
// Forces sliders' DAC values only while that page is current.
TEST(ServoTicksOnTheNullDevice, SliderValuesOnlyWhileTestForcesIsCurrent) {
  testapp_test::Sandbox sandbox("slider-ticks");
  sandbox.WriteConfig("Null", "ModelType=NULL\n");
  auto context = std::make_unique<testapp::ServoContext>();
  const int handle = init_tandrel("Null");
  ASSERT_GE(handle, 0);
  context->handle = handle;
  ASSERT_EQ(enable_tandrel_forces(handle), 0);
  const int32_t slider[6] = {100, -200, 300, 0, 0, 0};
  context->sliderDac.CopyFrom(slider);

  int32_t sent[6] = {1, 1, 1, 1, 1, 1};
  testapp::servoCallback(context.get());
  ASSERT_EQ(get_last_motor_dac_values(handle, sent), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sent[i], 0) << "motor " << i << " off the Test Forces page";

  context->flags.testForcesCurrent = true;
  testapp::servoCallback(context.get());
  ASSERT_EQ(get_last_motor_dac_values(handle, sent), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sent[i], slider[i]) << "motor " << i;
  disable_tandrel(handle);
}

}  // namespace
