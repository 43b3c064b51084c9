#pragma once
// What the arm view, the box scenes and the Performance Testing pages draw of the open device,
// published by the servo callback on every tick: the window thread reads these values, never
// the device.
#include <atomic>
#include <cstdint>

#include "src/shared_values.h"

namespace testapp {

inline constexpr int kTemperatureKinds = 4;  // get_tandrel_temp_advance kinds 0..3

struct ViewState {
  // get_tandrel_encoders: base joint angles in radians, the third being the sum of the second
  // and third joint angles.
  SharedArray<float, 3> baseAngles;
  SharedArray<float, 3> gimbalAngles;   // radians; kept from the last read without a gimbal
  SharedArray<float, 16> stylusMatrix;  // column-major, as OpenGL takes it
  SharedArray<float, 6> temperatureAdvance[kTemperatureKinds];
  std::atomic<int32_t> hasGimbal{0};         // tandrel_check_for_gimbal
  std::atomic<float> nominalMaxForce{0.0f};  // get_tandrel_nominal_max_force, N
  std::atomic<uint32_t> published{0};        // ticks published

  // Reads the device into the state: the servo thread while the loop runs. Allocation-free; a
  // read that fails leaves the earlier values.
  void Publish(int handle) noexcept;
};

}  // namespace testapp
