#pragma once
// What the Calibrate and Calibration Details pages make of the library's raw objects: a copy of
// the automatic calibration's offsets and flag tables, the details listing, the status block of
// the input image, the home-sensor test and the flag and gap width check. Plain functions on
// plain records, so they are tested without a device or a window.
#include <cstdint>
#include <string>

#include "iolib/raw_objects.h"
#include "src/test_parameters.h"
#include "src/test_results.h"

namespace testapp {

inline constexpr int kCalibrationAxes = 3;  // X, Y, Z: arm axes 0, 1, 2

// One slot of a flag table: the record when the slot holds one.
struct FlagSlot {
  bool present = false;
  FlagRecord record{};
};

struct AxisFlagReading {
  int32_t flagCount = 0;
  int32_t gapCount = 0;
  FlagSlot flags[3];
  FlagSlot gaps[3];
};

// The calibration fields the pages show, each read whole while the servo thread may be
// updating them (a reading may combine two ticks).
struct CalibrationReading {
  int32_t currentOffset[kCalibrationAxes] = {};
  int32_t newOffset[kCalibrationAxes] = {};
  uint8_t offsetIncorrect[kCalibrationAxes] = {};
  AxisFlagReading axis[kCalibrationAxes];
};

// The base fields of any calibration object; the flag tables stay empty.
CalibrationReading ReadCalibration(const CTandrelCalibration& calibration);
// The base fields and the flag tables of the automatic calibration.
CalibrationReading ReadCalibration(const CTandrelAutoCalibration& calibration);
// The connection's input image, byte by byte and word by word.
InputImage ReadInputImage(const CIOConnection& connection);

// The Calibration Details listing: counter (`ticks` of the 20 ms timer), offsets, status and
// per axis the flags and gaps seen, each judged against its width limits. Lines end "\r\n".
std::string CalibrationDetailsText(float ticks, int status, const CalibrationReading& reading,
                                   const CalibrationLimits& limits);

// The device status block of the input image: home sensors with their encoder words, timer
// counter, status byte, speed errors, over-current, watchdog and hardware revision.
std::string HardwareStatusText(const InputImage& image);

struct HomeSensorResult {
  bool found[kCalibrationAxes] = {};
  bool complete = false;  // all found and the status shows no axis waiting for an offset
};
// The AUTO calibration's progress: revisions 2 to 7 need X and Y with exactly three flags and
// two gaps and Z with exactly one flag; other revisions one flag per axis. `statusRead` is
// whether get_calibration_status succeeded.
HomeSensorResult CheckHomeSensors(const CalibrationReading& reading, int hardwareRev, bool statusRead,
                                  int status);

// The flag and gap width check for the report. Revisions 2 to 7 fill flagPass/flagLines and
// gapPass/gapLines; other revisions otherRevFlagPass/otherRevFlagLines (X and Y by their second
// flag, Z by its first); the other set keeps what it held.
void CheckFlagGapWidths(const CalibrationReading& reading, int hardwareRev, const CalibrationLimits& limits,
                        CalibrationWidthResults& results);

// Deletes the calibration file of the device configuration `configName` and returns the message
// the pages show: "Successfully deleted file :", "Could not delete calibration file :" (each
// with the file name) or "Calibration file does not exist for this Tandrel.". A name that is no
// plain file name names no calibration file: nothing is deleted.
std::string DeleteCalibrationFile(const std::string& configName);

}  // namespace testapp
