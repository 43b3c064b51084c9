// The friction, capstan and encoder tests against a simulated arm through the I/O library and
// its servo loop, the state machines stepping once per servo tick: break-away voltages with the
// hand free and held, capstan drift within and beyond its limit, and the encoder test's cycle
// on a Tabla arm with the trace of its optical flags.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iolib/raw_objects.h"
#include "iolib/tandrel.h"
#include "src/capstan_check.h"
#include "src/device_snapshot.h"
#include "src/encoder_check.h"
#include "src/friction_check.h"
#include "support/plant_rig.h"

// Allocations made by a thread while it counts them: the per-tick code must make none.
thread_local bool countingAllocations = false;
std::atomic<long> tickAllocations{0};

void* operator new(size_t size) {
  if (countingAllocations) ++tickAllocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using testapp::TestTick;

constexpr double kFullVolt = 32767.0;  // a Corvo arm's DAC value per volt
// The bound on the encoder test's whole cycle, some 67000 ticks: a bound against hangs, which a
// servo thread that gets only part of its ticks on a loaded machine stays within.
constexpr double kCycleBound = 280.0;
// Ticks on an arm that did not move before the last command is sent again.
constexpr int kResendAfterTicks = 50;

sim::ArmOptions Corvo(bool handHolding) {
  sim::ArmOptions arm;
  arm.modelType = 5;
  arm.handHolding = handHolding;
  return arm;
}

// Forces on, then a few ticks of zero voltage before the test's first step.
struct VoltageSteps {
  explicit VoltageSteps(int handle) : arm(handle) {}
  LibraryArm arm;
  int warmup = 0;
  bool Warm() {
    if (warmup == 0) arm.EnableForces();
    if (warmup++ < 50) {
      arm.CommandVoltages();
      return false;
    }
    return true;
  }
};

testapp::FrictionParameters CorvoFriction() {
  testapp::FrictionParameters p;
  for (int k = 0; k < 3; ++k) {
    p.maxVoltage[k] = 0.5f;
    p.encoderChange[k] = 150;
    p.voltageChange[k] = 0.25f;
  }
  return p;
}

testapp::FrictionResults RunFriction(PlantRig& rig) {
  VoltageSteps steps(rig.handle());
  testapp::FrictionTest test;
  test.Setup(CorvoFriction());
  const bool done = rig.Run(
      [&](int) {
        if (!steps.Warm()) return true;
        const TestTick tick = test.Step(steps.arm);
        steps.arm.CommandVoltages();
        return tick != TestTick::kComplete;
      },
      60.0);
  EXPECT_TRUE(done) << "the friction test completes";
  EXPECT_EQ(steps.arm.disables(), 1);
  return test.Results();
}

TEST(FrictionOnThePlant, BreakAwayVoltagesDecideEachAxis) {
  PlantRig rig(Corvo(/*handHolding=*/false), "CORVO");
  rig.arm().SetBreakAway(0, 0.6 * kFullVolt);   // beyond the maximum voltage: never moves
  rig.arm().SetBreakAway(1, 0.45 * kFullVolt);  // breaks away above the threshold
  rig.arm().SetBreakAway(2, 0.1 * kFullVolt);   // breaks away well below it
  ASSERT_TRUE(rig.Open());
  const testapp::FrictionResults r = RunFriction(rig);

  EXPECT_NEAR(r.breakVoltage[0], 0.5f, 0.001f) << "X ramps to its maximum";
  EXPECT_LT(std::abs(r.breakCount[0]), 150);
  EXPECT_FALSE(r.passed[0]);
  EXPECT_GE(r.breakVoltage[1], 0.45f) << "Y cannot move before its break-away";
  EXPECT_LT(r.breakVoltage[1], 0.5f);
  EXPECT_GE(std::abs(r.breakCount[1]), 150);
  EXPECT_FALSE(r.passed[1]);
  EXPECT_GE(r.breakVoltage[2], 0.1f);
  EXPECT_LT(r.breakVoltage[2], 0.2f);
  EXPECT_TRUE(r.passed[2]);
}

TEST(FrictionOnThePlant, AHeldHandFailsEveryAxis) {
  PlantRig rig(Corvo(/*handHolding=*/true), "CORVO");
  ASSERT_TRUE(rig.Open());
  const testapp::FrictionResults r = RunFriction(rig);
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(r.breakVoltage[k], 0.3f) << "the hand's spring takes a large voltage to give way, axis " << k;
    EXPECT_FALSE(r.passed[k]) << k;
  }
  // Z's motor also bends the elbow joint through the coupling, so its count gives way sooner.
  EXPECT_GT(r.breakVoltage[2], 0.15f);
}

// Both capstan runs with X's capstan slipping by `slip` counts under the full push (quickly,
// so the amount does not depend on how long the push really took). The hand holds the arm with
// X just short of its stop, where the move voltage pushes it in; each run's push moves every
// count, and with the forces off between the runs the hand takes the arm back.
testapp::CapstanResults RunCapstan(double slip) {
  sim::ArmOptions corvo = Corvo(/*handHolding=*/true);
  corvo.pose = {1.98, 0.0, 0.0};
  PlantRig rig(corvo, "CORVO");
  rig.arm().SetCapstanSlip(0, 0.42 * kFullVolt, 1000.0, slip);
  EXPECT_TRUE(rig.Open());
  VoltageSteps steps(rig.handle());
  testapp::CapstanParameters p;
  for (int k = 0; k < 3; ++k) {
    p.maxVoltage[k] = 0.5f;
    p.encoderChange[k] = 100;
  }
  p.timeAtMaxVolts = 1000;
  testapp::CapstanTest test;
  test.Setup(p, true);
  EXPECT_TRUE(rig.Run(
      [&](int) {
        if (!steps.Warm()) return true;
        const TestTick tick = test.StepReference(steps.arm);
        steps.arm.CommandVoltages();
        return tick != TestTick::kComplete;
      },
      30.0));
  EXPECT_EQ(rig.arm().SlipCounts(0), -slip) << "the full push slipped the capstan";
  // The verify set-up zeroes the voltages, as the page's does; the hand takes the arm back.
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  steps.arm.CommandClampedVoltages(zero, p.maxVoltage);
  int pause = 0;
  EXPECT_TRUE(rig.Run([&](int) { return ++pause < 300; }, 30.0));
  test.SetupVerify(p, true);
  steps.warmup = 0;
  EXPECT_TRUE(rig.Run(
      [&](int) {
        if (!steps.Warm()) return true;
        const TestTick tick = test.StepVerify(steps.arm);
        steps.arm.CommandVoltages();
        return tick != TestTick::kComplete;
      },
      30.0));
  const testapp::CapstanResults r = test.Results();
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(r.moved[k]) << "each push moved axis " << k;
  return r;
}

TEST(CapstanOnThePlant, ADriftAtTheLimitPassesAndOneCountMoreFails) {
  const testapp::CapstanResults atLimit = RunCapstan(100);
  EXPECT_EQ(atLimit.drift[0], 100);
  EXPECT_TRUE(atLimit.passed[0]);
  EXPECT_LE(atLimit.drift[1], 1);
  EXPECT_LE(atLimit.drift[2], 1);
  EXPECT_TRUE(atLimit.passed[1] && atLimit.passed[2]);

  const testapp::CapstanResults beyond = RunCapstan(101);
  EXPECT_EQ(beyond.drift[0], 101);
  EXPECT_FALSE(beyond.passed[0]);
}

TEST(EncoderTestOnThePlant, ATablaCycleTracesEachFlagEdgeAndTheTemperatures) {
  sim::ArmOptions tabla;
  tabla.modelType = 3;
  tabla.handHolding = false;
  // One whole cycle, with the arm paced by the loop's ticks: a servo thread that a loaded
  // machine keeps from running finds the arm where its last tick left it, as a thread of the
  // real-time priority would, instead of a following error the loop rightly stops on. A late
  // tick can be followed at once by one more on the same frame: the loop steps once per frame,
  // so it judges each state of the arm once, as it does when every tick is on time.
  PlantRig rig(tabla, "P", /*pacedByTicks=*/true);
  ASSERT_TRUE(rig.Open());
  std::atomic<bool> requested{false};
  testapp::EncoderTestLoop loop(requested);
  ASSERT_TRUE(loop.Setup(kModelTabla));
  int previous = 0;
  bool started = false;
  int lastFrame = -1;
  int unmoved = 0;
  int32_t dac[6] = {};
  int wraps = 0;
  bool calibrationAsked = false;
  testapp::DeviceSnapshot snapshot;
  const bool done = rig.Run(
      [&](int h) {
        int32_t counts[6] = {};
        get_encoder_values(h, counts);
        auto* io = static_cast<CIOConnection*>(get_connection_data(h));
        const int status = LoadRelaxed(io->image.status);
        if (!started) {
          enable_tandrel_forces_no_wait(h);
          started = loop.Start(counts, status);
          return true;
        }
        // The frame counter of the paced arm moves on with the arm only.
        const int frame = LoadRelaxed(io->image.counter);
        if (frame == lastFrame) {
          // The arm has not moved since the last step. A command that did not reach it (an
          // update that failed) is sent again after a while, or the arm would wait for ever.
          if (++unmoved % kResendAfterTicks == 0) command_motor_dac_values(h, dac);
          return true;
        }
        lastFrame = frame;
        unmoved = 0;
        float temps[3] = {};
        get_tandrel_temp(h, temps);
        countingAllocations = true;
        snapshot.Publish(h);
        loop.Step(counts, temps, status, dac);
        countingAllocations = false;
        command_motor_dac_values(h, dac);
        calibrationAsked = calibrationAsked || loop.TakeCalibrationResetDue();
        if (loop.stepIndex() == 1 && previous == 8) ++wraps;
        previous = loop.stepIndex();
        return loop.loopActive() && wraps < 1;
      },
      kCycleBound);
  ASSERT_TRUE(done) << "the cycle took longer than " << kCycleBound << " s";
  std::string trace, debug;
  loop.trace().Drain([&](const testapp::TraceQueue::Piece& p) {
    (p.kind == testapp::TraceKind::kFlagTrace ? trace : debug) += std::string(p.view());
  });
  EXPECT_EQ(tickAllocations.load(), 0) << "the loop's step and the snapshot allocate nothing";
  const uint32_t published = snapshot.published.load();
  EXPECT_GT(snapshot.calibrationStatusResult.load(), 0) << "the Tabla's calibration status is published";
  EXPECT_EQ(debug, "");
  EXPECT_GT(published, 1000u) << "the whole cycle's ticks published the device's state";
  ASSERT_EQ(wraps, 1) << "the loop followed the whole cycle without a stop";
  EXPECT_TRUE(calibrationAsked);

  std::vector<double> fields;
  size_t start = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i] == '\t' || trace[i] == '\n') {
      fields.push_back(std::stod(trace.substr(start, i - start)));
      start = i + 1;
    }
  }
  // X runs down through its flags in step 3, Y and Z up through theirs in steps 5 and 7: each
  // edge is traced at the count where the flag changed.
  std::vector<double> edges;
  const auto x = rig.arm().TablaFlags(0);
  for (auto it = x.rbegin(); it != x.rend(); ++it) {
    edges.push_back(it->last);
    edges.push_back(it->first - 1);
  }
  for (int axis : {1, 2}) {
    for (const sim::FlagRange& flag : rig.arm().TablaFlags(axis)) {
      edges.push_back(flag.first);
      edges.push_back(flag.last + 1);
    }
  }
  ASSERT_EQ(fields.size(), edges.size() + 3) << trace;
  EXPECT_EQ(trace.back(), '\n') << "one line per cycle";
  // Each edge within a few ticks' travel of the flag's end (a late tick moves the arm further).
  for (size_t i = 0; i < edges.size(); ++i)
    EXPECT_NEAR(fields[i], edges[i], 20) << "edge " << i << " of " << trace;
  for (size_t i = edges.size(); i < fields.size(); ++i) EXPECT_GT(fields[i], 0.0) << "motor temperatures";
}

}  // namespace
