// The Grandis A arm: the three-joint arm with its own axis map and signs.
#include "devices/grandis_a_device.h"

CTandrelGrandisADevice::CTandrelGrandisADevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                               const StateFileFolder& folder)
    : CTandrel3DOFDevice(dataArg, nameArg, folder) {
  static constexpr int32_t kAxisMap[6] = {0, 2, 1, 3, 4, 5};
  static constexpr int32_t kEncoderSign[6] = {1, -1, -1, -1, 1, -1};
  static constexpr int32_t kMotorSign[6] = {1, 1, 1, -1, 1, -1};
  for (int i = 0; i < 6; ++i) {
    data->axisMap[i] = kAxisMap[i];
    data->encoderSign[i] = kEncoderSign[i];
    data->motorSign[i] = kMotorSign[i];
  }
}

CTandrelGrandisADevice::~CTandrelGrandisADevice() = default;
