#pragma once
// The temperature file "TANDReL Temperature (<name>)" in the configuration directory: the
// thermal estimate of motors 0..5 and the time it was written, so that the next opening of the
// device starts from the motors' real state, cooled for the time in between.
//
// ReadTemperatureFile and WriteTemperatureFile (declared in thermal_guard.h) use the library
// clock's wall time; the overloads here take the time, in seconds since 1970 (UTC), for tests,
// and the folder of an open device (thermal_estimate.h keeps an open device's estimate).
#include <cstdint>
#include <string>

#include "devaccess/config_directory.h"
#include "devices/thermal_guard.h"
#include "iolib/device_data.h"

// The path, or empty for an empty name, a name holding a path separator, or when there is no
// configuration directory (or, pinned, when the device was opened without one).
std::string TemperatureFilePath(const char* deviceName);
std::string TemperatureFilePath(const StateFileFolder& folder, const char* deviceName);

// The estimate the file holds, cooled for the wall-clock time since it was written (a time in
// the future, or none, counts as no cooling); false, logged, when there is no file to read.
struct StoredTemperatures {
  double copper[6];
  double iron[6];
};
// `text`, when given, gets the file's bytes.
bool LoadTemperatureFile(const ThermalState& thermal, const std::string& path, int64_t nowSeconds,
                         StoredTemperatures& stored, std::string* text = nullptr);

// Replaces the estimate with the file's (kept when there is no file to read).
void ReadTemperatureFile(ThermalState* thermal, const char* deviceName, int64_t nowSeconds);
void ReadTemperatureFile(ThermalState* thermal, const StateFileFolder& folder, const char* deviceName,
                         int64_t nowSeconds);
// Writes the estimate as it stands; false, logged, when the file was not replaced. `written`,
// when given, gets the bytes the file now holds.
bool WriteTemperatureFile(const ThermalState* thermal, const char* deviceName, int64_t nowSeconds);
bool WriteTemperatureFile(const ThermalState* thermal, const StateFileFolder& folder, const char* deviceName,
                          int64_t nowSeconds, std::string* written = nullptr);

// The wall-clock time the file records.
int64_t TemperatureFileClockNow();

// The analytic cooling of one motor over `seconds` from winding and core temperatures `copper`
// and `iron` (never warmer than they were, never below ambient).
void CoolMotor(const ThermalState& thermal, int motor, double seconds, double& copper, double& iron);
