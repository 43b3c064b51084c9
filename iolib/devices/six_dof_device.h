#pragma once
// The six-axis arm (model 4): two three-axis amplifier boards, six driven joints, a velocity
// check on the wrist and the optional wrist power assist.
#include <cstdint>

#include "devices/tandrel_3dof_device.h"

class TANDREL_EXPORT CTandrel6DOFDevice : public CTandrel3DOFDevice {
 public:
  // Base defaults, then axis map 0 2 1 3 4 5, encoder signs 1 -1 -1 -1 1 -1, motor signs
  // 1 1 1 -1 1 -1, the power-assist gains and clamps of joints 3..5, and `powerAssist` when
  // KVX_USE_POWER_ASSIST exists.
  CTandrel6DOFDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  ~CTandrel6DOFDevice() override;

  int EnableAmplifiers(bool on) override;          // both boards; the first failure
  int WaitForDeviceReady(bool poll) override;      // the 3-DOF wait, polling with reads
  int GetNumAxes() override;                       // 6
  int CheckVelocity() override;                    // also -13 for a wrist joint above 50 rad/s
  int ComputeMotorDACValues(bool limit) override;  // power assist first when enabled
  int LimitMotorTorques() override;                // budget, then always the per-axis test
  int UpdateThermalModel() override;               // the six-motor step
  // Adds the wrist power assist to motorCommand[3..5]; 0.
  virtual int UpdatePowerAssist();

  uint8_t powerAssist;
};
