#pragma once
// The Servoloop page's arithmetic: the statistics of one measuring interval of rate samples,
// their text line, and the histogram bar of an interval.
#include <string>

#include "src/rate_sampler.h"

namespace testapp {

struct RateInterval {
  int count;  // N: samples in the interval (ticks, at most kRateSampleCapacity)
  float min, max, mean, variance, sd;
  // The time the samples cover by their own rates: the sum of 1 / rate (a rate at or below 0
  // adds nothing), in seconds.
  double seconds;
  int failed;  // ticks of the interval whose update of the device failed
};

// Mean = sum / N, population variance over the N stored samples, in float; an interval
// without samples gives N 0 and a mean and variance that are not numbers.
RateInterval SummarizeRateInterval(const RateStatistics& stats);

// "N:  %4d  Min:  %0.2f  Max:  %0.2f  Mean:  %0.2f  Var:  %0.2f  SD:  %0.2f", C locale.
std::string FormatRateLine(const RateInterval& interval);

// An interval whose every tick failed to update the device has no rate to show: no figure of it
// may pass for one.
inline bool HasNoRate(const RateInterval& interval) { return interval.count == 0 && interval.failed > 0; }
// The page's text of an interval: its rate line, or, when it has no rate, a line that says so and
// why; a line more names the ticks whose update failed.
std::string RateIntervalText(const RateInterval& interval);

inline constexpr int kHistogramBars = 29;  // bars 0..28; the 30th starts over at 0

enum class BarColour { kGreen, kYellow, kRed };

struct HistogramBar {
  int x, y, width, height;
  BarColour colour;
};

// The bar for interval count `r` at `barIndex`: x = 20 * index, y = (int)(151 - r / 10.0),
// height (int)(r / 10.0); green from 1000, yellow from 950, red below.
HistogramBar HistogramBarFor(int barIndex, int r);

}  // namespace testapp
