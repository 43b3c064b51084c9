#pragma once
// Helpers of opening and configuring a device, shared by the API object's files and its tests.
#include <string>

#include "api/iolib_api.h"
#include "devaccess/config_list.h"
#include "devaccess/tandrel_device.h"
#include "platform/adapters.h"

// The records a configuration list enumerates, deleted with this object.
class ConfigRecordSet {
 public:
  explicit ConfigRecordSet(CDeviceConfigList& list);
  ~ConfigRecordSet();
  ConfigRecordSet(const ConfigRecordSet&) = delete;
  ConfigRecordSet& operator=(const ConfigRecordSet&) = delete;

  // The first record, in list order, whose name equals `name` exactly; the first record of the
  // list when `name` is empty; null when there is none.
  CTandrelDevice* Find(const char* name) const;

 private:
  CTandrelDevice* records_[kMaxConfigs] = {};
  int count_ = 0;
};

// The configuration that opening `name` configures: `name` without the watchdog prefix, or the
// first configuration listed when that leaves nothing; empty when no configuration `name` is
// listed (the open fails).
std::string ConfiguredNameFor(const char* name);

// A name the API object cannot hold whole: opening it would take whichever configuration
// shares its first 127 characters.
bool NameTooLong(const char* name);

// A configured host name matches an announced one when the two are equal or the announced
// name continues with '.' after it ("ET1234567" matches "ET1234567.local", "ET123456" not).
bool HostNameMatches(const char* configured, const char* announced);

// The NetworkAdapterKind of an adapter, by its first IPv4 address and its DHCP server text.
int32_t ClassifyAdapter(const platform::AdapterInfo& adapter);

// The serial text of a network device's host name ("ET1234567-local" -> "1234567"): the name
// without its first two and last six characters, when it has at least 9 and a digit third;
// false otherwise.
bool SerialFromHostName(const char* hostName, char (&serial)[kApiNameSize]);

// The watchdog program's file name in the system directory.
inline constexpr char kWatchdogProgram[] = "kvwdg42";
// A device name with this prefix opens the configuration named by the rest, without watchdog.
inline constexpr char kNoWatchdogPrefix[] = "kvwdg";
