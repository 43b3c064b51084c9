#pragma once
// The arm with three driven joints: the common implementation of every arm model (model
// variants derive from it and replace single operations).
#include <cstdint>

#include "devices/device_math.h"
#include "devices/haptic_device.h"

class TANDREL_EXPORT CTandrel3DOFDevice : public CHapticDevice {
 public:
  // Stores both pointers and sets the record's defaults: axis map 0..5, encoder signs 1, motor
  // signs -1 -1 -1 1 1 1, motorVoltageScale 0.1 or KVX_MOTOR_VOLTAGE_SCALE clamped to [0, 1].
  CTandrel3DOFDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  ~CTandrel3DOFDevice() override;

  int CreateConnection() override;
  int GetCalibrationStatus(int& bits) override;  // calibration's, or 1 without one
  int UpdateCalibration() override;              // calibration's UpdateOffsets, or 1
  void ResetCalibration() override;
  int GetEncoders(int16_t out[6]) override;
  int GetPinchValue(double* value) override;
  int GetNumAxes() override;  // 3
  int UpdateState() override;
  int UpdateJacobian() override;
  int CalculateEndpointTransform(const double angles[6], double transform[16], const double* trig) override;

  static constexpr int kMaxGimbalFilter = 200;
  // Per gimbal encoder: entries 0..N-1 the last N readings (a ring, the oldest at gimbalHead_),
  // entry N the sum of all but the newest.
  double gimbalHistory[3][kMaxGimbalFilter + 1];

 private:
  uint32_t gimbalSumSize_ = 0;  // the size N the ring and its sum are kept for; 0: none yet
  uint32_t gimbalHead_ = 0;
  int gimbalNonzero_ = 0;  // nonzero readings of the third encoder among all but the newest

  // The joint frames of the last endpoint transform of the record's own pose (jointTrig) and the
  // sines and cosines they came from: the Jacobian of the same pose takes them instead of
  // multiplying them out again. Both run on the thread that updates the record.
  double framesTrig_[14] = {};
  Mat3 frames_[4] = {};
  bool framesValid_ = false;
  // StylusAxisFrames of `trig` (laid out as jointTrig): the kept ones when they came from the
  // very same values, else computed and kept.
  const Mat3* AxisFrames(const double trig[14]);

 protected:
  // The pinch value of a raw analog word, as UpdateState stores it.
  double PinchFromRaw(uint16_t raw) const;
};
