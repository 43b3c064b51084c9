/*
 * Copies one tick of device readings into atomics and shared arrays, then advances the tick
 * counter.
 */
#include "src/view_state.h"

#include "iolib/tandrel.h"

namespace testapp {

void ViewState::Publish(int handle) noexcept {
  const int gimbal = tandrel_check_for_gimbal(handle);
  hasGimbal.store(gimbal, std::memory_order_relaxed);
  nominalMaxForce.store(get_tandrel_nominal_max_force(handle), std::memory_order_relaxed);
  float angles[3] = {};
  // `angles` is reused for the gimbal below, so each read is copied out only when it returned 0.
  if (get_tandrel_encoders(handle, angles) == 0) baseAngles.CopyFrom(angles);
  if (gimbal != 0 && get_gimbal_encoders(handle, angles) == 0) gimbalAngles.CopyFrom(angles);
  float matrix[16] = {};
  if (get_stylus_matrix(handle, matrix) == 0) stylusMatrix.CopyFrom(matrix);
  for (int kind = 0; kind < kTemperatureKinds; ++kind) {
    float values[6] = {};
    if (get_tandrel_temp_advance(handle, kind, values) == 0) temperatureAdvance[kind].CopyFrom(values);
  }
  // Must stay last: the release makes the stores above visible to a reader that acquires the new
  // count.
  published.fetch_add(1, std::memory_order_release);
}

}  // namespace testapp
