// The pinch calibration file "Pinch Calibration (<name>)" in the configuration directory: the
// pinch sensor's limits, two lines "PinchMin <n> " and "PinchMax <n> ".
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "devices/calibration_text.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMaxFileBytes = 4096;   // a valid file has well under 40
constexpr size_t kMaxNameToken = 255;

// Empty for a name holding a path separator (the name only ever names a file inside the
// configuration directory) or when there is no configuration directory.
std::string PinchFilePath(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, platform::kPathSeparator) != nullptr) return {};
  char directory[kConfigPathSize];
  if (GetConfigDirectory(directory) == 0) return {};
  return platform::JoinPath(directory, std::string("Pinch Calibration (") + name + ")");
}

// One "name value" item: the name is read and not compared.
bool ReadItem(std::string_view& text, int32_t& value) {
  const std::string_view name = calibration_text::NextToken(text);
  if (name.empty() || name.size() > kMaxNameToken) return false;
  return calibration_text::ParseInt32(calibration_text::NextToken(text), value);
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
  const size_t length = strnlen(name, kApiNameSize);
  if (length < kApiNameSize) {
    std::memmove(m_DeviceName, name, length + 1);
  } else {
    m_DeviceName[0] = '\0';
  }
  const std::string path = PinchFilePath(name);
  if (path.empty()) return false;

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    m_DeviceData.pinchMin = 0;
    m_DeviceData.pinchMax = 1;
    return false;
  }
  char buffer[kMaxFileBytes];
  const size_t size = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);

  std::string_view text(buffer, size);
  int32_t value = 0;
  if (!ReadItem(text, value)) return false;
  m_DeviceData.pinchMin = value;
  if (!ReadItem(text, value)) return false;
  m_DeviceData.pinchMax = value;
  return true;
}

bool CIOLibAPI::WritePinchParameters(const char* name) {
  const std::string path = PinchFilePath(name);
  if (path.empty()) return false;
  std::string contents;
  AppendItem(contents, "PinchMin", m_DeviceData.pinchMin);
  AppendItem(contents, "PinchMax", m_DeviceData.pinchMax);
  // Replaced whole and committed to disk: a crash leaves the old limits or the new ones.
  return platform::ReplaceFile(path, contents, 0644, /*sync=*/true);
}
