#pragma once
// An open device's motor temperature estimate between its temperature file and the clock.
//
// While the model steps (forces on), the estimate follows the DAC values. Between steps it
// cools by the time that really passed, measured on the library clock that counts a suspend,
// so a wall-clock step neither cools a motor nor lets a latched cut-off go. The file's wall
// time serves only between openings. Another program on the same arm may have written the
// file meanwhile: what it holds, cooled to now, only ever raises the estimate, and a write
// carries the hotter of the two, so no program's close leaves a hot motor recorded as cold.
#include <cstdint>
#include <string>

#include "devaccess/config_directory.h"
#include "iolib/device_data.h"

// When the estimate last stood for the present, in microseconds of the clock that counts a
// suspend (not set until the device's first reading of its file); the temperature file's bytes
// as this program last read or wrote them: a file that still holds them has nothing new (its
// values are in the estimate, which has cooled by the real time since, whereas the file's would
// cool by the wall clock); and whether the model stepped the estimate (forces on) since.
struct ThermalEstimateTime {
  bool set = false;
  int64_t bootMicroseconds = 0;
  std::string fileSeen;
  bool modelStepped = false;
};

// Cools motors 0..5 for the time since `time` (nothing the first time) and sets it to now.
void CoolEstimateToNow(ThermalState& thermal, ThermalEstimateTime& time);
// The model has just brought the estimate up to now (forces were on): no cooling is owed.
void MarkEstimateCurrent(ThermalEstimateTime& time);

// CoolEstimateToNow, then each motor's winding and core at the hotter of the estimate and
// what the file holds, cooled to now (unless the file holds what this program last read or
// wrote).
void TakeTemperatureFile(ThermalState& thermal, ThermalEstimateTime& time, const StateFileFolder& folder,
                         const char* deviceName);
// TakeTemperatureFile, then the estimate written when this program has something to add: the
// model stepped it since the file was last read or written here, or another program's file
// holds less than it, or there is no file to read; false when that write failed (logged).
bool SaveTemperatureFile(ThermalState& thermal, ThermalEstimateTime& time, const StateFileFolder& folder,
                         const char* deviceName);
