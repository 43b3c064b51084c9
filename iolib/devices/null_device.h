#pragma once
// The null device (model 7): an arm without hardware, for running applications with no device
// attached. It never creates a connection; every transfer succeeds without data.
#include "devices/tandrel_3dof_device.h"

class TANDREL_EXPORT CTandrelNullDevice : public CTandrel3DOFDevice {
 public:
  CTandrelNullDevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  ~CTandrelNullDevice() override;

  int CreateConnection() override;                        // 0, nothing created
  int ReadWriteTandrelData(int type, int mode) override;  // 0
  int ResetEncoders() override;                           // 0
  int WaitForDeviceReady(bool poll) override;             // 0
  int GetStylusSwitch(int index) override;                // 0
  int UpdateThermalModel() override;                      // 0
};
