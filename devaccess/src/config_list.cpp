// The configuration list's records: one per .config file, created and deleted on request.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "config_files.h"
#include "devaccess/config_list.h"
#include "platform/paths.h"

namespace {

constexpr const char* kDefaultConfigName = "Default TANDReL";

}  // namespace

int CDeviceConfigList::EnumerateConfigs(CTandrelDevice** configs) {
  if (configs == nullptr) return 0;
  char files[kMaxConfigs][kConfigPathSize];
  const int listed = FindConfigFiles(files);
  count = listed;

  if (listed <= 0) {
    // No file: one record that stands for any device (a Corvo arm on the first 1394 device).
    auto* record = new (std::nothrow) CTandrelDevice;
    if (record == nullptr) {
      count = 0;
      return count;
    }
    SetRecordName(*record, kDefaultConfigName);
    record->id = 0;
    configs[0] = record;
    count = 1;
    return count;
  }

  int made = 0;
  for (; made < listed; ++made) {
    auto* record = new (std::nothrow) CTandrelDevice;
    // Out of memory: report only the records that exist, so no caller reads an empty slot.
    if (record == nullptr) break;
    const std::string_view file(files[made]);
    SetRecordName(*record, file.substr(0, file.find('.')));
    record->id = made;
    configs[made] = record;
  }
  count = made;
  return count;
}

CTandrelDevice* CDeviceConfigList::CreateConfig(const char* name) {
  auto* record = new (std::nothrow) CTandrelDevice;
  if (record == nullptr) return nullptr;
  SetRecordName(*record, name != nullptr ? std::string_view(name, strnlen(name, kConfigNameSize - 1))
                                         : std::string_view());
  record->id = count;
  ++count;
  return record;
}

bool CDeviceConfigList::DeleteConfig(const char* name) {
  if (name == nullptr) return false;
  std::string path;
  if (!ConfigFilePath(std::string_view(name, strnlen(name, kConfigNameSize - 1)), path)) return false;
  // The file of the last remaining configuration is never removed; the record still counts
  // as deleted.
  if (count > 1 && !platform::RemoveFile(path)) return false;
  --count;
  return true;
}
