#include "device_snapshot.h"

#include "iolib/tandrel.h"

namespace testapp {

void DeviceSnapshot::Publish(int handle) noexcept {
  int32_t counts[6] = {};
  if (get_encoder_values(handle, counts) == 0) encoders.CopyFrom(counts);
  float angles[6] = {};
  if (get_tandrel_joint_angles(handle, angles) == 0) jointAngles.CopyFrom(angles);
  float pos[3] = {};
  if (get_tandrel_pos(handle, pos) == 0) position.CopyFrom(pos);
  float vel[3] = {};
  if (get_tandrel_vel(handle, vel) == 0) velocity.CopyFrom(vel);
  float temps[6] = {};
  if (get_tandrel_temp_6dof(handle, temps) == 0) temperature.CopyFrom(temps);
  float normalized[6] = {};
  if (get_tandrel_temp_normalized_6dof(handle, normalized) == 0) normalizedTemperature.CopyFrom(normalized);
  double j[36] = {};
  if (get_tandrel_jacobian(handle, j) == 0) jacobian.CopyFrom(j);
  button0.store(get_stylus_switch(handle, 0), std::memory_order_relaxed);
  button1.store(get_stylus_switch(handle, 1), std::memory_order_relaxed);
  presence.store(get_stylus_presence(handle), std::memory_order_relaxed);
  inkwell.store(get_inkwell_switch(handle), std::memory_order_relaxed);
  fault.store(unfiltered_device_fault(handle), std::memory_order_relaxed);
  pinchValue.store(get_pinch_value(handle), std::memory_order_relaxed);
  int bits = 0;
  const int statusResult = get_calibration_status(handle, &bits);
  calibrationStatus.store(bits, std::memory_order_relaxed);
  calibrationStatusResult.store(statusResult, std::memory_order_relaxed);
  published.fetch_add(1, std::memory_order_release);
}

}  // namespace testapp
