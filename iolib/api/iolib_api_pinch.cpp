// The pinch calibration file "Pinch Calibration (<name>)" in the configuration directory an open
// device was opened from (the configuration directory of the moment while none is open): the
// pinch sensor's limits, two lines "PinchMin <n> " and "PinchMax <n> ".
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "api/iolib_api.h"
#include "common/log_file.h"
#include "common/no_throw.h"
#include "common/number_tokens.h"
#include "devaccess/config_directory.h"
#include "devaccess/tandrel_device.h"
#include "devices/haptic_device.h"
#include "iolib/log.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace {

constexpr size_t kMaxFileBytes = 4096;  // a valid file has well under 40
constexpr size_t kMaxNameToken = 255;

// Empty for a name holding a path separator (the name only ever names a file inside the
// configuration directory) or when there is no configuration directory.
std::string PinchFilePath(const StateFileFolder& folder, const char* name) {
  if (name == nullptr || name[0] == '\0') return {};
  return folder.File(std::string("Pinch Calibration (") + name + ")").value_or(std::string());
}

// One "name value" item: the name is read and not compared.
bool ReadItem(std::string_view& text, int32_t& value) {
  const std::string_view name = number_tokens::NextToken(text);
  if (name.empty() || name.size() > kMaxNameToken) return false;
  return number_tokens::ParseInt32(number_tokens::NextToken(text), value);
}

void AppendItem(std::string& out, const char* name, int32_t value) {
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += " \n";
}

}  // namespace

bool CIOLibAPI::ReadPinchParameters(const char* name) {
  if (name == nullptr || strnlen(name, 2) < 2) return false;
  // An object without a device takes the name as its own, for SetPinchLimits to write; an open
  // object stays the device it is, with its own files, whichever name's limits it reads.
  if (m_Device == nullptr) {
    const size_t length = strnlen(name, kApiNameSize);
    if (length < kApiNameSize) {
      std::memmove(m_DeviceName, name, length + 1);
    } else {
      m_DeviceName[0] = '\0';
    }
  }
  // Without memory for the path or the text the file reads as missing.
  const platform::SmallFile file = NoThrow(platform::SmallFile{}, [this, name] {
    const std::string path = PinchFilePath(StateFolderOf(m_Device), name);
    // A folder, FIFO or device at the path is no pinch file and is never waited on.
    return path.empty() ? platform::SmallFile{} : platform::ReadSmallFile(path, kMaxFileBytes);
  });
  if (!file.text) {
    m_DeviceData.pinchMin = 0;
    m_DeviceData.pinchMax = 1;
    return false;
  }

  std::string_view text(*file.text);
  int32_t value = 0;
  if (!ReadItem(text, value)) return false;
  m_DeviceData.pinchMin = value;
  if (!ReadItem(text, value)) return false;
  m_DeviceData.pinchMax = value;
  return true;
}

bool CIOLibAPI::WritePinchParameters(const char* name) {
  // Without memory for the path or the text nothing is written.
  return NoThrow(false, [&] {
    const std::string path = PinchFilePath(StateFolderOf(m_Device), name);
    if (path.empty()) return false;
    std::string contents;
    AppendItem(contents, "PinchMin", m_DeviceData.pinchMin);
    AppendItem(contents, "PinchMax", m_DeviceData.pinchMax);
    // Replaced whole and committed to disk: a crash leaves the old limits or the new ones.
    if (platform::ReplaceFile(path, contents, 0644, /*sync=*/true)) return true;
    const std::string why = RefusalText(errno);
    WriteToLogFile("Write Pinch File failed %s: %s\n", path.c_str(), why.c_str());
    return false;
  });
}
