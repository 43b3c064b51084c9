/*
 * Decides when the adapter list must be filled again by comparing the current serial table with
 * the one last shown. Show records that table, so it must run at each refill, or NeedsRefill keeps
 * answering true.
 */
#include "src/serial_listing.h"

#include <algorithm>
#include <cstring>

namespace configutil {

void SerialListing::Reset() {
  std::fill(std::begin(previousSerialList), std::end(previousSerialList), 0u);
  // Forces a refill even when the current table is all zeros and so equals the cleared copy.
  adapterListHolds1394 = false;
}

bool SerialListing::NeedsRefill(const Device1394SerialTable& table, bool stale) const {
  static_assert(sizeof table.serial == sizeof previousSerialList);
  return stale || !adapterListHolds1394 ||
         std::memcmp(table.serial, previousSerialList, sizeof previousSerialList) != 0;
}

std::vector<uint32_t> SerialListing::Show(const Device1394SerialTable& table) {
  std::memcpy(previousSerialList, table.serial, sizeof previousSerialList);
  adapterListHolds1394 = true;
  std::vector<uint32_t> serials;
  for (const uint32_t serial : table.serial) {
    if (serial != kNo1394Serial) serials.push_back(serial);
  }
  return serials;
}

}  // namespace configutil
