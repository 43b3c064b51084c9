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

// The I/O library's calibration file of the device configuration `configName`, as a plain file
// name: "TANDReL Calibration (<name>)".
std::string CalibrationFileName(std::string_view configName);
// That file in the configuration directory; nullopt as ConfigDirectoryFile gives it (no
// directory, or a name holding a path separator, which names no calibration file).
std::optional<std::string> CalibrationFilePath(std::string_view configName);
