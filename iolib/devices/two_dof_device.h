#pragma once
// The two-axis controller (model 8): two driven joints on an IEEE 1394 card, angles relative to
// the pose of its first update. The DAC words, the voltage command and the zeroing of the motors
// are the base's over two axes; the third DAC of its card always gets the no-torque word.
#include <cstdint>

#include "connections/connection_factory.h"
#include "devices/haptic_device.h"

class TANDREL_EXPORT CTandrel2DOFDevice : public CHapticDevice {
 public:
  // Axis map 0 1, encoder signs -1 1, motor signs 1 1, motor voltage scale 1.0 (entries 2..5
  // of the record are left as they are). `makers` builds the connection.
  CTandrel2DOFDevice(_TANDREL_DEVICE_DATA* data, const char* name,
                     const TransportMakers& makers = BuiltInTransports(), const StateFileFolder& folder = {});
  ~CTandrel2DOFDevice() override;

  int CreateConnection() override;  // IEEE 1394 only; other cards -8
  int ReadWriteTandrelData(int type, int mode) override;
  int GetCalibrationStatus(int& bits) override;  // 1
  int UpdateCalibration() override;              // 1
  void ResetCalibration() override;              // nothing
  int ResetEncoders() override;
  int GetEncoders(int16_t out[6]) override;   // words 0, 1 mapped and signed, 2..5 zero
  int GetPinchValue(double* value) override;  // 1: no pinch sensor
  int GetStylusSwitch(int index) override;    // buttons 0 and 1
  int GetStylusPresence() override;           // 0
  int GetNumAxes() override;                  // 2
  int UpdateState() override;
  int UpdateJacobian() override;  // position rows over q0 and q1
  int ApplyEncoderSigns(const int32_t in[6], int32_t out[6]) override;
  int CalculateEndpointTransform(const double angles[6], double transform[16], const double* trig) override;
  int UpdateCartesianVelocity() override;
  int ForceToJointTorque(const double force[6], double torque[6]) override;
  int WriteMotorDACValues() override;  // the guard's message names two DACs
  int UpdateThermalModel() override;   // the two-motor step

  double referenceAngle[2];  // joint angles at the first update
  uint32_t referenceTaken;

 private:
  TransportMakers makers_;  // a copy: callers may pass a temporary
};
