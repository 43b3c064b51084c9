// The Corvo arm: inkwell calibration on every read, two stylus buttons, the current-limited
// thermal step and counted faults while waiting for the device.
#include "devices/corvo_device.h"

#include <atomic>
#include <new>

#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "devices/thermal_model.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"

namespace {

// Shared by every Corvo of the process, as the fault log numbers its lines across devices.
std::atomic<int32_t> faultCounter{1};

int32_t NextFault() { return faultCounter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

CTandrelCorvoDevice::CTandrelCorvoDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                         const StateFileFolder& folder)
    : CTandrel3DOFDevice(dataArg, nameArg, folder) {
  static constexpr int32_t kEncoderSign[6] = {-1, -1, 1, 1, -1, 1};
  static constexpr int32_t kMotorSign[6] = {1, 1, -1, -1, 1, -1};
  for (int i = 0; i < 6; ++i) {
    data->axisMap[i] = i;
    data->encoderSign[i] = kEncoderSign[i];
    data->motorSign[i] = kMotorSign[i];
  }
  data->motorVoltageScale = 1.0;
  calibration = new (std::nothrow) CTandrelInkwellCalibration(kInkwellPosition, this);
}

CTandrelCorvoDevice::~CTandrelCorvoDevice() {
  // Deleting the calibration writes its file, which still reads the connection's image.
  delete calibration;
  calibration = nullptr;
}

int32_t CTandrelCorvoDevice::FaultCounter() { return faultCounter.load(std::memory_order_relaxed); }

void CTandrelCorvoDevice::ResetFaultCounter() { faultCounter.store(1, std::memory_order_relaxed); }

[[gnu::hot]] int CTandrelCorvoDevice::ReadWriteTandrelData(int type, int mode) {
  CIOConnection* const io = connection;  // the transport itself: no look-up per transfer
  if (io == nullptr) return Map(kConnectionOpenFailed);
  if (!io->ReadWriteTandrelData(type, mode)) {
    // The offsets stay: the stylus has not left the inkwell's reference because a frame was lost.
    transfer_.Forget();
    return Map(kConnectionCannotCommunicate);
  }
  transfer_.Completed(*io, calibration, type);
  return kTandrelOK;
}

int CTandrelCorvoDevice::EnableAmplifiers(bool on) {
  if (on && calibration != nullptr) calibration->ClearCalibrationTables();
  return CHapticDevice::EnableAmplifiers(on);
}

int CTandrelCorvoDevice::ResetEncoders() { return kTandrelOK; }

int CTandrelCorvoDevice::WaitForDeviceReady(bool poll) {
  return WaitForDeviceWithReads(*this, poll, 1, [this](int status) {
    switch (status) {
      case kConnectionVelocityError:
        WriteToLogFile("!@#  Overspeed error (%d)\n", NextFault());
        break;
      case kConnectionOverCurrent:
        WriteToLogFile("!@#  Overcurrent error (%d)\n", NextFault());
        break;
      case kConnectionWatchdog:
        WriteToLogFile("!@#  Watchdog error (%d)\n", NextFault());
        return;
      case kConnectionOK:
        ResetFaultCounter();
        return;
      default:
        return;
    }
    // Pulsing the amplifiers clears the latched velocity and over-current faults.
    EnableAmplifiers(false);
    EnableAmplifiers(true);
  });
}

[[gnu::hot]] int CTandrelCorvoDevice::GetStylusSwitch(int index) {
  return TwoButtonStylusSwitch(connection, index);
}

int CTandrelCorvoDevice::SetAngleOffsets(const double degrees[3]) {
  // A refused angle is told (nothing changed), and so are corrections the file did not take.
  return calibration != nullptr ? CalibrationSetAngleOffsets(*calibration, degrees) : kTandrelOK;
}

[[gnu::hot]] int CTandrelCorvoDevice::UpdateThermalModel() {
  return UpdateCorvoThermalModel(data->dacValue, data->updateRate, &data->thermal);
}

[[gnu::hot]] bool CTandrelCorvoDevice::IsRampRestartNeeded() {
  if (connection == nullptr || data->descriptor.cardType == kCardLAN) return false;
  return connection->GetDigitalInput(0) == 0;
}
