/*
 * Deletes the files in the configuration folder that match the state-file patterns, sparing those
 * with the configuration suffix.
 */
#include "src/cleanup.h"

#include "devaccess/tandrel_device.h"
#include "platform/paths.h"

namespace configutil {

std::optional<std::string> StateFileDirectory() {
  char directory[kConfigPathSize] = {};
  if (GetConfigDirectory(directory) == 0) return std::nullopt;
  return std::string(directory);
}

bool IsStateFileName(std::string_view name) { return !name.ends_with(kConfigFileSuffix); }

int DeleteDeviceStateFiles(const std::string& directory) {
  int deleted = 0;
  for (const std::string_view pattern : kStateFilePatterns) {
    for (const std::string& name : platform::ListDirectory(directory, pattern).names) {
      // "Pinch Calibration Rig.config" matches the third pattern and is kept here.
      if (!IsStateFileName(name)) continue;
      if (platform::RemoveFile(platform::JoinPath(directory, name))) ++deleted;
    }
  }
  return deleted;
}

}  // namespace configutil
