/*
 * Finds devices on the 1394 bus by serial number and reads their name texts. FindDeviceBySerial
 * searches a table that ListDeviceSerials fills by opening the devices in turn and reading each
 * serial byte by byte through fw_read. Those reads pass through a shared retry loop, which the
 * write helper uses as well. A device's position in the table is the index it was opened with.
 */
#include "devaccess/ieee1394_lookup.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

// The index of an examined device is also its table slot, so this must not exceed kMax1394Devices.
constexpr int kExaminedDevices = 63;
constexpr int kAttempts = 3;
constexpr uint32_t kBusyPauseMs = 10;
constexpr uint32_t kMaxDescriptorChars = 254;

// A busy device is tried again after a pause, a retry status at once; any other code, success or
// failure, ends the loop. After the third try the last code is returned as it is.
template <class Transaction>
uint32_t WithRetry(Transaction transaction) {
  uint32_t code = kVhpdStatusFailed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    code = transaction();
    if (code == kVhpdStatusBusy) {
      platform::SleepMs(kBusyPauseMs);
    } else if (code != kVhpdStatusRetry) {
      break;
    }
  }
  return code;
}

}  // namespace

uint32_t AsyncReadWithRetry(CVhpd* device, uint64_t address, void* buffer, uint32_t bytes) {
  return WithRetry([&] { return device->AsyncRead(address, buffer, bytes, k1394AsyncTimeoutMs); });
}

uint32_t AsyncWriteWithRetry(CVhpd* device, uint64_t address, const void* buffer, uint32_t bytes) {
  return WithRetry([&] { return device->AsyncWrite(address, buffer, bytes, k1394AsyncTimeoutMs); });
}

int fw_read(uint64_t address, CVhpd* device, uint8_t* buffer) {
  if (!device) return -1;
  const uint32_t code = AsyncReadWithRetry(device, address, buffer, 1);
  if (code == kVhpdStatusSuccess) return 0;
  std::fprintf(stderr, "fw_read failed: (0x%08X)\n", code);
  return -1;
}

void ReadBoardFirmwareInfo(CVhpd* device, BoardFirmwareInfo* info) {
  // A serial with a byte missing is no serial: a partial value could match another device. So
  // the first byte that cannot be read ends the reading: a device that does not answer costs
  // one time-out, not four.
  uint32_t serial = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (fw_read(k1394SerialAddress + i, device, &byte) != 0) {
      info->serialNumber = kNo1394Serial;
      return;
    }
    // The first byte read is the highest: 00 12 34 56 gives 0x00123456.
    serial = (serial << 8) | byte;
  }
  info->serialNumber = serial;
}

// All slots are first marked as empty, so those never reached need no count. Returns -1 only when
// no device list can be made; an empty bus returns 0.
int ListDeviceSerials(Device1394SerialTable* table) {
  for (int i = 0; i < kMax1394Devices; ++i) {
    table->serial[i] = kNo1394Serial;
    table->openResult[i] = kNo1394Device;
  }
  const VhpdDeviceListPtr list(CVhpd::CreateDeviceList(kTandrel1394InterfaceGuid));
  if (!list) return -1;
  for (int index = 0; index < kExaminedDevices; ++index) {
    CVhpd device;
    const uint32_t code = device.Open(index, list.get());
    if (code == kVhpdStatusNoMoreDevices) break;
    // A device that cannot be opened keeps its error code in its slot and does not stop the
    // search.
    if (code != kVhpdStatusSuccess) {
      table->openResult[index] = code;
      continue;
    }
    BoardFirmwareInfo info{};
    ReadBoardFirmwareInfo(&device, &info);
    table->serial[index] = info.serialNumber;
    table->openResult[index] = 0;
    device.Close();
  }
  return 0;
}

// An exact match anywhere in the table goes before the "any device" choice. That choice takes the
// first device with a readable serial and writes its serial back to `serial`.
bool FindDeviceBySerial(uint32_t* serial, int* index, bool allowAny) {
  Device1394SerialTable table;
  if (ListDeviceSerials(&table) != 0) return false;
  for (int i = 0; i < kMax1394Devices; ++i) {
    if (table.serial[i] != kNo1394Serial && table.serial[i] == *serial) {
      *index = i;
      return true;
    }
  }
  if (*serial == kNo1394Serial || allowAny) {
    for (int i = 0; i < kMax1394Devices; ++i) {
      if (table.serial[i] != kNo1394Serial) {
        *index = i;
        *serial = table.serial[i];
        return true;
      }
    }
  }
  return false;
}

bool FormatSerialNumber(uint32_t s, char* text) {
  int n;
  // The top bit marks a serial made of packed fields: 0x81AC50C8 holds 3, 5, 17, 2 and 100 and
  // gives "30517200100". The masks keep each field within its width, so the text has 11 digits.
  if (s & 0x80000000u) {
    // Bit 0 and bits 26 to 30 are not part of the text.
    n = std::snprintf(text, 12, "%1u%02u%02u%1u%05u", (s >> 23) & 7, (s >> 19) & 15, (s >> 14) & 31,
                      (s >> 11) & 7, (s >> 1) & 1023);
  } else {
    // Any other serial is padded with zeros: 123456 gives "00000123456".
    n = std::snprintf(text, 12, "%0*u", 11, s);
  }
  return n == 11;
}

// With a null `text` the result only tells whether the device opens. Otherwise `text` needs room
// for 255 characters, and an empty descriptor counts as failure.
bool ReadDeviceNameText(int index, char* text) {
  const VhpdDeviceListPtr list(CVhpd::CreateDeviceList(kTandrel1394InterfaceGuid));
  if (!list) return false;
  CVhpd device;
  bool result = false;
  if (device.Open(index, list.get()) == kVhpdStatusSuccess) {
    result = true;
    if (text) {
      uint32_t length = 0;
      result = device.GetTextDescriptor(text, kMaxDescriptorChars + 1, &length) == kVhpdStatusSuccess &&
               length > 0;
    }
    device.Close();
  }
  return result;
}
