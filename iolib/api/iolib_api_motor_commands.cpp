// The device API object's direct motor paths and the status light: DAC words and voltages sent
// past the force pipeline (the device status and the over-temperature guard still hold, and
// voltages the motor limits), the unfiltered device status, and the Tabla and Ulmar light.
#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "devices/haptic_device.h"
#include "iolib/result_codes.h"

namespace {

// Gates the four light calls below, so another model gets kTandrelNoConnection before its device
// is asked anything.
bool HasStatusLight(int32_t model) { return model == kModelTabla || model == kModelUlmar; }

}  // namespace

// The forces switch is tested before the device pointer, so with forces off the answer is
// kTandrelForcesOff even when there is no device. The words are stored in dacValue as given;
// WriteMotorDACValues can still refuse them before the transfer.
int CIOLibAPI::CommandMotorDACValues(const int32_t* values) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (values == nullptr) return kTandrelNoConnection;
  if (!d.forcesEnabled) return kTandrelForcesOff;
  if (m_Device == nullptr) return kTandrelNoConnection;
  // TandrelStatus counts bad statuses and reports OK for up to 15 of them, so a single bad frame
  // does not stop the command.
  if (const int status = TandrelStatus(); status != kTandrelOK) return status;

  // Only this many entries of values are read; on a three-axis arm dacValue[3..5] keep what they
  // held.
  const int axes = d.modelType == kModelGrandis6DOF ? 6 : 3;
  for (int i = 0; i < axes; ++i) d.dacValue[i] = values[i];
  if (const int result = m_Device->WriteMotorDACValues(); result != kTandrelOK) {
    // With forces off, the next call returns kTandrelForcesOff until EnableTandrelForces succeeds
    // again.
    if (result == kTandrelTooWarm) DisableTandrelForces();
    return result;
  }
  return m_Device->ReadWriteTandrelData(1, 2);
}

int CIOLibAPI::CommandMotorVoltages(double* volts, double* applied) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (volts == nullptr || applied == nullptr) return kTandrelNoConnection;
  if (!d.forcesEnabled) return kTandrelForcesOff;
  if (m_Device == nullptr) return kTandrelNoConnection;
  if (const int status = TandrelStatus(); status != kTandrelOK) return status;

  // This writes into the caller's array, so volts must have room for six entries on three-axis
  // arms too, and its last three come back as zero.
  if (d.modelType != kModelGrandis6DOF) {
    for (int i = 3; i < 6; ++i) volts[i] = 0.0;
  }
  if (const int result = m_Device->CommandMotorVoltages(volts, applied); result != kTandrelOK) {
    if (result == kTandrelTooWarm) DisableTandrelForces();
    return result;
  }
  return m_Device->ReadWriteTandrelData(1, 2);
}

// Asks the device directly, so the answer skips the 15-error tolerance of TandrelStatus and leaves
// statusErrorCount and the force ramp alone.
int CIOLibAPI::GetUnfilteredDeviceFault() {
  return m_Device != nullptr ? m_Device->GetDeviceStatus() : kTandrelNoConnection;
}

int CIOLibAPI::OverrideStatusLight(int mode) {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kTandrelNoConnection;
  return m_Device->OverrideStatusLight(mode);
}

int CIOLibAPI::RestoreStatusLight() {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kTandrelNoConnection;
  return m_Device->RestoreStatusLight();
}

// Besides 1 and 0 this can return kTandrelNoConnection, so the result is not a plain yes or no.
int CIOLibAPI::IsStatusLightEnabled() {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kTandrelNoConnection;
  return m_Device->IsStatusLightEnabled() ? 1 : 0;
}

int CIOLibAPI::ReadStatusLight() {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kTandrelNoConnection;
  return m_Device->ReadStatusLight();
}
