// The force ramp and the force-jump test on their own. The ramp's level is
// updateCount x rate / 1000; each component is divided by the length of the vector as it
// stands after the previous division, so the ramped direction drifts from the requested one
// (values below worked out by hand from that rule).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/force_ramp.h"

namespace {

struct RampCase {
  const char* what;
  double force[6];
  int32_t updateCount;
  double rate;
  bool finished;
  double expected[6];
};

const RampCase kRampCases[] = {
    {"a force along x is cut to the level", {3, 0, 0, 0, 0, 0}, 1000, 0.5, false, {0.5, 0, 0, 0, 0, 0}},
    {"the level grows with the updates", {3, 0, 0, 0, 0, 0}, 4000, 0.5, false, {2.0, 0, 0, 0, 0, 0}},
    {"at the level exactly the force passes but the ramp goes on",
     {3, 0, 0, 0, 0, 0},
     6000,
     0.5,
     false,
     {3, 0, 0, 0, 0, 0}},
    {"below the level the ramp is finished", {3, 0, 0, 0, 0, 0}, 6001, 0.5, true, {3, 0, 0, 0, 0, 0}},
    // 3/5 = 0.6, then 4 / |(0.6, 4, 0)| = 4 / 4.044749683...
    {"the second component is divided by the new length",
     {3, 4, 0, 0, 0, 0},
     2000,
     0.5,
     false,
     {0.6, 0.9889363528682975, 0, 0, 0, 0}},
    {"three equal components come out unequal",
     {1, 1, 1, 0, 0, 0},
     1000,
     0.5,
     false,
     {0.2886751345948129, 0.32732683535398854, 0.37668540175044196, 0, 0, 0}},
    {"the torque part is ramped on its own", {0.1, 0, 0, 0, 0, 2}, 1000, 0.5, false, {0.1, 0, 0, 0, 0, 0.5}},
    {"both parts are ramped", {0, -4, 0, 0, 3, 0}, 2000, 0.5, false, {0, -1, 0, 0, 1, 0}},
    {"right after a reset nothing passes", {3, 0, 0, 0, 0, 0}, 0, 0.5, false, {0, 0, 0, 0, 0, 0}},
    {"a zero force at level zero changes nothing", {0, 0, 0, 0, 0, 0}, 0, 0.5, false, {0, 0, 0, 0, 0, 0}},
    {"a ramp rate of zero holds the force at zero", {1, 0, 0, 0, 0, 0}, 5000, 0.0, false, {0, 0, 0, 0, 0, 0}},
};

TEST(ForceRamp, LimitsEachPartToTheRampLevel) {
  for (const RampCase& c : kRampCases) {
    double force[6];
    for (int i = 0; i < 6; ++i) force[i] = c.force[i];
    EXPECT_EQ(ApplyForceRamp(force, c.updateCount, c.rate), c.finished) << c.what;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(force[i], c.expected[i], 1e-12) << c.what << ", component " << i;
  }
}

TEST(ForceRamp, HugeForcesKeepTheirDirection) {
  // The lengths neither overflow nor end in 0/0 for a force far beyond any arm.
  double force[6] = {3e200, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ApplyForceRamp(force, 1000, 0.5));
  EXPECT_DOUBLE_EQ(force[0], 0.5);
  EXPECT_EQ(force[1], 0.0);
  EXPECT_EQ(force[2], 0.0);
}

TEST(ForceRamp, AForceThatIsNoNumberStaysNoNumber) {
  // The torque conversion refuses it afterwards; the ramp must not turn it into a finite force.
  double force[6] = {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0};
  EXPECT_FALSE(ApplyForceRamp(force, 1000, 0.5));
  EXPECT_TRUE(std::isnan(force[0]));
}

struct KickCase {
  const char* what;
  double last[3];
  double next[3];
  double limit;
  bool passes;
};

const KickCase kKickCases[] = {
    {"a jump from 0 to 5 beyond a limit of 4", {0, 0, 0}, {5, 0, 0}, 4.0, false},
    {"a jump of exactly the limit", {0, 0, 0}, {4, 0, 0}, 4.0, true},
    {"a falling force, whatever the limit", {5, 0, 0}, {0, 0, 0}, 0.0, true},
    {"a falling force that turns round", {0, 0, 5}, {0, 0, -4.9}, 1.0, true},
    {"a force of equal size turned round", {3, 0, 0}, {-3, 0, 0}, 4.0, false},
    {"a small change of a large force", {10, 0, 0}, {10.5, 0, 0}, 1.0, true},
    {"a turn of direction beyond the limit", {3, 0, 0}, {0, 3.5, 0}, 4.0, false},
};

TEST(ForceKickTest, FailsOnlyForRisingJumpsBeyondTheLimit) {
  for (const KickCase& c : kKickCases) {
    EXPECT_EQ(ForceKickTestPasses(c.last, c.next, c.limit), c.passes) << c.what;
  }
}

}  // namespace
