#pragma once
// The servo-rate test's two input lines: the rate in Hz, and "DAC,axes" (the DAC value limited
// to -30000..30000, the axes to their low 3 bits), and the line of the test's result.
#include <cstdint>
#include <optional>
#include <string>

struct RateTestInput {
  int32_t rate = 0;
  int32_t dac = 0;
  int32_t axes = 0;
};

// The input, or nullopt with the error line in `error`.
std::optional<RateTestInput> ParseRateTestInput(const std::string& rateText, const std::string& dacText,
                                                std::string* error);

// "DAC %d, Axes %d, and Rate %d".
std::string RateTestStartLine(const RateTestInput& input);
// "Retruned time: %f, Returned counts: %d (%.2f Hz)", numbers in the C locale; no time gives 0.00 Hz.
std::string RateTestResultLine(double elapsed, int32_t count);
