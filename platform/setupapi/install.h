#pragma once
// What the section installs of the INF calls and the device driver install share: registry and
// service directives, the store's files.
#include <string>

#include "setupapi/inf_file.h"
#include "setupapi/store.h"

namespace platform::driverstore {

std::string RegistryPath(const std::string& store);
std::string ServicesPath(const std::string& store);
std::string DevicesPath(const std::string& store);
// The registry key of a device's hardware (the HKR of its .HW section).
std::string DeviceRegistryKey(const std::string& instanceId);

// An INF folder id (10 the store, 11 "system32", 12 "drivers") as a store folder; empty when
// the id is not known.
std::string FolderOfId(const std::string& store, std::string_view id);
// `text` with %10%, %11%, %12% replaced.
std::string ResolveFolderIds(const std::string& store, std::string_view text);

// The AddReg and DelReg directives of `section`; HKR means `relativeKey` (an error when empty).
DWORD ApplyRegistryDirectives(const std::string& store, const InfFile& inf, const InfSection& section,
                              const std::string& relativeKey, Call& call);
// The AddService and DelService entries of `section`; `associated` gets the service an
// AddService entry marks SPSVCINST_ASSOCSERVICE.
DWORD ApplyServiceEntries(const std::string& store, const InfFile& inf, const InfSection& section,
                          DWORD flags, std::string* associated, Call& call);

}  // namespace platform::driverstore
