// Fuzzes the multicast DNS answer parser: no datagram may crash it, hang it or make it read
// outside the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devaccess/mdns_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4000) return 0;
  std::vector<uint8_t> message(data, data + size);  // exactly `size` bytes, for ASan
  const int32_t length = int32_t(size);

  DiscoveredDevice* devices = ParseDiscoveryResponse(message.data(), length);
  for (const DiscoveredDevice* d = devices; d != nullptr; d = d->next) {
    // The names must be terminated within their fields.
    if (std::memchr(d->instanceName, 0, sizeof d->instanceName) == nullptr) __builtin_trap();
    if (std::memchr(d->hostName, 0, sizeof d->hostName) == nullptr) __builtin_trap();
  }
  FreeDiscoveredDevices(devices);

  // Names from every offset, with and without an inline limit.
  char name[256];
  for (int32_t start = 0; start < length && start < 64; ++start) {
    int32_t p = start;
    const int32_t n = ReadDnsName(message.data(), length, p, name);
    if (n > 254 || (n >= 0 && name[n] != '\0')) __builtin_trap();
    p = start;
    ReadDnsName(message.data(), length, p, name, start + (length - start) / 2);
  }
  return 0;
}
