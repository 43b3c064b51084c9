// Turning a device's configuration record into its device record: the model, card, channel and
// port checks, the search for the device (IEEE 1394 by serial number, network by multicast DNS
// on each Ethernet adapter), the model tables, the option bits and the serial text.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/configure_tandrel.h"
#include "api/model_tables.h"
#include "common/log_file.h"
#include "devaccess/config_directory.h"
#include "devaccess/ieee1394_lookup.h"
#include "devaccess/mdns_discovery.h"
#include "devices/thermal_model.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/socket.h"

namespace {

constexpr char kDefaultConfigName[] = "Default TANDReL";
constexpr uint32_t kMaxGimbalFilterSize = 200;
constexpr double kNetworkConductionLength = 0.0065;
constexpr double kNetworkCorvoCurrentScale = 2.7;
constexpr double k2DofAmpsPerCount = 0.000048828125;
constexpr double kDefaultMaxVelocitySquared = 1440000.0;  // 1200 mm/s
constexpr uint32_t kConfiguredServoRate = 1000;

// ConfigOption bits.
constexpr uint32_t kOptionDeviceTemperatures = 0x1;    // network: use the device's temperatures
constexpr uint32_t kOptionDeviceVelocity = 0x2;        // network: the device reports velocities
constexpr uint32_t kOptionFilterDeviceVelocity = 0x4;  // ... and they are filtered
constexpr uint32_t kOptionInkwellOverride = 0x8;

bool StartsWith(const char* text, std::string_view prefix) {
  return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// Copies at most `size` - 1 characters and terminates.
template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  const size_t length = from != nullptr ? strnlen(from, N - 1) : 0;
  std::memmove(to, from != nullptr ? from : "", length);
  to[length] = '\0';
}

}  // namespace

ConfigRecordSet::ConfigRecordSet(CDeviceConfigList& list) {
  count_ = std::clamp(list.EnumerateConfigs(records_), 0, kMaxConfigs);
}

ConfigRecordSet::~ConfigRecordSet() {
  for (int i = 0; i < count_; ++i) delete records_[i];
}

CTandrelDevice* ConfigRecordSet::Find(const char* name) const {
  if (count_ == 0) return nullptr;
  if (name == nullptr || name[0] == '\0') return records_[0];
  for (int i = 0; i < count_; ++i) {
    if (std::strcmp(records_[i]->name, name) == 0) return records_[i];
  }
  return nullptr;
}

std::string ConfiguredNameFor(const char* name) {
  CDeviceConfigList list;
  ConfigRecordSet records(list);
  if (records.Find(name) == nullptr) return std::string();
  const char* rest = name != nullptr && StartsWith(name, kNoWatchdogPrefix)
                         ? name + std::strlen(kNoWatchdogPrefix)
                         : (name != nullptr ? name : "");
  if (rest[0] != '\0') return std::string(rest, strnlen(rest, kApiNameSize - 1));
  const CTandrelDevice* first = records.Find("");
  return first != nullptr ? std::string(first->name, strnlen(first->name, kApiNameSize - 1)) : std::string();
}

bool NameTooLong(const char* name) { return name != nullptr && strnlen(name, kApiNameSize) == kApiNameSize; }

bool HostNameMatches(const char* configured, const char* announced) {
  if (configured == nullptr || announced == nullptr) return false;
  const size_t length = std::strlen(configured);
  if (std::strncmp(announced, configured, length) != 0) return false;
  return announced[length] == '\0' || announced[length] == '.';
}

int32_t ClassifyAdapter(const platform::AdapterInfo& adapter) {
  const char* address = adapter.ipAddress;
  const char* dhcp = adapter.dhcpServer;
  int32_t kind = kAdapterNotUsed;
  if (StartsWith(address, "169.254.")) kind = kAdapterLinkLocal;
  if (!StartsWith(dhcp, "255.255.255.") && !StartsWith(dhcp, "0.0.0.") && !StartsWith(address, "0.0.0.")) {
    kind = kAdapterUsable;
  }
  return kind;
}

bool SerialFromHostName(const char* hostName, char (&serial)[kApiNameSize]) {
  if (hostName == nullptr) return false;
  const size_t length = std::strlen(hostName);
  if (length < 9 || hostName[2] < '0' || hostName[2] > '9') return false;
  const size_t keep = std::min<size_t>(length - 8, kApiNameSize - 1);
  std::memcpy(serial, hostName + 2, keep);
  serial[keep] = '\0';
  return true;
}

int CIOLibAPI::InitAdaptorInfo() {
  m_NumAdapters = 0;
  for (NetworkAdapterEntry& entry : m_Adapters) entry.kind = kAdapterNotUsed;

  platform::AdapterList& source =
      m_System.adapters != nullptr ? *m_System.adapters : platform::SystemAdapterList();
  std::vector<platform::AdapterInfo> adapters;
  int error = 0;
  try {
    error = source.List(adapters);
  } catch (const std::bad_alloc&) {
    WriteToLogFile("Fail to allocate memory for IP_ADAPTER_INFO pointer\n");
    return kTandrelNoDevice;
  }
  if (error != 0) {
    WriteToLogFile("Fail to call GetAdaptersInfo(), error = %d\n", error);
    return kTandrelAdapterListFailed;
  }
  for (const platform::AdapterInfo& adapter : adapters) {
    if (m_NumAdapters >= kMaxNetworkAdapters) break;
    if (adapter.type != platform::kAdapterTypeEthernet) continue;
    NetworkAdapterEntry& entry = m_Adapters[m_NumAdapters];
    entry.info = adapter;
    entry.index = m_NumAdapters;
    entry.kind = ClassifyAdapter(adapter);
    ++m_NumAdapters;
  }
  return kTandrelOK;
}

void CIOLibAPI::LoadTandrelSerialNumber(CTandrelDevice* record) {
  if (record == nullptr) {
    CopyText(m_SerialNumber, "Unavailable");
    return;
  }
  if (record->CardType == kCard1394 &&
      FormatSerialNumber(static_cast<uint32_t>(record->SerialNumber1394), m_SerialNumber)) {
    return;
  }
  if (record->CardType == kCardLAN && SerialFromHostName(record->HostName, m_SerialNumber)) return;
  CopyText(m_SerialNumber, "Unavailable");
}

namespace {

// "a.b.c.d:port" of an announced address.
std::string AddressText(const platform::SocketAddressV4& address) {
  char dotted[16];
  platform::FormatIpv4Address(address.address, dotted);
  return std::string(dotted) + ":" + std::to_string(platform::NetworkToHost16(address.port));
}

// The network device of `hostName` on the usable adapters, in table order: its announced
// address into `address`. 0, -5 when no adapter finds it or when one adapter hears the host
// name announced at two addresses (another peer claims the device's name: which one is the
// device cannot be told, so neither is opened), or a negative code when an adapter's multicast
// interface cannot be set. An answer counts for the adapter it arrived through, also when it
// comes late, while a later adapter is asked: after each adapter's query the adapters asked so
// far are judged again, in table order.
int FindNetworkDevice(CDeviceConfigList& list, const NetworkAdapterEntry* adapters, int count,
                      double discoverySeconds, const char* hostName, Ipv4SocketAddress& address) {
  const auto usable = [&](int i) {
    return adapters[i].kind == kAdapterUsable || adapters[i].kind == kAdapterLinkLocal;
  };
  // The first two addresses each adapter heard the host name announced at.
  struct Heard {
    platform::SocketAddressV4 addresses[2];
    int count = 0;
  } heard[kMaxNetworkAdapters];
  count = std::min(count, kMaxNetworkAdapters);
  for (int i = 0; i < count; ++i) {
    const NetworkAdapterEntry& adapter = adapters[i];
    if (!usable(i)) continue;
    uint32_t interfaceAddress = 0;
    int error = platform::ParseIpv4Address(adapter.info.ipAddress, &interfaceAddress) ? 0 : EINVAL;
    if (error == 0) error = platform::SetMulticastInterface(list.GetDiscoverySocket(), interfaceAddress);
    if (error != 0) {
      WriteToLogFile("Faile to setsockopt, error = %d\n", error);
      return kTandrelCannotCommunicate;
    }
    DiscoveredDevice* found = list.DiscoverDevices(discoverySeconds);
    for (const DiscoveredDevice* device = found; device != nullptr; device = device->next) {
      if (!HostNameMatches(hostName, device->hostName)) continue;
      const int through = ArrivalAdapter(*device, count, i, [&](int j) {
        return usable(j) ? adapters[j].info.ipAddress : static_cast<const char*>(nullptr);
      });
      Heard& h = heard[through];
      const bool known =
          std::any_of(h.addresses, h.addresses + h.count, [&](const platform::SocketAddressV4& a) {
            return a.address == device->address.address && a.port == device->address.port;
          });
      if (!known && h.count < 2) h.addresses[h.count++] = device->address;
    }
    FreeDiscoveredDevices(found);
    for (int j = 0; j <= i; ++j) {
      const Heard& h = heard[j];
      if (h.count == 2) {
        WriteToLogFile("The eTandrel [%s] is announced at two addresses, %s and %s: neither is opened.\n",
                       hostName, AddressText(h.addresses[0]).c_str(), AddressText(h.addresses[1]).c_str());
        return kTandrelNotFound;
      }
      if (h.count == 1) {
        static_assert(sizeof address == sizeof h.addresses[0]);
        std::memcpy(&address, &h.addresses[0], sizeof address);
        return kTandrelOK;
      }
    }
  }
  WriteToLogFile("Faile to read the eTandrel IP address. The eTandrel [%s] is not connected.\n", hostName);
  return kTandrelNotFound;
}

// A device name "kvwdg<name>" opens <name> with the watchdog off.
const char* StripNoWatchdogPrefix(const char* name, _TANDREL_DEVICE_DATA& d) {
  if (!StartsWith(name, kNoWatchdogPrefix)) return name;
  d.watchdogEnabled = 0;
  return name + std::strlen(kNoWatchdogPrefix);
}

// Limits of a pinch sensor without a calibration file.
void ResetPinchLimits(_TANDREL_DEVICE_DATA& d) {
  d.pinchValue = 0.0;
  d.pinchMax = 1;
  d.pinchMin = 0;
}

// The connection fields of the record: 0, or the code of a card type or channel out of range.
int TakeConnectionFields(const CTandrelDevice& record, ConnectionDescriptor& descriptor) {
  if (record.CardType < kCardEPP || record.CardType > kCardLAN) return kTandrelNotConfigured;
  descriptor.cardType = record.CardType;
  if (record.Channel < 0 || record.Channel > 3) return kTandrelNotFound;
  descriptor.channel = record.Channel;
  descriptor.softwareInterrupt = record.SoftwareInterrupt != 0 ? 1 : 0;
  CopyText(descriptor.hostName, record.HostName);
  std::memcpy(descriptor.safetyKey, record.SafetyKey, sizeof descriptor.safetyKey);
  return kTandrelOK;
}

// Where the device of the record's card type is: the parallel port, the IEEE 1394 device with
// the record's serial number (the record then holds the serial found), or the network device's
// address by multicast DNS on the adapters.
int LocateDevice(CDeviceConfigList& list, CTandrelDevice& record, const NetworkAdapterEntry* adapters,
                 int adapterCount, double discoverySeconds, ConnectionDescriptor& descriptor) {
  switch (record.CardType) {
    case kCardEPP:
    case kCardDoubleEPP:
      descriptor.portIndex = record.EPPDevice - 1;
      return kTandrelOK;
    case kCard1394: {
      // The built-in configuration stands for whichever device is found first.
      const bool anyDevice = std::strcmp(record.name, kDefaultConfigName) == 0;
      uint32_t serial = static_cast<uint32_t>(record.SerialNumber1394);
      int index = 0;
      if (!FindDeviceBySerial(&serial, &index, anyDevice)) return kTandrelNotFound;
      record.SerialNumber1394 = static_cast<int32_t>(serial);
      descriptor.portIndex = index;
      return kTandrelOK;
    }
    case kCardLAN:
      return FindNetworkDevice(list, adapters, std::clamp(adapterCount, 0, kMaxNetworkAdapters),
                               discoverySeconds, descriptor.hostName, descriptor.deviceAddress);
    default:  // no card for a model that needs one
      return kTandrelNotConfigured;
  }
}

// Gimbal, pinch sensor, buttons, elbow coupling, link lengths and reductions of the arm.
void TakeArmGeometry(const CTandrelDevice& record, int32_t model, _TANDREL_DEVICE_DATA& d,
                     _TANDREL_INFO_STRUCT& info) {
  d.sixDof = model == kModelGrandis6DOF ? 1 : 0;
  if (record.Gimbal != 0 || model == kModelTabla || model == kModelGrandis6DOF || model == kModelCorvo ||
      model == kModelUlmar) {
    d.hasGimbal = 1;
    d.gimbalFilterSize = std::clamp<uint32_t>(record.FilterGimbalSize, 1, kMaxGimbalFilterSize);
    info.hasGimbal = 1;
  }

  d.pinchType = record.Extra6DOFOption;
  info.pinchType = record.Extra6DOFOption;
  d.threeButton = record.Ulmar3Button != 0 ? 1 : 0;
  if (model == kModelTabla || model == kModelCorvo || model == kModelUlmar) d.ratioElbowCoupling = 1;

  d.linkLength[0] = record.L1;
  d.linkLength[1] = record.L2;
  d.linkLength[2] = record.L3;
  std::copy(record.Reduction, record.Reduction + 6, d.reduction);
}

// What the transport changes in the motor tables: the network devices' amplifiers and their
// option bits, and the two-axis arm's current scale.
void AdjustMotorsForTransport(const CTandrelDevice& record, int32_t model, _TANDREL_DEVICE_DATA& d) {
  ThermalState& thermal = d.thermal;
  if (record.CardType == kCardLAN) {
    // The network devices' amplifiers draw no idle current and need no dead-band offset.
    for (int motor = 0; motor < 6; ++motor) {
      thermal.idleCurrent[motor] = 0.0;
      thermal.dacOffset[motor] = 0.0;
      SetConductionLength(thermal, motor, kNetworkConductionLength);
    }
    const uint32_t option = record.ConfigOption;
    thermal.updateType = (option & kOptionDeviceTemperatures) != 0 ? 1 : 0;
    if ((option & kOptionDeviceVelocity) != 0) {
      d.velocityFilter.flags = (option & kOptionFilterDeviceVelocity) != 0 ? 3 : 1;
    } else {
      d.velocityFilter.flags = 0;
    }
    if (model == kModelCorvo) {
      for (int axis = 0; axis < 3; ++axis) {
        d.dacPerUnit[axis] /= kNetworkCorvoCurrentScale;
        thermal.ampsPerCount[axis] *= kNetworkCorvoCurrentScale;
      }
    }
  }
  if (model == kModel2DOF) {
    thermal.ampsPerCount[0] = k2DofAmpsPerCount;
    thermal.ampsPerCount[1] = k2DofAmpsPerCount;
  }
}

// The nominal limits, reset angles and workspace offset of the record.
void TakeNominalValues(const CTandrelDevice& record, _TANDREL_DEVICE_DATA& d) {
  d.nominalMaxStiffness = record.NominalMaxStiffness;
  d.nominalMaxDamping = record.NominalMaxDamping;
  d.nominalMaxForce = record.NominalMaxForce;
  d.nominalMaxContinuousForce = record.NominalMaxContinuousForce;
  d.nominalMaxTorqueStiffness = record.NominalMaxTorqueStiffness;
  d.nominalMaxTorqueDamping = record.NominalMaxTorqueDamping;
  d.nominalMaxTorqueForce = record.NominalMaxTorqueForce;
  d.nominalMaxTorqueContinuousForce = record.NominalMaxTorqueContinuousForce;
  std::copy(record.ResetAngle, record.ResetAngle + 6, d.resetAngle);
  std::copy(record.WorkspaceOffset, record.WorkspaceOffset + 3, d.workspaceOffset);
}

// The safety state every opened device starts with.
void SetStartingSafetyState(const CTandrelDevice& record, _TANDREL_DEVICE_DATA& d) {
  d.maxVelocitySquared = kDefaultMaxVelocitySquared;
  d.updateCount = 0;
  const std::optional<std::string> inkwell = platform::GetEnvironment("KVX_CORVO_OVERRIDE_INKWELL");
  d.inkwellOverride =
      ((record.ConfigOption & kOptionInkwellOverride) != 0 || (inkwell && !inkwell->empty())) ? 1 : 0;
}

}  // namespace

int CIOLibAPI::ConfigureTandrel(const char* name) {
  CDeviceConfigList list;
  if (m_System.mdnsDestination) {
    delete list.discovery;
    list.discovery = new (std::nothrow) CMdnsDiscovery(*m_System.mdnsDestination);
  }
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  if (name != nullptr) CopyText(m_DeviceName, StripNoWatchdogPrefix(name, d));

  ConfigRecordSet records(list);
  CTandrelDevice* record = records.Find(m_DeviceName);
  if (record == nullptr) return kTandrelNotFound;
  if (m_DeviceName[0] == '\0') CopyText(m_DeviceName, record->name);
  bool damaged = false;
  if (!record->ReadConfig(&damaged)) return kTandrelNotFound;

  ResetPinchLimits(d);
  d.pinchCalibrated = ReadPinchParameters(m_DeviceName) ? 1 : 0;
  OpenLogFile(m_DeviceName);
  // The keys a cut-short file lost would take their defaults: another model, or any IEEE 1394
  // device in place of the one whose serial number was cut off.
  if (damaged) {
    WriteToLogFile("Configuration file %s.config is empty or cut short: the device is not opened\n",
                   m_DeviceName);
    return kTandrelNotFound;
  }
  // A listed configuration whose file is not there would open with the defaults, a Corvo on the
  // first IEEE 1394 device: a file removed since the listing, or one whose name the record does
  // not hold whole (a '.' before ".config", or longer than a record's name).
  if (std::strcmp(record->name, kDefaultConfigName) != 0) {
    const std::optional<std::string> path = ConfigDirectoryFile(std::string(record->name) + ".config");
    if (!path || !platform::PathExists(*path)) {
      WriteToLogFile("Configuration file %s.config is not there: the device is not opened\n", m_DeviceName);
      return kTandrelNotFound;
    }
  }

  const int32_t model = record->ModelType;
  if (model != kModelGrandisA && (model < kModelTabla || model > kModel2DOF)) return kTandrelNotConfigured;
  d.modelType = model;
  if (model == kModelNull) return kTandrelOK;

  if (const int result = TakeConnectionFields(*record, d.descriptor); result != kTandrelOK) return result;
  if (const int result =
          LocateDevice(list, *record, m_Adapters, m_NumAdapters, m_System.discoverySeconds, d.descriptor);
      result != kTandrelOK) {
    return result;
  }
  TakeArmGeometry(*record, model, d, m_Info);

  if (!ModelMotorTable(d, d.descriptor.portIndex, record->L1, record->L2, model)) return kTandrelNotFound;
  if (!MotorThermalTable(d.thermal, d.motorCode)) return kTandrelNotFound;
  AdjustMotorsForTransport(*record, model, d);
  if (!EncoderResolutionTable(d, record->L1, record->L2, model)) return kTandrelNotFound;

  TakeNominalValues(*record, d);
  LoadTandrelSerialNumber(record);
  if (!FillDeviceInfo(m_Info, d)) return kTandrelNotFound;
  if (model == kModelCorvo || model == kModel2DOF) TruncateForceSaturation();

  SetStartingSafetyState(*record, d);
  SetTandrelVelocityFilter(kConfiguredServoRate);
  return kTandrelOK;
}
