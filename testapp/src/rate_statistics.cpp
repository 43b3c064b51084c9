/*
 * Reduces the samples of one measuring interval to count, mean, variance, deviation and covered
 * time, then turns those figures into text and an interval count into a histogram bar.
 * SummarizeRateInterval comes first: RateIntervalText reads its result and decides whether the
 * figures can be shown at all. Nothing is kept between calls, so the functions share no state.
 */
#include "src/rate_statistics.h"

#include <cmath>
#include <cstdarg>

#include "platform/text.h"

namespace testapp {
namespace {

std::string FormatC(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  platform::FormatCLocaleV(line, sizeof line, format, args);
  va_end(args);
  return line;
}

}  // namespace

RateInterval SummarizeRateInterval(const RateStatistics& stats) {
  // The count is held to 0..kRateSampleCapacity so that both loops stay inside the samples array.
  const int n = stats.count < 0 ? 0 : stats.count > kRateSampleCapacity ? kRateSampleCapacity : stats.count;
  RateInterval r{};
  r.count = n;
  r.min = stats.min;
  r.max = stats.max;
  const float count = static_cast<float>(n);
  r.mean = stats.sum / count;
  float squares = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float d = stats.samples[i] - r.mean;
    squares += d * d;
  }
  r.variance = squares / count;
  for (int i = 0; i < n; ++i) {
    // Samples of 1000 and 500 add 0.001 + 0.002 = 0.003 s; a rate of 0 is passed over because its
    // reciprocal would make the sum infinite.
    if (stats.samples[i] > 0.0f) r.seconds += 1.0 / static_cast<double>(stats.samples[i]);
  }
  r.sd = std::sqrt(r.variance);
  r.failed = stats.failed;
  return r;
}

std::string FormatRateLine(const RateInterval& r) {
  return FormatC("N:  %4d  Min:  %0.2f  Max:  %0.2f  Mean:  %0.2f  Var:  %0.2f  SD:  %0.2f", r.count,
                 static_cast<double>(r.min), static_cast<double>(r.max), static_cast<double>(r.mean),
                 static_cast<double>(r.variance), static_cast<double>(r.sd));
}

std::string RateIntervalText(const RateInterval& r) {
  if (HasNoRate(r)) {
    return FormatC(
        "N:  %4d  No rate: every update of the device failed in this interval (%d ticks); see the "
        "error log",
        r.count, r.failed);
  }
  std::string text = FormatRateLine(r);
  if (r.failed > 0) {
    text += FormatC("\n%d updates of the device failed in this interval: their ticks give no rate", r.failed);
  }
  return text;
}

// Height and top are truncated separately: r = 960 gives tenth 96, y 55, height 96 and yellow,
// while r = 955 gives y 55 and height 95, so the foot lies at 151 or one pixel above it.
HistogramBar HistogramBarFor(int barIndex, int r) {
  const double tenth = r / 10.0;
  const BarColour colour = r >= 1000 ? BarColour::kGreen : r >= 950 ? BarColour::kYellow : BarColour::kRed;
  return {20 * barIndex, static_cast<int>(151 - tenth), 20, static_cast<int>(tenth), colour};
}

}  // namespace testapp
