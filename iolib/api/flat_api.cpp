// The flat device API: C functions over device handles that forward to the handle's CIOLibAPI
// object, converting float vectors to and from the class's doubles.
//
// Each function looks its handle up before anything else; a bad handle returns the function's
// own bad-handle value and changes nothing. Output arrays are written only when the operation
// succeeded. The per-tick functions allocate nothing and take no lock.
#include "iolib/tandrel.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "api/configure_tandrel.h"
#include "api/flat_api.h"
#include "api/iolib_api.h"
#include "api/library_texts.h"
#include "common/library_statics.h"
#include "common/no_throw.h"
#include "common/poll_timeout.h"
#include "devaccess/config_list.h"
#include "devaccess/tandrel_device.h"
#include "iolib/result_codes.h"
#include "servo/servo_loop_internal.h"

namespace {

// A float getter has no room for a separate result code, so a bad handle shows up as this value in
// place of a reading. get_pinch_value returns the same number as a double.
constexpr float kBadHandleFloat = -11.0f;
// How long a close waits for a servo tick in flight: longer than a callback's own wait for its
// device to come up when it switches forces on.
constexpr int kCloseWaitMs = 5000;
// Added to the third angle in get_tandrel_encoders_6dof, and not in get_tandrel_encoders.
constexpr double kHalfPi = 1.5707963267948966;

// The objects init_tandrel made, by slot: only these are the flat API's to delete. An object an
// application registered itself is disabled by disable_tandrel, but stays the application's.
CIOLibAPI* flatObjects[kMaxTandrels] = {};

// Turns a handle into its registered object, or null for a slot that is out of range or empty. The
// unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, which is above
// kMaxTandrels just as a too large handle is. It takes no lock, so a caller that goes on to delete
// the object has to keep the servo tick out itself, as disable_tandrel does.
CIOLibAPI* Lookup(int handle) {
  const unsigned slot = static_cast<unsigned>(handle);
  return slot < static_cast<unsigned>(kMaxTandrels) ? CIOLibAPI::m_TandrelArray[slot] : nullptr;
}

// Disables the object of `slot` and, when the flat API made it, deletes it.
int Release(int slot, CIOLibAPI* api) {
  // Disabling comes first because it needs the live object. It also unregisters the object and
  // sets its m_Handle to -1, which is why the slot is passed in rather than read from the object
  // afterwards.
  const int result = api->DisableTandrel();
  // The pointers are compared, not just tested for null, so an object that an application
  // registered in this slot is disabled but not deleted.
  if (flatObjects[slot] == api) {
    flatObjects[slot] = nullptr;
    DeleteApiObject(api);
  }
  return result;
}

// N comes from the double array, so the compiler fixes the length; the float side is a bare
// pointer and must have room for N values.
template <size_t N>
void Narrow(const double (&from)[N], float* to) {
  for (size_t i = 0; i < N; ++i) to[i] = static_cast<float>(from[i]);
}

// The counterpart of Narrow: `from` must hold at least N floats, and the whole double array is
// filled, so callers may leave it uninitialised.
template <size_t N>
void Widen(const float* from, double (&to)[N]) {
  for (size_t i = 0; i < N; ++i) to[i] = static_cast<double>(from[i]);
}

// A handle operation with its arguments, or `bad` for a bad handle.
template <class R, class... Params, class... Args>
R Forward(int handle, std::type_identity_t<R> bad, R (CIOLibAPI::*op)(Params...), Args&&... args) {
  CIOLibAPI* api = Lookup(handle);
  // R is deduced from the member pointer alone, since std::type_identity_t keeps `bad` out of
  // deduction; `bad` is simply converted to whatever the operation returns.
  return api != nullptr ? (api->*op)(std::forward<Args>(args)...) : bad;
}

int ForwardInt(int handle, int (CIOLibAPI::*op)()) { return Forward(handle, kTandrelBadHandle, op); }

// Separate from Forward because the class returns double while the flat API returns float: the
// reading is narrowed here, and the bad-handle value is already a float.
float ForwardFloat(int handle, double (CIOLibAPI::*op)()) {
  CIOLibAPI* api = Lookup(handle);
  return api != nullptr ? static_cast<float>((api->*op)()) : kBadHandleFloat;
}

// A switch of the class takes one byte, the low byte of the int: 256 is off, 257 on.
int ForwardSwitch(int handle, int (CIOLibAPI::*op)(unsigned char), int on) {
  return Forward(handle, kTandrelBadHandle, op, static_cast<unsigned char>(on));
}

// An operation that fills N doubles, handed out as floats.
template <size_t N, class... Params, class... Args>
int ReadFloats(int handle, float* out, int (CIOLibAPI::*op)(Params...), Args&&... args) {
  // N must be written out by the caller, as a float pointer carries no length. The handle is
  // tested before the pointer, so a bad handle together with a null array reports the bad handle.
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (out == nullptr) return kTandrelNoConnection;
  // The operation fills this local array instead of the caller's, so a failure part-way through
  // leaves `out` as it was.
  double values[N] = {};
  // Extra arguments go ahead of the array, which fits operations such as
  // GetTandrelTempAdvance(kind, values).
  const int result = (api->*op)(std::forward<Args>(args)..., values);
  if (result == 0) Narrow(values, out);
  return result;
}

// An operation that takes N doubles, given as floats.
template <size_t N, class... Params, class... Args>
int WriteFloats(int handle, const float* in, int (CIOLibAPI::*op)(Params...), Args&&... args) {
  // Same order of tests as ReadFloats. The input is copied to the stack as doubles before the
  // call, so the class works on its own copy and nothing is allocated.
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (in == nullptr) return kTandrelNoConnection;
  double values[N];
  Widen(in, values);
  return (api->*op)(std::forward<Args>(args)..., values);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening and closing

namespace {

// Returns the handle of the open object for this name, or opens a new one and returns the slot
// that InitTandrel registered it in. A failed open returns InitTandrel's negative code and leaves
// no object behind.
int OpenTandrel(const char* name) {
  // Refused before the copy below, which would otherwise cut the name short and might make it
  // match a different configuration.
  if (NameTooLong(name)) return kTandrelNotConfigured;
  char local[kApiNameSize];
  // A null name counts as "". The bound of kApiNameSize - 1 leaves room for the terminator written
  // two lines further down.
  const size_t length = name != nullptr ? strnlen(name, kApiNameSize - 1) : 0;
  if (length > 0) std::memcpy(local, name, length);
  local[length] = '\0';

  // Opening a name twice gives the same handle. No count of openings is kept, so one
  // disable_tandrel ends the handle for everyone who was given it.
  if (CIOLibAPI* open = CIOLibAPI::FindTandrel(local)) return open->m_Handle;
  // "" and a name with the watchdog prefix open a configuration of another name, which may be
  // open already: a second object would drive the arm beside the first.
  if (length == 0 || std::strncmp(local, kNoWatchdogPrefix, std::strlen(kNoWatchdogPrefix)) == 0) {
    const std::string configured = ConfiguredNameFor(local);
    // An empty configured name means there is nothing to search for; the open then goes on to
    // InitTandrel, which reports its own code if the name has no configuration.
    CIOLibAPI* open = configured.empty() ? nullptr : CIOLibAPI::FindTandrel(configured.c_str());
    if (open != nullptr) return open->m_Handle;
  }
  // The nothrow form turns a lack of memory into a null pointer, and so into a result code,
  // instead of an exception.
  CIOLibAPI* api = new (std::nothrow) CIOLibAPI();
  if (api == nullptr) return kTandrelNoDevice;
  const int result = api->InitTandrel(local);
  if (result < 0) {
    // The object is not in flatObjects yet, so no later close would free it; it has to be deleted
    // here.
    DeleteApiObject(api);
    return result;
  }
  // This entry marks the object as the flat API's own. Without it Release would disable the object
  // at the close but leave its memory allocated.
  flatObjects[api->m_Handle] = api;
  return api->m_Handle;
}

}  // namespace

// The object opens itself without letting an exception out; what can throw here is the name's
// look-up before it exists.
int init_tandrel(const char* name) {
  return NoThrow(kTandrelNoDevice, [name] { return OpenTandrel(name); });
}

// Disables the handle's object, deletes it if init_tandrel made it, and returns the result of the
// disable. The slot is empty afterwards, so closing the same handle again gives kTandrelBadHandle
// unless a new open has taken the slot.
int disable_tandrel(int handle) {
  // A servo tick holds the loop's lock while its callback runs: a close from another thread
  // waits for the tick in flight, which may be using this handle's object, before deleting it.
  // A callback that does not return within the bound keeps no device from its off command. A
  // close from the pre-callback of a start has no tick to wait for, and the start holds the lock
  // until that pre-callback returns.
  std::unique_lock<platform::CriticalSection> ticks(ServoLoopLock(), std::defer_lock);
  if (!InPreCallbackOfAWaitingStart()) {
    PollTimeout deadline;
    InitPollTimeout(kCloseWaitMs, &deadline, 1);
    while (!ticks.try_lock() && !PollTimedOut(&deadline)) PollPause(&deadline);
  }
  // The look-up has to follow the wait: another thread may have closed this handle in the
  // meantime, and a pointer fetched earlier would then refer to a deleted object.
  CIOLibAPI* api = Lookup(handle);
  // If the lock was obtained it is held through the release and dropped on return; if the wait ran
  // out or was skipped, the unique_lock owns nothing and unlocks nothing.
  return api != nullptr ? Release(handle, api) : kTandrelBadHandle;
}

void ReleaseTandrelsAtUnload() {
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot) {
    // Release empties its own slot without moving the others, so walking upwards while closing
    // skips no device. Results are dropped: one failed disable must not keep the remaining arms
    // from being closed.
    if (CIOLibAPI* api = CIOLibAPI::m_TandrelArray[slot]) Release(slot, api);
  }
}

void ForgetTandrelsAfterFork() {
  ForgetSharedDevicesAfterFork();
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot) {
    CIOLibAPI* api = CIOLibAPI::m_TandrelArray[slot];
    if (api == nullptr) continue;
    // The device objects are left as they are: deleting one would stop threads and send to a
    // device that are the parent's.
    api->m_Device = nullptr;
    // With both pointers cleared, a later destructor in the child finds no device to pass to
    // DeleteDevice, so no off command goes out on the parent's connection.
    api->m_Connection = nullptr;
    api->m_DeviceData.forcesEnabled = 0;
    api->m_Handle = -1;
    CIOLibAPI::m_TandrelArray[slot] = nullptr;
    // Gives up ownership too: a stale entry would make a later Release compare against an object
    // that the child no longer tracks.
    flatObjects[slot] = nullptr;
  }
  // Set directly because the slots above were cleared without RemoveTandrel, which is what
  // normally counts down. A forgotten object destroyed later is not found in the registry, so it
  // cannot push the count below zero.
  CIOLibAPI::m_NumTandrels = 0;
}

// ---------------------------------------------------------------------------------------------
// Forces and what the device is

int enable_tandrel_forces(int handle) {
  // Passes 1 where enable_tandrel_forces_no_wait passes 0; the two functions differ in nothing
  // else.
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::EnableTandrelForces, static_cast<unsigned char>(1));
}
int enable_tandrel_forces_no_wait(int handle) {
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::EnableTandrelForces, static_cast<unsigned char>(0));
}
int disable_tandrel_forces(int handle) { return ForwardInt(handle, &CIOLibAPI::DisableTandrelForces); }
// There is no separate path for switching off without waiting: both names run the same operation
// and return the same codes.
int disable_tandrel_forces_no_wait(int handle) { return disable_tandrel_forces(handle); }
int is_tandrel_forces_enabled(int handle) { return ForwardInt(handle, &CIOLibAPI::IsTandrelForcesEnabled); }

int tandrel_check_for_gimbal(int handle) { return ForwardInt(handle, &CIOLibAPI::CheckForGimbal); }
int tandrel_check_for_pinch(int handle) { return ForwardInt(handle, &CIOLibAPI::CheckForPinch); }
int tandrel_which_pinch(int handle) { return ForwardInt(handle, &CIOLibAPI::WhichPinch); }

int get_tandrel_info(int handle, _TANDREL_INFO_STRUCT* info, unsigned int size) {
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::GetTandrelInfo, info, size);
}

int get_hardware_rev(int handle) { return ForwardInt(handle, &CIOLibAPI::GetHardwareRevNum); }

const char* get_hardware_serial_number(int handle) {
  // A bad handle gives a null pointer, not an empty text, so the caller must test the result
  // before printing or comparing it.
  return Forward(handle, static_cast<const char*>(nullptr), &CIOLibAPI::GetTandrelSerialNumber);
}

const char* get_tandrel_model_type(int handle) {
  return Forward(handle, static_cast<const char*>(nullptr), &CIOLibAPI::GetTandrelModelType);
}

// The handle is ignored, so the version can be asked for before any device is open.
const char* get_library_version(int) { return kLibraryVersionText; }
const char* get_vendor_string(void) { return kLibraryVendorText; }

// ---------------------------------------------------------------------------------------------
// Update, status, reset and calibration

[[gnu::hot]] int update_tandrel(int handle) { return ForwardInt(handle, &CIOLibAPI::UpdateTandrel); }
int tandrel_status(int handle) { return ForwardInt(handle, &CIOLibAPI::TandrelStatus); }
int unfiltered_device_fault(int handle) { return ForwardInt(handle, &CIOLibAPI::GetUnfilteredDeviceFault); }
int is_tandrel_reset_supported(int handle) { return ForwardInt(handle, &CIOLibAPI::IsTandrelResetSupported); }
int is_tandrel_inkwell_calibration_supported(int handle) {
  return ForwardInt(handle, &CIOLibAPI::IsTandrelInkwellCalibrationSupported);
}
int tandrel_reset(int handle) { return ForwardInt(handle, &CIOLibAPI::ResetTandrel); }
int is_calibration_supported(int handle) { return ForwardInt(handle, &CIOLibAPI::IsCalibrationSupported); }

int get_calibration_status(int handle, int* bits) {
  CIOLibAPI* api = Lookup(handle);
  // A bad handle returns 0 here and in update_calibration, not kTandrelBadHandle as in most of
  // this API, so the code does not tell the caller that the handle was wrong.
  if (api == nullptr) return 0;
  if (bits == nullptr) return kTandrelNoConnection;  // the header's rule for a null array
  return api->GetCalibrationStatus(*bits);
}

int update_calibration(int handle) { return Forward(handle, 0, &CIOLibAPI::UpdateCalibration); }

namespace {

// Sets *needed to 1 at the first chosen, open device whose configured model is not one of the
// exceptions in the switch, and stops there. The caller must have set *needed to 0, since the loop
// runs only while it is 0.
int FindResetNeeded(const int32_t* list, int count, int32_t* needed) {
  CDeviceConfigList configs;
  ConfigRecordSet records(configs);
  // Entries beyond the registry's size can match no handle, so a larger count is cut down to it.
  const int entries = count < kMaxTandrels ? count : kMaxTandrels;
  for (int i = 0; i < entries && *needed == 0; ++i) {
    // The position in the list is the handle and the entry is just a yes or no: {0, 1, 1} looks at
    // handles 1 and 2. If handle 1 is a kModelCorvo, the switch leaves *needed at 0 and the loop
    // goes on to handle 2, where a kModelGrandisA sets it to 1.
    const CIOLibAPI* api = list[i] != 0 ? Lookup(i) : nullptr;
    if (api == nullptr || api->m_DeviceName[0] == '\0') continue;
    CTandrelDevice* record = records.Find(api->m_DeviceName);
    // The model is taken from the configuration record, read afresh, not from the open object. A
    // device whose record is gone or unreadable is passed over and does not count as needing a
    // reset.
    if (record == nullptr || !record->ReadConfig()) continue;
    switch (record->ModelType) {
      case kModelTabla:
      case kModelCorvo:
      case kModelUlmar:
      case kModel2DOF:
        break;  // calibrated by their own means
      default:
        *needed = 1;
    }
  }
  return 0;
}

}  // namespace

// Answers through *needed; the return value tells only whether the question could be answered. A
// null `needed` returns 0 without looking at the list, and a null or empty list answers 0.
int is_tandrel_reset_needed(const int32_t* list, int count, int32_t* needed) {
  if (needed == nullptr) return 0;
  *needed = 0;
  if (list == nullptr || count <= 0) return 0;
  // Without memory for the records it cannot be told: no answer, and a code that says why.
  const int result = NoThrow(kTandrelNoDevice, [&] { return FindResetNeeded(list, count, needed); });
  // A failed search must not leave a half-formed answer, so *needed goes back to 0 together with
  // the error code.
  if (result != 0) *needed = 0;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Safety settings

int set_tandrel_max_velocity(int handle, float velocity) {
  // The class refuses a negative or non-finite velocity with kTandrelBadVelocityLimit and keeps
  // the old limit; 0 is accepted.
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::SetTandrelMaxVelocity, static_cast<double>(velocity));
}
// The class stores the square of the limit and takes the root here: the initial 1440000 reads back
// as 1200.
float get_tandrel_max_velocity(int handle) { return ForwardFloat(handle, &CIOLibAPI::GetTandrelMaxVelocity); }
int enable_tandrel_velocity_check(int handle, int on) {
  return ForwardSwitch(handle, &CIOLibAPI::EnableTandrelVelocityCheck, on);
}
int is_tandrel_velocity_check_enabled(int handle) {
  return ForwardInt(handle, &CIOLibAPI::IsTandrelVelocityCheckEnabled);
}
int zero_force_saturation(int handle) { return ForwardInt(handle, &CIOLibAPI::ZeroForceSaturation); }
int truncate_force_saturation(int handle) { return ForwardInt(handle, &CIOLibAPI::TruncateForceSaturation); }
int is_force_saturation_enabled(int handle) {
  // Gives 1 only when the level of every axis in use is above 0, three axes or six on a six-degree
  // arm. After zero_force_saturation it therefore reads 0.
  return ForwardInt(handle, &CIOLibAPI::IsTandrelSaturationEnabled);
}
int enable_tandrel_force_check(int handle, int on) {
  return ForwardSwitch(handle, &CIOLibAPI::EnableTandrelForceCheck, on);
}
int is_tandrel_force_check_enabled(int handle) {
  return ForwardInt(handle, &CIOLibAPI::IsTandrelForceCheckEnabled);
}
int set_tandrel_ramp_forces_rate(int handle, float rate) {
  // ApplyForceRamp multiplies the rate by an update count and divides by 1000: at a rate of 0.5, a
  // count of 2000 lets the force part and the torque part each reach a length of 1. A rate of 0
  // would hold the level at 0.
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::SetTandrelRampForcesRate, static_cast<double>(rate));
}
float get_tandrel_ramp_forces_rate(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelRampForcesRate);
}
int enable_tandrel_ramp_forces(int handle, int on) {
  return ForwardSwitch(handle, &CIOLibAPI::EnableTandrelRampForces, on);
}
int is_tandrel_ramp_forces_enabled(int handle) {
  return ForwardInt(handle, &CIOLibAPI::IsTandrelRampForcesEnabled);
}
int set_tandrel_force_kick_safety(int handle, float limit) {
  // The limit is on the length of the change between two forces. With a limit of 4, going from
  // (0,0,1) to (0,0,6) is a change of 5 and fails, while a drop from (0,0,6) to (0,0,1) passes
  // because a falling force is not tested.
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::SetTandrelForceKickSafety,
                 static_cast<double>(limit));
}
float get_tandrel_force_kick_safety(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelForceKickSafety);
}
int enable_tandrel_force_kick_safety(int handle, int on) {
  return ForwardSwitch(handle, &CIOLibAPI::EnableTandrelForceKickSafety, on);
}
int is_tandrel_force_kick_safety_enabled(int handle) {
  return ForwardInt(handle, &CIOLibAPI::IsTandrelForceKickSafetyEnabled);
}

// ---------------------------------------------------------------------------------------------
// Commands

[[gnu::hot]] int send_tandrel_force(int handle, const float force[3]) {
  return WriteFloats<3>(handle, force, &CIOLibAPI::SendTandrelForce);
}
int send_tandrel_force_6dof(int handle, const float force[6]) {
  return WriteFloats<6>(handle, force, &CIOLibAPI::SendTandrelForce6DOF);
}
int send_tandrel_joint_torques(int handle, const float torques[6]) {
  return WriteFloats<6>(handle, torques, &CIOLibAPI::SendTandrelJointTorques);
}

// Sends the torques that already stand in the object's record, in double precision and without a
// detour through floats.
int write_tandrel_joint_torques(int handle) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  double torques[6];
  // The call gets a copy, so its input stays fixed even if sending rewrites jointTorque in the
  // same record.
  std::memcpy(torques, api->m_DeviceData.jointTorque, sizeof torques);
  return api->SendTandrelJointTorques(torques);
}

int command_motor_dac_values(int handle, const int32_t values[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (values == nullptr) return kTandrelNoConnection;
  return api->CommandMotorDACValues(values);
}

int get_last_motor_dac_values(int handle, int32_t values[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (values == nullptr) return kTandrelNoConnection;
  return api->GetLastMotorDACValues(values);
}

int command_motor_voltages(int handle, const float volts[6], float applied[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  // Both arrays are required, even from a caller that has no use for the applied voltages.
  if (volts == nullptr || applied == nullptr) return kTandrelNoConnection;
  double in[6];
  Widen(volts, in);
  double out[6] = {};
  // The voltages were copied before this call and the results are written after it, so `volts` and
  // `applied` may be the same array.
  const int result = api->CommandMotorVoltages(in, out);
  if (result == 0) Narrow(out, applied);
  return result;
}

// ---------------------------------------------------------------------------------------------
// State of the last update

[[gnu::hot]] int get_tandrel_pos(int handle, float position[3]) {
  return ReadFloats<3>(handle, position, &CIOLibAPI::GetTandrelPos);
}
int get_tandrel_vel(int handle, float velocity[3]) {
  return ReadFloats<3>(handle, velocity, &CIOLibAPI::GetTandrelVel);
}
int get_tandrel_vel_6dof(int handle, float velocity[6]) {
  return ReadFloats<6>(handle, velocity, &CIOLibAPI::GetTandrelVel6DOF);
}
int get_tandrel_inst_vel(int handle, float velocity[3]) {
  return ReadFloats<3>(handle, velocity, &CIOLibAPI::GetTandrelInstVel);
}
float get_tandrel_inst_rate(int handle) { return ForwardFloat(handle, &CIOLibAPI::GetTandrelInstRate); }
float get_tandrel_rate(int handle) { return ForwardFloat(handle, &CIOLibAPI::GetTandrelRate); }

int get_stylus_switch(int handle, int index) {
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::GetStylusSwitch, index);
}
int get_stylus_presence(int handle) { return ForwardInt(handle, &CIOLibAPI::GetStylusPresence); }
int get_inkwell_switch(int handle) { return ForwardInt(handle, &CIOLibAPI::GetInkwellSwitch); }

int get_stylus_matrix(int handle, float matrix[16]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (matrix == nullptr) return kTandrelNoConnection;
  double transform[4][4] = {};
  const int result = api->GetEndpointTransform(transform);
  if (result == 0) {
    // Flattens the matrix row by row: i = 7 takes transform[1][3]. calc_endpoint_from_joint uses
    // the same layout, so the two results can be compared entry by entry.
    for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(transform[i / 4][i % 4]);
  }
  return result;
}

int get_tandrel_joint_angles(int handle, float angles[6]) {
  return ReadFloats<6>(handle, angles, &CIOLibAPI::GetJointAngles);
}
int get_tandrel_joint_vel(int handle, float velocities[6]) {
  return ReadFloats<6>(handle, velocities, &CIOLibAPI::GetJointVelocity);
}

int get_tandrel_jacobian(int handle, double jacobian[36]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (jacobian == nullptr) return kTandrelNoConnection;
  // The caller's 36 doubles are viewed as six rows of six, so entry [2][3] lands at index 15. The
  // element type already matches, which is why there is no local copy or narrowing.
  return api->GetTandrelJacobian(reinterpret_cast<double(*)[6]>(jacobian));
}

int get_encoder_values(int handle, int32_t counts[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (counts == nullptr) return kTandrelNoConnection;
  // The gimbal entries of an arm without one read 0.
  int32_t raw[6] = {};
  int result = api->GetEncoderValues(raw);
  if (result != 0) return result;
  int32_t out[6] = {};
  // The signs go into a second array, and the caller's counts are written only after both the read
  // and the sign step have succeeded.
  result = api->ApplyEncoderSigns(raw, out);
  if (result == 0) std::memcpy(counts, out, sizeof out);
  return result;
}

int apply_encoders_sign(int handle, const int32_t in[6], int32_t out[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (in == nullptr || out == nullptr) return kTandrelNoConnection;
  // The local array lets `in` and `out` be the same array, and keeps `out` unchanged when the
  // operation fails.
  int32_t values[6] = {};
  const int result = api->ApplyEncoderSigns(in, values);
  if (result == 0) std::memcpy(out, values, sizeof values);
  return result;
}

int get_tandrel_encoders(int handle, float angles[3]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (angles == nullptr) return kTandrelNoConnection;
  const double* q = api->m_DeviceData.jointAngle;
  // The third value is the sum of the second and third joint angles, not the third joint angle
  // itself: joint angles 0.1, 0.2, 0.3 come out as 0.1, 0.2, 0.5. They are read straight from the
  // record, with no call to the device.
  const double values[3] = {q[0], q[1], q[2] + q[1]};
  Narrow(values, angles);
  return 0;
}

int get_gimbal_encoders(int handle, float angles[3]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  // Tested before the array, so an arm without a gimbal reports kTandrelNoGimbal even when the
  // pointer is null.
  if (!api->m_DeviceData.hasGimbal) return kTandrelNoGimbal;
  if (angles == nullptr) return kTandrelNoConnection;
  const double* q = api->m_DeviceData.jointAngle;
  const double values[3] = {q[3], q[4], q[5]};
  Narrow(values, angles);
  return 0;
}

int get_tandrel_encoders_6dof(int handle, float angles[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (angles == nullptr) return kTandrelNoConnection;
  const _TANDREL_DEVICE_DATA& d = api->m_DeviceData;
  const double* q = d.jointAngle;
  // The last three values depend on the model, not on hasGimbal: an arm of another model gets
  // zeros here even if get_gimbal_encoders returns its gimbal angles.
  const bool sixDof = d.modelType == kModelGrandis6DOF;
  // The third value is shifted by a quarter turn against get_tandrel_encoders: with q[1] = 0.2 and
  // q[2] = 0.3 it is about 2.0708 here and 0.5 there.
  const double values[6] = {
      q[0], q[1], q[2] + q[1] + kHalfPi, sixDof ? q[3] : 0.0, sixDof ? q[4] : 0.0, sixDof ? q[5] : 0.0};
  Narrow(values, angles);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Kinematics of given values

int set_joint_angle_references(int handle, const float degrees[3]) {
  // SetAngleOffsets takes floats itself, so this array is passed on without the widening that the
  // other float inputs get.
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::SetAngleOffsets, degrees);
}

// Converts the counts it is given, not those of the last update; the handle supplies the object
// whose CalculateJointAngles does the work.
int calc_joint_angles_from_enc(int handle, const int32_t counts[6], float angles[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (counts == nullptr || angles == nullptr) return kTandrelNoConnection;
  double q[6] = {};
  const int result = api->CalculateJointAngles(counts, q);
  if (result == 0) Narrow(q, angles);
  return result;
}

// The output array comes before the input here, the reverse of calc_joint_angles_from_enc. Keep
// the order in mind when adding calls: const on `angles` is what marks the input.
int calc_encoders_from_joint_angles(int handle, int32_t counts[6], const float angles[6]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (counts == nullptr || angles == nullptr) return kTandrelNoConnection;
  double q[6];
  Widen(angles, q);
  int32_t values[6] = {};
  const int result = api->CalculateEncoders(q, values);
  if (result == 0) std::memcpy(counts, values, sizeof values);
  return result;
}

int calc_endpoint_from_joint(int handle, const float angles[6], float matrix[16]) {
  CIOLibAPI* api = Lookup(handle);
  if (api == nullptr) return kTandrelBadHandle;
  if (angles == nullptr || matrix == nullptr) return kTandrelNoConnection;
  double q[6];
  Widen(angles, q);
  double transform[4][4] = {};
  const int result = api->CalculateEndpointTransform(q, transform);
  if (result == 0) {
    for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(transform[i / 4][i % 4]);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Temperatures

int get_tandrel_temp(int handle, float temps[3]) {
  return ReadFloats<3>(handle, temps, &CIOLibAPI::GetTandrelTemp);
}
int get_tandrel_temp_normalized(int handle, float temps[3]) {
  return ReadFloats<3>(handle, temps, &CIOLibAPI::GetTandrelTempNormalized);
}
int get_tandrel_temp_6dof(int handle, float temps[6]) {
  return ReadFloats<6>(handle, temps, &CIOLibAPI::GetTandrelTemp6DOF);
}
int get_tandrel_temp_normalized_6dof(int handle, float temps[6]) {
  return ReadFloats<6>(handle, temps, &CIOLibAPI::GetTandrelTempNormalized6DOF);
}
int get_tandrel_temp_advance(int handle, int kind, float values[6]) {
  // `kind` is the last argument here but the first one of the class's operation, as ReadFloats
  // puts the array after it.
  return ReadFloats<6>(handle, values, &CIOLibAPI::GetTandrelTempAdvance, kind);
}
int set_tandrel_temp_advance(int handle, int kind, const float values[6]) {
  return WriteFloats<6>(handle, values, &CIOLibAPI::SetTandrelTempAdvance, kind);
}

// ---------------------------------------------------------------------------------------------
// Nominal limits

float get_tandrel_nominal_max_stiffness(int handle) {
  // As with the other nominal limits, a bad handle gives -11, so a caller must check the sign
  // before using the result as a gain or a bound.
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxStiffness);
}
float get_tandrel_nominal_max_damping(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxDamping);
}
float get_tandrel_nominal_max_force(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxForce);
}
float get_tandrel_nominal_max_continuous_force(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxContinuousForce);
}
float get_tandrel_nominal_max_torque_stiffness(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxTorqueStiffness);
}
float get_tandrel_nominal_max_torque_damping(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxTorqueDamping);
}
float get_tandrel_nominal_max_torque_force(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxTorqueForce);
}
float get_tandrel_nominal_max_torque_continuous_force(int handle) {
  return ForwardFloat(handle, &CIOLibAPI::GetTandrelNominalMaxTorqueContinuousForce);
}

// ---------------------------------------------------------------------------------------------
// Status light and pinch sensor

int override_status_light(int handle, int mode) {
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::OverrideStatusLight, mode);
}
int restore_status_light(int handle) { return ForwardInt(handle, &CIOLibAPI::RestoreStatusLight); }
int is_status_light_enabled(int handle) { return ForwardInt(handle, &CIOLibAPI::IsStatusLightEnabled); }
int get_status_light(int handle) { return ForwardInt(handle, &CIOLibAPI::ReadStatusLight); }

double get_pinch_value(int handle) {
  CIOLibAPI* api = Lookup(handle);
  // The reading stays a double, so ForwardFloat does not fit and the bad-handle value is written
  // out again as a double.
  return api != nullptr ? api->GetPinchValue() : -11.0;
}
int set_pinch_limits(int handle, int min, int max) {
  return Forward(handle, kTandrelBadHandle, &CIOLibAPI::SetPinchLimits, min, max);
}
int is_pinch_calibrated(int handle) { return ForwardInt(handle, &CIOLibAPI::IsPinchCalibrated); }

// ---------------------------------------------------------------------------------------------
// Raw objects (C++ names)

_TANDREL_DEVICE_DATA* get_member_data(int handle) {
  // Hands out a raw pointer and takes no lock. Treat it as ended once disable_tandrel is called on
  // the handle, since that may delete the object behind it.
  CIOLibAPI* api = Lookup(handle);
  return api != nullptr ? api->GetMemberData() : nullptr;
}

void* get_connection_data(int handle) {
  CIOLibAPI* api = Lookup(handle);
  // The void pointer keeps the class's connection type out of the flat interface; a caller has to
  // cast it back to exactly the type GetConnectionData returns.
  return api != nullptr ? static_cast<void*>(api->GetConnectionData()) : nullptr;
}

void* get_calibration_data(int handle) {
  CIOLibAPI* api = Lookup(handle);
  return api != nullptr ? static_cast<void*>(api->GetCalibrationData()) : nullptr;
}
