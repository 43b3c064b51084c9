// drvinstall: stages the driver package's INF as an OEM INF, records the copy in the tracker
// file beside the program, runs the INF's install and services sections and updates the driver
// of every present device with the devices' IEEE 1394 id. Exit 0 on success, -1 on failure.
#include <cstdarg>
#include <cwchar>

#include "driver_names.h"
#include "driver_tools.h"
#include "platform/small_file.h"

namespace drivertools {

using namespace platform;

void DebugMessage(const wchar_t* format, ...) {
  wchar_t message[kDebugMessageChars];
  va_list arguments;
  va_start(arguments, format);
  FormatDebugMessage(message, format, arguments);
  va_end(arguments);
  OutputDebugStringW(message);
}

// A 64-bit program runs on 64-bit Windows only.
bool Is64BitWindows() { return true; }

namespace {

// Uninstalls the INF copy `destinationInf` unless the tracker kept at `tracker` names it (an
// earlier install from this folder staged it). Not forced: a copy some device's driver uses
// stays.
void TakeBackUntrackedCopy(const wchar_t* tracker, const wchar_t* destinationInf) {
  const wchar_t* separator = std::wcsrchr(destinationInf, L'/');
  if (separator == nullptr || separator[1] == 0) return;
  const SmallFile kept = ReadSmallFile(WideToUtf8(tracker), kLargestTrackerFile);
  if (kept.text) {
    wchar_t named[MAX_PATH];
    ReadTrackerLine(*kept.text, named);
    if (std::wcscmp(named, destinationInf) == 0) return;
  }
  UninstallOemInf(separator + 1, 0);
}

}  // namespace

int InstallDriverMain() {
  const InfSectionNames& sections = SectionsFor(Is64BitWindows());
  ToolPaths paths;
  if (!CommonStart(kInstallMessages, &paths)) return -1;

  if (!SetupAddToSourceListW(SRCLIST_SYSIFADMIN, paths.sourceInfDirectory)) {
    DebugMessage(L"SetupAddToSourceList error %d.\n", static_cast<int>(GetLastError()));
    return -1;
  }

  wchar_t destinationInf[MAX_PATH] = {};
  if (!SetupCopyOEMInfW(paths.sourceInf, nullptr, SPOST_PATH, 0, destinationInf, MAX_PATH, nullptr,
                        nullptr) &&
      GetLastError() != ERROR_FILE_EXISTS) {
    DebugMessage(L"SetupCopyOEMInf error %d.\n", static_cast<int>(GetLastError()));
    return -1;
  }
  DebugMessage(L"Destination INF file path is '%s'.\n", destinationInf);

  // The tracker is written before any section runs, so a failed install can still be removed.
  // Without it nothing is installed, and the copy is not left where no remover finds it.
  if (!WriteTrackerFile(paths.tracker, destinationInf)) {
    DebugMessage(L"Cannot open OEM INF tracker file '%s'.\n", paths.tracker);
    TakeBackUntrackedCopy(paths.tracker, destinationInf);
    return -1;
  }

  const HINF inf = SetupOpenInfFileW(destinationInf, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return -1;
  constexpr UINT kAllButProperties = SPINST_LOGCONFIG | SPINST_INIFILES | SPINST_REGISTRY | SPINST_INI2REG |
                                     SPINST_FILES | SPINST_BITREG | SPINST_REGSVR | SPINST_UNREGSVR |
                                     SPINST_PROFILEITEMS | SPINST_COPYINF;
  static_assert(kAllButProperties == 0x3FF);
  bool installed = SetupInstallFromInfSectionW(nullptr, inf, sections.install, kAllButProperties, nullptr,
                                               paths.sourceInfDirectory, 0, SilentFileQueueCallback, nullptr,
                                               nullptr, nullptr) != FALSE;
  if (!installed) {
    DebugMessage(L"SetupInstallFromInfSection error %d.\n", static_cast<int>(GetLastError()));
  } else if (!SetupInstallServicesFromInfSectionW(inf, sections.services, 0)) {
    DebugMessage(L"SetupInstallServicesFromInfSection error %d.\n", static_cast<int>(GetLastError()));
    installed = false;
  }
  SetupCloseInfFile(inf);
  if (!installed) return -1;

  BOOL reboot = FALSE;
  if (UpdateDriverForPlugAndPlayDevicesW(nullptr, kTandrel1394DeviceId, destinationInf, INSTALLFLAG_FORCE,
                                         &reboot))
    return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_NO_SUCH_DEVINST) {
    DebugMessage(L"UpdateDriverForPlugAndPlayDevices warning: TANDREL device is not plugged in.\n");
  } else {
    DebugMessage(L"UpdateDriverForPlugAndPlayDevices error %X.\n", error);
  }
  return -1;
}

}  // namespace drivertools

int main() { return drivertools::InstallDriverMain(); }
