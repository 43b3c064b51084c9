// The friction and capstan state machines stepped tick by tick against scripted encoders: rest
// detection, the ramp's end, the pass rules at their edges, the capstan runs and the clamp.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "src/capstan_check.h"
#include "src/friction_check.h"
#include "support/fake_arm.h"

namespace {

using testapp::CapstanParameters;
using testapp::CapstanState;
using testapp::CapstanTest;
using testapp::FrictionParameters;
using testapp::FrictionState;
using testapp::FrictionTest;
using testapp::RestDetector;
using testapp::TestTick;

FrictionParameters CorvoFriction() {
  FrictionParameters p;
  for (int k = 0; k < 3; ++k) {
    p.maxVoltage[k] = 0.5f;
    p.encoderChange[k] = 150;
    p.voltageChange[k] = 0.25f;
  }
  return p;
}

TEST(RestDetection, FiveCountsAreStillRestSixStartAgain) {
  RestDetector rest;
  int32_t counts[6] = {};
  for (int i = 0; i < 499; ++i) {
    counts[i % 3] += (i % 2 ? 5 : -5);
    EXPECT_FALSE(rest.Tick(counts)) << i;
  }
  counts[0] += 5;
  EXPECT_TRUE(rest.Tick(counts)) << "the 500th tick within 5 counts";
  counts[2] += 6;
  EXPECT_FALSE(rest.Tick(counts));
  EXPECT_EQ(rest.restTicks, 0);
}

// Runs until the ramp of `axis` starts; then the arm "moves" by `move` counts once the voltage
// reaches `breakAt` (never when breakAt < 0).
struct FrictionRun {
  FakeArm arm;
  FrictionTest test;
  int ticks = 0;
  TestTick Step() {
    ++ticks;
    return test.Step(arm);
  }
};

TEST(Friction, EachAxisBreaksAwayAfterRestAndIsLetGoAtOnce) {
  FrictionRun run;
  run.test.Setup(CorvoFriction());
  const float breakAt[3] = {0.1f, 0.25f, 0.4f};
  const int32_t move[3] = {150, -200, 149};  // Z never moves enough: it goes to the maximum
  const int32_t start[3] = {0, 0, 0};
  for (int guard = 0; guard < 20000; ++guard) {
    if (run.test.state() == FrictionState::kRamping) {
      const int a = run.test.axis();
      const float v = run.test.request(a);
      run.arm.counts[a] = start[a] + (v >= breakAt[a] ? move[a] : 0);
      for (int k = 0; k < 3; ++k) {
        if (k != a) {
          EXPECT_EQ(run.arm.voltages[k], 0.0f) << "only the axis under test is driven";
        }
      }
    }
    const int axisBefore = run.test.axis();
    if (run.Step() == TestTick::kComplete) break;
    if (run.test.axis() != axisBefore && run.test.state() == FrictionState::kAwaitingRest) {
      EXPECT_EQ(run.arm.voltages[axisBefore], 0.0f) << "the ended ramp commands zero on its axis";
    }
  }
  EXPECT_EQ(run.test.state(), FrictionState::kIdle);
  EXPECT_EQ(run.arm.disables, 1);
  const auto r = run.test.Results();
  // The ramp ends in the tick that sees the movement, one step after the voltage that caused it.
  EXPECT_NEAR(r.breakVoltage[0], 0.1f, 0.0003f);
  EXPECT_EQ(r.breakCount[0], -150) << "lastEnc - count: an axis moving up counts negative";
  EXPECT_TRUE(r.passed[0]) << "an encoder change of exactly the limit ends the ramp";
  EXPECT_EQ(r.breakCount[1], 200);
  EXPECT_NEAR(r.breakVoltage[2], 0.5f, 0.0003f) << "Z reached its maximum voltage";
  EXPECT_EQ(r.breakCount[2], -149);
  EXPECT_FALSE(r.passed[2]) << "the maximum is above the threshold";
  EXPECT_GT(run.ticks, 3 * 500) << "a rest before each axis";
}

// X ramps to its maximum without a movement; the verdict of that break voltage.
testapp::FrictionResults RampToMaximum(float maxVoltage, float threshold) {
  FrictionParameters p = CorvoFriction();
  p.maxVoltage[0] = maxVoltage;
  p.voltageChange[0] = threshold;
  FrictionRun run;
  run.test.Setup(p);
  for (int guard = 0; guard < 20000 && run.test.axis() == 0; ++guard) run.Step();
  return run.test.Results();
}

TEST(Friction, APassIsABreakVoltageAtMostTheThresholdAndNotZero) {
  const float reached = RampToMaximum(0.2f, 1.0f).breakVoltage[0];
  EXPECT_GE(reached, 0.2f);
  EXPECT_LT(reached, 0.2f + 0.0002f);
  EXPECT_TRUE(RampToMaximum(0.2f, reached).passed[0]) << "equal to the threshold passes";
  EXPECT_FALSE(RampToMaximum(0.2f, std::nextafter(reached, 0.0f)).passed[0]);
  const auto none = RampToMaximum(0.0f, 1.0f);
  EXPECT_EQ(none.breakVoltage[0], 0.0f);
  EXPECT_FALSE(none.passed[0]) << "a break at no voltage is no measurement";
}

TEST(Friction, AbortZeroesAndSwitchesOff) {
  FrictionRun run;
  run.test.Setup(CorvoFriction());
  for (int i = 0; i < 700; ++i) run.Step();
  ASSERT_EQ(run.test.state(), FrictionState::kRamping);
  ASSERT_GT(run.arm.voltages[0], 0.0f);
  run.test.Abort(run.arm);
  EXPECT_EQ(run.arm.voltages[0], 0.0f);
  EXPECT_EQ(run.arm.disables, 1);
  EXPECT_EQ(run.test.state(), FrictionState::kIdle);
}

// What the motors do with a friction run's voltages: all taken; none from the start (the forces
// never came on); none from some ramp step of an axis on (a knock that tripped the forces off,
// the card unplugged); refused only while the forces come on; or no servo tick at all from a
// ramp step on (the loop stopped).
enum class FrictionRefusal {
  kNone,
  kWholeRun,
  kFromRampStep,
  kOnlyWhileTheForcesComeOn,
  kStalledFromRampStep
};

struct FrictionRefusalRun {
  testapp::FrictionResults results;
  int ticks = 0;
  int disables = 0;
  int stepsAfterRefusal = -1;  // steps from the first refused command to the end
  float lastVoltages[3] = {};
};

// Each axis breaks away at 0.1 V (1000 ramp steps); the refusal starts at ramp step `step` of
// axis `axis`.
FrictionRefusalRun RunFrictionRefusing(FrictionRefusal refusal, int axis, int step, FrictionRun& run) {
  FrictionRefusalRun out;
  run.arm.refuse =
      refusal == FrictionRefusal::kWholeRun || refusal == FrictionRefusal::kOnlyWhileTheForcesComeOn;
  int rampStep[3] = {};
  int refusedAt = -1;
  for (int guard = 0; guard < 40000; ++guard) {
    if (run.test.state() == FrictionState::kRamping) {
      const int a = run.test.axis();
      if (refusal == FrictionRefusal::kOnlyWhileTheForcesComeOn && a == 0 && rampStep[0] == 20) {
        run.arm.refuse = false;
      }
      if (a == axis && rampStep[a] == step) {
        if (refusal == FrictionRefusal::kFromRampStep) run.arm.refuse = true;
        if (refusal == FrictionRefusal::kStalledFromRampStep) run.arm.stalled = true;
        refusedAt = run.ticks;
      }
      ++rampStep[a];
      // Encoders that read on: the axis moves at 0.1 V only while the motors take the voltage.
      if (!run.arm.refuse && !run.arm.stalled && run.test.request(a) >= 0.1f) run.arm.counts[a] = 200;
    }
    if (run.Step() == TestTick::kComplete) break;
    if (run.test.state() == FrictionState::kAwaitingRest) {
      for (int k = 0; k < 3; ++k) run.arm.counts[k] = 0;
    }
  }
  out.results = run.test.Results();
  out.ticks = run.ticks;
  out.disables = run.arm.disables;
  if (refusedAt >= 0) out.stepsAfterRefusal = run.ticks - refusedAt;
  for (int k = 0; k < 3; ++k) out.lastVoltages[k] = run.arm.voltages[k];
  return out;
}

// Only a ramp the motors took measures a break-away: with the voltages refused from some step
// on, the run ends in that step with that axis and the ones after it unmeasured (no count, no
// voltage, no pass) and the forces off; axes measured before keep their values. A ramp the loop
// stopped sending ends unmeasured at its top; refusals while the forces come on are no refusal.
TEST(Friction, ARampTheMotorsDidNotTakeMeasuresNothing) {
  const struct {
    FrictionRefusal refusal;
    int axis, step;
    bool measured[3];
    int maxStepsAfterRefusal;  // -1: no refusal in a ramp
  } cases[] = {
      {FrictionRefusal::kNone, 0, 0, {true, true, true}, -1},
      {FrictionRefusal::kOnlyWhileTheForcesComeOn, 0, 0, {true, true, true}, -1},
      {FrictionRefusal::kWholeRun, 0, 0, {false, false, false}, -1},
      {FrictionRefusal::kFromRampStep, 0, 300, {false, false, false}, 2},
      {FrictionRefusal::kFromRampStep, 1, 500, {true, false, false}, 2},
      {FrictionRefusal::kFromRampStep, 2, 1, {true, true, false}, 2},
      {FrictionRefusal::kStalledFromRampStep, 1, 100, {true, false, false}, 5000},
  };
  for (const auto& c : cases) {
    FrictionRun run;
    run.test.Setup(CorvoFriction());
    const FrictionRefusalRun r = RunFrictionRefusing(c.refusal, c.axis, c.step, run);
    const int n = static_cast<int>(&c - cases);
    EXPECT_EQ(run.test.state(), FrictionState::kIdle) << n;
    EXPECT_EQ(r.disables, 1) << "the forces off at the end: " << n;
    bool all = true;
    for (int k = 0; k < 3; ++k) {
      all = all && c.measured[k];
      EXPECT_EQ(r.results.measured[k], c.measured[k]) << n << " axis " << k;
      EXPECT_EQ(r.results.passed[k], c.measured[k]) << n << " axis " << k;
      if (c.measured[k]) {
        EXPECT_NEAR(r.results.breakVoltage[k], 0.1f, 0.0003f) << n << " axis " << k;
        EXPECT_EQ(r.results.breakCount[k], -200) << n << " axis " << k;
      } else {
        EXPECT_EQ(r.results.breakVoltage[k], 0.0f) << n << " axis " << k;
        EXPECT_EQ(r.results.breakCount[k], 0) << n << " axis " << k;
      }
      EXPECT_EQ(r.lastVoltages[k], 0.0f) << "nothing left driven: " << n << " axis " << k;
    }
    EXPECT_EQ(r.results.taken, all) << n;
    if (c.maxStepsAfterRefusal >= 0) {
      EXPECT_GE(r.stepsAfterRefusal, 0) << n;
      EXPECT_LE(r.stepsAfterRefusal, c.maxStepsAfterRefusal) << n;
    }
  }
}

// After a run that measured nothing, START runs anew: each axis is measured again.
TEST(Friction, ARunAfterAnUntakenOneMeasuresAnew) {
  FrictionRun run;
  run.test.Setup(CorvoFriction());
  const FrictionRefusalRun first = RunFrictionRefusing(FrictionRefusal::kFromRampStep, 1, 500, run);
  ASSERT_FALSE(first.results.taken);
  ASSERT_TRUE(first.results.measured[0]);
  run.arm.refuse = false;
  const FrictionRefusalRun second = RunFrictionRefusing(FrictionRefusal::kNone, 0, 0, run);
  EXPECT_TRUE(second.results.taken);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(second.results.measured[k]) << k;
    EXPECT_NEAR(second.results.breakVoltage[k], 0.1f, 0.0003f) << k;
  }
  EXPECT_EQ(second.disables, 2);
}

CapstanParameters CorvoCapstan() {
  CapstanParameters p;
  for (int k = 0; k < 3; ++k) {
    p.maxVoltage[k] = 0.5f;
    p.encoderChange[k] = 100;
  }
  p.timeAtMaxVolts = 1000;
  return p;
}

// Stops the push takes a held arm to from the centre.
constexpr int32_t kStopsForPulls[3] = {-4000, -3000, 120};

// Both runs against a held arm that the push takes from the centre to `reference`, then to
// `verify`.
testapp::CapstanResults RunCapstan(const int32_t reference[3], const int32_t verify[3], FakeArm& arm) {
  CapstanTest test;
  test.Setup(CorvoCapstan(), true);
  const int32_t centre[3] = {0, 0, 0};
  arm.Hold(centre, reference);
  int pushes = 0;
  for (int guard = 0; guard < 5000; ++guard) {
    const TestTick tick = test.StepReference(arm);
    if (test.state() == CapstanState::kSettled && arm.voltages[0] == 0.5f) ++pushes;
    if (tick == TestTick::kComplete) break;
  }
  EXPECT_EQ(pushes, 1000) << "Time at max volts ticks at full voltage";
  if (!arm.stuck[1]) {
    EXPECT_LE(std::abs(test.referenceCounts()[1] - reference[1]), arm.jitter);
  }
  for (int k = 0; k < 3; ++k) arm.pushedTo[k] = verify[k];
  test.SetupVerify(CorvoCapstan(), true);
  for (int guard = 0; guard < 5000; ++guard) {
    if (test.StepVerify(arm) == TestTick::kComplete) break;
  }
  return test.Results();
}

TEST(Capstan, ADriftAtTheLimitPassesOneCountMoreFails) {
  FakeArm arm;
  const int32_t reference[3] = {-4000, 3000, 120};
  const int32_t verify[3] = {-4100, 3101, 120};
  const auto r = RunCapstan(reference, verify, arm);
  EXPECT_EQ(r.drift[0], 100);
  EXPECT_TRUE(r.passed[0]);
  EXPECT_EQ(r.drift[1], 101);
  EXPECT_FALSE(r.passed[1]);
  EXPECT_EQ(r.drift[2], 0);
  EXPECT_TRUE(r.passed[2]);
  EXPECT_EQ(arm.disables, 2) << "each run ends with the forces off";
}

// Only a count that moved under the push of each run says anything of its capstan: an axis whose
// encoder is frozen or whose motor gives nothing rests where it was, a drift of 0, and fails;
// the others pass. A move of 5 counts is what a resting arm's counts may do (the rest rule's),
// 6 is a move; counts that wander at rest by 5 are none.
TEST(Capstan, AnAxisWhoseCountStoodStillUnderThePushFails) {
  const struct {
    int stuck;  // the axis whose count never moves, -1: none
    int32_t jitter;
    int32_t push;  // how far the push moves the other counts
  } cases[] = {{-1, 0, 6}, {-1, 0, 5}, {0, 0, 4000}, {2, 5, 4000}, {-1, 5, 4000}};
  for (const auto& c : cases) {
    FakeArm arm;
    arm.jitter = c.jitter;
    if (c.stuck >= 0) arm.stuck[c.stuck] = true;
    const int32_t stops[3] = {-c.push, c.push, c.push};
    const testapp::CapstanResults r = RunCapstan(stops, stops, arm);
    EXPECT_TRUE(r.pushed) << c.stuck;
    for (int k = 0; k < 3; ++k) {
      const bool moves = k != c.stuck && c.push > RestDetector::kMaxStill;
      EXPECT_LE(r.drift[k], c.jitter) << "axis " << k << ", stuck " << c.stuck;
      EXPECT_EQ(r.moved[k], moves) << "axis " << k << ", stuck " << c.stuck << ", push " << c.push;
      EXPECT_EQ(r.passed[k], moves) << "axis " << k << ", stuck " << c.stuck << ", push " << c.push;
    }
  }
}

// An axis passes only when its own motor moves its count: at the end of each run each axis in
// turn is pulled back from its stop (its move voltage reversed, the others pushing on) and must
// leave it against the push. One whose motor gives nothing, its count taken into the stop by
// the other motors' push, moved in both runs with no drift, yet does not pass; nor does a frozen
// count. The pulls come after the resting counts are taken: they change no drift.
TEST(Capstan, AnAxisWhoseCountOnlyTheOtherMotorsMovedFails) {
  const struct {
    int coupled;  // the axis whose motor gives nothing, -1: none
    int stuck;    // the axis whose count never moves, -1: none
  } cases[] = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {-1, 1}};
  for (const auto& c : cases) {
    FakeArm arm;
    if (c.coupled >= 0) arm.coupled[c.coupled] = true;
    if (c.stuck >= 0) arm.stuck[c.stuck] = true;
    const testapp::CapstanResults r = RunCapstan(kStopsForPulls, kStopsForPulls, arm);
    EXPECT_TRUE(r.pushed) << c.coupled;
    for (int k = 0; k < 3; ++k) {
      const bool works = k != c.coupled && k != c.stuck;
      EXPECT_EQ(r.drift[k], 0) << "axis " << k << ", coupled " << c.coupled;
      EXPECT_EQ(r.moved[k], k != c.stuck) << "axis " << k << ", coupled " << c.coupled;
      EXPECT_EQ(r.answered[k], works) << "axis " << k << ", coupled " << c.coupled << ", stuck " << c.stuck;
      EXPECT_EQ(r.passed[k], works) << "axis " << k << ", coupled " << c.coupled << ", stuck " << c.stuck;
    }
  }
}

// The pulls: one axis at a time, its move voltage reversed while the others push on at the
// run's voltages; a pull that finds no answer ends after kCapstanProbeTicks steps; each pull is
// followed by a rest in the stops; nothing else reverses.
TEST(Capstan, EachPullReversesOneAxisForABoundedTime) {
  for (const int coupled : {-1, 1}) {
    FakeArm arm;
    if (coupled >= 0) arm.coupled[coupled] = true;
    CapstanTest test;
    test.Setup(CorvoCapstan(), true);
    const int32_t centre[3] = {0, 0, 0};
    arm.Hold(centre, kStopsForPulls);
    int pullSteps[3] = {};
    int longestPull[3] = {};
    int run[3] = {};
    int otherWhilePulling = 0;
    for (int guard = 0; guard < 10000; ++guard) {
      const TestTick tick = test.StepReference(arm);
      int pulled = -1;
      for (int k = 0; k < 3; ++k) {
        if (arm.voltages[k] < 0.0f) {
          EXPECT_EQ(pulled, -1) << "one axis at a time";
          pulled = k;
        }
      }
      for (int k = 0; k < 3; ++k) {
        run[k] = k == pulled ? run[k] + 1 : 0;
        longestPull[k] = std::max(longestPull[k], run[k]);
        if (k == pulled) {
          ++pullSteps[k];
          EXPECT_FLOAT_EQ(arm.voltages[k], -testapp::kCapstanMoveVoltage[k]);
        }
        if (pulled >= 0 && k != pulled && arm.voltages[k] != 0.5f) ++otherWhilePulling;
      }
      if (pulled >= 0) {
        EXPECT_EQ(test.state(), CapstanState::kProbing);
      }
      if (tick == TestTick::kComplete) break;
    }
    EXPECT_EQ(test.state(), CapstanState::kIdle);
    EXPECT_EQ(otherWhilePulling, 0) << "the others push on at full voltage";
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(pullSteps[k], 1) << k;
      EXPECT_EQ(longestPull[k], pullSteps[k]) << "one pull per axis: " << k;
      EXPECT_LE(pullSteps[k], k == coupled ? testapp::kCapstanProbeTicks : 2) << k;
      EXPECT_EQ(test.referenceAnswered()[k], k != coupled) << k;
    }
    if (coupled >= 0) {
      EXPECT_EQ(pullSteps[coupled], testapp::kCapstanProbeTicks);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(test.referenceCounts()[k], kStopsForPulls[k]) << k;
  }
}

TEST(Capstan, TheMoveCommandIsDampedAndClamped) {
  FakeArm arm;
  CapstanTest test;
  test.Setup(CorvoCapstan(), true);
  test.StepReference(arm);  // the idle step takes the limits
  arm.velocity[0] = 100.0f;
  arm.velocity[1] = 100.0f;
  arm.velocity[2] = 3000.0f;  // a large velocity: the request falls below -limit
  test.StepReference(arm);
  EXPECT_FLOAT_EQ(arm.voltages[0], 0.2f + 0.01f);
  EXPECT_FLOAT_EQ(arm.voltages[1], 0.35f - 0.05f);
  EXPECT_FLOAT_EQ(arm.voltages[2], -0.5f) << "0.3 - 1.5 is clamped to -limit";
}

// The arm rests where it is whatever it is told: only what the motors took tells a reference
// from an arm that was never pushed. From the step `refuseFrom` of a run on (the forces off, a
// device fault) the arm refuses every command; with the device unplugged no servo tick sends
// any.
constexpr int32_t kStops[3] = {-4000, 3000, 120};

enum class Refusal {
  kNone,
  kWholeRun,
  kFromThePush,
  kTheVerifyRun,
  kOnlyWhileTheForcesComeOn,
  kStalledAtThePush
};

testapp::CapstanResults RunRefusing(Refusal refusal, CapstanTest& test) {
  FakeArm arm;
  const int32_t centre[3] = {0, 0, 0};
  arm.Hold(centre, kStops);
  test.Setup(CorvoCapstan(), true);
  arm.refuse = refusal == Refusal::kWholeRun || refusal == Refusal::kOnlyWhileTheForcesComeOn;
  for (int step = 0; step < 5000; ++step) {
    if (refusal == Refusal::kOnlyWhileTheForcesComeOn && step == 20) arm.refuse = false;
    if (test.state() == CapstanState::kSettled) {
      arm.refuse = arm.refuse || refusal == Refusal::kFromThePush;
      arm.stalled = refusal == Refusal::kStalledAtThePush;
    }
    if (test.StepReference(arm) == TestTick::kComplete) break;
  }
  test.SetupVerify(CorvoCapstan(), true);
  if (refusal == Refusal::kTheVerifyRun) arm.refuse = true;
  for (int step = 0; step < 5000; ++step) {
    if (test.StepVerify(arm) == TestTick::kComplete) break;
  }
  return test.Results();
}

TEST(Capstan, ARunTheMotorsDidNotTakePassesNoAxis) {
  const struct {
    Refusal refusal;
    bool referencePushed;
    bool passes;
    bool verifyStayed;  // nothing moved the arm from the centre in the verify run
  } cases[] = {
      {Refusal::kNone, true, true, false},         {Refusal::kOnlyWhileTheForcesComeOn, true, true, false},
      {Refusal::kWholeRun, false, false, false},   {Refusal::kFromThePush, false, false, true},
      {Refusal::kTheVerifyRun, true, false, true}, {Refusal::kStalledAtThePush, false, false, true},
  };
  for (const auto& c : cases) {
    CapstanTest test;
    const testapp::CapstanResults r = RunRefusing(c.refusal, test);
    const int n = static_cast<int>(c.refusal);
    EXPECT_EQ(test.referencePushed(), c.referencePushed) << n;
    EXPECT_EQ(r.pushed, c.passes) << n;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(r.drift[k], c.verifyStayed ? std::abs(kStops[k]) : 0) << "both runs rest alike: " << n;
      EXPECT_EQ(r.passed[k], c.passes) << n << " axis " << k;
    }
  }
}

TEST(Capstan, OtherModelsNeverPass) {
  CapstanTest test;
  test.Setup(CorvoCapstan(), false);
  EXPECT_FALSE(test.Results().passed[0]);
}

}  // namespace
