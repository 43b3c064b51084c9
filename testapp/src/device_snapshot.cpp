/*
 * Copies the state of one device into shared values that other threads can read without calling
 * the device library. Publish does one full pass per call: arrays are replaced only when their
 * read succeeds, while switches, fault and calibration values are stored on each pass. The tick
 * counter is raised last.
 */
#include "src/device_snapshot.h"

#include "iolib/tandrel.h"

namespace testapp {

namespace {

// The calibration object's fields; empty flag tables for a model without the automatic
// calibration, and an empty reading without a calibration object.
CalibrationReading ReadCalibrationOf(int handle) {
  const auto* calibration = static_cast<const CTandrelCalibration*>(get_calibration_data(handle));
  if (calibration == nullptr) return {};
  if (const auto* automatic = dynamic_cast<const CTandrelAutoCalibration*>(calibration)) {
    return ReadCalibration(*automatic);
  }
  return ReadCalibration(*calibration);
}

}  // namespace

void DeviceSnapshot::Publish(int handle) noexcept {
  // Each array is read into a local first, so a failed call cannot put a half-filled buffer into
  // the shared copy.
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
  // The bits mean something only together with the result stored next; a reader has to check that
  // result first.
  calibrationStatus.store(bits, std::memory_order_relaxed);
  calibrationStatusResult.store(statusResult, std::memory_order_relaxed);
  pinchCalibrated.store(is_pinch_calibrated(handle), std::memory_order_relaxed);
  calibration.Store(ReadCalibrationOf(handle));
  // Without a connection object the last input image stays, unlike the calibration above, which is
  // then overwritten with an empty reading.
  if (const auto* connection = static_cast<const CIOConnection*>(get_connection_data(handle))) {
    inputImage.Store(ReadInputImage(*connection));
  }
  // Release order after all the stores: a reader that loads this counter with acquire and sees a
  // tick also sees that tick's values or newer ones.
  published.fetch_add(1, std::memory_order_release);
}

}  // namespace testapp
