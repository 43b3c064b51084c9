// The configuration dialog's pages, the modes of its Hardware-page listing and the flags of its
// label and tree helpers, by name.
#pragma once

namespace configutil {

// Rows of the page list and pages of the stack.
inline constexpr int kPageHardware = 0;
inline constexpr int kPageReset = 1;
inline constexpr int kPageAdvance = 2;
inline constexpr int kPageNetwork = 3;
inline constexpr int kPageAbout = 4;

// userMode values.
inline constexpr int kUserModeUser = 0;
inline constexpr int kUserModeManufacturing = 1;
inline constexpr int kUserModeAdministrator = 2;
// The KVX_MANUFACTURING bit of Administrator mode.
inline constexpr int kManufacturingAdministratorBit = 0x1000;

// deviceEnableFlags bits: the extra models the model list offers.
inline constexpr int kEnableNullDevice = 0x1;
inline constexpr int kEnableUlmar = 0x2;
inline constexpr int kEnableHalvern = 0x4;
inline constexpr int kEnableAllDevices = kEnableNullDevice | kEnableUlmar | kEnableHalvern;

// What refreshHardwareStatus lists in the Hardware page's adapter list.
enum class HardwareStatusMode {
  k1394 = 0,          // the IEEE 1394 devices
  kNetworkTick = 1,   // the network devices on a timer tick: an unchanged set keeps the list
  kNetworkShown = 2,  // the network devices when the interface is shown: always rebuilt
};

// showHostNameLabel flags.
inline constexpr int kHostNameLabelShow = 0x1;    // the label names selectedHostName
inline constexpr int kHostNameLabelPaired = 0x2;  // after a pairing (no effect of its own)

// selectedServiceText flags: which column of the device row, and whether a missing or wrong
// selection writes a status line.
inline constexpr int kServiceHostColumn = 0x0;
inline constexpr int kServiceReportErrors = 0x2;
inline constexpr int kServiceAddressColumn = 0x4;
inline constexpr int kServiceAdapterColumn = 0x8;

}  // namespace configutil
