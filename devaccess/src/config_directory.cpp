// The configuration directory and the .config files it holds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "config_files.h"
#include "devaccess/config_directory.h"
#include "devaccess/tandrel_device.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace {

constexpr const char* kDirectoryVariable = "TANDREL_CONFIG_DIRECTORY";
constexpr const char* kFolderName = "Veltrane";

}  // namespace

// The directory named by the environment variable wins, but only when it is non-empty, fits and is
// usable; otherwise the default folder is taken without any report. The directory is worked out
// again on each call, so a change of the variable shows at the next call.
int GetConfigDirectory(char* path) {
  if (path == nullptr) return 0;
  std::string directory;
  const auto chosen = platform::GetEnvironment(kDirectoryVariable);
  // The terminator needs a place too: 259 characters pass, 260 do not.
  if (chosen && !chosen->empty() && chosen->size() < static_cast<size_t>(kConfigPathSize) &&
      platform::IsUsableDirectory(*chosen)) {
    directory = *chosen;
  } else {
    const auto documents = platform::CommonDocumentsFolder();
    if (!documents || documents->empty()) return 0;
    directory = platform::JoinPath(*documents, kFolderName);
    if (directory.size() >= static_cast<size_t>(kConfigPathSize)) return 0;
    if (!platform::IsDirectory(directory) && !platform::MakeDirectories(directory)) return 0;
  }
  // Both branches have held the length to 259 characters, so the copy with its terminator fills at
  // most the 260 bytes of `path`.
  std::memcpy(path, directory.c_str(), directory.size() + 1);
  return 1;
}

int FindConfigFiles(char (*names)[kConfigPathSize]) {
  if (names == nullptr) return 0;
  char directory[kConfigPathSize];
  if (!GetConfigDirectory(directory)) return 0;
  const platform::DirectoryListing listing = platform::ListDirectory(directory, "*.config");
  if (listing.error != 0) {
    std::printf("FindNextFile error. Error is %u\n", static_cast<unsigned>(listing.error));
    return -1;
  }
  // An empty listing returns -1 like a failed one; only a null argument or a missing directory
  // returns 0. EnumerateConfigs takes every result of 0 or less as "no file".
  if (listing.names.empty()) return -1;
  int found = 0;
  for (const std::string& name : listing.names) {
    // Files past the twentieth are dropped silently; which ones they are depends on the order of
    // the listing.
    if (found == kMaxConfigs) break;
    const size_t length = std::min(name.size(), static_cast<size_t>(kConfigPathSize - 1));
    std::memcpy(names[found], name.data(), length);
    names[found][length] = '\0';
    ++found;
  }
  return found;
}

void SetRecordName(CTandrelDevice& device, std::string_view name) {
  const size_t length = std::min(name.size(), static_cast<size_t>(kConfigNameSize - 1));
  // Clearing the whole field first ends the name with a NUL and leaves nothing of a longer earlier
  // name. A 200-byte name keeps its first 127 bytes.
  std::memset(device.name, 0, sizeof device.name);
  std::memcpy(device.name, name.data(), length);
}

namespace {

// A plain file name: never one that reaches a file outside the folder.
bool IsPlainFileName(std::string_view fileName) {
  return !fileName.empty() && fileName != "." && fileName != ".." &&
         fileName.find(platform::kPathSeparator) == std::string_view::npos;
}

}  // namespace

// The name is checked before the directory is looked up, because the lookup may create the default
// folder.
std::optional<std::string> ConfigDirectoryFile(std::string_view fileName) {
  if (!IsPlainFileName(fileName)) return std::nullopt;
  char directory[kConfigPathSize];
  if (!GetConfigDirectory(directory)) return std::nullopt;
  return platform::JoinPath(directory, fileName);
}

// The directory is looked up once and kept, so later changes of the environment variable do not
// move the files. A failed lookup pins an empty string, which HasDirectory and File take as "no
// directory".
StateFileFolder StateFileFolder::PinnedNow() {
  char directory[kConfigPathSize];
  return Pinned(GetConfigDirectory(directory) ? std::string(directory) : std::string());
}

StateFileFolder StateFileFolder::Pinned(std::string directory) {
  StateFileFolder folder;
  folder.pinned_ = true;
  folder.directory_ = std::move(directory);
  return folder;
}

bool StateFileFolder::HasDirectory() const {
  if (pinned_) return !directory_.empty();
  char directory[kConfigPathSize];
  return GetConfigDirectory(directory) != 0;
}

std::optional<std::string> StateFileFolder::File(std::string_view fileName) const {
  if (!pinned_) return ConfigDirectoryFile(fileName);
  if (directory_.empty() || !IsPlainFileName(fileName)) return std::nullopt;
  return platform::JoinPath(directory_, fileName);
}

// "Default TANDReL" gives "TANDReL Calibration (Default TANDReL)". The name ends in ')', so the
// "*.config" listing does not pick it up as a configuration.
std::string CalibrationFileName(std::string_view configName) {
  std::string name("TANDReL Calibration (");
  name += configName;
  name += ')';
  return name;
}

std::optional<std::string> CalibrationFilePath(std::string_view configName) {
  return ConfigDirectoryFile(CalibrationFileName(configName));
}

std::optional<std::string> CalibrationFilePath(const StateFileFolder& folder, std::string_view configName) {
  return folder.File(CalibrationFileName(configName));
}

// `path` is assigned only on success; after false it still holds the caller's former value.
bool ConfigFilePath(std::string_view name, std::string& path) {
  std::string file(name);
  file += ".config";
  std::optional<std::string> joined = ConfigDirectoryFile(file);
  if (!joined) return false;
  path = std::move(*joined);
  return true;
}
