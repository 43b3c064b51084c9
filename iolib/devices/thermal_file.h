#pragma once
// The temperature file "TANDReL Temperature (<name>)" in the configuration directory: the
// thermal estimate of motors 0..5 and the time it was written, so that the next opening of the
// device starts from the motors' real state, cooled for the time in between.
//
// ReadTemperatureFile and WriteTemperatureFile (declared in thermal_guard.h) use the wall clock;
// the overloads here take the time, in seconds since 1970 (UTC), for tests.
#include <cstdint>
#include <string>

#include "devices/thermal_guard.h"
#include "iolib/device_data.h"

// The path, or empty for an empty name, a name holding a path separator, or when there is no
// configuration directory.
std::string TemperatureFilePath(const char* deviceName);

void ReadTemperatureFile(ThermalState* thermal, const char* deviceName, int64_t nowSeconds);
void WriteTemperatureFile(const ThermalState* thermal, const char* deviceName, int64_t nowSeconds);

// The wall-clock time the file records.
int64_t TemperatureFileClockNow();

// The analytic cooling of one motor over `seconds` from winding and core temperatures `copper`
// and `iron` (never warmer than they were, never below ambient).
void CoolMotor(const ThermalState& thermal, int motor, double seconds, double& copper, double& iron);
