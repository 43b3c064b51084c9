// The dialog's start-up switches: the user mode, the extra device models offered and the
// configuration directory, read from its copy of the process environment.
#include "platform/paths.h"
#include "src/environment_entries.h"
#include "src/record_table.h"
#include "window/dlg_tandrel_config.h"

using namespace configutil;

void DlgTandrelConfig::readManufacturingMode() {
  const QByteArray* entry = FindEnvironmentEntry(environmentList, "KVX_MANUFACTURING");
  if (entry == nullptr) {
    userMode_ = kUserModeUser;
    return;
  }
  bool ok = false;
  const int mode = EntryFirstField(*entry).toInt(&ok, 10);
  if (!ok) {
    appendStatusLog("Failed to convert Mode settings to valid integer.");
    return;
  }
  if (mode & kManufacturingAdministratorBit) {
    userMode_ = kUserModeAdministrator;
    appendStatusLog("Administrator Mode detected.");
  } else {
    userMode_ = kUserModeManufacturing;
    appendStatusLog("Manufacturing Mode detected.");
  }
}

void DlgTandrelConfig::readDeviceEnableFlags() {
  struct Switch {
    const char* name;
    int bit;
    const char* line;
  };
  static constexpr Switch kSwitches[] = {
      {"KVX_ALLOW_NULL_TANDREL", kEnableNullDevice, "NULL device detected."},
      {"KVX_ENABLE_ORBISANT_DEVICE", kEnableUlmar, "Ulmar device detected."},
      {"KVX_ENABLE_HALVERN_DEVICE", kEnableHalvern, "2DOF device detected."}};
  deviceEnableFlags_ = 0;
  for (const QByteArray& entry : environmentList) {
    for (const Switch& option : kSwitches) {
      if ((deviceEnableFlags_ & option.bit) == 0 && EntryHolds(entry, option.name)) {
        deviceEnableFlags_ |= option.bit;
        appendStatusLog(option.line);
      }
    }
    if (deviceEnableFlags_ == kEnableAllDevices) break;
  }
}

// The folder stays the bytes the environment or the platform gave, never text decoded and
// encoded again: a folder whose name is no UTF-8 is the same folder the library takes.
bool DlgTandrelConfig::resolveConfigDirectory(QByteArray* out) {
  if (const QByteArray* entry = FindEnvironmentEntry(environmentList, "TANDREL_CONFIG_DIRECTORY")) {
    const QByteArray value = EntryValue(*entry);
    // The library's limit, in the path's bytes: a folder it takes, the dialog takes too.
    if (!value.isEmpty() && value.size() < kConfigPathSize &&
        platform::IsUsableDirectory(value.toStdString())) {
      *out = value;
      return true;
    }
  }
  const auto documents = platform::CommonDocumentsFolder();
  if (!documents || documents->empty()) {
    appendStatusLog("Failed to get CSIDL_COMMON_DOCUMENTS path.");
    return false;
  }
  const std::string path = platform::JoinPath(*documents, "Veltrane");
  if (!platform::IsDirectory(path) && !platform::MakeDirectories(path)) {
    appendStatusLog(QString("Failed to create TANDReL Configuration directory [%1].").arg(DisplayName(path)));
    return false;
  }
  *out = QByteArray::fromStdString(path);
  return out->size() < kConfigPathSize;
}
