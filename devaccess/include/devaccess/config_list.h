#pragma once
// The configurations of one program: records made from the .config files of the
// configuration directory, and the network discovery object.
#include <cstdint>

#include "devaccess/tandrel_device.h"

class CMdnsDiscovery;
struct DiscoveredDevice;

class CDeviceConfigList {
 public:
  CDeviceConfigList();
  ~CDeviceConfigList();
  CDeviceConfigList(const CDeviceConfigList&) = delete;
  CDeviceConfigList& operator=(const CDeviceConfigList&) = delete;

  // One new record (defaults, name and id set, not read) per .config file into `configs`
  // (kMaxConfigs slots, owned by the caller); returns their number.
  int EnumerateConfigs(CTandrelDevice** configs);
  CTandrelDevice* CreateConfig(const char* name);
  bool DeleteConfig(const char* name);

  // Network discovery (multicast DNS); the caller frees the list with FreeDiscoveredDevices.
  DiscoveredDevice* DiscoverDevices(double timeoutSeconds);
  int32_t GetDiscoveryError(int which);
  int GetDiscoverySocket();

  int32_t count;
  CMdnsDiscovery* discovery;
};
