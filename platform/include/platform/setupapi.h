#pragma once
// The Setup API and the new-device API of the original platform, as the driver tools use them,
// over a driver store: the folder that TANDREL_DRIVER_STORE names. Without the variable, or when
// it names no folder, every call fails with ERROR_NOT_SUPPORTED and nothing is touched; a
// variable naming no folder is also reported, with the folder, once on standard error.
//
// The store folder (all text files UTF-8, LF):
//   sources.txt    the installation source list, one folder a line
//   inf/           the INF store: oemN.inf copies with their oemN.PNF
//   drivers/ ...   files the INF sections copy (INF folder ids 10, 11, 12 are the store,
//                  "system32" and "drivers")
//   registry.txt   registry keys as [key] sections of name = value lines
//   services.txt   services as [name] sections (ServiceType, StartType, ErrorControl,
//                  ServiceBinary, EventLog)
//   devices.txt    device nodes as [instance id] sections: present = 1|0, hardware = ids,
//                  compatible = ids (comma-separated), class = {guid}; a device's driver
//                  install adds driver, section, service and its registry values
//   system.txt     the system: bits = 64|32 (default 64); missing = names of modules or
//                  functions that do not exist (kernel32, SetupAPI.DLL, IsWow64Process,
//                  SetupUninstallOEMInfW)
//   failures.txt   injected failures, one a line: "Function = code" fails every call of that
//                  name, "Function:n = code" only its n-th call in the process (codes decimal
//                  or 0x hex; ';' or '#' starts a comment)
//   journal.txt    appended by every call: its name, arguments and result
//
// The stand-in refuses what the original refuses (a wrong cbSize, a missing buffer size, flags
// it does not know), so that a caller's mistake shows.
#include <cstddef>
#include <cstdint>

#include "platform/guid.h"
#include "platform/win32_host.h"

namespace platform {

using HINF = void*;
using HDEVINFO = void*;
using HWND = void*;
using HKEY = void*;
using ULONG_PTR = uintptr_t;
using UINT_PTR = uintptr_t;

// Setup API error codes.
inline constexpr DWORD ERROR_EXPECTED_SECTION_NAME = 0xE0000000;
inline constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100;
inline constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000102;
inline constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000103;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
inline constexpr DWORD ERROR_NO_DRIVER_SELECTED = 0xE0000203;
inline constexpr DWORD ERROR_INF_IN_USE_BY_DEVICES = 0xE000023D;

// Source list.
inline constexpr DWORD SRCLIST_SYSIFADMIN = 0x40;
BOOL SetupAddToSourceListW(DWORD flags, const wchar_t* source);
// Removing a folder the list does not hold succeeds.
BOOL SetupRemoveFromSourceListW(DWORD flags, const wchar_t* source);

// INF store. An INF equal to a stored copy gives that copy (with SP_COPY_NOOVERWRITE it fails
// with ERROR_FILE_EXISTS, the copy's path written all the same); otherwise the lowest free
// oemN.inf is made, with its oemN.PNF.
inline constexpr DWORD SPOST_NONE = 0;
inline constexpr DWORD SPOST_PATH = 1;
inline constexpr DWORD SP_COPY_NOOVERWRITE = 0x8;
BOOL SetupCopyOEMInfW(const wchar_t* sourceInf, const wchar_t* mediaLocation, DWORD mediaType,
                      DWORD copyStyle, wchar_t* destination, DWORD destinationSize, DWORD* requiredSize,
                      wchar_t** destinationComponent);
// `infName` is a base name (oemN.inf) of the INF store. A copy some device's driver uses is
// refused (ERROR_INF_IN_USE_BY_DEVICES) unless SUOI_FORCEDELETE; a read-only copy or .PNF is
// refused (ERROR_ACCESS_DENIED) and both are kept.
inline constexpr DWORD SUOI_FORCEDELETE = 0x1;
using SetupUninstallOEMInfFunction = BOOL (*)(const wchar_t* infName, DWORD flags, void* reserved);

// INF files.
inline constexpr DWORD INF_STYLE_WIN4 = 2;
HINF SetupOpenInfFileW(const wchar_t* path, const wchar_t* infClass, DWORD style, UINT* errorLine);
void SetupCloseInfFile(HINF inf);

// Section install. Of the directives, CopyFiles (SPINST_FILES), AddReg and DelReg
// (SPINST_REGISTRY) have an effect; the others are accepted.
inline constexpr UINT SPINST_LOGCONFIG = 0x1;
inline constexpr UINT SPINST_INIFILES = 0x2;
inline constexpr UINT SPINST_REGISTRY = 0x4;
inline constexpr UINT SPINST_INI2REG = 0x8;
inline constexpr UINT SPINST_FILES = 0x10;
inline constexpr UINT SPINST_BITREG = 0x20;
inline constexpr UINT SPINST_REGSVR = 0x40;
inline constexpr UINT SPINST_UNREGSVR = 0x80;
inline constexpr UINT SPINST_PROFILEITEMS = 0x100;
inline constexpr UINT SPINST_COPYINF = 0x200;
inline constexpr UINT SPINST_PROPERTIES = 0x400;
inline constexpr UINT SPINST_ALL = 0x7FF;

// File-queue notifications and their parameters.
inline constexpr UINT SPFILENOTIFY_STARTQUEUE = 0x1;
inline constexpr UINT SPFILENOTIFY_ENDQUEUE = 0x2;
inline constexpr UINT SPFILENOTIFY_STARTSUBQUEUE = 0x3;
inline constexpr UINT SPFILENOTIFY_ENDSUBQUEUE = 0x4;
inline constexpr UINT SPFILENOTIFY_STARTDELETE = 0x5;
inline constexpr UINT SPFILENOTIFY_ENDDELETE = 0x6;
inline constexpr UINT SPFILENOTIFY_DELETEERROR = 0x7;
inline constexpr UINT SPFILENOTIFY_STARTRENAME = 0x8;
inline constexpr UINT SPFILENOTIFY_ENDRENAME = 0x9;
inline constexpr UINT SPFILENOTIFY_RENAMEERROR = 0xA;
inline constexpr UINT SPFILENOTIFY_STARTCOPY = 0xB;
inline constexpr UINT SPFILENOTIFY_ENDCOPY = 0xC;
inline constexpr UINT SPFILENOTIFY_COPYERROR = 0xD;
inline constexpr UINT SPFILENOTIFY_NEEDMEDIA = 0xE;
inline constexpr UINT SPFILENOTIFY_FILEINCABINET = 0x11;
inline constexpr UINT SPFILENOTIFY_LANGMISMATCH = 0x10000;
inline constexpr UINT SPFILENOTIFY_TARGETEXISTS = 0x20000;
inline constexpr UINT SPFILENOTIFY_TARGETNEWER = 0x40000;
inline constexpr UINT FILEOP_COPY = 0;
inline constexpr UINT FILEOP_ABORT = 0;
inline constexpr UINT FILEOP_DOIT = 1;
inline constexpr UINT FILEOP_SKIP = 2;

struct FILEPATHS_W {
  const wchar_t* Target;
  const wchar_t* Source;
  UINT Win32Error;
  DWORD Flags;
};
struct SOURCE_MEDIA_W {
  const wchar_t* Reserved;
  const wchar_t* Tagfile;
  const wchar_t* Description;
  const wchar_t* SourcePath;
  const wchar_t* SourceFile;
  DWORD Flags;
};

// The queue callback: a start notification answered 0 aborts the queue (ERROR_CANCELLED), a
// copy error answered 0 aborts it with the copy's error; an end notification's answer is its
// error code (0 goes on).
using PSP_FILE_CALLBACK_W = UINT (*)(void* context, UINT notification, UINT_PTR param1, UINT_PTR param2);

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  Guid ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

// SPINST_FILES needs a callback (ERROR_INVALID_PARAMETER without one).
BOOL SetupInstallFromInfSectionW(HWND owner, HINF inf, const wchar_t* section, UINT flags,
                                 HKEY relativeKeyRoot, const wchar_t* sourceRoot, UINT copyFlags,
                                 PSP_FILE_CALLBACK_W callback, void* context, HDEVINFO deviceInfoSet,
                                 SP_DEVINFO_DATA* deviceInfoData);

// AddService and DelService entries; SPSVCINST_DELETEEVENTLOGENTRY (in the flags or an entry's)
// deletes a deleted service's event-log entry too.
inline constexpr DWORD SPSVCINST_ASSOCSERVICE = 0x2;
inline constexpr DWORD SPSVCINST_DELETEEVENTLOGENTRY = 0x4;
BOOL SetupInstallServicesFromInfSectionW(HINF inf, const wchar_t* section, DWORD flags);

// Device information sets: a snapshot of the store's device nodes.
inline constexpr DWORD DIGCF_DEFAULT = 0x1;
inline constexpr DWORD DIGCF_PRESENT = 0x2;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x4;
inline constexpr DWORD DIGCF_PROFILE = 0x8;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
HDEVINFO SetupDiGetClassDevsW(const Guid* classGuid, const wchar_t* enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

inline constexpr DWORD SPDRP_HARDWAREID = 0x1;
inline constexpr DWORD SPDRP_COMPATIBLEIDS = 0x2;
inline constexpr DWORD REG_MULTI_SZ = 7;
// A property the device lacks fails with ERROR_INVALID_DATA; a buffer that is too small with
// ERROR_INSUFFICIENT_BUFFER and the size needed in bytes.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, DWORD* dataType,
                                       uint8_t* buffer, DWORD bufferSize, DWORD* requiredSize);

// DIF_REMOVE takes the device node out of the store; the set keeps its member.
inline constexpr UINT DIF_REMOVE = 0x5;
BOOL SetupDiCallClassInstaller(UINT function, HDEVINFO set, SP_DEVINFO_DATA* data);

// Installs the INF's driver for every present device whose hardware or compatible ids hold
// `hardwareId` (letter case ignored): ERROR_NO_SUCH_DEVINST when none is present,
// ERROR_NO_DRIVER_SELECTED when the INF has no model for the id on the store's system.
inline constexpr DWORD INSTALLFLAG_FORCE = 0x1;
inline constexpr DWORD INSTALLFLAG_READONLY = 0x2;
inline constexpr DWORD INSTALLFLAG_NONINTERACTIVE = 0x4;
BOOL UpdateDriverForPlugAndPlayDevicesW(HWND parent, const wchar_t* hardwareId, const wchar_t* fullInfPath,
                                        DWORD installFlags, BOOL* rebootRequired);

}  // namespace platform
