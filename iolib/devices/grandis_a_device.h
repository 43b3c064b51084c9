#pragma once
// The Grandis A arm (model 1): the three-joint arm with its own axis map and signs.
#include "devices/tandrel_3dof_device.h"

class TANDREL_EXPORT CTandrelGrandisADevice : public CTandrel3DOFDevice {
 public:
  // Base defaults, then axis map 0 2 1 3 4 5, encoder signs 1 -1 -1 -1 1 -1, motor signs
  // 1 1 1 -1 1 -1.
  CTandrelGrandisADevice(_TANDREL_DEVICE_DATA* data, const char* name, const StateFileFolder& folder = {});
  ~CTandrelGrandisADevice() override;
};
