#pragma once
// The Read Encoder page's judgements, without widgets: the expected-range text, the trackers of
// the lowest and highest counts seen, the per-axis range verdicts and the switch transition
// counters.
#include <cstdint>
#include <string>

#include "src/test_parameters.h"

namespace testapp {

// The text for `encoderStatus_help_textBox`; empty for models other than Corvo and Tabla.
std::string ExpectedEncoderRangeText(int modelType, const int32_t ranges[kEncoderRangeValues]);

struct EncoderTrackers {
  int32_t min[6];
  int32_t max[6];
  EncoderTrackers() { Reset(); }
  void Reset();  // lowest to the largest int, highest to the smallest
  void Track(const int32_t counts[6]);
};

// checkEncoderPass's automatic verdicts. Tabla: an axis, base or gimbal, passes when max - min
// reaches end - start, the total counts its range text states; a range whose end - start is 0
// or less (missing or reversed) passes no axis; a pass is never taken back here. Corvo: min below start and
// max above end, both strictly, recomputed each call. Other models: the flags are left alone.
void CheckEncoderRanges(int modelType, const int32_t ranges[kEncoderRangeValues], const EncoderTrackers& seen,
                        uint8_t passed[6]);

// One switch's transitions: presses counted from released to pressed, releases back.
struct SwitchCounter {
  static constexpr int kTransitionsToPass = 4;
  static constexpr int kReleased = 0;  // the values of `state`
  static constexpr int kPressed = 1;
  int state = kReleased;
  int presses = 0;
  int releases = 0;
  void Count(bool pressed);
  bool Passed() const { return presses >= kTransitionsToPass && releases >= kTransitionsToPass; }
};

// The switches of the page in the record's order.
enum SwitchIndex { kStylusButton1 = 0, kPresenceSwitch = 1, kInkwellSwitch = 2, kStylusButton2 = 3 };

}  // namespace testapp
