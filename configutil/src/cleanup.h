// After OK the I/O library's state files of every device are deleted, so that it starts them
// afresh with the new settings.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace configutil {

// Temperature, calibration and pinch-calibration files, in the order they are deleted.
inline constexpr std::array<std::string_view, 3> kStateFilePatterns = {
    "TANDReL Temperature *.*", "TANDReL Calibration *.*", "Pinch Calibration *.*"};

// The folder the .config files were written to; nullopt when it cannot be determined.
std::optional<std::string> StateFileDirectory();

// A configuration may be named like a state file ("Pinch Calibration Rig"): its .config file is
// never one. (The debug logs, "TANDReL Log (...)", match none of the patterns.)
inline constexpr std::string_view kConfigFileSuffix = ".config";
bool IsStateFileName(std::string_view name);

// Deletes every file of `directory` whose name matches one of kStateFilePatterns and is a state
// file by IsStateFileName; a file that cannot be deleted stays. The number deleted.
int DeleteDeviceStateFiles(const std::string& directory);

}  // namespace configutil
