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
