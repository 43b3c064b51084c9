// The servo-rate test's input and result lines.
#include "src/rate_test_input.h"

#include <algorithm>
#include <charconv>

namespace {

// A whole decimal integer with an optional sign, as the window's line edits hold it.
std::optional<int32_t> Decimal(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars accepts a minus sign but not a plus sign, so the plus is skipped here.
  if (begin != end && *begin == '+') ++begin;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // Empty text, trailing characters as in "12a" and values outside 32 bits are all refused.
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

// std::to_chars ignores the locale, and 400 bytes hold even the largest double, with its 309
// digits before the point.
std::string Fixed(double value, int decimals) {
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

}  // namespace

std::optional<RateTestInput> ParseRateTestInput(const std::string& rateText, const std::string& dacText,
                                                std::string* error) {
  const std::optional<int32_t> rate = Decimal(rateText);
  if (!rate) {
    *error = "Error: Please input Servo Rate";
    return std::nullopt;
  }
  const size_t comma = dacText.find(',');
  // A missing comma and an empty DAC part, as in ",3", are both errors.
  if (comma == std::string::npos || comma < 1) {
    *error = "Error: Please input DAC value / Axes Flag";
    return std::nullopt;
  }
  RateTestInput input;
  input.rate = *rate;
  // Once the comma is found, a part that is not a number counts as 0 instead of failing. "40000,9"
  // gives DAC 30000 and axes 1, since 9 & 7 is 1.
  input.dac = std::clamp(Decimal(dacText.substr(0, comma)).value_or(0), -30000, 30000);
  input.axes = Decimal(dacText.substr(comma + 1)).value_or(0) & 7;
  return input;
}

std::string RateTestStartLine(const RateTestInput& input) {
  return "DAC " + std::to_string(input.dac) + ", Axes " + std::to_string(input.axes) + ", and Rate " +
         std::to_string(input.rate);
}

std::string RateTestResultLine(double elapsed, int32_t count) {
  // The test on elapsed avoids a division by zero; 1000 counts in 0.5 seconds give 2000.00 Hz.
  const double rate = elapsed > 0 ? double(uint32_t(count)) / elapsed : 0.0;
  return "Retruned time: " + Fixed(elapsed, 6) + ", Returned counts: " + std::to_string(count) + " (" +
         Fixed(rate, 2) + " Hz)";
}
