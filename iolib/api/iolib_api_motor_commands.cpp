// The device API object's direct motor paths and the status light: DAC words and voltages sent
// past the force pipeline (the device status and the over-temperature guard still hold, and
// voltages the motor limits), the unfiltered device status, and the Tabla and Ulmar light.
#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "devices/haptic_device.h"
#include "common/result_codes.h"

namespace {


bool HasStatusLight(int32_t model) { return model == kModelTabla || model == kModelUlmar; }

}  // namespace

int CIOLibAPI::CommandMotorDACValues(const int32_t* values) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (values == nullptr) return kNoConnection;
  if (!d.forcesEnabled) return kForcesOff;
  if (m_Device == nullptr) return kNoConnection;
  if (const int status = TandrelStatus(); status != kOK) return status;

  const int axes = d.modelType == kModelGrandis6DOF ? 6 : 3;
  for (int i = 0; i < axes; ++i) d.dacValue[i] = values[i];
  if (const int result = m_Device->WriteMotorDACValues(); result != kOK) {
    if (result == kTooWarm) DisableTandrelForces();
    return result;
  }
  return m_Device->ReadWriteTandrelData(1, 2);
}

int CIOLibAPI::CommandMotorVoltages(double* volts, double* applied) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (volts == nullptr || applied == nullptr) return kNoConnection;
  if (!d.forcesEnabled) return kForcesOff;
  if (m_Device == nullptr) return kNoConnection;
  if (const int status = TandrelStatus(); status != kOK) return status;

  if (d.modelType != kModelGrandis6DOF) {
    for (int i = 3; i < 6; ++i) volts[i] = 0.0;
  }
  if (const int result = m_Device->CommandMotorVoltages(volts, applied); result != kOK) {
    if (result == kTooWarm) DisableTandrelForces();
    return result;
  }
  return m_Device->ReadWriteTandrelData(1, 2);
}

int CIOLibAPI::GetUnfilteredDeviceFault() {
  return m_Device != nullptr ? m_Device->GetDeviceStatus() : kNoConnection;
}

int CIOLibAPI::OverrideStatusLight(int mode) {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kNoConnection;
  return m_Device->OverrideStatusLight(mode);
}

int CIOLibAPI::RestoreStatusLight() {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kNoConnection;
  return m_Device->RestoreStatusLight();
}

int CIOLibAPI::IsStatusLightEnabled() {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kNoConnection;
  return m_Device->IsStatusLightEnabled() ? 1 : 0;
}

int CIOLibAPI::ReadStatusLight() {
  if (!HasStatusLight(m_DeviceData.modelType) || m_Device == nullptr) return kNoConnection;
  return m_Device->ReadStatusLight();
}
