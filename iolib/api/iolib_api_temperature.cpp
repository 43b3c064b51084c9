// The temperature operations of the device API object over the device's thermal model.
#include "api/iolib_api.h"
#include "devices/thermal_queries.h"

// This and the calls below hand over m_DeviceData without looking at m_Device, and return the
// thermal function's result unchanged.
int CIOLibAPI::GetTandrelTemp(double* values) { return GetMotorTemperatures(m_DeviceData, values); }

int CIOLibAPI::GetTandrelTempNormalized(double* values) {
  return GetMotorTemperaturesNormalized(m_DeviceData, values);
}

int CIOLibAPI::GetTandrelTemp6DOF(double* values) { return GetMotorTemperatures6DOF(m_DeviceData, values); }

int CIOLibAPI::GetTandrelTempNormalized6DOF(double* values) {
  return GetMotorTemperaturesNormalized6DOF(m_DeviceData, values);
}

// Neither kind nor values is checked here; both go straight to GetThermalParameters.
int CIOLibAPI::GetTandrelTempAdvance(int kind, double* values) {
  return GetThermalParameters(m_DeviceData, kind, values);
}

// Writes into the same m_DeviceData that the temperature reads above use.
int CIOLibAPI::SetTandrelTempAdvance(int kind, const double* values) {
  return SetThermalParameters(m_DeviceData, kind, values);
}
