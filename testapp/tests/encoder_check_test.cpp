// The encoder test's position loop stepped tick by tick with scripted counts: the set-point
// ramp, the following-error budget, the DAC limit and its message, the step cycle with its
// one calibration request per run, and the Tabla flag trace.
#include "src/encoder_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testapp::EncoderTestLoop;
using testapp::TraceKind;

constexpr float kCool[3] = {25.0f, 25.0f, 25.0f};

struct Drained {
  std::string trace;
  std::vector<std::string> debug;
};

Drained Drain(EncoderTestLoop& loop) {
  Drained d;
  loop.trace().Drain([&](const testapp::TraceQueue::Piece& p) {
    if (p.kind == TraceKind::kFlagTrace)
      d.trace += std::string(p.view());
    else
      d.debug.emplace_back(p.view());
  });
  return d;
}

class EncoderLoop : public ::testing::Test {
 protected:
  std::atomic<bool> calibrationRequested{false};
  EncoderTestLoop loop{calibrationRequested};
  int32_t counts[6] = {};
  int32_t dac[6] = {};

  void Step(int status = -1, const float* temperatures = kCool) {
    loop.Step(counts, temperatures, status, dac);
  }
};

TEST_F(EncoderLoop, ModelsWithoutControllerParametersAreRefused) {
  EXPECT_FALSE(loop.Setup(kModelGrandis6DOF));
  EXPECT_FALSE(loop.Start(counts, 0));
  dac[0] = 7;
  Step();
  for (int32_t v : dac) EXPECT_EQ(v, 0) << "nothing is commanded";
  EXPECT_TRUE(loop.Setup(kModelCorvo));
  EXPECT_EQ(loop.dacMax(), 15000);
  EXPECT_EQ(loop.stepSize(), 8);
}

TEST_F(EncoderLoop, TheSetPointMovesByTheStepSizeThenLandsOnTheTarget) {
  ASSERT_TRUE(loop.Setup(kModelTabla));
  counts[0] = 3;  // step 0's target is 0
  ASSERT_TRUE(loop.Start(counts, 0));
  EXPECT_EQ(loop.setPoint(0), 3);
  Step();
  EXPECT_EQ(loop.setPoint(0), 1);
  Step();
  EXPECT_EQ(loop.setPoint(0), 0);
  EXPECT_TRUE(loop.loopActive());
}

TEST_F(EncoderLoop, FollowingErrorsSpendTheBudgetAndStopAt400) {
  ASSERT_TRUE(loop.Setup(kModelCorvo));
  ASSERT_TRUE(loop.Start(counts, 0));
  // The error is on Z, the last axis: the one budget is reset by any axis with a small error.
  // It grows slowly, so the controller's output stays inside the DAC range.
  for (int e = 4; e < 150; e += 4) {
    counts[2] = e;
    Step();
    ASSERT_TRUE(loop.loopActive()) << e;
  }
  EXPECT_EQ(loop.errorBudget(), 1000);
  counts[2] = 150;
  Step();
  EXPECT_EQ(loop.errorBudget(), 999) << "an error of exactly 150 spends budget";
  counts[2] = 149;
  Step();
  EXPECT_EQ(loop.errorBudget(), 1000) << "149 resets it";
  counts[2] = 400;
  dac[0] = 1;
  Step();
  EXPECT_FALSE(loop.loopActive()) << "an error of exactly 400 stops the loop";
  for (int32_t v : dac) EXPECT_EQ(v, 0);
  EXPECT_TRUE(Drain(loop).debug.empty()) << "only a DAC limit stop leaves a message";
  Step();
  for (int32_t v : dac) EXPECT_EQ(v, 0) << "a stopped loop keeps commanding zeros";
}

TEST_F(EncoderLoop, ADacValueBeyondTheLimitStopsWithItsMessage) {
  ASSERT_TRUE(loop.Setup(kModelTabla));
  ASSERT_TRUE(loop.Start(counts, 0));
  counts[1] = 49;  // 100.08 x 49 = 4903.92: inside
  Step();
  EXPECT_EQ(dac[1], 4903);
  EXPECT_TRUE(loop.loopActive());

  ASSERT_TRUE(loop.Start(counts, 0) == false);  // RUN while running resets: the loop stops
  counts[1] = 0;
  ASSERT_TRUE(loop.Start(counts, 0));
  counts[1] = 50;  // 5004
  Step();
  EXPECT_FALSE(loop.loopActive());
  for (int32_t v : dac) EXPECT_EQ(v, 0);
  const Drained d = Drain(loop);
  ASSERT_EQ(d.debug.size(), 1u);
  EXPECT_EQ(d.debug[0], "DAC Error (5004) detected at axis 1\n");
}

// A perfect arm: its counts follow the set-points exactly; statusOf gives its status byte.
template <typename Status>
void FollowCycles(EncoderLoop* self, EncoderTestLoop& loop, int32_t* counts, int cycles, Status statusOf,
                  const float temperatures[3]) {
  int wraps = 0;
  int previous = loop.stepIndex();
  int32_t dac[6];
  for (long tick = 0; tick < 400000 && wraps < cycles; ++tick) {
    loop.Step(counts, temperatures, statusOf(counts), dac);
    ASSERT_TRUE(loop.loopActive()) << "tick " << tick;
    for (int k = 0; k < 3; ++k) counts[k] = loop.setPoint(k);
    if (loop.stepIndex() == 1 && previous == 8) ++wraps;
    previous = loop.stepIndex();
  }
  (void)self;
  ASSERT_EQ(wraps, cycles);
}

TEST_F(EncoderLoop, TheCycleWrapsFromEightToOneAndAsksForOneCalibrationResetPerRun) {
  ASSERT_TRUE(loop.Setup(kModelCorvo));
  ASSERT_TRUE(loop.Start(counts, 0));
  FollowCycles(
      this, loop, counts, 1, [](const int32_t*) { return 0; }, kCool);
  EXPECT_TRUE(loop.TakeCalibrationResetDue()) << "the first wrap of the run";
  EXPECT_FALSE(loop.TakeCalibrationResetDue());
  EXPECT_TRUE(calibrationRequested.load());
  FollowCycles(
      this, loop, counts, 1, [](const int32_t*) { return 0; }, kCool);
  EXPECT_FALSE(loop.TakeCalibrationResetDue()) << "never again in this program run";

  EncoderTestLoop another(calibrationRequested);  // a new page visit, same run
  ASSERT_TRUE(another.Setup(kModelCorvo));
  int32_t fresh[6] = {};
  ASSERT_TRUE(another.Start(fresh, 0));
  FollowCycles(
      this, another, fresh, 1, [](const int32_t*) { return 0; }, kCool);
  EXPECT_FALSE(another.TakeCalibrationResetDue());
}

TEST_F(EncoderLoop, TablaFlagEdgesOfOneCycleMakeOneTraceLine) {
  ASSERT_TRUE(loop.Setup(kModelTabla));
  // One flag per axis: X on 4000..6000, Y on -8000..-6000, Z on 1000..2000.
  auto status = [](const int32_t* c) {
    int s = 0x40;
    if (c[0] >= 4000 && c[0] <= 6000) s |= testapp::kFlagX;
    if (c[1] >= -8000 && c[1] <= -6000) s |= testapp::kFlagY;
    if (c[2] >= 1000 && c[2] <= 2000) s |= testapp::kFlagZ;
    return s;
  };
  ASSERT_TRUE(loop.Start(counts, status(counts)));
  const float warm[3] = {30.5f, 31.0f, 32.25f};
  FollowCycles(this, loop, counts, 1, status, warm);
  // X falls from 11100 to -11305 in step 3 (even counts), Y rises from -16505 in step 5 and
  // Z from -10005 in step 7 (odd counts); the edges of steps 2, 4 and 8 are not traced.
  EXPECT_EQ(Drain(loop).trace, "6000\t3998\t-7999\t-5999\t1001\t2001\t30.5\t31\t32.25\n");
}

}  // namespace
