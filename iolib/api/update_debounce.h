#pragma once
// Debouncing of the stylus switches, the stylus presence and the inkwell switch: a change is
// taken on the 10th consecutive update whose reading differs from the debounced state.
#include <cstdint>

inline constexpr int32_t kDebounceUpdates = 10;

// Feeds one raw reading (0 off, nonzero on) into a debounced `state` and its `counter`.
inline void DebounceReading(int raw, uint8_t& state, int32_t& counter) {
  const uint8_t reading = raw != 0 ? 1 : 0;
  if (reading == state) {
    counter = 0;
  } else if (counter >= kDebounceUpdates - 1) {
    state = reading;
    counter = 0;
  } else {
    ++counter;
  }
}
