#pragma once
// What the driver tools and their INF agree on: the file names, the devices' IEEE 1394 id and
// the INF sections per platform.
#include <cstddef>

namespace drivertools {

inline constexpr wchar_t kSourceInfName[] = L"TANDReL1394.INF";
inline constexpr wchar_t kTrackerFileName[] = L"Install1394v50.txt";  // the OEM INF tracker file

// The devices' IEEE 1394 id: "1394\" and the unit's two hexadecimal numbers. The '\' belongs
// to the id, not to a path.
inline constexpr wchar_t kTandrel1394DeviceId[] = L"1394\\A4E7&0100";
static_assert(sizeof kTandrel1394DeviceId / sizeof(wchar_t) - 1 == 14);

struct InfSectionNames {
  const wchar_t* install;
  const wchar_t* services;
  const wchar_t* hardware;  // processed by the system when it installs a device
  // The remover's last pass: the install and services sections only add, so these take away
  // what they put in place (the package's registry entry, the service and its event-log entry).
  const wchar_t* removal;
  const wchar_t* removalServices;
};
inline constexpr InfSectionNames kSections32Bit = {L"_Install1.NTx86", L"_Install1.NTx86.Services",
                                                   L"_Install1.NTx86.HW", L"_Install1.NTx86.Remove",
                                                   L"_Install1.NTx86.Remove.Services"};
inline constexpr InfSectionNames kSections64Bit = {L"_Install1.NTamd64", L"_Install1.NTamd64.Services",
                                                   L"_Install1.NTamd64.HW", L"_Install1.NTamd64.Remove",
                                                   L"_Install1.NTamd64.Remove.Services"};

inline constexpr const InfSectionNames& SectionsFor(bool is64BitWindows) {
  return is64BitWindows ? kSections64Bit : kSections32Bit;
}

}  // namespace drivertools
