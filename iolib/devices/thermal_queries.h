#pragma once
// What the API object's temperature operations (GetTandrelTemp ... SetTandrelTempAdvance) hand
// out and accept, by the record's model type. Every function returns 0.
#include "iolib/device_data.h"

// The parameter kinds of GetThermalParameters / SetThermalParameters.
enum ThermalParameterKind : int {
  kThermalIronTemp = 1,  // read only
  kThermalMaxTemperature = 2,
  kThermalRestartMargin = 3,
  kThermalIdleCurrent = 4,
  kThermalDacOffset = 5,
  kThermalCopperIronDivisor = 6,
  kThermalIronAirDivisor = 7,
  kThermalConductionLength = 8,  // setting it recomputes both divisors
  kThermalAmpsPerCount = 9,
  kThermalSpareValue = 10,
  // any other kind reads copperTemp and sets nothing
};

// The temperatures that limit each motor: the winding of motors 0..2, the core for the Corvo
// arm; the two-axis controller fills values 0 and 1 only (its cores).
int GetMotorTemperatures(const _TANDREL_DEVICE_DATA& data, double values[3]);
// The same as fractions of the way from ambient to each motor's maximum.
int GetMotorTemperaturesNormalized(const _TANDREL_DEVICE_DATA& data, double values[3]);
// Six values: the six-axis arm adds the windings of motors 3..5, every other model 0.
int GetMotorTemperatures6DOF(const _TANDREL_DEVICE_DATA& data, double values[6]);
int GetMotorTemperaturesNormalized6DOF(const _TANDREL_DEVICE_DATA& data, double values[6]);

// The model's motor count for the parameter interface: 6, 2 for the two-axis controller, else 3.
int ThermalParameterMotors(const _TANDREL_DEVICE_DATA& data);
// One kind over the model's motors; values beyond them read 0.
int GetThermalParameters(const _TANDREL_DEVICE_DATA& data, int kind, double values[6]);
// One settable kind over the model's motors. A value that is not a finite number is ignored
// (a NaN limit would switch the over-temperature guard off).
int SetThermalParameters(_TANDREL_DEVICE_DATA& data, int kind, const double values[6]);
