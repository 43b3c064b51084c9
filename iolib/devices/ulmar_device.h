#pragma once
// The Ulmar arm (model 6): the Tabla's operations with an inkwell calibration, a wrist whose
// encoders bypass the axis map, its own gimbal kinematics and the ramp restart on input 3.
#include "connections/connection_factory.h"
#include "devices/tabla_device.h"

class TANDREL_EXPORT CTandrelUlmarDevice : public CTandrelTablaDevice {
 public:
  // The Tabla defaults and a new CTandrelInkwellCalibration with the Ulmar inkwell readings
  // 0, -1781, 3132, 0, 500, 0 (no automatic calibration). `makers` builds the connection.
  CTandrelUlmarDevice(_TANDREL_DEVICE_DATA* data, const char* name,
                      const TransportMakers& makers = BuiltInTransports(),
                      const StateFileFolder& folder = {});
  ~CTandrelUlmarDevice() override;

  int CreateConnection() override;           // the card type's transport, `ulmar` = 1
  int GetEncoders(int16_t out[6]) override;  // raw words; word 5 keeps its low 12 bits
  int UpdateJacobian() override;             // position rows over q0..q3
  int CalculateEndpointTransform(const double angles[6], double transform[16], const double* trig) override;
  int UpdateJointVelocity() override;   // joint 3 unwrapped across +-pi
  bool IsRampRestartNeeded() override;  // digital input 3 reads 0

  // The Ulmar inkwell readings, in image-word axis order.
  static constexpr int16_t kInkwellPosition[6] = {0, -1781, 3132, 0, 500, 0};

 private:
  TransportMakers makers_;  // a copy: callers may pass a temporary
};
