#pragma once
// The scan of the network device tool: on every adapter row in turn the discovery socket's
// outgoing multicast is pointed at the adapter, and the devices that answer become rows of the
// device tree, numbered across all adapters from 0.
#include <cstdint>
#include <string>
#include <vector>

#include "devaccess/mdns_discovery.h"
#include "platform/socket.h"
#include "src/adapter_table.h"

// What the scan needs of the discovery object; tests hand in a scripted one.
class DeviceDiscoverer {
 public:
  virtual ~DeviceDiscoverer() = default;
  // Points outgoing multicast at the interface with `address` (network byte order); 0 or errno.
  virtual int SetInterface(uint32_t address) = 0;
  // The devices that answered within `seconds`, freed with FreeDiscoveredDevices; may be null.
  virtual DiscoveredDevice* Discover(double seconds) = 0;
};

// The window's CMdnsDiscovery.
class MdnsDeviceDiscoverer : public DeviceDiscoverer {
 public:
  explicit MdnsDeviceDiscoverer(CMdnsDiscovery& discovery) : discovery_(discovery) {}
  int SetInterface(uint32_t address) override;
  DiscoveredDevice* Discover(double seconds) override { return discovery_.Discover(seconds); }

 private:
  CMdnsDiscovery& discovery_;
};

inline constexpr double kScanSeconds = 0.25;

struct DeviceRow {
  std::string hostName;  // column 0
  std::string address;   // column 1: dotted IPv4
  std::string adapter;   // column 2: the adapter's address and "(i)"
  std::string index;     // column 3: the device index
};

struct ScanResult {
  std::vector<DeviceRow> rows;
  std::vector<platform::SocketAddressV4> addresses;  // one per row, in row order
  std::vector<std::string> lines;                    // status lines, in order
  int32_t selectedAdapter = -1;                      // the last adapter queried
};

// Sets the interface of adapter `row`; "" when it worked, else the status line of the failure.
std::string SetScanInterface(DeviceDiscoverer& discoverer, const AdapterEntry& row);

// Queries every adapter of `table`; a multicast interface that cannot be set ends the scan
// at once with its status line. `selectedAdapter` is carried in and out.
ScanResult ScanDevices(DeviceDiscoverer& discoverer, const AdapterTable& table, int32_t selectedAdapter);
