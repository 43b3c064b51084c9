// The Hardware page's IEEE 1394 listing: the serial numbers of the last listing shown, whether
// the adapter list still holds that listing (the parallel ports and the network hosts share the
// list), and when a new listing must refill it.
#pragma once

#include <cstdint>
#include <vector>

#include "devaccess/ieee1394_lookup.h"

namespace configutil {

class SerialListing {
 public:
  SerialListing() { Reset(); }

  // No listing yet: zero is no serial list, so the first one always fills the list.
  void Reset();
  // The adapter list shows something else now (or nothing).
  void Forget() { adapterListHolds1394 = false; }
  bool Shown() const { return adapterListHolds1394; }
  // Whether `table` must be listed anew: the list holds no listing, the user changed the
  // interface (`stale`), or the serial numbers changed.
  bool NeedsRefill(const Device1394SerialTable& table, bool stale) const;
  // `table` is shown now; its devices with a serial number, in table order.
  std::vector<uint32_t> Show(const Device1394SerialTable& table);

  uint32_t previousSerialList[kMax1394Devices];
  bool adapterListHolds1394 = false;
};

}  // namespace configutil
