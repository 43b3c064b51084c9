// The configuration list's network discovery object.
#include <new>

#include "devaccess/config_list.h"
#include "devaccess/mdns_discovery.h"

// Without memory for the browser the list still works; discovery then finds nothing and
// reports the socket as not ready (-1), as a browser that is still being constructed.
CDeviceConfigList::CDeviceConfigList() : count(0), discovery(new (std::nothrow) CMdnsDiscovery) {}

CDeviceConfigList::~CDeviceConfigList() { delete discovery; }

DiscoveredDevice* CDeviceConfigList::DiscoverDevices(double timeoutSeconds) {
  return discovery != nullptr ? discovery->Discover(timeoutSeconds) : nullptr;
}

int32_t CDeviceConfigList::GetDiscoveryError(int which) {
  if (discovery == nullptr) return -1;
  return which == 1 ? discovery->lastError : discovery->status;
}

int CDeviceConfigList::GetDiscoverySocket() {
  return discovery != nullptr ? discovery->socket : platform::kInvalidSocket;
}
