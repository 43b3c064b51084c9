#pragma once
// Where a configuration's .config file lives; shared by the record and the list.
#include <string>
#include <string_view>

#include "devaccess/tandrel_device.h"

// A record name as it may be stored: at most kConfigNameSize - 1 bytes, NUL-terminated.
void SetRecordName(CTandrelDevice& device, std::string_view name);

// The path of `name`'s .config file in the configuration directory. False when the directory
// cannot be determined or the name is not a plain file name (it holds a '/'), so that no name
// reaches a file outside the configuration directory.
bool ConfigFilePath(std::string_view name, std::string& path);
