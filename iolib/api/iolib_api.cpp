// The device API object's life: construction and copy, the registry of open devices, opening a
// configured device, creating its device-model object, reset, disable and the watchdog start.
#include "api/iolib_api.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/configure_tandrel.h"
#include "common/log_file.h"
#include "common/no_throw.h"
#include "connections/connection_factory.h"
#include "devaccess/config_list.h"
#include "devices/corvo_device.h"
#include "devices/grandis_a_device.h"
#include "devices/haptic_device.h"
#include "devices/null_device.h"
#include "devices/six_dof_device.h"
#include "devices/tabla_device.h"
#include "devices/thermal_estimate.h"
#include "devices/thermal_forces_log.h"
#include "devices/thermal_guard.h"
#include "devices/thermal_model.h"
#include "devices/two_dof_device.h"
#include "devices/ulmar_device.h"
#include "iolib/result_codes.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  const size_t length = from != nullptr ? strnlen(from, N - 1) : 0;
  std::memmove(to, from != nullptr ? from : "", length);
  to[length] = '\0';
}

// Logging is switched by KVX_HVT_TDP_DEBUG, read at every open: a level above 0 turns it on.
void ConfigureDebugLog() {
  const int level = platform::IsEnvironmentSet("KVX_HVT_TDP_DEBUG")
                        ? platform::GetEnvironmentInt("KVX_HVT_TDP_DEBUG", 0)
                        : 0;
  logLevel.store(level);
  logEnabled.store(level > 0);
  CloseLogFile();
}

bool ForcesLogRequested() {
  const std::optional<std::string> value = platform::GetEnvironment("KVX_LOG_FORCES");
  return value && (value->empty() || (*value)[0] != '0');
}

bool KnownSerial(const char* serial) { return serial[0] != '\0' && std::strcmp(serial, "Unavailable") != 0; }

bool IsNetworkAddress(const Ipv4SocketAddress& a) { return a.address != 0 || a.port != 0; }

// Whether two configured devices are one arm: the parallel-port card of one port (its enable
// gates the amplifiers of both its arm slots, so a second connection switches the first's off),
// an IEEE 1394 device's serial number (its place on the bus when a serial is not known), a
// network device's host name or the address it announced. The null device is no arm.
bool SameArm(const CIOLibAPI& a, const CIOLibAPI& b) {
  if (a.m_DeviceData.modelType == kModelNull || b.m_DeviceData.modelType == kModelNull) return false;
  const ConnectionDescriptor& x = a.m_DeviceData.descriptor;
  const ConnectionDescriptor& y = b.m_DeviceData.descriptor;
  const auto parallel = [](int32_t card) { return card == kCardEPP || card == kCardDoubleEPP; };
  if (parallel(x.cardType) && parallel(y.cardType)) return x.portIndex == y.portIndex;
  if (x.cardType != y.cardType) return false;
  switch (x.cardType) {
    case kCard1394:
      if (KnownSerial(a.m_SerialNumber) && KnownSerial(b.m_SerialNumber)) {
        return std::strcmp(a.m_SerialNumber, b.m_SerialNumber) == 0;
      }
      return x.portIndex == y.portIndex;
    case kCardLAN: {
      const bool named = x.hostName[0] != '\0' && std::strcmp(x.hostName, "N/A") != 0;
      if (named && std::strcmp(x.hostName, y.hostName) == 0) return true;
      return IsNetworkAddress(x.deviceAddress) && x.deviceAddress.address == y.deviceAddress.address &&
             x.deviceAddress.port == y.deviceAddress.port;
    }
    default:
      return false;
  }
}

// -5 when another open object holds the arm that `opening` is configured for: a second
// connection to one arm would drive it beside the first and switch its amplifiers off whenever
// its own forces are off.
int RefuseADeviceOpenAlready(const CIOLibAPI& opening) {
  for (const CIOLibAPI* open : CIOLibAPI::m_TandrelArray) {
    if (open == nullptr || open == &opening || !SameArm(opening, *open)) continue;
    WriteToLogFile("The TANDReL of configuration %s is open already as %s: it is not opened twice\n",
                   opening.m_DeviceName, open->m_DeviceName);
    return kTandrelNotFound;
  }
  return kTandrelOK;
}

}  // namespace

CIOLibAPI* CIOLibAPI::m_TandrelArray[kMaxTandrels] = {};
int32_t CIOLibAPI::m_NumTandrels = 0;
const int32_t CIOLibAPI::m_MaxTandrels = kMaxTandrels;

CIOLibAPI::CIOLibAPI() : CIOLibAPI(CIOLibAPISystem{}) {}

CIOLibAPI::CIOLibAPI(const CIOLibAPISystem& system)
    : m_DeviceName{},
      m_SerialNumber{},
      m_Handle(-1),
      m_RateTimer(),
      m_DeviceData{},
      m_Info{},
      m_Device(nullptr),
      m_Connection(nullptr),
      m_Adapters{},
      m_NumAdapters(0),
      m_System(system) {
  InitializeState();
}

CIOLibAPI::~CIOLibAPI() {
  // A copy going away leaves the device to the objects that still refer to it.
  if (!HandDeviceOn() && m_Device != nullptr) DeleteDevice();
  RemoveTandrel(this);
  CloseLogsWhenNoDeviceIsOpen();
}

void CIOLibAPI::CloseLogsWhenNoDeviceIsOpen() {
  // The logs are process-wide: an object ending while another device is open leaves them to it.
  if (m_NumTandrels > 0) return;
  if (IsForcesLogOpen()) CloseForcesLog();
  CloseLogFile();
}

int CIOLibAPI::AddTandrel(CIOLibAPI* p) {
  if (p == nullptr) return -1;
  // An object that is registered keeps its one slot.
  for (int i = 0; i < m_MaxTandrels; ++i) {
    if (m_TandrelArray[i] == p) return i;
  }
  for (int i = 0; i < m_MaxTandrels; ++i) {
    if (m_TandrelArray[i] == nullptr) {
      m_TandrelArray[i] = p;
      p->m_Handle = i;
      ++m_NumTandrels;
      return i;
    }
  }
  return -1;
}

int CIOLibAPI::RemoveTandrel(CIOLibAPI* p) {
  if (p == nullptr) return -1;
  for (int i = 0; i < m_MaxTandrels; ++i) {
    if (m_TandrelArray[i] == p) {
      m_TandrelArray[i] = nullptr;
      --m_NumTandrels;
      p->m_Handle = -1;
      return i;
    }
  }
  return -1;
}

CIOLibAPI* CIOLibAPI::FindTandrel(const char* name) {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < m_MaxTandrels; ++i) {
    CIOLibAPI* p = m_TandrelArray[i];
    if (p != nullptr && std::strcmp(p->m_DeviceName, name) == 0) return p;
  }
  return nullptr;
}

int CIOLibAPI::InitializeState() {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  d = _TANDREL_DEVICE_DATA{};
  d.watchdogEnabled = 1;
  d.gimbalFilterSize = 1;
  CopyText(d.descriptor.hostName, "N/A");
  d.linkLength[0] = 139.7;
  d.linkLength[1] = 139.7;
  for (int i = 0; i < 4; ++i) d.endpointTransform[i * 5] = 1.0;
  static constexpr int32_t kMotorSigns[6] = {-1, -1, -1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    d.reduction[i] = 1.0;
    d.motorSign[i] = kMotorSigns[i];
    d.encoderSign[i] = 1;
    d.axisMap[i] = i;
    d.radiansPerCount[i] = 1.0;
    d.dacPerUnit[i] = 1.0;
    d.jointTrig[kTrigCos + i] = 1.0;
  }
  d.jointTrig[kTrigCos12] = 1.0;
  d.pinchMax = 1;
  d.motorVoltageScale = 1.0;
  d.dacBudget = -1;
  InitializeThermalState(d.thermal);
  d.velocityFilter.b0 = 1.0;
  d.forceCheckEnabled = 1;
  d.rampEnabled = 1;
  d.rampActive = 1;
  d.rampRate = 0.5;
  d.kickLimit = 4.0;
  d.tempCheckEnabled = platform::IsEnvironmentSet("KVX_DISABLE_TEMP_CHECK") ? 0 : 1;
  d.velocityCheckEnabled = 1;
  d.maxVelocitySquared = 1440000.0;

  m_Info = _TANDREL_INFO_STRUCT{};
  m_DeviceName[0] = '\0';
  m_SerialNumber[0] = '\0';
  m_Device = nullptr;
  m_Connection = nullptr;
  return 0;
}

int CIOLibAPI::InitTandrel(const char* name) {
  if (NameTooLong(name)) return kTandrelNotConfigured;
  // Taken before anything is cleared: the name may be this object's own m_DeviceName.
  char givenName[kApiNameSize];
  CopyText(givenName, name);
  int result = kTandrelNoDevice;
  try {
    ConfigureDebugLog();
    // Opening an object that is open already first closes its device: its motors must not be
    // left driven, and its device object would otherwise be lost.
    if (m_Device != nullptr) DisableTandrel();
    InitializeState();

    char localName[kApiNameSize];
    CopyText(localName, givenName);

    CDeviceConfigList list;
    ConfigRecordSet records(list);
    CTandrelDevice* record = records.Find(localName);
    if (record == nullptr) return kTandrelNotConfigured;
    if (localName[0] == '\0') CopyText(localName, record->name);
    if (!record->ReadConfig()) return kTandrelNotConfigured;

    if (record->CardType == kCardLAN) {
      if (const int status = InitAdaptorInfo(); status != 0) return status;
    }
    if (const int status = ConfigureTandrel(givenName); status != 0) return status;
    if (const int status = RefuseADeviceOpenAlready(*this); status != 0) return status;
    if (const int status = AllocateDevice(); status != 0) return status;

    TakeTemperatureFile(m_DeviceData.thermal, m_Device->stateFiles.thermalTime, m_Device->stateFiles.folder,
                        m_DeviceName);
    ResetRunState();
    RestartVelocityEstimate();
    result = AddTandrel(this);
  } catch (...) {
    // Memory ran out part-way: what was opened so far is closed again, nothing stays half open.
    WriteToLogFile("CIOLibAPI::InitTandrel: no memory, the device is not opened\n");
    if (m_Device != nullptr) DeleteDevice();
    RemoveTandrel(this);
    return kTandrelNoDevice;
  }
  if (result < 0) return result;

  // Without memory for it the forces log is left closed, as when it cannot be created.
  NoThrow(false, [&] { return ForcesLogRequested() && OpenForcesLog(m_DeviceName); });
  return result;
}

int CIOLibAPI::AllocateDevice() {
  const TransportMakers& transports =
      m_System.transports != nullptr ? *m_System.transports : BuiltInTransports();
  _TANDREL_DEVICE_DATA* data = &m_DeviceData;
  // The device's state files stay in the folder it is opened from, whatever the configuration
  // directory is later: a framework switching profiles must not point an open arm at another
  // arm's files.
  const StateFileFolder folder = StateFileFolder::PinnedNow();
  CHapticDevice* device = nullptr;
  switch (m_DeviceData.modelType) {
    case kModelGrandisA:
      device = new (std::nothrow) CTandrelGrandisADevice(data, m_DeviceName, folder);
      break;
    case kModelTabla:
      device = new (std::nothrow) CTandrelTablaDevice(data, m_DeviceName, folder);
      break;
    case kModelGrandis6DOF:
      device = new (std::nothrow) CTandrel6DOFDevice(data, m_DeviceName, folder);
      break;
    case kModelCorvo:
      device = new (std::nothrow) CTandrelCorvoDevice(data, m_DeviceName, folder);
      break;
    case kModelUlmar:
      device = new (std::nothrow) CTandrelUlmarDevice(data, m_DeviceName, transports, folder);
      break;
    case kModelNull:
      device = new (std::nothrow) CTandrelNullDevice(data, m_DeviceName, folder);
      break;
    case kModel2DOF:
      device = new (std::nothrow) CTandrel2DOFDevice(data, m_DeviceName, transports, folder);
      break;
    default:
      break;
  }
  if (device == nullptr) return kTandrelNoDevice;
  m_Device = device;
  // A model that keeps its encoder offsets in a calibration object is no use without it: its
  // positions would be off by the offsets the file holds.
  const int32_t model = m_DeviceData.modelType;
  if ((model == kModelTabla || model == kModelCorvo || model == kModelUlmar) &&
      device->GetCalibration() == nullptr)
    return kTandrelNoDevice;
  if (m_DeviceData.modelType == kModelNull) return kTandrelOK;

  // The models that build their transport through the card type's factory get the object's
  // transports handed in the same way; the others took them with their constructor.
  const bool factoryTransport = m_System.transports != nullptr && m_DeviceData.modelType != kModelUlmar &&
                                m_DeviceData.modelType != kModel2DOF;
  const int result = factoryTransport ? device->AttachConnection(::CreateConnection(data, transports))
                                      : device->CreateConnection();
  if (result != 0) return result;
  m_Connection = device->GetHapticConnection();
  return kTandrelOK;
}

// Every way an object lets go of its device without DisableTandrel ends here (destroyed, unwound
// by an exception, its last copy ended, an open that failed part-way): an opened device gets the
// off command before its connection stops the transfers that would carry it, or it goes on
// driving its last torque until its own watchdog falls. Then its estimate goes to the
// temperature file as at a close, so the next opening does not take hot motors for cool ones.
int CIOLibAPI::DeleteDevice() {
  if (m_Device != nullptr) {
    if (m_Connection != nullptr) m_Device->SendOffCommand();
    EndForcesAtClose();
    SaveTemperatureAtClose();
  }
  return ReleaseDevice();
}

int CIOLibAPI::ReleaseDevice() {
  delete m_Device;
  m_Device = nullptr;
  m_Connection = nullptr;
  return 0;
}

void CIOLibAPI::EndForcesAtClose() {
  // With forces on the model stepped the estimate up to now; from here it cools.
  if (m_Device->data->forcesEnabled) MarkEstimateCurrent(m_Device->stateFiles.thermalTime);
  m_Device->data->forcesEnabled = 0;
}

void CIOLibAPI::SaveTemperatureAtClose() {
  // Only an object that was opened (registered) holds a temperature estimate worth keeping.
  const bool registered = m_Handle >= 0 && m_Handle < kMaxTandrels && m_TandrelArray[m_Handle] == this;
  if (!registered || m_Device == nullptr) return;
  DeviceStateFiles& files = m_Device->stateFiles;
  SaveTemperatureFile(m_Device->data->thermal, files.thermalTime, files.folder, m_DeviceName);
}

int CIOLibAPI::DisableTandrel() {
  int result = kTandrelOK;
  if (m_Device != nullptr) {
    m_Device->ZeroMotorOutputs();
    m_Device->EnableAmplifiers(false);
    // Those writes leave the PC only while the servo loop's transfers run; without the off
    // command the device would go on driving its last torque until its own watchdog fell.
    result = m_Device->SendOffCommand();
    EndForcesAtClose();
  }
  m_DeviceData.forcesEnabled = 0;
  // The arm is off; a device other objects still refer to stays open for them, with its record
  // and its temperature estimate, which the last of them writes.
  if (DeviceIsShared(this) && HandDeviceOn()) {
    RemoveTandrel(this);
    return result;
  }
  // The off command went out above, before the temperature file was written. Deleting the device
  // writes what it calibrated, into its own folder.
  SaveTemperatureAtClose();
  if (m_Device != nullptr) ReleaseDevice();
  RemoveTandrel(this);
  CloseLogsWhenNoDeviceIsOpen();
  return result;
}

int CIOLibAPI::IsTandrelResetSupported() {
  const int32_t model = m_DeviceData.modelType;
  return model == kModelGrandisA || model == kModelGrandis6DOF ? 1 : 0;
}

int CIOLibAPI::IsTandrelInkwellCalibrationSupported() {
  return m_DeviceData.modelType == kModelCorvo ? 1 : 0;
}

int CIOLibAPI::ResetTandrel() {
  if (m_Device == nullptr) return kTandrelNoConnection;
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  ResetRunState();
  RestartVelocityEstimate();
  std::fill(std::begin(d.jointAngle), std::end(d.jointAngle), 0.0);
  std::fill(std::begin(d.jointVelocity), std::end(d.jointVelocity), 0.0);
  std::fill(std::begin(d.jointTorque), std::end(d.jointTorque), 0.0);
  std::fill(std::begin(d.encoderCount), std::end(d.encoderCount), 0);
  std::fill(std::begin(d.lastRawEncoder), std::end(d.lastRawEncoder), 0);
  std::fill(std::begin(d.scaledCount), std::end(d.scaledCount), 0.0);
  std::fill(std::begin(d.previousScaledCount), std::end(d.previousScaledCount), 0.0);
  VelocityFilterState& filter = d.velocityFilter;
  std::fill(std::begin(filter.raw), std::end(filter.raw), 0.0);
  std::fill(std::begin(filter.filtered), std::end(filter.filtered), 0.0);
  std::fill(std::begin(filter.previousRaw), std::end(filter.previousRaw), 0.0);
  std::fill(std::begin(filter.previousFiltered), std::end(filter.previousFiltered), 0.0);
  std::fill(std::begin(filter.deviceVelocity), std::end(filter.deviceVelocity), 0.0);
  std::fill(std::begin(d.motorCommand), std::end(d.motorCommand), 0.0);
  std::fill(std::begin(d.dacValue), std::end(d.dacValue), 0);

  if (const int result = m_Device->ResetEncoders(); result != 0) return result;
  if (const int result = m_Device->ZeroMotorOutputs(); result != 0) return result;
  UpdateTandrel();
  d.resetDone = 1;
  return kTandrelOK;
}

int CIOLibAPI::CreateWatchdogProcess() {
  if (m_DeviceData.watchdogEnabled == 0) return 1;
  const std::string directory = platform::SystemDirectory(reinterpret_cast<const void*>(&ConfigureDebugLog));
  if (directory.empty()) return 0;
  try {
    const std::string program = platform::JoinPath(directory, kWatchdogProgram);
    const std::vector<std::string> arguments = {std::to_string(platform::CurrentProcessId()), m_DeviceName};
    return platform::StartDetachedProcess(program, arguments) != 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
