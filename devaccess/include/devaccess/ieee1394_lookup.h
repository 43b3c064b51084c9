#pragma once
// IEEE 1394 devices by serial number: the devices the 1394 driver lists under the devices'
// interface, each one's serial from its configuration ROM, its 11-digit serial text and its
// text descriptor. Serial numbers are unsigned 32-bit values.
#include <cstdint>

#include "platform/guid.h"
#include "platform/ieee1394.h"

// The interface under which the driver package makes the 1394 driver list the devices.
inline constexpr platform::Guid kTandrel1394InterfaceGuid = {
    0x6F2C8A41, 0x93B5, 0x4E2D, {0xA7, 0xC1, 0x5D, 0x08, 0xE3, 0xB9, 0xF2, 0x14}};

inline constexpr int kMax1394Devices = 64;
inline constexpr uint32_t kNo1394Serial = 0xFFFFFFFF;  // "-1": no device, no serial, any device
inline constexpr uint32_t kNo1394Device = 0xFFFFFFFF;  // open result where no device was found

// Address of the serial: the low half of the node's unique id in its configuration ROM.
inline constexpr uint64_t k1394SerialAddress = 0xFFFF'F000'0410;
// Time-out of one asynchronous transaction with a device.
inline constexpr uint32_t k1394AsyncTimeoutMs = 250;

// Filled by ListDeviceSerials, one slot per list index.
struct Device1394SerialTable {
  uint32_t serial[kMax1394Devices];      // kNo1394Serial where no device or no serial
  uint32_t openResult[kMax1394Devices];  // 0 opened, the open's code, kNo1394Device
};
static_assert(sizeof(Device1394SerialTable) == 512);

struct BoardFirmwareInfo {
  uint32_t serialNumber;
};

// 0, or -1 when the device list cannot be created. Examines list indexes 0 to 62.
int ListDeviceSerials(Device1394SerialTable* table);
// The first device with `*serial`; otherwise, when `*serial` is kNo1394Serial or `allowAny`,
// the first device with a serial, whose serial then replaces `*serial`.
bool FindDeviceBySerial(uint32_t* serial, int* index, bool allowAny);
// The 11-character serial text into `text` (at least 12 characters); true when it has 11.
bool FormatSerialNumber(uint32_t serial, char* text);
// The configuration-ROM text descriptor of the device at `index` into `text` (at least 255
// characters, at most 254 used); with no buffer, whether the device opens.
bool ReadDeviceNameText(int index, char* text);
// The device's serial from the four bytes at k1394SerialAddress; kNo1394Serial when any of
// them cannot be read (the first that cannot ends the reading).
void ReadBoardFirmwareInfo(CVhpd* device, BoardFirmwareInfo* info);
// One byte at a 48-bit address: 0, or -1 with "fw_read failed: (0x%08X)\n" on stderr.
int fw_read(uint64_t address, CVhpd* device, uint8_t* buffer);

// One transaction with the devices' retry rule: at most three attempts; kVhpdStatusBusy waits
// 10 ms before the next, kVhpdStatusRetry tries again at once, any other code ends the
// attempts. Returns the last completion code.
uint32_t AsyncReadWithRetry(CVhpd* device, uint64_t address, void* buffer, uint32_t bytes);
uint32_t AsyncWriteWithRetry(CVhpd* device, uint64_t address, const void* buffer, uint32_t bytes);
