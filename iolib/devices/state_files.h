#pragma once
// What an open device keeps of its state files beside the values in use: the configuration
// folder it was opened from, when its temperature estimate last stood for the present, and the
// calibration as it last read or wrote that file. A program writes a state file only with what
// it changed since it read it; these tell what that is.
#include <cstdint>

#include "devaccess/config_directory.h"
#include "devices/thermal_estimate.h"

struct CalibrationAsSaved {
  bool known = false;  // set once the file was read (or found missing) or written
  int32_t offset[6] = {};
  int32_t velocity[6] = {};
  int32_t userCorrectionsSet = 0;
  bool writeFailed = false;  // the last write the calibration needed did not reach the file
};

struct DeviceStateFiles {
  StateFileFolder folder;
  ThermalEstimateTime thermalTime;
  CalibrationAsSaved calibration;
};
