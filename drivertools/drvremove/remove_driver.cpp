// drvremove: takes away what drvinstall put in place: the source-list entry, the OEM INF copy
// the tracker file names (with its .PNF), every device node whose compatible ids hold the
// devices' IEEE 1394 id, runs the INF's registry directives and services section once more for
// removal, and then its removal sections, which delete the package's registry entry and the
// service; the tracker file goes last. Its messages are discarded. Exit 0 on success, -1 on
// failure (a device node that cannot be removed among them).
#include <cwchar>
#include <string>

#include "driver_names.h"
#include "driver_tools.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace drivertools {

using namespace platform;

void DebugMessage(const wchar_t*, ...) {}

bool Is64BitWindows() {
  BOOL wow64 = FALSE;
  if (fnIsWow64Process == nullptr) return false;
  fnIsWow64Process(GetCurrentProcess(), &wow64);
  return wow64 != FALSE;
}

namespace {

// Whether `path` names an OEM INF copy ("oem" digits ".inf") directly in the INF store, the
// only files the tracker may make the remover delete.
bool NamesStoredOemInf(const wchar_t* path) {
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring folder = std::wstring(windows) + L"/inf/";
  const std::wstring text(path);
  if (!text.starts_with(folder)) return false;
  const std::wstring name = text.substr(folder.size());
  if (name.size() <= 7 || !name.starts_with(L"oem") || !name.ends_with(L".inf")) return false;
  for (size_t i = 3; i + 4 < name.size(); ++i)
    if (name[i] < L'0' || name[i] > L'9') return false;
  return true;
}

// The name beside `path` equal to its last part without regard to letter case, written over
// it: the store keeps the precompiled file as ".PNF" whatever case the INF's name has.
void MatchNameIgnoringCase(wchar_t (&path)[MAX_PATH]) {
  const std::string text = WideToUtf8(path);
  const size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string wanted = text.substr(slash + 1);
  const auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (const std::string& name : ListDirectory(text.substr(0, slash + 1), "*").names) {
    if (lower(name) != lower(wanted)) continue;
    const std::wstring found = Utf8ToWide(text.substr(0, slash + 1) + name);
    if (found.size() < MAX_PATH) std::wmemcpy(path, found.c_str(), found.size() + 1);
    return;
  }
}

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The device walk's outcome: the error that ended it (ERROR_NO_MORE_ITEMS when it went
// through), and whether every matching node it came to was removed.
struct DeviceWalk {
  DWORD error = ERROR_SUCCESS;
  bool everyNodeRemoved = true;
};

// Removes every device node, present or not, whose compatible ids hold the devices' id. A node
// that cannot be removed is reported and the walk goes on with the next one.
DeviceWalk RemoveMatchingDevices(HDEVINFO devices) {
  DeviceWalk walk;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    uint8_t* buffer = nullptr;
    DWORD size = 0;
    DWORD type = 0;
    BOOL read;
    while (!(read = SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_COMPATIBLEIDS, &type, buffer,
                                                      size, &size)) &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      if (buffer != nullptr) LocalFree(buffer);
      buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, size));
    }
    if (!read) {
      const DWORD error = GetLastError();
      if (buffer != nullptr) LocalFree(buffer);
      if (error == ERROR_INVALID_DATA) continue;  // the device has no compatible ids
      DebugMessage(L"SetupDiGetDeviceRegistryProperty error %d.\n", static_cast<int>(error));
      walk.error = error;
      return walk;
    }
    // The strings end at the empty one that closes the list or with the returned data.
    const auto* ids = reinterpret_cast<const wchar_t*>(buffer);
    const size_t chars = size / sizeof(wchar_t);
    for (size_t at = 0; at < chars && ids[at] != 0;) {
      size_t length = 0;
      while (at + length < chars && ids[at + length] != 0) ++length;
      const std::wstring id(ids + at, length);
      DebugMessage(L"Compare device ID: [%s]\n", id.c_str());
      if (id == kTandrel1394DeviceId) {
        DebugMessage(L"Found! [%s]\n", id.c_str());
        if (!SetupDiCallClassInstaller(DIF_REMOVE, devices, &device)) {
          DebugMessage(L"SetupDiCallClassInstaller error %d.\n", static_cast<int>(GetLastError()));
          walk.everyNodeRemoved = false;
        }
        break;
      }
      at += id.size() + 1;
    }
    LocalFree(buffer);
  }
  walk.error = GetLastError();
  if (walk.error != ERROR_SUCCESS && walk.error != ERROR_NO_MORE_ITEMS)
    DebugMessage(L"SetupDiEnumDeviceInfo error %d.\n", static_cast<int>(walk.error));
  return walk;
}

// The registry directives of `section`, then only when they went through the services section
// `services` with event-log deletion; false when either failed (its message given).
bool RunRemovalPass(HINF inf, const wchar_t* section, const wchar_t* services, const ToolPaths& paths) {
  if (!SetupInstallFromInfSectionW(nullptr, inf, section, SPINST_REGISTRY, nullptr, paths.sourceInfDirectory,
                                   0, SilentFileQueueCallback, nullptr, nullptr, nullptr)) {
    DebugMessage(L"SetupInstallFromInfSection error %d.\n", static_cast<int>(GetLastError()));
    return false;
  }
  if (!SetupInstallServicesFromInfSectionW(inf, services, SPSVCINST_DELETEEVENTLOGENTRY)) {
    DebugMessage(L"SetupInstallServicesFromInfSection error %d.\n", static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

int RemoveDriverMain() {
  const InfSectionNames& sections = SectionsFor(Is64BitWindows());
  ToolPaths paths;
  if (!CommonStart(kRemoveMessages, &paths)) return -1;

  if (!SetupRemoveFromSourceListW(SRCLIST_SYSIFADMIN, paths.sourceInfDirectory)) {
    DebugMessage(L"SetupRemoveFromSourceList error %d.\n", static_cast<int>(GetLastError()));
    return -1;
  }

  // Only a regular file is a tracker: a folder or FIFO at its path is refused at once, as a
  // missing tracker is, never read as an empty one or waited on.
  const SmallFile tracker = ReadSmallFile(WideToUtf8(paths.tracker), kLargestTrackerFile);
  if (!tracker.text) {
    DebugMessage(L"Cannot open OEM INF tracker file '%s'.\n", paths.tracker);
    return -1;
  }
  wchar_t destinationInf[MAX_PATH] = {};
  ReadTrackerLine(*tracker.text, destinationInf);

  // Only a copy in the INF store is ever deleted: a tracker naming any other file is refused
  // before anything it names is touched.
  wchar_t baseName[MAX_PATH] = {};
  if (destinationInf[0] != 0) {
    const wchar_t* separator = std::wcsrchr(destinationInf, L'/');
    if (separator == nullptr || !NamesStoredOemInf(destinationInf)) {
      DebugMessage(L"Base name for file '%s' not found.\nUnable to remove driver.\n", destinationInf);
      return -1;
    }
    std::wcscpy(baseName, separator + 1);
  }
  DebugMessage(L"Destination INF file path is '%s'.\n", destinationInf);
  DebugMessage(L"Destination INF base name is '%s'.\n", baseName);

  if (baseName[0] != 0) UninstallOemInf(baseName, SUOI_FORCEDELETE);

  bool copyGone = true;
  if (destinationInf[0] != 0) {
    ForceDeleteFile(destinationInf);
    wchar_t precompiled[MAX_PATH];
    std::wcscpy(precompiled, destinationInf);
    wchar_t* dot = std::wcsrchr(precompiled, L'.');
    if (dot == nullptr) {
      DebugMessage(L"Extension for file '%s' not found.\nUnable to remove driver.\n", precompiled);
      return -1;
    }
    if (dot[1] != 0) dot[1] = L'P';
    MatchNameIgnoringCase(precompiled);
    ForceDeleteFile(precompiled);
    copyGone = !Exists(destinationInf) && !Exists(precompiled);
  }

  // The tracker is the only record of what is left to remove: it goes last, once the copy it
  // names is gone and the rest of the removal went through, so that a removal that failed on
  // the way can be run again.
  const HDEVINFO devices = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (devices == INVALID_HANDLE_VALUE) {
    DebugMessage(L"SetupDiGetClassDevs error %d.\n", static_cast<int>(GetLastError()));
    return -1;
  }
  const DeviceWalk walk = RemoveMatchingDevices(devices);
  SetupDiDestroyDeviceInfoList(devices);
  if (walk.error != ERROR_SUCCESS && walk.error != ERROR_NO_MORE_ITEMS) return -1;

  // The removal pass runs from the source INF beside the program, not the removed copy.
  const HINF inf = SetupOpenInfFileW(paths.sourceInf, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return -1;
  // The install and services sections add what they name, so after them the removal sections
  // take away what the install put in place: the package's registry entry, the service and its
  // event-log entry.
  const bool removed = RunRemovalPass(inf, sections.install, sections.services, paths) &&
                       RunRemovalPass(inf, sections.removal, sections.removalServices, paths);
  SetupCloseInfFile(inf);
  // A device node left in place fails the removal too: the tracker stays for the next run.
  if (!removed || !copyGone || !walk.everyNodeRemoved) return -1;
  ForceDeleteFile(paths.tracker);
  return Exists(paths.tracker) ? -1 : 0;
}

}  // namespace drivertools

int main() { return drivertools::RemoveDriverMain(); }
