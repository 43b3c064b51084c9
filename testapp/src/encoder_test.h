#pragma once
// The encoder test's position loop, run by the servo callback on every tick of the test.
#include <cstdint>

namespace testapp {

// The six DAC values the loop commands for the encoder counts read this tick.
void runEncoderTest(const int32_t counts[6], int32_t dac[6]);

}  // namespace testapp
