// The dialog's start-up switches: the user mode, the extra device models offered and the
// configuration directory, read from its copy of the process environment.
#include <QDir>
#include <QFile>

#include "platform/paths.h"
#include "window/dlg_tandrel_config.h"

namespace {

// The library's limit on the configuration directory, in the bytes of the path: a folder the
// library takes, the dialog takes too, and the other way round.
bool FitsConfigDirectoryLimit(const QString& path) {
  return QFile::encodeName(path).size() < kConfigPathSize;
}

// The environment entry that holds `name` in any letter case, matched over the whole entry.
const QString* FindEnvironmentEntry(const QStringList& environment, const char* name) {
  for (const QString& entry : environment) {
    if (entry.contains(QLatin1String(name), Qt::CaseInsensitive)) return &entry;
  }
  return nullptr;
}

}  // namespace

using namespace configutil;

void DlgTandrelConfig::readManufacturingMode() {
  const QString* entry = FindEnvironmentEntry(environmentList, "KVX_MANUFACTURING");
  if (entry == nullptr) {
    userMode_ = kUserModeUser;
    return;
  }
  bool ok = false;
  const int mode = entry->section('=', 1, 1).toInt(&ok, 10);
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
  for (const QString& entry : environmentList) {
    for (const Switch& option : kSwitches) {
      if ((deviceEnableFlags_ & option.bit) == 0 &&
          entry.contains(QLatin1String(option.name), Qt::CaseInsensitive)) {
        deviceEnableFlags_ |= option.bit;
        appendStatusLog(option.line);
      }
    }
    if (deviceEnableFlags_ == kEnableAllDevices) break;
  }
}

bool DlgTandrelConfig::resolveConfigDirectory(QString* out) {
  if (const QString* entry = FindEnvironmentEntry(environmentList, "TANDREL_CONFIG_DIRECTORY")) {
    const QString value = entry->section('=', 1);
    if (!value.isEmpty() && FitsConfigDirectoryLimit(value) &&
        platform::IsUsableDirectory(QFile::encodeName(value).toStdString())) {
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
  if (!platform::IsDirectory(path) && !QDir().mkpath(QString::fromStdString(path))) {
    appendStatusLog(
        QString("Failed to create TANDReL Configuration directory [%1].").arg(QString::fromStdString(path)));
    return false;
  }
  *out = QString::fromStdString(path);
  return FitsConfigDirectoryLimit(*out);
}
