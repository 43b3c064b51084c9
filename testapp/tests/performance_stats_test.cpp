// The Servoloop page's interval statistics and histogram bars, the Box Test force bars, the arm
// view's angles and tint, the wall verdicts, the memory load and the typed command fields, on
// worked cases.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "src/memory_load.h"
#include "src/rate_statistics.h"
#include "src/typed_fields.h"
#include "src/view_model.h"
#include "testing/comma_locale.h"

namespace {

using testapp::BarColour;

std::unique_ptr<testapp::RateStatistics> Samples(std::initializer_list<float> values) {
  testapp::RateSampler sampler;
  for (float v : values) sampler.Sample(v);
  auto stats = std::make_unique<testapp::RateStatistics>();
  sampler.ReadAndReset(*stats);
  return stats;
}

TEST(RateInterval, WorkedCase) {
  // Mean 1000, deviations -2, 0, 0, 2: population variance 8 / 4 = 2.
  const auto stats = Samples({998.0f, 1000.0f, 1000.0f, 1002.0f});
  const testapp::RateInterval r = testapp::SummarizeRateInterval(*stats);
  EXPECT_EQ(r.count, 4);
  EXPECT_FLOAT_EQ(r.min, 998.0f);
  EXPECT_FLOAT_EQ(r.max, 1002.0f);
  EXPECT_FLOAT_EQ(r.mean, 1000.0f);
  EXPECT_FLOAT_EQ(r.variance, 2.0f);
  EXPECT_FLOAT_EQ(r.sd, std::sqrt(2.0f));
  EXPECT_NEAR(r.seconds, 1 / 998.0 + 2 / 1000.0 + 1 / 1002.0, 1e-9);
  testsupport::ScopedCommaLocale locale;  // the page's text keeps its points either way
  EXPECT_EQ(testapp::FormatRateLine(r),
            "N:     4  Min:  998.00  Max:  1002.00  Mean:  1000.00  Var:  2.00  SD:  1.41");
}

TEST(RateInterval, AnEmptyIntervalIsNotANumber) {
  const auto stats = Samples({});
  const testapp::RateInterval r = testapp::SummarizeRateInterval(*stats);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(std::isnan(r.mean));
  EXPECT_TRUE(std::isnan(r.variance));
  EXPECT_EQ(testapp::FormatRateLine(r).rfind("N:     0  ", 0), 0u);
}

TEST(RateInterval, AtMost2000SamplesPerInterval) {
  testapp::RateSampler sampler;
  for (int i = 0; i < 2500; ++i) sampler.Sample(i < 2000 ? 1000.0f : 5.0f);
  auto stats = std::make_unique<testapp::RateStatistics>();
  sampler.ReadAndReset(*stats);
  const testapp::RateInterval r = testapp::SummarizeRateInterval(*stats);
  EXPECT_EQ(r.count, 2000);
  EXPECT_FLOAT_EQ(r.min, 1000.0f);
  EXPECT_FLOAT_EQ(r.variance, 0.0f);
}

// Ticks whose update of the device failed give no sample: an interval of them only shows no
// rate and says why, never a figure; in an interval of both the failed ones are named.
TEST(RateInterval, TicksWhoseUpdateFailedGiveNoFigure) {
  struct Case {
    const char* name;
    int samples;
    int failed;
    bool noRate;
    const char* text;
  };
  const Case cases[] = {
      {"every update read", 3, 0, false,
       "N:     3  Min:  1000.00  Max:  1000.00  Mean:  1000.00  Var:  0.00  SD:  0.00"},
      {"some failed", 2, 5, false,
       "N:     2  Min:  1000.00  Max:  1000.00  Mean:  1000.00  Var:  0.00  SD:  0.00\n"
       "5 updates of the device failed in this interval: their ticks give no rate"},
      {"every one failed", 0, 1001, true,
       "N:     0  No rate: every update of the device failed in this interval (1001 ticks); see the error "
       "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testapp::RateSampler sampler;
    for (int i = 0; i < c.failed; ++i) ASSERT_TRUE(sampler.CountFailed());
    for (int i = 0; i < c.samples; ++i) ASSERT_TRUE(sampler.Sample(1000.0f));
    auto stats = std::make_unique<testapp::RateStatistics>();
    sampler.ReadAndReset(*stats);
    const testapp::RateInterval r = testapp::SummarizeRateInterval(*stats);
    EXPECT_EQ(r.count, c.samples);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(testapp::HasNoRate(r), c.noRate);
    EXPECT_EQ(testapp::RateIntervalText(r), c.text);
    sampler.ReadAndReset(*stats);
    EXPECT_EQ(stats->failed, 0) << "the next interval starts without failures";
  }
}

TEST(HistogramBar, HeightPositionAndColourByRate) {
  struct Case {
    int index, rate, x, y, height;
    BarColour colour;
  };
  const Case cases[] = {
      {0, 1000, 0, 51, 100, BarColour::kGreen},  // its top meets the 1000 Hz line
      {1, 999, 20, 51, 99, BarColour::kYellow},  // 151 - 99.9 = 51.1 and 99.9, truncated
      {2, 950, 40, 56, 95, BarColour::kYellow},
      {3, 949, 60, 56, 94, BarColour::kRed},
      {28, 0, 560, 151, 0, BarColour::kRed},
      {5, 1600, 100, -9, 160, BarColour::kGreen},  // taller than the view, not clipped
  };
  for (const Case& c : cases) {
    const testapp::HistogramBar bar = testapp::HistogramBarFor(c.index, c.rate);
    EXPECT_EQ(bar.x, c.x) << c.rate;
    EXPECT_EQ(bar.y, c.y) << c.rate;
    EXPECT_EQ(bar.width, 20);
    EXPECT_EQ(bar.height, c.height) << c.rate;
    EXPECT_EQ(bar.colour, c.colour) << c.rate;
  }
}

TEST(ForceBar, PercentOfTheNominalMaximum) {
  EXPECT_EQ(testapp::ForceBarValue(7.5f, 7.5f), 100);
  EXPECT_EQ(testapp::ForceBarValue(3.75f, 7.5f), 50);
  EXPECT_EQ(testapp::ForceBarValue(-3.75f, 7.5f), 50);
  EXPECT_EQ(testapp::ForceBarValue(1.0f, 3.0f), 33);
  // Beyond the nominal maximum the bar stays full.
  EXPECT_EQ(testapp::ForceBarValue(7.6f, 7.5f), 100);
  EXPECT_EQ(testapp::ForceBarValue(-30.0f, 7.5f), 100);
  EXPECT_EQ(testapp::ForceBarValue(INFINITY, 7.5f), 100);
  EXPECT_EQ(testapp::ForceBarValue(NAN, 7.5f), 0);
  // A maximum of 0 draws empty bars.
  EXPECT_EQ(testapp::ForceBarValue(5.0f, 0.0f), 0);
  EXPECT_EQ(testapp::ForceBarValue(5.0f, -1.0f), 0);
  EXPECT_EQ(testapp::ForceBarValue(5.0f, NAN), 0);
}

TEST(ArmView, DrawingAnglesAndTint) {
  const float base[3] = {0.5f, 0.25f, 1.0f};
  const float gimbal[3] = {0.1f, -0.2f, 0.3f};
  float d[6];
  testapp::ArmDrawAngles(base, gimbal, d);
  const float k = 180.0f / 3.14159f;
  const float expected[6] = {0.5f * k, -0.25f * k, (0.25f - 1.0f) * k, -0.1f * k, 0.2f * k, 0.3f * k};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(d[i], expected[i], 1e-3f) << i;

  EXPECT_EQ(testapp::ArmTint(true, 1, 1), (testapp::Rgb{0.39999f, 0.8f, 0.5f}));
  EXPECT_EQ(testapp::ArmTint(true, 0, 1), (testapp::Rgb{1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(testapp::ArmTint(true, 0, -1), (testapp::Rgb{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(testapp::ArmTint(false, 1, 1), (testapp::Rgb{1.0f, 1.0f, 1.0f}));
}

TEST(BoxWalls, ThreeBreakThroughsTouchAWallForGood) {
  int32_t counts[6] = {2, 3, 3, 3, 3, 3};
  bool touched[6] = {};
  EXPECT_FALSE(testapp::UpdateTouchedWalls(counts, touched));
  EXPECT_FALSE(touched[0]);
  EXPECT_TRUE(touched[1]);
  counts[0] = 3;
  EXPECT_TRUE(testapp::UpdateTouchedWalls(counts, touched));
  // A count that drops does not untouch the wall.
  counts[1] = 0;
  EXPECT_TRUE(testapp::UpdateTouchedWalls(counts, touched));
}

TEST(MemoryLoad, TenBlocksOfTheTypedSize) {
  testapp::MemoryLoad load;
  ASSERT_TRUE(load.Load(1000));
  EXPECT_EQ(load.BlockSize(), 96u);
  EXPECT_EQ(load.BlocksHeld(), 10);
  ASSERT_TRUE(load.Load(0));
  EXPECT_EQ(load.BlockSize(), 0u);
  load.Release();
  EXPECT_EQ(load.BlocksHeld(), 0);
  // Outside 0..1 GiB nothing is loaded.
  EXPECT_FALSE(load.Load(-1));
  EXPECT_FALSE(load.Load(testapp::MemoryLoad::kMaxBytes + 1));
  EXPECT_EQ(load.BlocksHeld(), 0);
  ASSERT_TRUE(load.Load(8000000));
  EXPECT_EQ(load.BlockSize(), 800000u);
  testapp::LoadProcessorOnce();  // takes and frees its own blocks
  EXPECT_EQ(load.BlocksHeld(), 10);
}

// A typed field is a number only as a whole, in the C locale's writing, whatever the process's
// locale: a comma-decimal "1,5" is refused, not read as 1 or 0.
TEST(TypedFields, OnlyAWholeNumberInTheCLocalesWritingIsTaken) {
  testsupport::ScopedCommaLocale locale;
  const struct {
    const char* text;
    std::optional<float> force;
    std::optional<int32_t> dac;
  } cases[] = {
      {"1.5", 1.5f, std::nullopt},
      {" -2 ", -2.0f, -2},
      {"+.25", 0.25f, std::nullopt},
      {"3e2", 300.0f, std::nullopt},
      {"500", 500.0f, 500},
      {"+7", 7.0f, 7},
      {"0", 0.0f, 0},
      {"1,5", std::nullopt, std::nullopt},
      {"1.5.0", std::nullopt, std::nullopt},
      {"1 5", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"1e99", std::nullopt, std::nullopt},
      {"2147483647", 2147483647.0f, 2147483647},
      {"2147483648", 2147483648.0f, std::nullopt},
      {"-2147483648", -2147483648.0f, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testapp::ParseForceField(c.text), c.force) << "'" << c.text << "'";
    EXPECT_EQ(testapp::ParseDacField(c.text), c.dac) << "'" << c.text << "'";
  }
}

}  // namespace
