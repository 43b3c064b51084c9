// The servo tick of an application (update, status, force and torque commands with the ramp,
// the force-jump check and the motor limits on) allocates nothing: this executable counts
// every allocation made while a tick runs.
#include <gtest/gtest.h>

#include "support/allocation_counter.h"

#include <atomic>

#include "support/api_fixture.h"

using namespace allocation_counter;

namespace {

constexpr int kTicks = 3000;

using ServoTick = ApiRigTest;

TEST_F(ServoTick, AllocatesNothing) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  ASSERT_EQ(api_.EnableTandrelForceKickSafety(1), 0);
  // The fake connection records frames and takes scripted images; make room before counting.
  fake_.frames.reserve(fake_.frames.size() + 3 * kTicks);
  fake_.frames2.reserve(fake_.frames2.size() + 3 * kTicks);
  for (int i = 1; i <= kTicks; ++i)
    fake_.PushImage(FakeConnection::Image({static_cast<int16_t>(i / 10), 0, 0}));

  const double force[3] = {1.0, -0.5, 0.25};
  const double torque[6] = {5.0, 1.0, -2.0, 0.0, 0.0, 0.0};
  int failures = 0;
  counting = true;
  for (int tick = 0; tick < kTicks; ++tick) {
    failures += rig_.Update() != 0;
    failures += api_.TandrelStatus() != 0;
    failures += api_.SendTandrelForce(force) != 0;
    if (tick % 100 == 0) failures += api_.SendTandrelJointTorques(torque) != 0;
  }
  counting = false;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(data_.rampActive, 0) << "the ramp ran to its end within the ticks";
}

}  // namespace
