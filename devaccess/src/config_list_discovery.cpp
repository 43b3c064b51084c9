// The configuration list's network discovery object.
#include "devaccess/config_list.h"

CDeviceConfigList::CDeviceConfigList() : count(0), discovery(nullptr) {}

CDeviceConfigList::~CDeviceConfigList() = default;

DiscoveredDevice* CDeviceConfigList::DiscoverDevices(double) { return nullptr; }

int32_t CDeviceConfigList::GetDiscoveryError(int) { return -1; }

int CDeviceConfigList::GetDiscoverySocket() { return -1; }
