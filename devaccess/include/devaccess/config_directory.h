#pragma once
// Files kept in the configuration directory beside the .config files (calibration, temperature,
// pinch and log files of the I/O library).
#include <optional>
#include <string>
#include <string_view>

// The path of the file `fileName` in the configuration directory (GetConfigDirectory). Nullopt
// when the directory cannot be determined or created, or when the name is not a plain file
// name (empty, ".", "..", or holding a '/'), so that no name reaches a file outside it.
std::optional<std::string> ConfigDirectoryFile(std::string_view fileName);

// Where a device's state files (temperature, calibration, pinch) live. Unpinned, that is the
// configuration directory of the moment; an open device pins the one it was opened from, so
// that its files stay those of that folder until it closes, whatever TANDREL_CONFIG_DIRECTORY
// says meanwhile (pinned to no folder when there was none: then it has no state files).
class StateFileFolder {
 public:
  StateFileFolder() = default;
  // The configuration directory now, pinned.
  static StateFileFolder PinnedNow();
  // `directory` pinned (empty: no folder).
  static StateFileFolder Pinned(std::string directory);

  // `fileName` in the folder, with the checks of ConfigDirectoryFile; nullopt as it gives it.
  std::optional<std::string> File(std::string_view fileName) const;
  bool IsPinned() const { return pinned_; }
  // There is a folder (the configuration directory, when unpinned, can be told now).
  bool HasDirectory() const;
  const std::string& Directory() const { return directory_; }  // pinned only

 private:
  bool pinned_ = false;
  std::string directory_;  // pinned only; empty: no configuration directory
};

// The I/O library's calibration file of the device configuration `configName`, as a plain file
// name: "TANDReL Calibration (<name>)".
std::string CalibrationFileName(std::string_view configName);
// That file in the configuration directory (or `folder`); nullopt as ConfigDirectoryFile gives
// it (no directory, or a name holding a path separator, which names no calibration file).
std::optional<std::string> CalibrationFilePath(std::string_view configName);
std::optional<std::string> CalibrationFilePath(const StateFileFolder& folder, std::string_view configName);
