// The Read Encoder, Cycle Amps and Test Forces judgements without widgets: the range text, the
// range and switch verdicts at their edges, the amplifier cycle's earliest pass, slider to DAC
// commands, the force from the Jacobian and the per-motor pass rules.
#include <algorithm>
#include <climits>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "src/cycle_amps_page.h"
#include "src/encoder_check.h"
#include "src/read_encoder_page.h"
#include "src/test_forces_page.h"
#include "src/test_parameters.h"
#include "testing/temp_dir.h"

namespace {

using namespace testapp;

constexpr int32_t kRanges[12] = {-100, 200, -300, 400, -500, 600, 10, 110, 20, 220, 30, 330};

TEST(ReadEncoder, RangeTextsOfCorvoAndTabla) {
  EXPECT_EQ(ExpectedEncoderRangeText(kModelCorvo, kRanges),
            "This Tandrel Corvo device should have the following encoder range:\r\n\r\n"
            "Base X axis range: -100 to 200\r\nBase Y axis range: -300 to 400\r\nBase Z axis range: -500 to "
            "600\r\n\r\n"
            "Gimbal X axis range: 10 to 110\r\nGimbal Y axis range: 20 to 220\r\nGimbal Z axis range: 30 to "
            "330\r\n");
  EXPECT_EQ(ExpectedEncoderRangeText(kModelTabla, kRanges),
            "This Tandrel Tabla device should have the following minimum encoder range:\r\n\r\n"
            "Base X axis total counts: 300 \r\nBase Y axis total counts: 700 \r\nBase Z axis total counts: "
            "1100 \r\n\r\n"
            "Gimbal X axis total counts: 100 \r\nGimbal Y axis total counts: 200 \r\nGimbal Z axis total "
            "counts: 300 \r\n");
  EXPECT_EQ(ExpectedEncoderRangeText(1, kRanges), "");
}

TEST(ReadEncoder, CorvoCountsMustGoBeyondBothEnds) {
  struct Case {
    int32_t low, high;
    bool passes;
  } cases[] = {{-101, 201, true}, {-100, 201, false}, {-101, 200, false}, {-5000, 5000, true}};
  for (const Case& c : cases) {
    EncoderTrackers seen;
    const int32_t a[6] = {c.low, 0, 0, 0, 0, 0}, b[6] = {c.high, 0, 0, 0, 0, 0};
    seen.Track(a);
    seen.Track(b);
    uint8_t passed[6] = {1, 1, 1, 1, 1, 1};
    CheckEncoderRanges(kModelCorvo, kRanges, seen, passed);
    EXPECT_EQ(passed[0], c.passes) << c.low << ".." << c.high;
    EXPECT_EQ(passed[1], 0) << "recomputed on every call";
  }
}

TEST(ReadEncoder, ATablaPassStaysOnceReached) {
  EncoderTrackers seen;
  uint8_t passed[6] = {};
  const int32_t low[6] = {-150, 0, 0, 15, 0, 0};
  const int32_t high[6] = {150, 0, 0, 114, 0, 0};
  seen.Track(low);
  seen.Track(high);
  CheckEncoderRanges(kModelTabla, kRanges, seen, passed);
  EXPECT_EQ(passed[0], 1) << "|-150| + |150| reaches |-100| + |200|";
  EXPECT_EQ(passed[3], 0) << "99 counts of the 100 the gimbal needs";
  seen.Reset();
  EXPECT_EQ(seen.min[0], INT_MAX);
  EXPECT_EQ(seen.max[0], INT_MIN);
  const int32_t none[6] = {};
  seen.Track(none);
  CheckEncoderRanges(kModelTabla, kRanges, seen, passed);
  EXPECT_EQ(passed[0], 1) << "never cleared by the check";
}

// A Tabla base axis passes on the range it swept, c+ - c- >= e - s: the same verdict as
// |c-| + |c+| >= |s| + |e| while the counts straddle zero, and none for an arm that rested. A
// range that asks for no sweep (missing from the parameter file, or reversed) passes nothing,
// and the page says so on its line.
TEST(ReadEncoder, ATablaBaseAxisPassesOnTheRangeItSwept) {
  const struct {
    int32_t start, end;  // X's range
    int32_t low, high;
    uint8_t passes;
  } cases[] = {
      {-100, 200, -11500, -11500, 0},  // at rest far from zero: |c-| + |c+| = 23000 would pass
      {-100, 200, -150, 150, 1},       // straddles zero: 300 of the 300 required
      {-100, 200, -149, 150, 0},
      {-100, 200, -400, -100, 1},  // one side of zero, 300 counts swept
      {-100, 200, -400, -101, 0},
      {0, 0, 5, 5, 0},       // no range in the file: an arm at rest sweeps the 0 counts asked
      {200, -100, 5, 5, 0},  // reversed: -300 counts asked
  };
  for (const auto& c : cases) {
    int32_t ranges[12];
    std::copy(std::begin(kRanges), std::end(kRanges), ranges);
    ranges[0] = c.start;
    ranges[1] = c.end;
    EncoderTrackers seen;
    const int32_t a[6] = {c.low, 0, 0, 0, 0, 0};
    const int32_t b[6] = {c.high, 0, 0, 0, 0, 0};
    seen.Track(a);
    seen.Track(b);
    uint8_t passed[6] = {};
    CheckEncoderRanges(kModelTabla, ranges, seen, passed);
    EXPECT_EQ(passed[0], c.passes) << c.start << " to " << c.end << ": " << c.low << ".." << c.high;
    const std::string line = "Base X axis total counts: " + std::to_string(c.end - c.start) + " ";
    const std::string shown = ExpectedEncoderRangeText(kModelTabla, ranges);
    EXPECT_NE(
        shown.find(c.end > c.start ? line + "\r\n"
                                   : line + "(the range in TablaConfig.dat is missing or reversed: this "
                                            "axis cannot pass) \r\n"),
        std::string::npos)
        << shown;
  }
}

// The Tabla page states for each axis the counts its check asks for, also where a default
// range lies on one side of zero (Y: -16500 to -100, 16400 counts): a sweep of exactly the stated
// counts passes, one count less does not.
TEST(ReadEncoder, TheTablaPageStatesTheSweepItsCheckAsks) {
  const testsupport::TempDir folder("testapp-ranges");
  TestParameterBlock block{};
  CalibrationLimits limits{};
  LoadTablaParameters(folder.path().string(), kTablaParameterFile, 7, block, limits);
  const std::string text = ExpectedEncoderRangeText(kModelTabla, block.encoderRange);
  EXPECT_NE(text.find("Base Y axis total counts: 16400 \r\n"), std::string::npos) << text;
  const std::regex stated("axis total counts: (-?[0-9]+) ");
  int axis = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), stated); it != std::sregex_iterator();
       ++it, ++axis) {
    ASSERT_LT(axis, 6) << text;
    const int32_t counts = std::stoi((*it)[1]);
    const int32_t start = block.encoderRange[2 * axis];
    for (const int32_t swept : {counts, counts - 1}) {
      EncoderTrackers seen;
      int32_t low[6] = {}, high[6] = {};
      low[axis] = start;
      high[axis] = start + swept;
      seen.Track(low);
      seen.Track(high);
      uint8_t passed[6] = {};
      CheckEncoderRanges(kModelTabla, block.encoderRange, seen, passed);
      EXPECT_EQ(passed[axis], swept == counts ? 1 : 0)
          << "axis " << axis << " stated " << counts << ", swept " << swept;
    }
  }
  EXPECT_EQ(axis, 6) << text;
}

TEST(ReadEncoder, AFourthReleaseTurnsTheSwitchGreen) {
  SwitchCounter s;
  for (int i = 0; i < 3; ++i) {
    s.Count(true);
    s.Count(true);  // held: one press
    s.Count(false);
  }
  s.Count(true);
  EXPECT_EQ(s.presses, 4);
  EXPECT_FALSE(s.Passed()) << "three releases";
  s.Count(false);
  EXPECT_TRUE(s.Passed());
}

TEST(CycleAmps, TheEarliestPassIsAtTheSixthCycleAndAFaultTakesItBack) {
  AmplifierCycler c;
  c.Reset();
  int passedAt = 0;
  for (int cycle = 1; cycle <= 8; ++cycle) {
    // onCycleAmpsTab: the check at the cycle's start, then off at 0.5 s and on at 1.0 s.
    if (c.CheckCycle(false).passedNow) {
      EXPECT_EQ(passedAt, 0) << "once per visit";
      passedAt = cycle;
    }
    c.Disable();
    c.Enable();
  }
  EXPECT_EQ(passedAt, 6) << "5 enables and 4 disables at the start of the sixth cycle";
  EXPECT_TRUE(c.CheckCycle(true).fault);
  EXPECT_FALSE(c.passed());
  EXPECT_TRUE(c.CheckCycle(false).passedNow) << "a later cycle without a fault passes again";
  EXPECT_FALSE(c.Enable()) << "already on";
}

TEST(TestForces, SlidersToDacCommands) {
  const int sliders[6] = {1, -1, 2, 5, 4, 3};
  int32_t dac[6];
  SliderDacValues(kModelCorvo, sliders, dac);
  EXPECT_EQ(dac[0], -200) << "motor 1 negated";
  EXPECT_EQ(dac[1], -200);
  EXPECT_EQ(dac[2], 400);
  SliderDacValues(kModelGrandis6DOF, sliders, dac);
  EXPECT_EQ(dac[3], 200);
  EXPECT_EQ(dac[4], 160);
  EXPECT_EQ(dac[5], 120);
}

TEST(TestForces, MotorPassRulesAtTheirEdges) {
  ForcePassTracker t;
  const float one[6] = {-200, 200, 0, 200, 160, 120};
  const float other[6] = {200, -200, 0, -200, -160, -120};
  t.Track(one);
  t.Track(other);
  uint8_t passed[6] = {9, 9, 9, 9, 9, 9};
  t.Verdicts(false, passed);
  EXPECT_EQ(passed[0], 1);
  EXPECT_EQ(passed[2], 0) << "never moved";
  EXPECT_EQ(passed[3], 9) << "motors 4-6 only on a six-axis arm";
  t.Verdicts(true, passed);
  EXPECT_EQ(passed[3], 1) << "DAC 200 is beyond 199";
  EXPECT_EQ(passed[4], 0) << "160 is not";
  EXPECT_EQ(passed[5], 1) << "120 is beyond 99";
}

TEST(TestForces, ModelNamesAreReadBoundsSafe) {
  EXPECT_EQ(WorkspaceOfModelName("TANDREL Grandis 1.5"), "1.5");
  EXPECT_EQ(WorkspaceOfModelName("TANDREL Grandis 3.0 HF"), "3.0");
  EXPECT_EQ(WorkspaceOfModelName("TANDREL Grandis"), "");
  EXPECT_EQ(WorkspaceOfModelName("TANDREL Grandis 1."), "") << "shorter than index 16 + 3";
  EXPECT_EQ(MotorTorqueConstant(1, "TANDREL Grandis 3.0"), 41.610157);
  EXPECT_EQ(MotorTorqueConstant(1, "short"), 0.0);
}

TEST(TestForces, ForceIsTheInverseTransposedJacobianTimesTheJointTorques) {
  // tau = J^T F for F = (1, 2, 3, 0, 0, 0) with an upper triangular J.
  double j[36] = {};
  for (int i = 0; i < 6; ++i) j[6 * i + i] = 1.0;
  j[0 * 6 + 1] = 2.0;  // row 0, column 1
  j[1 * 6 + 2] = -1.0;
  const float f[6] = {1, 2, 3, 0, 0, 0};
  float tau[6] = {};
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 6; ++r) tau[c] += static_cast<float>(j[6 * r + c]) * f[r];
  float force[6] = {};
  ASSERT_TRUE(ForceFromJacobian(j, tau, force));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(force[i], f[i], 1e-5) << i;
  EXPECT_EQ(ForceLineText(force), "Force (N):\t1.00 \t2.00 \t3.00 ");

  double singular[36] = {};
  float untouched[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_FALSE(ForceFromJacobian(singular, tau, untouched));
  EXPECT_EQ(untouched[0], 7) << "the last force stays";
}

TEST(TestForces, JointTorquesOfACorvoSlider) {
  const double reductions[4] = {0.134, 0.133, 0.132, 1.0};
  const int32_t dac[6] = {-200, 0, 0, 0, 0, 0};
  float joint[6];
  JointTorquesOfDac(kModelCorvo, "", reductions, dac, joint);
  EXPECT_NEAR(joint[0], -200 / 513.708 / 0.134, 1e-4);
  EXPECT_EQ(joint[3], 0.0f) << "the Corvo has three reductions";
}

}  // namespace
