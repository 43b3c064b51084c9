// The module lookups: "kernel32" with IsWow64Process and "SetupAPI.DLL" with
// SetupUninstallOEMInfW, each present unless the store's system.txt lists it as missing.
#include <string>

#include "platform/setupapi.h"
#include "platform/win32_host.h"
#include "setupapi/store.h"

namespace platform {
namespace {

// A module handle is the address of one of the two static objects below, so handles are checked by
// comparing addresses and never need freeing.
struct Module {
  const char* name;
};
Module kernel32{"kernel32"};
Module setupApi{"SetupAPI.DLL"};

// All bits set, the value Win32 uses as its pseudo handle for the calling process.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(~uintptr_t{0});

// The module a name means: letter case ignored, ".dll" optional.
Module* ModuleNamed(const wchar_t* name) {
  if (name == nullptr) return nullptr;
  std::string text = driverstore::Lower(WideToUtf8(name));
  // "SetupAPI.DLL" becomes "setupapi.dll" and then "setupapi"; a bare ".dll" is too short to be
  // cut and matches no module.
  if (text.size() > 4 && text.ends_with(".dll")) text.resize(text.size() - 4);
  if (text == "kernel32") return &kernel32;
  if (text == "setupapi") return &setupApi;
  return nullptr;
}

// Callers get this function as a pointer from GetProcAddress. The output is written only after
// both arguments have passed their checks.
BOOL StandInIsWow64Process(HANDLE process, BOOL* wow64) {
  driverstore::Call call("IsWow64Process", process == kCurrentProcess ? "current process" : "other process");
  if (!call.Ready()) return FALSE;
  if (wow64 == nullptr) return call.Fail(ERROR_INVALID_PARAMETER);
  if (process != kCurrentProcess) return call.Fail(ERROR_INVALID_HANDLE);
  *wow64 = driverstore::ReadSystem(call.Store()).is64Bit ? TRUE : FALSE;
  return call.Succeed(*wow64 ? "wow64" : "native");
}

// Shared by GetModuleHandleW and LoadLibraryW, which differ only in loadable: when it is false, a
// request for setupApi fails with ERROR_MOD_NOT_FOUND.
HMODULE Lookup(const char* function, const wchar_t* name, bool loadable) {
  driverstore::Call call(function, driverstore::Quoted(name));
  if (!call.Ready()) return nullptr;
  Module* module = ModuleNamed(name);
  // SetupAPI.DLL is loaded on request only.
  if (module == nullptr || (module == &setupApi && !loadable) ||
      driverstore::ReadSystem(call.Store()).IsMissing(module->name)) {
    call.Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  call.Succeed(module->name);
  return module;
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

HMODULE GetModuleHandleW(const wchar_t* name) { return Lookup("GetModuleHandleW", name, false); }
HMODULE LoadLibraryW(const wchar_t* name) { return Lookup("LoadLibraryW", name, true); }

FARPROC GetProcAddress(HMODULE module, const char* name) {
  // A null name becomes an empty one, which matches no function and ends as ERROR_PROC_NOT_FOUND.
  const std::string function = name == nullptr ? std::string() : std::string(name);
  driverstore::Call call("GetProcAddress", std::string(module == &kernel32   ? "kernel32"
                                                       : module == &setupApi ? "SetupAPI.DLL"
                                                                             : "?") +
                                               ", \"" + function + '"');
  if (!call.Ready()) return nullptr;
  if (module != &kernel32 && module != &setupApi) {
    call.Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC found = nullptr;
  // Function names are compared with their letter case, unlike module names. The caller has to
  // cast the pointer back to the function's real signature before calling it.
  if (module == &kernel32 && function == "IsWow64Process") {
    found = reinterpret_cast<FARPROC>(&StandInIsWow64Process);
  } else if (module == &setupApi && function == "SetupUninstallOEMInfW") {
    found = reinterpret_cast<FARPROC>(&driverstore::SetupUninstallOEMInf);
  }
  // A function the module does not offer and one the store lists as missing give the same error.
  if (found == nullptr || driverstore::ReadSystem(call.Store()).IsMissing(function)) {
    call.Fail(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  call.Succeed();
  return found;
}

BOOL FreeLibrary(HMODULE module) {
  driverstore::Call call("FreeLibrary", module == &setupApi ? "SetupAPI.DLL" : "?");
  if (!call.Ready()) return FALSE;
  // There is no load count: a module's handle stays usable after this call.
  if (module != &kernel32 && module != &setupApi) return call.Fail(ERROR_INVALID_HANDLE);
  return call.Succeed();
}

}  // namespace platform
