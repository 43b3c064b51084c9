// The device API object's state accessors: what the record says about the device and its last
// update, the model text, the pinch limits, and the raw accessors of the flat API.
//
// The getters copy from the record the last update filled; none of them reads the device, so
// they allocate nothing and cost nothing on the servo path.
#include <cstring>

#include "api/iolib_api.h"
#include "api/library_texts.h"
#include "devaccess/tandrel_device.h"
#include "devices/haptic_device.h"
#include "iolib/result_codes.h"

namespace {

// The link lengths (L1 = L2) that tell the arm sizes of one model apart, in millimetres.
constexpr double kLinks10 = 139.7;
constexpr double kLinks15 = 209.55;
constexpr double kLinks30 = 457.2;

bool IsPinchSensor(int32_t pinchType) { return pinchType == 1 || pinchType == 2; }

// Exact comparison without a tolerance: both links must hold precisely the constant's value. A
// length off by the smallest fraction, or two unequal links, matches no size and the model text
// falls back to the general one.
bool LinksAre(const _TANDREL_DEVICE_DATA& d, double length) {
  return d.linkLength[0] == length && d.linkLength[1] == length;
}

// Only the 3.0 and 1.5 sizes are told apart here, so a six-degree arm with links of 139.7 gives
// "TANDREL Device". A pinch type other than 1 or 2 gives the text without an attachment.
const char* SixDofModelText(const _TANDREL_DEVICE_DATA& d) {
  if (LinksAre(d, kLinks30)) {
    if (d.pinchType == 1) return "TANDREL Grandis 3.0 6DOF with Thumb-pad";
    if (d.pinchType == 2) return "TANDREL Grandis 3.0 6DOF with Scissors";
    return "TANDREL Grandis 3.0 6DOF";
  }
  if (LinksAre(d, kLinks15)) {
    if (d.pinchType == 1) return "TANDREL Grandis 1.5 6DOF with Thumb-pad";
    if (d.pinchType == 2) return "TANDREL Grandis 1.5 6DOF with Scissors";
    return "TANDREL Grandis 1.5 6DOF";
  }
  return "TANDREL Device";
}

// N comes from the record's array, so by default the whole array is copied. A smaller count takes
// the leading elements; nothing checks it against N, so a caller must not pass more.
template <size_t N>
int CopyOut(const double (&from)[N], double* to, size_t count = N) {
  if (to == nullptr) return kTandrelNoConnection;
  std::memcpy(to, from, count * sizeof(double));
  return kTandrelOK;
}

}  // namespace

int CIOLibAPI::IsTandrelForcesEnabled() { return m_DeviceData.forcesEnabled; }
int CIOLibAPI::CheckForGimbal() { return m_DeviceData.hasGimbal; }
// Yields 1 for types 1 and 2 only, while WhichPinch hands out the raw type: a type of 3 would give
// 0 here and 3 there.
int CIOLibAPI::CheckForPinch() { return IsPinchSensor(m_DeviceData.pinchType) ? 1 : 0; }
int CIOLibAPI::WhichPinch() { return m_DeviceData.pinchType; }

// Copies the smaller of the caller's size and the record's, so a shorter struct gets the leading
// bytes and a longer one keeps its tail untouched. A size of 0 succeeds even with a null pointer,
// because it is tested first.
int CIOLibAPI::GetTandrelInfo(_TANDREL_INFO_STRUCT* info, unsigned int size) {
  const size_t count = size < sizeof m_Info ? size : sizeof m_Info;
  if (count == 0) return kTandrelOK;
  if (info == nullptr) return kTandrelNoConnection;
  std::memcpy(info, &m_Info, count);
  return kTandrelOK;
}

// Asks the device object, not the record, so an object whose device was handed on or moved away
// answers kTandrelNoConnection.
int CIOLibAPI::GetHardwareRevNum() {
  return m_Device != nullptr ? m_Device->GetHardwareRevNum() : kTandrelNoConnection;
}

// Points into this object: the text lasts as long as the object does and changes when another one
// is assigned to it.
const char* CIOLibAPI::GetTandrelSerialNumber() { return m_SerialNumber; }

const char* CIOLibAPI::GetTandrelModelType() {
  const _TANDREL_DEVICE_DATA& d = m_DeviceData;
  switch (d.modelType) {
    case kModelGrandisA:
      if (LinksAre(d, kLinks10)) return "TANDREL Grandis 1.0";
      if (LinksAre(d, kLinks15)) return "TANDREL Grandis 1.5";
      if (LinksAre(d, kLinks30)) return "TANDREL Grandis 3.0";
      return "TANDREL Device";
    case kModelTabla:
      return "TANDREL Tabla";
    case kModelGrandis6DOF:
      return SixDofModelText(d);
    case kModelCorvo:
      return "TANDREL Corvo";
    case kModelUlmar:
      return "TANDREL Ulmar";
    case kModelNull:
      return "Null TANDREL";
    case kModel2DOF:
      return "Halvern Controller";
    default:
      return "TANDREL Device";
  }
}

[[gnu::hot]] int CIOLibAPI::GetTandrelPos(double* position) {
  if (position == nullptr) return kTandrelNoConnection;
  // Elements 12 to 14 of the flat matrix are the position, the same values GetEndpointTransform
  // puts in transform[3][0] to transform[3][2].
  std::memcpy(position, m_DeviceData.endpointTransform + 12, 3 * sizeof(double));
  return kTandrelOK;
}

int CIOLibAPI::GetTandrelVel(double* velocity) {
  return CopyOut(m_DeviceData.cartesianVelocity, velocity, 3);
}

// Writes six elements for every model; those without six degrees of freedom get zeros in the last
// three, whatever the record holds there.
int CIOLibAPI::GetTandrelVel6DOF(double* velocity) {
  if (velocity == nullptr) return kTandrelNoConnection;
  const bool sixDof = m_DeviceData.modelType == kModelGrandis6DOF;
  for (int i = 0; i < 6; ++i) velocity[i] = i < 3 || sixDof ? m_DeviceData.cartesianVelocity[i] : 0.0;
  return kTandrelOK;
}

int CIOLibAPI::GetTandrelInstVel(double* velocity) { return GetTandrelVel(velocity); }

double CIOLibAPI::GetTandrelInstRate() { return m_DeviceData.instantRate; }
double CIOLibAPI::GetTandrelRate() { return m_DeviceData.updateRate; }

int CIOLibAPI::GetStylusSwitch(int index) {
  // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
  // rejects both ends. A rejected index reads as 0, just like a switch whose state is 0.
  return static_cast<unsigned>(index) < 3 ? m_DeviceData.switchState[index] : 0;
}

int CIOLibAPI::GetStylusPresence() { return m_DeviceData.presenceState; }
int CIOLibAPI::GetInkwellSwitch() { return m_DeviceData.inkwellState; }

int CIOLibAPI::GetEndpointTransform(double transform[4][4]) {
  // The null test comes before the indexing, since forming an element's address from a null array
  // is undefined; CopyOut then turns the null into the error code.
  return CopyOut(m_DeviceData.endpointTransform, transform != nullptr ? &transform[0][0] : nullptr);
}

int CIOLibAPI::GetJointAngles(double* angles) { return CopyOut(m_DeviceData.jointAngle, angles); }
int CIOLibAPI::GetJointVelocity(double* velocities) {
  return CopyOut(m_DeviceData.jointVelocity, velocities);
}

// The parameter type fixes only the row length of six; the caller must provide as many rows as the
// record's matrix has.
int CIOLibAPI::GetTandrelJacobian(double jacobian[][6]) {
  return CopyOut(m_DeviceData.jacobian, jacobian != nullptr ? &jacobian[0][0] : nullptr);
}

double CIOLibAPI::GetTandrelNominalMaxStiffness() { return m_DeviceData.nominalMaxStiffness; }
double CIOLibAPI::GetTandrelNominalMaxDamping() { return m_DeviceData.nominalMaxDamping; }
double CIOLibAPI::GetTandrelNominalMaxForce() { return m_DeviceData.nominalMaxForce; }
double CIOLibAPI::GetTandrelNominalMaxContinuousForce() { return m_DeviceData.nominalMaxContinuousForce; }
double CIOLibAPI::GetTandrelNominalMaxTorqueStiffness() { return m_DeviceData.nominalMaxTorqueStiffness; }
double CIOLibAPI::GetTandrelNominalMaxTorqueDamping() { return m_DeviceData.nominalMaxTorqueDamping; }
double CIOLibAPI::GetTandrelNominalMaxTorqueForce() { return m_DeviceData.nominalMaxTorqueForce; }
double CIOLibAPI::GetTandrelNominalMaxTorqueContinuousForce() {
  return m_DeviceData.nominalMaxTorqueContinuousForce;
}

const char* CIOLibAPI::GetLibraryVersion() { return kLibraryVersionText; }

int CIOLibAPI::GetEncoderValues(int32_t* out) {
  if (out == nullptr) return kTandrelNoConnection;
  // Without a gimbal only the first three elements are written and the rest of the caller's array
  // keeps its old contents.
  const int axes = m_DeviceData.hasGimbal ? 6 : 3;
  for (int i = 0; i < axes; ++i) out[i] = m_DeviceData.encoderCount[i];
  return kTandrelOK;
}

double CIOLibAPI::GetPinchValue() { return m_DeviceData.pinchType != 0 ? m_DeviceData.pinchValue : 0.0; }

int CIOLibAPI::SetPinchLimits(int min, int max) {
  _TANDREL_DEVICE_DATA& d = m_DeviceData;
  // Without a pinch sensor the arguments are ignored: the limits become 0 and 1, no file is
  // written, and the call still succeeds.
  if (!IsPinchSensor(d.pinchType)) {
    d.pinchMin = 0;
    d.pinchMax = 1;
    return kTandrelOK;
  }
  d.pinchMin = min;
  d.pinchMax = max;
  // The limits hold for this session either way; only a written file makes them last, and a
  // caller must not report a calibration as done that the next start will not find.
  if (!WritePinchParameters(m_DeviceName)) return kTandrelNotFound;
  // Reached only after a successful write. When the write fails, the flag keeps its earlier value,
  // although the new limits are already in the record.
  d.pinchCalibrated = 1;
  return kTandrelOK;
}

int CIOLibAPI::IsPinchCalibrated() { return m_DeviceData.pinchCalibrated; }

int CIOLibAPI::GetLastMotorDACValues(int32_t* out) {
  if (out == nullptr) return kTandrelNoConnection;
  // The length is that of the record's array, so the caller's buffer must hold at least as many
  // values.
  std::memcpy(out, m_DeviceData.dacValue, sizeof m_DeviceData.dacValue);
  return kTandrelOK;
}

// Gives the live record, not a copy: writes through the pointer change what the other accessors
// return. After a copy or move, the device may be working on another object's record instead.
_TANDREL_DEVICE_DATA* CIOLibAPI::GetMemberData() { return &m_DeviceData; }

CIOConnection* CIOLibAPI::GetConnectionData() {
  return m_Device != nullptr ? m_Device->GetIOConnection() : nullptr;
}

CTandrelCalibration* CIOLibAPI::GetCalibrationData() {
  return m_Device != nullptr ? m_Device->GetCalibration() : nullptr;
}
