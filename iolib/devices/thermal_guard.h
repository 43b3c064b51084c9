#pragma once
// The motor thermal model as the DAC path of the arms uses it (over-temperature guard).
#include <cstdint>

#include "iolib/device_data.h"

// The three-motor step on motors 0..2: integrates one update at `updateRate` Hz (at most
// 10 ms) from `dacValue`; 0, or -1 when a motor is estimated too hot.
int UpdateThreeMotorThermalModel(const int32_t dacValue[6], double updateRate, ThermalState* thermal);
// True while `motor` is still within its restart margin of its maximum: the core temperature
// when `compareCore` (Corvo), else the winding temperature.
bool IsMotorTooWarmToRestart(const ThermalState& thermal, int motor, bool compareCore);
// The per-device temperature file in the configuration directory now; failures reach the debug
// log, and the writer also tells them (false).
void ReadTemperatureFile(ThermalState* thermal, const char* deviceName);
bool WriteTemperatureFile(const ThermalState* thermal, const char* deviceName);
