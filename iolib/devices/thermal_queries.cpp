/*
 * Copies the thermal estimate and its settings between the device record and the application's
 * arrays, with the model type deciding which fields and how many motors take part. The normalized
 * getters call the plain ones and rescale the result in place, and the six-value getter extends
 * the three-value one. Reading and setting a parameter share one mapping from kind to field. No
 * lock is held, so each value is whole but a set of them may mix two servo steps.
 */
#include "devices/thermal_queries.h"

#include <cmath>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/thermal_model.h"

namespace {

bool IsSixAxis(const _TANDREL_DEVICE_DATA& data) { return data.modelType == kModelGrandis6DOF; }

// Motors whose temperature GetMotorTemperatures writes.
int ReportedMotors(const _TANDREL_DEVICE_DATA& data) { return data.modelType == kModel2DOF ? 2 : 3; }

// These run on the application's thread while the servo thread may update the estimate, so
// every shared value is loaded and stored whole.
void Normalize(const ThermalState& t, double* values, int count) {
  for (int i = 0; i < count; ++i) {
    // With ambient 26 and maximum 85, a motor at 55.5 degrees reads 0.5; the maximum must differ
    // from ambient.
    values[i] = (values[i] - t.ambient) / (LoadRelaxed(t.maxTemperature[i]) - t.ambient);
  }
}

// The per-motor field a parameter kind addresses (const or not, as `t` is).
template <class State>
auto ParameterField(State& t, int kind) -> decltype(&t.copperTemp[0]) {
  switch (kind) {
    case kThermalIronTemp:
      return t.ironTemp;
    case kThermalMaxTemperature:
      return t.maxTemperature;
    case kThermalRestartMargin:
      return t.restartMargin;
    case kThermalIdleCurrent:
      return t.idleCurrent;
    case kThermalDacOffset:
      return t.dacOffset;
    case kThermalCopperIronDivisor:
      return t.copperIronDivisor;
    case kThermalIronAirDivisor:
      return t.ironAirDivisor;
    case kThermalConductionLength:
      return t.conductionLength;
    case kThermalAmpsPerCount:
      return t.ampsPerCount;
    case kThermalSpareValue:
      return t.spareValue;
    default:
      return t.copperTemp;
  }
}

}  // namespace

int GetMotorTemperatures(const _TANDREL_DEVICE_DATA& data, double values[3]) {
  const ThermalState& t = data.thermal;
  // The Corvo's and the two-axis controller's limits are on the core.
  const bool core = data.modelType == kModelCorvo || data.modelType == kModel2DOF;
  const double* source = core ? t.ironTemp : t.copperTemp;
  for (int i = 0; i < ReportedMotors(data); ++i) values[i] = LoadRelaxed(source[i]);
  return 0;
}

int GetMotorTemperaturesNormalized(const _TANDREL_DEVICE_DATA& data, double values[3]) {
  GetMotorTemperatures(data, values);
  Normalize(data.thermal, values, ReportedMotors(data));
  return 0;
}

int GetMotorTemperatures6DOF(const _TANDREL_DEVICE_DATA& data, double values[6]) {
  GetMotorTemperatures(data, values);
  for (int i = 3; i < 6; ++i) values[i] = IsSixAxis(data) ? LoadRelaxed(data.thermal.copperTemp[i]) : 0.0;
  return 0;
}

int GetMotorTemperaturesNormalized6DOF(const _TANDREL_DEVICE_DATA& data, double values[6]) {
  GetMotorTemperatures6DOF(data, values);
  // Models without six axes stop early, so the zeros filled in for motors 3..5 stay 0 instead of
  // turning into negative fractions.
  Normalize(data.thermal, values, IsSixAxis(data) ? 6 : ReportedMotors(data));
  return 0;
}

int ThermalParameterMotors(const _TANDREL_DEVICE_DATA& data) {
  if (IsSixAxis(data)) return 6;
  return data.modelType == kModel2DOF ? 2 : 3;
}

int GetThermalParameters(const _TANDREL_DEVICE_DATA& data, int kind, double values[6]) {
  const double* field = ParameterField(data.thermal, kind);
  const int motors = ThermalParameterMotors(data);
  for (int i = 0; i < 6; ++i) values[i] = i < motors ? LoadRelaxed(field[i]) : 0.0;
  return 0;
}

int SetThermalParameters(_TANDREL_DEVICE_DATA& data, int kind, const double values[6]) {
  ThermalState& t = data.thermal;
  // Has to come before ParameterField, whose default case would hand out the winding temperatures
  // for writing.
  if (kind < kThermalMaxTemperature || kind > kThermalSpareValue) return 0;
  double* field = ParameterField(t, kind);
  const int motors = ThermalParameterMotors(data);
  for (int i = 0; i < motors; ++i) {
    // Skips just this motor; the other values of the call are still stored.
    if (!std::isfinite(values[i])) continue;
    // A divisor set directly through its own kind lasts until the next conduction length replaces
    // it.
    if (kind == kThermalConductionLength) {
      SetConductionLength(t, i, values[i]);
    } else {
      StoreRelaxed(field[i], values[i]);
    }
  }
  return 0;
}
