// The scan over the adapter table.
#include "src/device_scan.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

// Queries the adapters one after another and gathers the answers into display rows, socket
// addresses and log lines. For each filled table row the scan sets the multicast interface, runs
// one discovery, and credits each answer to the adapter it arrived through. The interface must be
// set before the query, and a failure to set it ends the scan with what was found so far.
int MdnsDeviceDiscoverer::SetInterface(uint32_t address) {
  return platform::SetMulticastInterface(discovery_.socket, address);
}

std::string SetScanInterface(DeviceDiscoverer& discoverer, const AdapterEntry& row) {
  uint32_t address = 0;
  // An address that does not parse never reaches the discoverer but is reported in the same form
  // as a socket error.
  int error = platform::ParseIpv4Address(row.address, &address) ? 0 : 22;  // EINVAL
  if (error == 0) error = discoverer.SetInterface(address);
  if (error == 0) return {};
  char line[128];
  std::snprintf(line, sizeof line, "Set mDNS interface %s error %d", row.address, error);
  return line;
}

ScanResult ScanDevices(DeviceDiscoverer& discoverer, const AdapterTable& table, int32_t selectedAdapter) {
  ScanResult result;
  result.selectedAdapter = selectedAdapter;
  int32_t deviceIndex = 0;
  const int32_t rows = std::min(table.count, int32_t(kMaxAdapterRows));
  // A row names the adapter its answer arrived through: an answer to an earlier adapter's query
  // that comes while a later one is asked is still the earlier adapter's device.
  const auto arrival = [&](const DiscoveredDevice& d, int32_t asked) {
    return ArrivalAdapter(d, rows, asked, [&](int j) {
      // An empty row yields null instead of an address to compare.
      return table.rows[j].index >= 0 ? table.rows[j].address : static_cast<const char*>(nullptr);
    });
  };
  // The adapter is part of the key: a device reached through adapters 0 and 1 gets two rows, while
  // a late repeat through adapter 0 during pass 1 is dropped.
  std::set<std::tuple<std::string, uint32_t, uint16_t, int32_t>> listed;
  for (int32_t i = 0; i < rows; ++i) {
    const AdapterEntry& row = table.rows[i];
    if (row.index < 0) continue;
    const std::string failure = SetScanInterface(discoverer, row);
    if (!failure.empty()) {
      result.lines.push_back(failure);
      return result;
    }
    // Set only once the interface is accepted, so after a failure it still names the last adapter
    // queried, or the caller's choice if there was none.
    result.selectedAdapter = i;
    DiscoveredDevice* head = discoverer.Discover(kScanSeconds);
    for (const DiscoveredDevice* d = head; d != nullptr; d = d->next) {
      const int32_t through = arrival(*d, i);
      // The device answered an earlier query through the same adapter too.
      if (!listed.insert({d->hostName, d->address.address, d->address.port, through}).second) continue;
      char address[16];
      platform::FormatIpv4Address(d->address.address, address);
      char adapter[64];
      std::snprintf(adapter, sizeof adapter, "%s(%d)", table.rows[through].address, through);
      // rows and addresses grow together, so deviceIndex is the position of the device in both.
      result.rows.push_back({d->hostName, address, adapter, std::to_string(deviceIndex)});
      result.addresses.push_back(d->address);
      char line[400];
      std::snprintf(line, sizeof line, "Response from [%s] %s:%d", d->hostName, address,
                    int(platform::NetworkToHost16(d->address.port)));
      result.lines.push_back(line);
      ++deviceIndex;
    }
    // The whole list is freed here, skipped duplicates included, after the rows have taken their
    // copies.
    FreeDiscoveredDevices(head);
  }
  return result;
}
