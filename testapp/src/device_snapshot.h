#pragma once
// What the window's pages show of the open device, published by the servo callback on every
// tick so that the GUI thread reads values, never the device: encoders, joint angles, tip
// position and velocity, switches, the unfiltered fault, motor temperatures, the Jacobian, the
// pinch calibration, the calibration object's fields and the connection's input image.
#include <atomic>
#include <cstdint>

#include "iolib/raw_objects.h"
#include "src/calibration_details.h"
#include "src/shared_values.h"

namespace testapp {

struct DeviceSnapshot {
  SharedArray<int32_t, 6> encoders;
  SharedArray<float, 6> jointAngles;  // radians
  SharedArray<float, 3> position;     // millimetres
  SharedArray<float, 3> velocity;
  SharedArray<float, 6> temperature;
  SharedArray<float, 6> normalizedTemperature;
  SharedArray<double, 36> jacobian;  // row by row
  std::atomic<int32_t> button0{0}, button1{0}, presence{0}, inkwell{0};
  std::atomic<int32_t> fault{0};  // unfiltered_device_fault
  std::atomic<double> pinchValue{0.0};
  // get_calibration_status: its result (> 0 when the bits were read) and the bits.
  std::atomic<int32_t> calibrationStatusResult{0}, calibrationStatus{0};
  std::atomic<int32_t> pinchCalibrated{0};  // is_pinch_calibrated
  SharedRecord<CalibrationReading> calibration;
  SharedRecord<InputImage> inputImage;
  std::atomic<uint32_t> published{0};  // ticks published

  // Reads the device into the snapshot: the servo thread while the loop runs, else the window.
  // Allocation-free; every array starts zeroed, so a failing read leaves zeros or old values.
  void Publish(int handle) noexcept;
};

}  // namespace testapp
