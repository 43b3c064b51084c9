#pragma once
// The exported device API object for C++ applications: one CIOLibAPI per open device, its 90
// operations, the registry of open devices (the device handle is the slot index) and the two
// records it hands out (_TANDREL_INFO_STRUCT, _TANDREL_DEVICE_DATA). Needs C++17 or later.
//
// The class keeps its 90 virtual operations in a fixed slot order and a non-virtual destructor,
// so that its table of operations is exactly those 90: applications built against the class
// call through the slots. Objects are created as CIOLibAPI itself by the flat API; a class
// derived from it must be destroyed through its own type.
//
// Copies share the device: a copy of an open object refers to the same device, which stays open
// until the last object referring to it ends, is disabled or is assigned over. The device works
// on the record of one of them at a time; when that object goes first, its record (the device's
// current state) and its registry slot pass to one that goes on referring to the device. An
// assignment over the last object referring to a device first closes that device as
// DisableTandrel does; a moved-from object is not open. A copy that finds no memory to record
// its share is not open. Copies, moves and assignments are made, like opening and closing, while
// no servo callback works on the objects concerned.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "iolib/device_data.h"
#include "iolib/export.h"
#include "iolib/info_struct.h"
#include "iolib/timers.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "platform/sync.h"

class CHapticDevice;
class CHapticConnection;
class CIOConnection;
class CTandrelCalibration;
class CTandrelDevice;
struct TransportMakers;

inline constexpr int kMaxTandrels = 20;         // registry slots, handles 0..19
inline constexpr int kMaxNetworkAdapters = 10;  // adapters searched for network devices
inline constexpr int kApiNameSize = 128;        // device name and serial text, terminator included

// Kinds of NetworkAdapterEntry.
enum NetworkAdapterKind : int32_t {
  kAdapterNotUsed = 0,  // not searched for network devices
  kAdapterUsable = 1,
  kAdapterLinkLocal = 2,  // a 169.254. address, searched as well
};

// One Ethernet adapter of the PC as InitAdaptorInfo found it.
struct NetworkAdapterEntry {
  int32_t kind;                // NetworkAdapterKind
  int32_t index;               // position in the table
  platform::AdapterInfo info;  // the adapter record as the adapter list returned it
};
static_assert(offsetof(NetworkAdapterEntry, info) == 8);

// What an API object takes from the PC besides its files: the network adapter list, where the
// multicast DNS browser sends its queries and how long it listens on each adapter, and the
// transports. Left empty, each is the system's own; tests hand in a fixed adapter list, a
// loopback responder (with a longer listen, so that a loaded machine's late answer still
// counts) or fake transports.
struct CIOLibAPISystem {
  platform::AdapterList* adapters = nullptr;                 // not owned
  std::optional<platform::SocketAddressV4> mdnsDestination;  // empty: the multicast group
  const TransportMakers* transports = nullptr;               // not owned
  double discoverySeconds = 0.2;                             // the search on each adapter
};

class TANDREL_EXPORT CIOLibAPI {
 public:
  CIOLibAPI();
  explicit CIOLibAPI(const CIOLibAPISystem& system);
  CIOLibAPI(const CIOLibAPI& other);
  CIOLibAPI(CIOLibAPI&& other) noexcept;
  CIOLibAPI& operator=(const CIOLibAPI& other);
  CIOLibAPI& operator=(CIOLibAPI&& other);
  ~CIOLibAPI();

  /* 0 */ virtual int InitTandrel(const char* name);
  /* 1 */ virtual int DisableTandrel();
  /* 2 */ virtual int EnableTandrelForces(unsigned char wait);
  /* 3 */ virtual int DisableTandrelForces();
  /* 4 */ virtual int IsTandrelForcesEnabled();
  /* 5 */ virtual int CheckForGimbal();
  /* 6 */ virtual int CheckForPinch();
  /* 7 */ virtual int WhichPinch();
  /* 8 */ virtual int GetTandrelInfo(_TANDREL_INFO_STRUCT* info, unsigned int size);
  /* 9 */ virtual int GetHardwareRevNum();
  /* 10 */ virtual const char* GetTandrelSerialNumber();
  /* 11 */ virtual const char* GetTandrelModelType();
  /* 12 */ virtual int UpdateTandrel();
  /* 13 */ virtual int TandrelStatus();
  /* 14 */ virtual int IsTandrelResetSupported();
  /* 15 */ virtual int IsTandrelInkwellCalibrationSupported();
  /* 16 */ virtual int ResetTandrel();
  /* 17 */ virtual int IsCalibrationSupported();
  /* 18 */ virtual int GetCalibrationStatus(int& bits);
  /* 19 */ virtual int UpdateCalibration();
  /* 20 */ virtual int SetTandrelMaxVelocity(double velocity);
  /* 21 */ virtual double GetTandrelMaxVelocity();
  /* 22 */ virtual int EnableTandrelVelocityCheck(unsigned char on);
  /* 23 */ virtual int IsTandrelVelocityCheckEnabled();
  /* 24 */ virtual int ZeroForceSaturation();
  /* 25 */ virtual int TruncateForceSaturation();
  /* 26 */ virtual int IsTandrelSaturationEnabled();
  /* 27 */ virtual int EnableTandrelForceCheck(unsigned char on);
  /* 28 */ virtual int IsTandrelForceCheckEnabled();
  /* 29 */ virtual int SetTandrelRampForcesRate(double rate);
  /* 30 */ virtual double GetTandrelRampForcesRate();
  /* 31 */ virtual int EnableTandrelRampForces(unsigned char on);
  /* 32 */ virtual int IsTandrelRampForcesEnabled();
  /* 33 */ virtual int SetTandrelForceKickSafety(double limit);
  /* 34 */ virtual double GetTandrelForceKickSafety();
  /* 35 */ virtual int EnableTandrelForceKickSafety(unsigned char on);
  /* 36 */ virtual int IsTandrelForceKickSafetyEnabled();
  /* 37 */ virtual int SendTandrelForce(const double* force);
  /* 38 */ virtual int SendTandrelForce6DOF(const double* force);
  /* 39 */ virtual int SendTandrelJointTorques(const double* torque);
  /* 40 */ virtual int ApplyEncoderSigns(const int32_t* in, int32_t* out);
  /* 41 */ virtual int GetTandrelPos(double* position);
  /* 42 */ virtual int GetTandrelVel(double* velocity);
  /* 43 */ virtual int GetTandrelVel6DOF(double* velocity);
  /* 44 */ virtual int GetTandrelInstVel(double* velocity);
  /* 45 */ virtual double GetTandrelInstRate();
  /* 46 */ virtual double GetTandrelRate();
  /* 47 */ virtual int GetStylusSwitch(int index);
  /* 48 */ virtual int GetStylusPresence();
  /* 49 */ virtual int GetInkwellSwitch();
  /* 50 */ virtual int GetTandrelTemp(double* values);
  /* 51 */ virtual int GetTandrelTempNormalized(double* values);
  /* 52 */ virtual int GetTandrelTemp6DOF(double* values);
  /* 53 */ virtual int GetTandrelTempNormalized6DOF(double* values);
  /* 54 */ virtual int GetTandrelTempAdvance(int kind, double* values);
  /* 55 */ virtual int SetTandrelTempAdvance(int kind, const double* values);
  /* 56 */ virtual int GetEndpointTransform(double transform[4][4]);
  /* 57 */ virtual int GetJointAngles(double* angles);
  /* 58 */ virtual int GetJointVelocity(double* velocities);
  /* 59 */ virtual int GetTandrelJacobian(double jacobian[][6]);
  /* 60 */ virtual double GetTandrelNominalMaxStiffness();
  /* 61 */ virtual double GetTandrelNominalMaxDamping();
  /* 62 */ virtual double GetTandrelNominalMaxForce();
  /* 63 */ virtual double GetTandrelNominalMaxContinuousForce();
  /* 64 */ virtual double GetTandrelNominalMaxTorqueStiffness();
  /* 65 */ virtual double GetTandrelNominalMaxTorqueDamping();
  /* 66 */ virtual double GetTandrelNominalMaxTorqueForce();
  /* 67 */ virtual double GetTandrelNominalMaxTorqueContinuousForce();
  /* 68 */ virtual int OverrideStatusLight(int mode);
  /* 69 */ virtual int RestoreStatusLight();
  /* 70 */ virtual int IsStatusLightEnabled();
  /* 71 */ virtual int ReadStatusLight();
  /* 72 */ virtual int SetAngleOffsets(const float* degrees);
  /* 73 */ virtual int CalculateJointAngles(const int32_t* counts, double* angles);
  /* 74 */ virtual int CalculateEncoders(const double* angles, int32_t* counts);
  /* 75 */ virtual int CalculateEndpointTransform(const double* angles, double transform[4][4]);
  /* 76 */ virtual int EnableServoLoopTimer(platform::EventHandle event, int on);
  /* 77 */ virtual int SetServoLoopRate(uint32_t rate);
  /* 78 */ virtual uint32_t GetServoLoopRate();
  /* 79 */ virtual const char* GetLibraryVersion();
  /* 80 */ virtual int GetEncoderValues(int32_t* out);
  /* 81 */ virtual double GetPinchValue();
  /* 82 */ virtual int SetPinchLimits(int min, int max);
  /* 83 */ virtual int IsPinchCalibrated();
  /* 84 */ virtual bool ReadPinchParameters(const char* name);
  /* 85 */ virtual bool WritePinchParameters(const char* name);
  /* 86 */ virtual int CommandMotorDACValues(const int32_t* values);
  /* 87 */ virtual int GetLastMotorDACValues(int32_t* out);
  /* 88 */ virtual int CommandMotorVoltages(double* volts, double* applied);
  /* 89 */ virtual int GetUnfilteredDeviceFault();

  // Registry of open devices. AddTandrel gives the slot that holds `p` or the lowest free one
  // (-1 when every slot holds another object); RemoveTandrel clears `p`'s slot (-1 when it has
  // none); FindTandrel is the lowest slot whose device name equals `name` exactly.
  static int AddTandrel(CIOLibAPI* p);
  static int RemoveTandrel(CIOLibAPI* p);
  static CIOLibAPI* FindTandrel(const char* name);

  _TANDREL_DEVICE_DATA* GetMemberData();
  CIOConnection* GetConnectionData();
  CTandrelCalibration* GetCalibrationData();

  static CIOLibAPI* m_TandrelArray[kMaxTandrels];
  static int32_t m_NumTandrels;
  static const int32_t m_MaxTandrels;

  char m_DeviceName[kApiNameSize];
  char m_SerialNumber[kApiNameSize];
  int32_t m_Handle;  // -1 until registered
  CTimer m_RateTimer;
  _TANDREL_DEVICE_DATA m_DeviceData;
  _TANDREL_INFO_STRUCT m_Info;
  CHapticDevice* m_Device;          // owned
  CHapticConnection* m_Connection;  // the device's; null for the null device
  NetworkAdapterEntry m_Adapters[kMaxNetworkAdapters];
  int32_t m_NumAdapters;
  CIOLibAPISystem m_System;

 protected:
  int AllocateDevice();
  int ConfigureTandrel(const char* name);
  int CreateWatchdogProcess();
  int DeleteDevice();
  int InitAdaptorInfo();
  int InitializeState();
  void LoadTandrelSerialNumber(CTandrelDevice* record);
  int ReadTandrelSwitch();
  int ReadTandrelPresence();
  int ReadTandrelInkwell();
  // Restarts the force ramp from no force (forces on or off, a device fault, a force jump, a gap,
  // the device's request); the velocity estimate goes on.
  void ResetRunState();
  // Restarts the velocity estimate where the readings lose their continuity (open, reset,
  // calibration update): the filter from rest, the rate from the nominal one, and the velocity
  // check after its settling updates.
  void RestartVelocityEstimate();
  int SetTandrelVelocityFilter(uint32_t rate);

 private:
  // Deletes the device object without a last command (DeleteDevice sends one first).
  int ReleaseDevice();
  // At a close, after the off command: forces count as off, and the estimate the model stepped
  // while they were on stands for now.
  void EndForcesAtClose();
  // At a close, after the off command: a registered object's estimate goes to its device's
  // temperature file (only what this program adds; a failed write is logged).
  void SaveTemperatureAtClose();
  // Every member as `other` holds it.
  void CopyMembers(const CIOLibAPI& other) noexcept;
  // Another object refers to this object's device: this one lets go of it, first handing the
  // device's record and registry slot on when the device works on this object's. True when it
  // did; false when no other object refers to the device (or this object holds none).
  bool HandDeviceOn();
  // This object takes `other`'s place as a holder of its device (a move); `other` is not open.
  void TakeDeviceOf(CIOLibAPI& other) noexcept;
  // Closes the debug and forces logs once no device is open.
  static void CloseLogsWhenNoDeviceIsOpen();

  // With forces on, before a transfer: the performance counter now, after restarting the force
  // ramp from no torque when the last transfer is longer ago than the device's watchdog allows.
  int64_t RestartAfterTransferGap();
  // After a transfer stamped `stamp` went through: the stamp is kept when it reached the device.
  void NoteForceTransfer(int64_t stamp);

  // With the velocity check on: the arm is known to move over the velocity limit now (the
  // check has settled and the last update is recent).
  bool MovingOverVelocityLimit();

  // Updates since the force ramp last restarted: the ramp's level.
  int32_t m_RampUpdates = 0;
  // Performance counter of the last transfer that reached the device with forces on; 0 none.
  int64_t m_LastForceTransfer = 0;
  // The m_LastForceTransfer whose gap the debug log tells already: one line a gap, not a tick.
  int64_t m_GapLoggedAfter = 0;
};

// The layout that applications built against the class rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CIOLibAPI, m_DeviceName) == 8);
static_assert(offsetof(CIOLibAPI, m_SerialNumber) == 136);
static_assert(offsetof(CIOLibAPI, m_Handle) == 264);
static_assert(offsetof(CIOLibAPI, m_RateTimer) == 272);
static_assert(offsetof(CIOLibAPI, m_DeviceData) == 272 + sizeof(CTimer));
static_assert(offsetof(CIOLibAPI, m_Info) ==
              offsetof(CIOLibAPI, m_DeviceData) + sizeof(_TANDREL_DEVICE_DATA));
static_assert(offsetof(CIOLibAPI, m_Device) == offsetof(CIOLibAPI, m_Info) + sizeof(_TANDREL_INFO_STRUCT));
static_assert(offsetof(CIOLibAPI, m_Connection) == offsetof(CIOLibAPI, m_Device) + 8);
static_assert(offsetof(CIOLibAPI, m_Adapters) == offsetof(CIOLibAPI, m_Connection) + 8);
static_assert(offsetof(CIOLibAPI, m_NumAdapters) ==
              offsetof(CIOLibAPI, m_Adapters) + kMaxNetworkAdapters * sizeof(NetworkAdapterEntry));
#pragma GCC diagnostic pop
