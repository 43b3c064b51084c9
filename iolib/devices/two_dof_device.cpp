// The two-axis controller: IEEE 1394 only, angles relative to the first update's pose, the
// endpoint (L1 sin q0, L1 sin q1, L1 cos q0 cos q1) and the two-motor thermal guard.
#include "devices/two_dof_device.h"

#include <cmath>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/device_math.h"
#include "devices/model_support.h"
#include "devices/thermal_guard.h"
#include "devices/thermal_model.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"

namespace {

// The word that a DAC value of 0 becomes, as 0 + 0x8000.
constexpr uint16_t kMidScale = 0x8000;
constexpr int kAxes = 2;

struct Point {
  double x, y, z;
};

// The endpoint from cos q0..q5 at trig[0..5] and sin q0..q5 at trig[7..12].
Point EndpointOf(const double* trig, double l1) {
  // Just the first two joints enter; with both at 0 the endpoint is (0, 0, l1).
  const double* c = trig + kTrigCos;
  const double* s = trig + kTrigSin;
  return {l1 * s[0], l1 * s[1], l1 * c[0] * c[1]};
}

// The encoder word of a mapped axis; the card reports three.
int32_t MappedWord(const int32_t* words, int32_t source) {
  // A source outside the three words reads as 0 instead of reaching past the array.
  return source >= 0 && source < 3 ? words[source] : 0;
}

}  // namespace

CTandrel2DOFDevice::CTandrel2DOFDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                       const TransportMakers& makers, const StateFileFolder& folder)
    : CHapticDevice(dataArg, nameArg, folder), referenceAngle{0.0, 0.0}, referenceTaken(0), makers_(makers) {
  // GetEncoders and ApplyEncoderSigns both read this map and these signs, so a change here affects
  // both paths.
  data->axisMap[0] = 0;
  data->axisMap[1] = 1;
  data->encoderSign[0] = -1;
  data->encoderSign[1] = 1;
  data->motorSign[0] = 1;
  data->motorSign[1] = 1;
  data->motorVoltageScale = 1.0;
}

CTandrel2DOFDevice::~CTandrel2DOFDevice() = default;

int CTandrel2DOFDevice::CreateConnection() {
  // Other card types are refused before a transport is created.
  if (data->descriptor.cardType != kCard1394) return kTandrelNoDevice;
  // The leading :: is needed, because the member of the same name hides the free function.
  return AttachConnection(::CreateConnection(data, makers_));
}

[[gnu::hot]] int CTandrel2DOFDevice::ReadWriteTandrelData(int type, int mode) {
  CIOConnection* const io = connection;  // the transport itself: no look-up per transfer
  // A missing transport and a failed transfer end in the same error.
  if (io != nullptr && io->ReadWriteTandrelData(type, mode)) return kTandrelOK;
  return Map(kConnectionCannotCommunicate);
}

// There is nothing to calibrate: the status argument is not written, and the centre comes from the
// first UpdateState instead.
int CTandrel2DOFDevice::GetCalibrationStatus(int&) { return 1; }
int CTandrel2DOFDevice::UpdateCalibration() { return 1; }
void CTandrel2DOFDevice::ResetCalibration() {}

int CTandrel2DOFDevice::ResetEncoders() {
  if (connection == nullptr) return kTandrelNoConnection;
  const int result = Map(connection->ResetEncoders());
  // The transfer follows only a successful reset, and its result becomes the result of the call.
  return result != kTandrelOK ? result : ReadWriteTandrelData(1, 2);
}

[[gnu::hot]] int CTandrel2DOFDevice::GetEncoders(int16_t out[6]) {
  if (connection == nullptr) return kTandrelNoConnection;
  int16_t raw[3] = {0, 0, 0};
  const int result = Map(connection->GetEncoders(raw));
  if (result != kTandrelOK) return result;
  const int32_t words[3] = {raw[0], raw[1], raw[2]};
  for (int i = 0; i < kAxes; ++i) {
    // The product is cut back to 16 bits: -32768 with sign -1 stays -32768. UpdateState takes
    // differences modulo 65536, so this does no harm there.
    out[i] = static_cast<int16_t>(MappedWord(words, data->axisMap[i]) * data->encoderSign[i]);
  }
  for (int i = kAxes; i < 6; ++i) out[i] = 0;
  return kTandrelOK;
}

// The two arrays must not overlap when the map swaps the axes, because out[0] is written before
// the source of axis 1 is read.
int CTandrel2DOFDevice::ApplyEncoderSigns(const int32_t in[6], int32_t out[6]) {
  for (int i = 0; i < kAxes; ++i) {
    const int32_t source = data->axisMap[i];
    const int64_t value = source >= 0 && source < 6 ? in[source] : 0;
    out[i] = static_cast<int32_t>(value * data->encoderSign[i]);  // wraps as 32-bit
  }
  for (int i = kAxes; i < 6; ++i) out[i] = 0;
  return kTandrelOK;
}

int CTandrel2DOFDevice::GetPinchValue(double* value) {
  if (value != nullptr) *value = 0.0;
  return 1;
}

[[gnu::hot]] int CTandrel2DOFDevice::GetStylusSwitch(int index) {
  return TwoButtonStylusSwitch(connection, index);
}

[[gnu::hot]] int CTandrel2DOFDevice::GetStylusPresence() { return 0; }

[[gnu::hot]] int CTandrel2DOFDevice::GetNumAxes() { return kAxes; }

// Turns the new encoder words into counts, centred angles, velocities and finally the sines and
// cosines. UpdateJacobian and ForceToJointTorque read those, so they belong after this call. When
// the encoders cannot be read, the record keeps its previous state.
[[gnu::hot]] int CTandrel2DOFDevice::UpdateState() {
  _TANDREL_DEVICE_DATA& d = *data;
  int16_t words[6];
  int result = GetEncoders(words);
  if (result != kTandrelOK) return result;
  for (int i = 0; i < kAxes; ++i) {
    // The 16-bit difference carries the count across a wrap: from 32760 to -32760 is -65520, which
    // becomes a step of +16. An axis must therefore move less than 32768 counts between two
    // updates.
    const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(words[i] - d.lastRawEncoder[i]));
    // Added as unsigned, because signed overflow would be undefined.
    d.encoderCount[i] =
        static_cast<int32_t>(static_cast<uint32_t>(d.encoderCount[i]) + static_cast<uint32_t>(step));
    d.lastRawEncoder[i] = words[i];
  }
  result = CalculateJointAngles(d.encoderCount, d.jointAngle, true);
  if (result != kTandrelOK) return result;
  for (int i = kAxes; i < 6; ++i) d.jointAngle[i] = 0.0;
  // The controller has no reference mark: its pose at the first update is the centre.
  if (referenceTaken == 0) {
    referenceAngle[0] = d.jointAngle[0];
    referenceAngle[1] = d.jointAngle[1];
    referenceTaken = 1;
  }
  d.jointAngle[0] -= referenceAngle[0];
  d.jointAngle[1] -= referenceAngle[1];
  // Runs after the subtraction, so the record already holds angles relative to the centre.
  result = UpdateJointVelocity();
  if (result != kTandrelOK) return result;
  FillJointTrig(d.jointAngle, d.jointTrig);
  return kTandrelOK;
}

// Writes an identity rotation with the endpoint in elements 12..14. When `trig` is given, `angles`
// is not read, so the two must describe the same pose.
[[gnu::hot]] int CTandrel2DOFDevice::CalculateEndpointTransform(const double angles[6], double transform[16],
                                                                const double* trig) {
  double local[14];
  if (trig == nullptr) {
    FillJointTrig(angles, local);
    trig = local;
  }
  const Point p = EndpointOf(trig, data->linkLength[0]);
  // Indices 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) transform[i] = (i % 5 == 0) ? 1.0 : 0.0;
  transform[12] = p.x;
  transform[13] = p.y;
  transform[14] = p.z;
  return kTandrelOK;
}

[[gnu::hot]] int CTandrel2DOFDevice::UpdateJacobian() {
  const double* c = data->jointTrig + kTrigCos;
  const double* s = data->jointTrig + kTrigSin;
  const double l1 = data->linkLength[0];
  double* j = data->jacobian;
  // d(x, y, z)/dq0 and d(x, y, z)/dq1; the third column belongs to no joint.
  const double column0[3] = {l1 * c[0], 0.0, -l1 * s[0] * c[1]};
  const double column1[3] = {0.0, l1 * c[1], -l1 * c[0] * s[1]};
  // Rows are six elements apart, and columns 3..5 are left as they are. With both angles at 0 the
  // first two columns are (l1, 0, 0) and (0, l1, 0).
  for (int row = 0; row < 3; ++row) {
    j[6 * row + 0] = column0[row];
    j[6 * row + 1] = column1[row];
    j[6 * row + 2] = 0.0;
  }
  return kTandrelOK;
}

// Uses the stored Jacobian and joint velocities, so UpdateState and then UpdateJacobian have to
// run first for the result to match the current pose.
int CTandrel2DOFDevice::UpdateCartesianVelocity() {
  _TANDREL_DEVICE_DATA& d = *data;
  for (int i = 0; i < 3; ++i) {
    d.cartesianVelocity[i] =
        d.jacobian[6 * i] * d.jointVelocity[0] + d.jacobian[6 * i + 1] * d.jointVelocity[1];
  }
  return d.velocityCheckEnabled ? CheckVelocity() : kTandrelOK;
}

// The torques are the components of the cross product of endpoint and force with their signs
// reversed, x and y exchanged. At the centre a force of (1, 0, 0) gives (-l1, 0, 0). The last
// three inputs must be finite but do not enter the result; on a refusal `torque` is not written.
int CTandrel2DOFDevice::ForceToJointTorque(const double force[6], double torque[6]) {
  if (!AllFinite(force, 6)) return kTandrelLimitExceeded;
  const Point p = EndpointOf(data->jointTrig, data->linkLength[0]);
  torque[0] = p.x * force[2] - p.z * force[0];
  torque[1] = p.z * force[1] - p.y * force[2];
  torque[2] = p.y * force[0] - p.x * force[1];
  for (int i = 3; i < 6; ++i) torque[i] = 0.0;
  return kTandrelOK;
}

int CTandrel2DOFDevice::WriteMotorDACValues() {
  _TANDREL_DEVICE_DATA& d = *data;
  if (d.tempCheckEnabled) {
    // The order matters: while StillTooWarm holds, the short circuit skips the model step for this
    // write.
    const bool tooWarm = StillTooWarm(kAxes, false) || UpdateThermalModel() != 0;
    if (tooWarm) {
      // The latch is set once, while the log line below is written for each refused command. The
      // return comes before WriteDACWords, so the refused values are not sent.
      if (!d.overTempLatched) LatchOverTemperature();
      WriteToLogFile("Detected Motor Too Warm error, DAC = %d, %d\n", d.dacValue[0], d.dacValue[1]);
      return kTandrelTooWarm;
    }
  }
  // The four channels without a motor are sent the zero word.
  uint16_t words[6] = {kMidScale, kMidScale, kMidScale, kMidScale, kMidScale, kMidScale};
  for (int i = 0; i < kAxes; ++i) {
    int32_t v = d.dacValue[i];
    // Clamping has to come before the shift: 40000 becomes 32767 and then 65535, whereas unclamped
    // it would wrap to 7232, a strong command in the opposite direction. The stored dacValue is
    // not clamped, and the thermal model has already used it as it stands.
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    words[i] = static_cast<uint16_t>(v + 0x8000);
  }
  return WriteDACWords(words);
}

[[gnu::hot]] int CTandrel2DOFDevice::UpdateThermalModel() {
  // An unknown update type also gives -1, so the write above treats it like a hot motor.
  return UpdateTwoMotorThermalModel(data->dacValue, data->updateRate, &data->thermal);
}
