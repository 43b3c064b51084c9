#pragma once
// The motor thermal model: a two-node (winding, core) estimate per motor, advanced on every DAC
// write, and the motor tables that parameterise it. Per-tick code: closed-form updates, no
// allocation, no lock; `exp` only in the Corvo step.
#include <cstdint>

#include "devices/thermal_guard.h"
#include "iolib/device_data.h"

inline constexpr double kThermalFourPi = 12.566370614359;

// The values of a freshly initialised record: constants, per-motor defaults, every temperature
// at ambient. The motor-table parameters stay 0 until MotorThermalTable fills them.
void InitializeThermalState(ThermalState& thermal);

// Fills each motor's parameters from its motor code (7, 8, 15, 20, 90; 0 = no motor) and resets
// the temperatures to ambient, the restart margins, the update type and the conductivities.
// False, with nothing changed, when some code is unknown.
bool MotorThermalTable(ThermalState& thermal, const int32_t motorCode[6]);

// conductionLength of one motor, with both divisors recomputed from the conductivities.
void SetConductionLength(ThermalState& thermal, int motor, double length);

// The steps of the other motor sets, beside the three-motor step of thermal_guard.h: each
// advances the estimate by one update at `updateRate` Hz (a rate not above 100 Hz counts as
// 100 Hz, so one step never integrates more than 10 ms); -1 when a motor is too hot, else 0.
// Motors 0 and 1 (two-axis controller), the winding resistance constant.
int UpdateTwoMotorThermalModel(const int32_t dacValue[6], double updateRate, ThermalState* thermal);
// Motors 0..5 (six-axis arm), the winding resistance rising with its temperature.
int UpdateSixMotorThermalModel(const int32_t dacValue[6], double updateRate, ThermalState* thermal);
// Motors 0..2 of the Corvo arm, whose amplifier limits the current as the winding warms and
// whose limit is on the core.
int UpdateCorvoThermalModel(const int32_t dacValue[6], double updateRate, ThermalState* thermal);

// The Corvo amplifier's current limit (A) at winding temperature `copperTemp` (degrees C).
double CorvoCurrentLimit(double copperTemp);

// While the winding is between these temperatures the limit stays above kCorvoLimitFloor (its
// least value there is 1.277 A, at 100 degrees C), so a smaller current is never limited and the
// step need not evaluate the limit.
inline constexpr double kCorvoFloorLowTemp = 10.0;
inline constexpr double kCorvoFloorHighTemp = 100.0;
inline constexpr double kCorvoLimitFloor = 1.25;

// No device reports temperatures the library could take (no reply field is known to carry
// them), so the measured values of updateType 1 only ever raise the estimate of motors
// 0..count-1: a device configured to report them keeps its cut-off on the model while nothing
// arrives.
void TakeMeasuredTemperatures(ThermalState& thermal, int count);

// IsMotorTooWarmToRestart (thermal_guard.h) over motors 0..motorCount-1.
bool AnyMotorTooWarmToRestart(const ThermalState& thermal, int motorCount, bool compareCore);
