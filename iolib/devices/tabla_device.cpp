// The Tabla arm: automatic calibration on every read, the calibration state on the status
// light, amplifier restarts on faults while waiting for the device.
#include "devices/tabla_device.h"

#include <new>

#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "iolib/result_codes.h"

namespace {

void SetTablaDefaults(_TANDREL_DEVICE_DATA& d) {
  static constexpr int32_t kEncoderSign[6] = {-1, -1, -1, 1, -1, 1};
  static constexpr int32_t kMotorSign[6] = {1, 1, 1, 1, -1, 1};
  for (int i = 0; i < 6; ++i) {
    d.axisMap[i] = i;
    d.encoderSign[i] = kEncoderSign[i];
    d.motorSign[i] = kMotorSign[i];
  }
}

}  // namespace

CTandrelTablaDevice::CTandrelTablaDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                         const StateFileFolder& folder)
    : CTandrelTablaDevice(dataArg, nameArg, folder, NoCalibration{}) {
  // The calibration converts its stored angles with this device's kinematics, so the defaults
  // come first.
  calibration = new (std::nothrow) CTandrelAutoCalibration(this);
}

CTandrelTablaDevice::CTandrelTablaDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                         const StateFileFolder& folder, NoCalibration)
    : CTandrel3DOFDevice(dataArg, nameArg, folder) {
  SetTablaDefaults(*data);
}

CTandrelTablaDevice::~CTandrelTablaDevice() {
  // Deleting the calibration writes its file, which still reads the connection's image.
  delete calibration;
  calibration = nullptr;
}

[[gnu::hot]] int CTandrelTablaDevice::ReadWriteTandrelData(int type, int mode) {
  CIOConnection* const io = connection;  // the transport itself: no look-up per transfer
  if (io == nullptr) return Map(kConnectionOpenFailed);
  const bool transferred = io->ReadWriteTandrelData(type, mode);
  if (transferred && LoadRelaxed(io->request) == 0) {
    transfer_.Completed(*io, calibration, type);
    return kTandrelOK;
  }
  // A lost device or the test application's request: offsets are searched again from scratch.
  transfer_.Forget();
  if (calibration != nullptr) {
    calibration->ResetCalibration();
    calibration->ClearCalibrationTables();
  }
  StoreRelaxed(io->request, uint8_t{0});
  return Map(kConnectionCannotCommunicate);
}

int CTandrelTablaDevice::EnableAmplifiers(bool on) {
  // Flags crossed while the arm was unpowered are not trusted.
  if (on && calibration != nullptr) calibration->ClearCalibrationTables();
  return CHapticDevice::EnableAmplifiers(on);
}

int CTandrelTablaDevice::ResetEncoders() { return kTandrelOK; }

int CTandrelTablaDevice::WaitForDeviceReady(bool poll) {
  const int sleepMs = data->descriptor.cardType == kCard1394 ? 1 : 0;
  return WaitForDeviceWithReads(*this, poll, sleepMs, [this](int status) {
    // Pulsing the amplifiers clears the latched velocity and over-current faults.
    if (status == kConnectionVelocityError || status == kConnectionOverCurrent) {
      EnableAmplifiers(false);
      EnableAmplifiers(true);
    }
  });
}

int CTandrelTablaDevice::SetAngleOffsets(const double degrees[3]) {
  // A refused angle is told (nothing changed), and so are corrections the file did not take.
  return calibration != nullptr ? CalibrationSetAngleOffsets(*calibration, degrees) : kTandrelOK;
}
