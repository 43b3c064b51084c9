#include "src/read_encoder_page.h"

#include <climits>
#include <cstdio>

#include "src/encoder_check.h"

namespace testapp {
namespace {

void AppendLine(std::string& text, const char* format, long a) {
  char line[128];
  std::snprintf(line, sizeof line, format, a);
  text += line;
}

void AppendLine(std::string& text, const char* format, long a, long b) {
  char line[128];
  std::snprintf(line, sizeof line, format, a, b);
  text += line;
}

// The counts a Tabla axis must sweep, end - start of its range: what the page states and what
// its check asks, one number.
long long RequiredSweep(const int32_t r[kEncoderRangeValues], int axis) {
  return static_cast<long long>(r[2 * axis + 1]) - r[2 * axis];
}

// A range that asks for no sweep at all (missing from the parameter file, or its ends swapped)
// would pass an axis that never moved: no axis passes on it, and its line says so.
bool Passable(long long sweep) { return sweep > 0; }

void AppendSweepLine(std::string& text, const std::string& axis, long long sweep) {
  const std::string format =
      axis + (Passable(sweep) ? " axis total counts: %ld \r\n"
                              : std::string(" axis total counts: %ld (the range in ") + kTablaParameterFile +
                                    " is missing or reversed: this axis cannot pass) \r\n");
  AppendLine(text, format.c_str(), static_cast<long>(sweep));
}

}  // namespace

std::string ExpectedEncoderRangeText(int modelType, const int32_t r[kEncoderRangeValues]) {
  std::string text;
  static const char* const kBase[3] = {"X", "Y", "Z"};
  if (modelType == kModelCorvo) {
    char line[128];
    std::snprintf(line, sizeof line, "This Tandrel %s device should have the following encoder range:\r\n",
                  "Corvo");
    text += line;
    text += "\r\n";
    for (int a = 0; a < 3; ++a) {
      const std::string format = std::string("Base ") + kBase[a] + " axis range: %ld to %ld\r\n";
      AppendLine(text, format.c_str(), r[2 * a], r[2 * a + 1]);
    }
    text += "\r\n";
    for (int a = 0; a < 3; ++a) {
      const std::string format = std::string("Gimbal ") + kBase[a] + " axis range: %ld to %ld\r\n";
      AppendLine(text, format.c_str(), r[kStylusRangeOffset + 2 * a], r[kStylusRangeOffset + 2 * a + 1]);
    }
  } else if (modelType == kModelTabla) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "This Tandrel %s device should have the following minimum encoder range:\r\n", "Tabla");
    text += line;
    text += "\r\n";
    for (int a = 0; a < 3; ++a) AppendSweepLine(text, std::string("Base ") + kBase[a], RequiredSweep(r, a));
    text += "\r\n";
    for (int a = 0; a < 3; ++a)
      AppendSweepLine(text, std::string("Gimbal ") + kBase[a], RequiredSweep(r, 3 + a));
  }
  return text;
}

void EncoderTrackers::Reset() {
  for (int i = 0; i < 6; ++i) {
    min[i] = INT_MAX;
    max[i] = INT_MIN;
  }
}

void EncoderTrackers::Track(const int32_t counts[6]) {
  for (int i = 0; i < 6; ++i) {
    if (counts[i] > max[i]) max[i] = counts[i];
    if (counts[i] < min[i]) min[i] = counts[i];
  }
}

void CheckEncoderRanges(int modelType, const int32_t r[kEncoderRangeValues], const EncoderTrackers& seen,
                        uint8_t passed[6]) {
  if (modelType == kModelTabla) {
    // The range swept against the range required, base and gimbal alike: for counts on both
    // sides of zero this is |c-| + |c+| >= |s| + |e|, and an axis that never moved sweeps none.
    for (int a = 0; a < 6; ++a) {
      const long long swept = static_cast<long long>(seen.max[a]) - seen.min[a];
      const long long required = RequiredSweep(r, a);
      if (Passable(required) && swept >= required) passed[a] = 1;
    }
  } else if (modelType == kModelCorvo) {
    for (int a = 0; a < 6; ++a) passed[a] = seen.min[a] < r[2 * a] && seen.max[a] > r[2 * a + 1] ? 1 : 0;
  }
}

void SwitchCounter::Count(bool pressed) {
  if (state == kReleased && pressed) {
    ++presses;
    state = kPressed;
  } else if (state == kPressed && !pressed) {
    ++releases;
    state = kReleased;
  }
}

}  // namespace testapp
