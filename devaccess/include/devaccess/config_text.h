#pragma once
// A .config file's text as the record's writer makes it and as its reader finds its values, for
// programs that compare or edit such a text themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devaccess/tandrel_device.h"

// The text CTandrelDevice::WriteConfig writes for `device`; nullopt where it writes nothing (a
// host name it refuses, a line longer than the reader's token).
std::optional<std::string> ConfigFileText(const CTandrelDevice& device);

// Where CTandrelDevice::ReadConfig finds values of `key` in a .config text: the [begin, end)
// offsets of each "key=value" token with a value, in the order it reads them, so a key given
// twice takes the last one's value.
struct ConfigValueSpan {
  size_t begin;
  size_t end;
};
std::vector<ConfigValueSpan> FindConfigValues(std::string_view text, std::string_view key);

// True when a .config text is empty or its last line has no line end. Every line the writer
// writes ends with one, so such a file was cut short and the library opens no device from it.
bool IsCutShortConfigText(std::string_view text);
