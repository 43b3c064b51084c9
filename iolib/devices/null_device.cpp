// The null device: no hardware, no connection; every device operation succeeds doing nothing.
#include "devices/null_device.h"

// Answers transfers, waits and thermal steps with constant success, while the 3-DOF base
// constructor still fills the record's axis map, signs and voltage scale.
CTandrelNullDevice::CTandrelNullDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                       const StateFileFolder& folder)
    : CTandrel3DOFDevice(dataArg, nameArg, folder) {}

CTandrelNullDevice::~CTandrelNullDevice() = default;

int CTandrelNullDevice::CreateConnection() { return 0; }
[[gnu::hot]] int CTandrelNullDevice::ReadWriteTandrelData(int, int) { return 0; }
int CTandrelNullDevice::ResetEncoders() { return 0; }
// Zero means ready, so no polling happens whatever the argument.
int CTandrelNullDevice::WaitForDeviceReady(bool) { return 0; }
[[gnu::hot]] int CTandrelNullDevice::GetStylusSwitch(int) { return 0; }
// Zero means no motor is too warm; the record's estimate stays untouched.
[[gnu::hot]] int CTandrelNullDevice::UpdateThermalModel() { return 0; }
