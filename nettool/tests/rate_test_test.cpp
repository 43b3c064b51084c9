// The servo-rate test: its input lines, its result line, and the counting loop on a fake
// performance counter (the thread object is never started: run() counts on the calling thread).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <memory>

#include "src/rate_test_input.h"
#include "testing/comma_locale.h"
#include "window/cycle_test_thread.h"

namespace {

TEST(RateTestInput, TheTwoLines) {
  struct Case {
    const char* rate;
    const char* dac;
    const char* result;  // the start line or the error line
  };
  const Case cases[] = {
      {"1000", "5,1", "DAC 5, Axes 1, and Rate 1000"},
      {"1000", "40000,9", "DAC 30000, Axes 1, and Rate 1000"},
      {"1000", "-40000,2", "DAC -30000, Axes 2, and Rate 1000"},
      {"500", "abc,x", "DAC 0, Axes 0, and Rate 500"},
      {"500", "7,", "DAC 7, Axes 0, and Rate 500"},
      {"0", "1,1,1", "DAC 1, Axes 0, and Rate 0"},
      {"1000", ",5", "Error: Please input DAC value / Axes Flag"},
      {"1000", "5", "Error: Please input DAC value / Axes Flag"},
      {"", "5,1", "Error: Please input Servo Rate"},
      {"10x", "5,1", "Error: Please input Servo Rate"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto input = ParseRateTestInput(c.rate, c.dac, &error);
    EXPECT_EQ(input ? RateTestStartLine(*input) : error, c.result) << c.rate << " / " << c.dac;
  }
}

TEST(RateTestInput, ResultLine) {
  EXPECT_EQ(RateTestResultLine(0.012, 10), "Retruned time: 0.012000, Returned counts: 10 (833.33 Hz)");
  EXPECT_EQ(RateTestResultLine(0.0, 0), "Retruned time: 0.000000, Returned counts: 0 (0.00 Hz)");
  testsupport::ScopedCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << comma.Reason();
  EXPECT_EQ(RateTestResultLine(2.5, 2000), "Retruned time: 2.500000, Returned counts: 2000 (800.00 Hz)");
}

// Each reading is 0.4 ms after the one before; after `stopAfter` readings it ends the test.
class SteppingCounter : public platform::Clock {
 public:
  int64_t PerformanceCounter() override {
    const int64_t now = readings_++ * 4000;
    if (onReading) onReading(readings_);
    return now;
  }
  std::function<void(int64_t)> onReading;
  int64_t readings_ = 0;
};

class CycleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "rate_test_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }
};

TEST_F(CycleTest, CountsTicksAtLeastOnePeriodApart) {
  SteppingCounter counter;
  CycleTestThread test(nullptr, counter);  // reading 1: the time origin
  EXPECT_EQ(test.rate(), 1000);
  // Reading 2 starts the test, 3.. are ticks: every third one is 1.2 ms after the last counted.
  counter.onReading = [&](int64_t n) {
    if (n == 32) test.stop();
  };
  test.setRate(1000);
  test.run();
  EXPECT_FALSE(test.running());
  EXPECT_EQ(test.count(), 10);
  EXPECT_NEAR(test.elapsed(), 0.012, 1e-12);
  EXPECT_LE(double(test.count()) / test.elapsed(), 1000.0) << "never above the requested rate";

  // A rate of 0 is an infinite period: nothing is counted.
  counter.onReading = [&, start = counter.readings_](int64_t n) {
    if (n == start + 20) test.stop();
  };
  test.setRate(0);
  test.run();
  EXPECT_EQ(test.count(), 0);
  EXPECT_EQ(test.elapsed(), 0.0);
}

TEST_F(CycleTest, StopRightAfterStartCountsNothing) {
  SteppingCounter counter;
  CycleTestThread test(nullptr, counter);
  QTimer::singleShot(0, [&] { test.stop(); });
  test.setRate(100);
  test.run();
  EXPECT_EQ(test.count(), 0);
  EXPECT_EQ(test.elapsed(), 0.0);
  test.resetCount();
  EXPECT_EQ(test.count(), 0);
  test.stop();  // a Stop without a test changes nothing
  EXPECT_FALSE(test.running());
}

}  // namespace
