// The operations every arm model shares: connection pass-throughs, angle conversions, velocity
// filter, forces to motors, limits and the DAC path with its over-temperature guard.
#include "devices/haptic_device.h"

#include <cmath>

#include "common/poll_timeout.h"
#include "connections/haptic_connection.h"
#include "connections/udp_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/device_math.h"
#include "devices/thermal_estimate.h"
#include "devices/thermal_guard.h"
#include "devices/thermal_model.h"
#include "iolib/log.h"
#include "iolib/result_codes.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr uint16_t kMidScale = 0x8000;  // offset-binary motor word of no torque
constexpr int kDeviceReadyTimeoutMs = 3000;
// CheckVelocity compares with "greater than", so updates up to number 100 pass at whatever speed
// and update 101 is the first that can fail.
constexpr int kVelocityCheckGraceUpdates = 100;

// Guards the axis map before it indexes a six-element array. An entry outside 0 to 5 does not fail
// the call: ApplyEncoderSigns gives it a zero count and WriteDACWords the no-torque word.
bool ValidAxis(int32_t index) { return index >= 0 && index < 6; }

// Negating an offset-binary word mirrors its torque. Full negative torque (0x0000) has no
// two's-complement mirror (it would stay 0x0000, full torque the wrong way): it becomes full
// positive torque instead.
uint16_t MirrorTorque(uint16_t word) { return word == 0 ? 0xFFFF : static_cast<uint16_t>(-word); }

}  // namespace

// Starts without a transport and without a calibration: AttachConnection supplies the first, a
// derived constructor the second. The record is used in place and stays the caller's, since
// nothing here deletes it.
CHapticDevice::CHapticDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                             const StateFileFolder& folder)
    : name(nameArg), data(dataArg), connection(nullptr), calibration(nullptr) {
  stateFiles.folder = folder;
}

// Derived destructors run before this one, so a model that owns a calibration can still delete it
// while the connection exists. The calibration pointer is not deleted here.
CHapticDevice::~CHapticDevice() { DestroyConnection(); }

// Reads the record without a check, so data must be set before nearly every other method, as most
// of them ask this first.
[[gnu::hot]] bool CHapticDevice::IsNullDevice() const { return data->modelType == kModelNull; }

[[gnu::hot]] int CHapticDevice::Map(int status) const {
  // Success maps to success on every card: the servo loop's calls take this path.
  if (status == kConnectionOK) return kTandrelOK;
  // An attached transport decides how its status translates. Without one, the card type in the
  // record's descriptor has to do.
  if (connection != nullptr) return MapConnectionError(connection, status);
  return MapConnectionStatus(data->descriptor.cardType, status);
}

// Takes ownership of the new transport and closes the old one first, so it must not be given the
// connection it already holds. If allocation fails, the transport stays attached and the mapped
// error is returned.
int CHapticDevice::AttachConnection(CIOConnection* created) {
  if (created == nullptr) return kTandrelNoDevice;
  DestroyConnection();
  connection = created;
  // Set before AllocateConnection, so that the model is already known while the transport opens.
  connection->model = data->modelType;
  return Map(connection->AllocateConnection());
}

// May be called repeatedly: the pointer is nulled at the end, so the destructor finds nothing to
// do after an earlier call.
void CHapticDevice::DestroyConnection() {
  if (connection == nullptr) return;
  connection->DeleteConnection();
  delete connection;
  connection = nullptr;
}

// A null device succeeds without touching a transport. A refused transfer is reported as
// kTandrelTransferFailed here and not mapped by card; models may override that, as the Corvo does.
[[gnu::hot]] int CHapticDevice::ReadWriteTandrelData(int type, int mode) {
  if (IsNullDevice()) return kTandrelOK;
  CIOConnection* const io = connection;  // the transport itself: no look-up per transfer
  if (io == nullptr) return Map(kConnectionCannotCommunicate);
  return io->ReadWriteTandrelData(type, mode) ? kTandrelOK : kTandrelTransferFailed;
}

// Goes through the virtual transfer, so a model's own override also handles the off command.
int CHapticDevice::SendOffCommand() {
  return IsNullDevice() ? kTandrelOK : ReadWriteTandrelData(1, kTransferOff);
}

[[gnu::hot]] int CHapticDevice::SendOwedOffCommand() {
  // The plain load keeps the usual case, nothing owed, free of an atomic write. The exchange then
  // lets just one of several callers send the command. The flag is cleared before the transfer, so
  // a failed send is not repeated from here.
  if (!offOwed.load(std::memory_order_relaxed) || !offOwed.exchange(false)) return kTandrelOK;
  return SendOffCommand();
}

// Repoints the device and its transport to a record at a new address. It copies no contents, so
// the new record must already hold them.
void CHapticDevice::MoveRecord(_TANDREL_DEVICE_DATA* newData, const char* newName) {
  _TANDREL_DEVICE_DATA* const oldData = data;
  data = newData;
  name = newName;
  if (connection == nullptr || oldData == nullptr) return;
  // Only a descriptor pointer that leads into the old record is moved; one that points elsewhere
  // is left as it is.
  if (connection->descriptor == &oldData->descriptor) connection->descriptor = &newData->descriptor;
  // The network transport also reads the record's velocity fields and encoder resolutions.
  auto* network = dynamic_cast<CUDPConnection3*>(connection);
  if (network != nullptr && network->deviceData == oldData) network->deviceData = newData;
}

CHapticConnection* CHapticDevice::GetConnection() { return connection; }
CHapticConnection* CHapticDevice::GetHapticConnection() { return connection; }

[[gnu::hot]] CIOConnection* CHapticDevice::GetIOConnection() {
  if (IsNullDevice() || connection == nullptr) return nullptr;
  return connection->GetIOConnection();
}

CTandrelCalibration* CHapticDevice::GetCalibration() { return calibration; }
// The defaults for a model without calibration: they report 0, and the status argument is left
// unwritten.
int CHapticDevice::GetCalibrationStatus(int&) { return 0; }
int CHapticDevice::UpdateCalibration() { return 0; }
void CHapticDevice::ResetCalibration() {}

int CHapticDevice::EnableAmplifiers(bool on) {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  return Map(connection->EnableAmplifiers(on));
}

// Each step runs only if the one before succeeded, and the first error is the result. The second
// encoder set is reset only on arms with a gimbal.
int CHapticDevice::ResetEncoders() {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  int result = Map(connection->ResetEncoders());
  if (result == kTandrelOK && data->hasGimbal) result = Map(connection->ResetSecondEncoders());
  if (result == kTandrelOK) result = ReadWriteTandrelData(1, 2);
  return result;
}

// Returns 1 for a fault and 0 otherwise, not a result code. Without poll there is a single pass;
// with it, passes repeat until the fault clears or 3000 ms are over.
int CHapticDevice::WaitForDeviceReady(bool poll) {
  if (IsNullDevice()) return 0;
  PollTimeout deadline;
  InitPollTimeout(kDeviceReadyTimeoutMs, &deadline, 0);
  // On IEEE 1394 only a read refreshes the image: without one the status would be that of the
  // frame before the enable. The other transports take the device's answer with the write.
  const bool readAfterWrite = data->descriptor.cardType == kCard1394;
  bool fault = false;
  do {
    // A failed transfer keeps the previous verdict.
    if (ReadWriteTandrelData(1, 2) == kTandrelOK &&
        (!readAfterWrite || ReadWriteTandrelData(1, 0) == kTandrelOK))
      fault = connection->CheckStatus() != kConnectionOK;
  } while (fault && poll && !PollTimedOut(&deadline));
  return fault ? 1 : 0;
}

// Starts no transfer of its own, so the answer is only as fresh as the last one the caller made.
[[gnu::hot]] int CHapticDevice::GetDeviceStatus() {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  return Map(connection->CheckStatus());
}

[[gnu::hot]] int CHapticDevice::GetStylusSwitch(int index) {
  if (IsNullDevice() || connection == nullptr) return 0;
  // A three-button stylus reports its buttons as levels of the analog word.
  if (data->threeButton) return connection->CheckButtonWindow(index, data->encoderCount[5]);
  // With a single button, an index other than 0 reads as not pressed.
  return index == 0 ? connection->GetSwitch(0) : 0;
}

int CHapticDevice::ReservedOperation(int) { return 0; }

[[gnu::hot]] int CHapticDevice::GetStylusPresence() {
  if (IsNullDevice() || connection == nullptr) return 0;
  return connection->GetPresence();
}

[[gnu::hot]] int CHapticDevice::GetInkwellSwitch() {
  if (IsNullDevice() || connection == nullptr) return 0;
  return connection->GetInkwellSwitch();
}

// The words are set first and the transfer follows, because ZeroMotorWords alone starts no
// transfer.
int CHapticDevice::ZeroMotorOutputs() {
  if (IsNullDevice()) return kTandrelOK;
  if (const int result = ZeroMotorWords(); result != kTandrelOK) return result;
  return ReadWriteTandrelData(1, 2);
}

int CHapticDevice::ZeroMotorWords() {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  // No torque is 0x8000, while 0x0000 would be full negative torque. Axis map and motor signs can
  // be skipped, since the three words are equal and 0x8000 mirrors to itself.
  const uint16_t zero[3] = {kMidScale, kMidScale, kMidScale};
  const int result = Map(connection->WriteDACValues(zero));
  if (result != kTandrelOK || !data->sixDof) return result;
  return Map(connection->WriteSecondDACValues(zero));
}

// Takes offset-binary words in model axis order and puts them into motor order. The map is indexed
// by the output: with the Grandis A map 0 2 1 3 4 5, output 1 carries words[2].
[[gnu::hot]] int CHapticDevice::WriteDACWords(const uint16_t words[6]) {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  const int axes = GetNumAxes();
  // Words of axes the model does not drive carry no torque.
  uint16_t out[6] = {kMidScale, kMidScale, kMidScale, kMidScale, kMidScale, kMidScale};
  for (int i = 0; i < axes && i < 6; ++i) {
    const int32_t source = data->axisMap[i];
    uint16_t word = ValidAxis(source) ? words[source] : kMidScale;
    // The sign belongs to the output position, not to the source axis. A word of 0xC000, half
    // positive torque, becomes 0x4000, half negative.
    if (data->motorSign[i] < 0) word = MirrorTorque(word);
    out[i] = word;
  }
  int result = Map(connection->WriteDACValues(out));
  if (result == kTandrelOK && data->sixDof) result = Map(connection->WriteSecondDACValues(out + 3));
  return result;
}

int CHapticDevice::GetHardwareRevNum() {
  if (IsNullDevice() || connection == nullptr) return 0;
  return connection->GetHardwareRevNum();
}

int CHapticDevice::OverrideStatusLight(int mode) {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  return Map(connection->OverrideStatusLight(mode));
}

int CHapticDevice::RestoreStatusLight() {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  return Map(connection->RestoreStatusLight());
}

bool CHapticDevice::IsStatusLightEnabled() {
  if (IsNullDevice() || connection == nullptr) return false;
  return connection->IsStatusLightEnabled();
}

int CHapticDevice::ReadStatusLight() {
  if (IsNullDevice() || connection == nullptr) return 0;
  return connection->ReadStatusLight();
}

[[gnu::hot]] int CHapticDevice::UpdateEndpoint() {
  if (IsNullDevice()) return kTandrelOK;
  return CalculateEndpointTransform(data->jointAngle, data->endpointTransform, data->jointTrig);
}

// Accepts and ignores the angles; a model with a calibration overrides it.
int CHapticDevice::SetAngleOffsets(const double*) { return 0; }

// Turns counts into radians, then into joint angles through the reduction and the reset angle.
// CalculateEncoders is its inverse, so a change to one must be made in the other.
[[gnu::hot]] int CHapticDevice::CalculateJointAngles(const int32_t counts[6], double angles[6], bool keep) {
  const _TANDREL_DEVICE_DATA& d = *data;
  double p[6];
  for (int i = 0; i < 6; ++i) p[i] = counts[i] * d.radiansPerCount[i];
  // FilterJointVelocity takes its differences from scaledCount. Counts that are not the current
  // reading must therefore be converted with keep false, or they would show up as a velocity.
  if (keep) {
    for (int i = 0; i < 6; ++i) data->scaledCount[i] = p[i];
  }
  for (int i = 0; i < 3; ++i) angles[i] = p[i] * d.reduction[i] + d.resetAngle[i];
  // Wrist joints use a reduction only on six-axis arms. With neither a gimbal nor six axes,
  // angles[3] to angles[5] keep what the caller had in them.
  for (int i = 3; i < 6; ++i) {
    if (d.sixDof) {
      angles[i] = p[i] * d.reduction[i] + d.resetAngle[i];
    } else if (d.hasGimbal) {
      angles[i] = p[i] + d.resetAngle[i];
    }
  }
  // The elbow cable runs over the shoulder joint, so joint 2 reads relative to joint 1.
  angles[2] -= d.ratioElbowCoupling ? angles[1] * d.reduction[3] : angles[1];
  return kTandrelOK;
}

// Runs CalculateJointAngles backwards. On refusal counts is left untouched, because the results
// are gathered in a local array first.
int CHapticDevice::CalculateEncoders(const double angles[6], int32_t counts[6]) {
  const _TANDREL_DEVICE_DATA& d = *data;
  double q[6];
  for (int i = 0; i < 6; ++i) q[i] = angles[i];
  // The coupling is undone before the division, while q[1] is still the joint angle. Uncoupled by
  // ratio, angles of 0.5 and 0.3 give 0.8 for joint 2.
  q[2] += d.ratioElbowCoupling ? q[1] * d.reduction[3] : q[1];
  double scaled[6];
  for (int i = 0; i < 6; ++i) {
    if (i < 3 || d.sixDof) {
      scaled[i] = (q[i] - d.resetAngle[i]) / d.reduction[i] / d.radiansPerCount[i];
    } else if (d.hasGimbal) {
      scaled[i] = (q[i] - d.resetAngle[i]) / d.radiansPerCount[i];
    } else {
      scaled[i] = 0.0;
    }
  }
  // An angle or resolution that yields no finite count is refused: no count is made of it.
  if (!AllFinite(scaled, 6)) return kTandrelLimitExceeded;
  for (int i = 0; i < 6; ++i) counts[i] = RoundToInt32(scaled[i]);
  return kTandrelOK;
}

// With the Grandis A map and signs, inputs 1 and 2 of 40 and 70 become outputs 1 and 2 of -70 and
// -40. As the map may permute, in and out must not be the same array.
int CHapticDevice::ApplyEncoderSigns(const int32_t in[6], int32_t out[6]) {
  for (int i = 0; i < 6; ++i) {
    const int32_t source = data->axisMap[i];
    // Widened to 64 bits so that negating the smallest 32-bit count does not overflow in the
    // product.
    const int64_t value = ValidAxis(source) ? in[source] : 0;
    out[i] = static_cast<int32_t>(value * data->encoderSign[i]);  // wraps as 32-bit
  }
  return kTandrelOK;
}

// Lets the device's own velocities be used where the flags allow it; axis -1 matches no joint, so
// no step is folded.
[[gnu::hot]] int CHapticDevice::UpdateJointVelocity() { return FilterJointVelocity(true, -1); }

// Derives velocities from the change in scaledCount since the last call and smooths them with a
// first-order filter, so CalculateJointAngles must have kept the new counts before. It moves the
// filter state on and must run once per update.
[[gnu::hot]] int CHapticDevice::FilterJointVelocity(bool deviceVelocities, int wrappingAxis) {
  _TANDREL_DEVICE_DATA& d = *data;
  VelocityFilterState& f = d.velocityFilter;
  const int axes = d.hasGimbal ? 6 : 3;
  int first = 0;
  // Bit 0 of the flags selects reported velocities for the three arm axes, and bit 1 decides
  // whether they are filtered or taken as they come.
  if (deviceVelocities && (f.flags & 1)) {
    // Network devices report the arm's velocities themselves.
    for (int i = 0; i < 3; ++i) {
      const double x = f.deviceVelocity[i];
      const double y = (f.flags & 2) ? f.b1 * f.previousRaw[i] + f.b0 * x + f.a1 * f.previousFiltered[i] : x;
      f.raw[i] = x;
      f.filtered[i] = y;
      // Kept current although no difference is taken here, so a later change to differencing does
      // not start with one huge step.
      d.previousScaledCount[i] = d.scaledCount[i];
      f.previousRaw[i] = x;
      f.previousFiltered[i] = y;
    }
    first = 3;
  }
  // Both bounds are exclusive, and a rate that is not a number fails the test too.
  const bool rateValid = d.rateLowerBound < d.instantRate && d.instantRate < d.rateUpperBound;
  for (int i = first; i < axes; ++i) {
    double x = f.raw[i];
    double y = f.filtered[i];
    // Update 0 clears the state and updates 1 and 2 carry it on unchanged; differences count from
    // update 3.
    if (d.updateCount == 0) {
      x = 0.0;
      y = 0.0;
    } else if (d.updateCount > 2) {
      if (rateValid) {
        double step = d.scaledCount[i] - d.previousScaledCount[i];
        // An axis that wraps can jump by a full turn between readings. A step of 6.0 radians is
        // then taken as the short way round, 6.0 - 6.283 = -0.283.
        if (i == wrappingAxis && std::fabs(step) > kPi) step += step > 0.0 ? -2.0 * kPi : 2.0 * kPi;
        x = d.instantRate * step;
        y = f.b1 * f.previousRaw[i] + f.b0 * x + f.a1 * f.previousFiltered[i];
        // Cuts off the filter's endless decay, so an arm at rest reaches exactly zero.
        if (std::fabs(y) < 1e-10) y = 0.0;
      } else {
        // An update that came at an implausible rate repeats the last velocity.
        x = f.previousRaw[i];
        y = f.previousFiltered[i];
      }
    }
    f.raw[i] = x;
    f.filtered[i] = y;
    // Moved on even when the rate was rejected, so the motion of a skipped update is not added to
    // the next one's velocity.
    d.previousScaledCount[i] = d.scaledCount[i];
    f.previousRaw[i] = x;
    f.previousFiltered[i] = y;
  }
  for (int i = 0; i < 3; ++i) d.jointVelocity[i] = d.reduction[i] * f.filtered[i];
  for (int i = 3; i < 6; ++i) {
    if (d.sixDof) {
      d.jointVelocity[i] = d.reduction[i] * f.filtered[i];
    } else if (d.hasGimbal) {
      d.jointVelocity[i] = f.filtered[i];
    }
  }
  // The same elbow coupling as for the angles, so joint 1 must be finished first: filtered joint
  // velocities of 1.0 and 1.5 leave 0.5 for joint 2.
  d.jointVelocity[2] -= d.ratioElbowCoupling ? d.jointVelocity[1] * d.reduction[3] : d.jointVelocity[1];
  return kTandrelOK;
}

// Multiplies the row-major Jacobian by the joint velocities, so both must already belong to the
// current update. The result is stored even when the check that follows fails.
[[gnu::hot]] int CHapticDevice::UpdateCartesianVelocity() {
  _TANDREL_DEVICE_DATA& d = *data;
  for (int r = 0; r < 6; ++r) {
    double v = 0.0;
    for (int c = 0; c < 6; ++c) v += d.jacobian[6 * r + c] * d.jointVelocity[c];
    d.cartesianVelocity[r] = v;
  }
  return d.velocityCheckEnabled ? CheckVelocity() : kTandrelOK;
}

// Looks at the three linear components only and compares squares, which saves the root; the limit
// in the record must be squared as well.
int CHapticDevice::CheckVelocity() {
  const _TANDREL_DEVICE_DATA& d = *data;
  const double* v = d.cartesianVelocity;
  const double speedSquared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // Written so that a speed that is not a number fails the check too.
  if (!(speedSquared <= d.maxVelocitySquared) && d.updateCount > kVelocityCheckGraceUpdates) {
    return kTandrelVelocityExceeded;
  }
  return kTandrelOK;
}

// Applies the transposed Jacobian, hence the index 6 * j + i where UpdateCartesianVelocity uses 6
// * r + c. A force that is not finite is refused with torque unchanged.
[[gnu::hot]] int CHapticDevice::ForceToJointTorque(const double force[6], double torque[6]) {
  if (!AllFinite(force, 6)) return kTandrelLimitExceeded;
  // The sums go to `torque` once all are taken: it may lie in the same record as the Jacobian,
  // and a store between the products would make every product load its entry again.
  const double* jacobian = data->jacobian;
  double sum[6];
  for (int i = 0; i < 6; ++i) {
    double t = 0.0;
    for (int j = 0; j < 6; ++j) t += jacobian[6 * j + i] * force[j];
    sum[i] = t;
  }
  for (int i = 0; i < 6; ++i) torque[i] = sum[i];
  return kTandrelOK;
}

[[gnu::hot]] int CHapticDevice::JointToMotorTorque(const double joint[6], double motor[6]) {
  const _TANDREL_DEVICE_DATA& d = *data;
  // On a three-motor arm only the first three entries are checked and written; motor[3] to
  // motor[5] keep their old values.
  const int axes = d.sixDof ? 6 : 3;
  if (!AllFinite(joint, axes)) return kTandrelLimitExceeded;
  for (int i = 0; i < axes; ++i) motor[i] = d.reduction[i] * joint[i];
  // Motor 1 gives up the share that the elbow motor puts on it. motor[2] already contains its
  // reduction here, so this must follow the loop.
  motor[1] -= d.ratioElbowCoupling ? motor[2] * d.reduction[3] : motor[2];
  return kTandrelOK;
}

// Converts volts to motor commands, limits them and reports in applied what the DAC can represent
// of them.
int CHapticDevice::CommandMotorVoltages(const double volts[6], double applied[6]) {
  _TANDREL_DEVICE_DATA& d = *data;
  const int axes = GetNumAxes();
  // Cleared first, so a refused request reports no voltage.
  for (int i = 0; i < axes; ++i) applied[i] = 0.0;
  if (!AllFinite(volts, axes)) return kTandrelLimitExceeded;
  const double scale = d.motorVoltageScale;
  double command[6];
  for (int i = 0; i < axes; ++i) command[i] = volts[i] * scale * 32767.0 / d.dacPerUnit[i];
  if (!AllFinite(command, axes)) return kTandrelLimitExceeded;
  // Stored only once every command is finite, so a request refused above leaves the previous
  // commands in the record.
  for (int i = 0; i < axes; ++i) d.motorCommand[i] = command[i];
  const int limited = LimitMotorTorques();
  if (limited != kTandrelOK) return limited;

  double dac[6];
  for (int i = 0; i < axes; ++i) dac[i] = d.motorCommand[i] * d.dacPerUnit[i];
  if (!AllFinite(dac, axes)) return kTandrelLimitExceeded;
  for (int i = 0; i < axes; ++i) {
    // The 12-bit DAC keeps the top twelve bits of the offset-binary word.
    const int32_t v = TruncateToInt32(dac[i]);
    // For 0.5 V at scale 1.0 and within the limits, v is 16383. Less 0x8000 and masked this is
    // 0xBFF0, or 16368 after the shift back, and applied reads about 0.4995.
    const int64_t kept = ((static_cast<int64_t>(v) - 0x8000) & 0xFFF0) - 0x8000;
    applied[i] = scale != 0.0 ? static_cast<double>(kept) / 32767.0 / scale : 0.0;
  }
  // The commands were limited above, so limiting is switched off here. applied is already filled;
  // the return value tells whether the words went out.
  return ComputeMotorDACValues(false);
}

// Turns the record's motor commands into dacValue and writes them. Pass false only when
// LimitMotorTorques has already run on these commands.
[[gnu::hot]] int CHapticDevice::ComputeMotorDACValues(bool limit) {
  _TANDREL_DEVICE_DATA& d = *data;
  if (limit) {
    const int limited = LimitMotorTorques();
    if (limited != kTandrelOK) return limited;
  }
  const int axes = GetNumAxes();
  double dac[6];
  for (int i = 0; i < axes; ++i) dac[i] = d.motorCommand[i] * d.dacPerUnit[i] + 0.5;
  if (!AllFinite(dac, axes)) return kTandrelLimitExceeded;
  for (int i = 0; i < axes; ++i) d.dacValue[i] = TruncateToInt32(dac[i]);
  return WriteMotorDACValues();
}

// The over-temperature guard comes before the output: when it trips, no new words are written and
// kTandrelTooWarm is returned.
[[gnu::hot]] int CHapticDevice::WriteMotorDACValues() {
  _TANDREL_DEVICE_DATA& d = *data;
  const int axes = GetNumAxes();
  if (d.tempCheckEnabled) {
    // The order matters: while the latch holds, the thermal step is skipped and the estimate only
    // cools. Once released, the step runs in the same call and can trip the guard again.
    const bool tooWarm = StillTooWarm(axes, d.modelType == kModelCorvo) || UpdateThermalModel() != 0;
    if (tooWarm) {
      // Latches, and so saves the file, once per event, while the log line is written on each
      // refused call.
      if (!d.overTempLatched) LatchOverTemperature();
      WriteToLogFile("Detected Motor Too Warm error, DAC = %d, %d, %d\n", d.dacValue[0], d.dacValue[1],
                     d.dacValue[2]);
      return kTandrelTooWarm;
    }
  }
  uint16_t words[6];
  for (int i = 0; i < 6; ++i) {
    if (i >= axes) {
      words[i] = kMidScale;
      continue;
    }
    // Clamped in a copy, so dacValue keeps the value that was asked for. After the clamp -32768, 0
    // and 32767 map to 0x0000, 0x8000 and 0xFFFF.
    int32_t v = d.dacValue[i];
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    words[i] = static_cast<uint16_t>(v + 0x8000);
  }
  return WriteDACWords(words);
}

// Answers whether an earlier over-temperature still blocks the output, and releases the latch
// itself once the motors have cooled enough.
bool CHapticDevice::StillTooWarm(int motors, bool compareCore) {
  _TANDREL_DEVICE_DATA& d = *data;
  if (!d.overTempLatched) return false;
  // No file is read here (the DAC path runs in the servo tick): the estimate itself cools.
  CoolEstimateToNow(d.thermal, stateFiles.thermalTime);
  if (AnyMotorTooWarmToRestart(d.thermal, motors, compareCore)) return true;
  d.overTempLatched = 0;
  return false;
}

// The estimate's time is marked before the save, because the file is written with that same time.
void CHapticDevice::LatchOverTemperature() {
  _TANDREL_DEVICE_DATA& d = *data;
  d.overTempLatched = 1;
  // The step brought the estimate up to now; from here it cools until the latch is released.
  MarkEstimateCurrent(stateFiles.thermalTime);
  SaveTemperatureFile(d.thermal, stateFiles.thermalTime, stateFiles.folder, name);
}

// A positive saturation clips the command silently. Without one, a command beyond maxMotorCommand
// is refused, and axes handled before it may already be clipped.
int CHapticDevice::ClipMotorCommands(int axes) {
  _TANDREL_DEVICE_DATA& d = *data;
  double* c = d.motorCommand;
  for (int i = 0; i < axes; ++i) {
    const double clip = d.saturation[i];
    const double maximum = d.maxMotorCommand[i];
    if (c[i] > clip) {
      if (clip > 0.0) {
        c[i] = clip;
      } else if (c[i] > maximum) {
        return kTandrelLimitExceeded;
      }
    }
    if (c[i] < -clip) {
      if (clip > 0.0) {
        c[i] = -clip;
      } else if (c[i] < -maximum) {
        return kTandrelLimitExceeded;
      }
    }
  }
  return kTandrelOK;
}

// A dacBudget of -1 means no shared limit, so each motor is limited alone. Otherwise the
// magnitudes of the three arm motors' DAC values together must stay within the budget.
[[gnu::hot]] int CHapticDevice::LimitMotorTorques() {
  _TANDREL_DEVICE_DATA& d = *data;
  double* c = d.motorCommand;
  if (d.dacBudget == -1) {
    return ClipMotorCommands(d.sixDof ? 6 : 3);
  }

  // A budget shares the supply's current among the three arm motors.
  const uint32_t budget = static_cast<uint32_t>(d.dacBudget);
  double dac[3];
  // Only with a saturation on all three motors may the commands be scaled down; otherwise an
  // excess is refused further below.
  if (d.saturation[0] > 0.0 && d.saturation[1] > 0.0 && d.saturation[2] > 0.0) {
    int worst = -1;
    double worstExcess = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double excess = std::fabs(c[i]) - d.saturation[i];
      if (excess > worstExcess) {
        worstExcess = excess;
        worst = i;
      }
    }
    if (worst >= 0) {
      // Scaling all three keeps the force's direction while the largest one is clipped.
      const double factor = d.saturation[worst] / std::fabs(c[worst]);
      for (int i = 0; i < 3; ++i) c[i] *= factor;
    }
    for (int i = 0; i < 3; ++i) dac[i] = d.dacPerUnit[i] * c[i];
    if (!AllFinite(dac, 3)) return kTandrelLimitExceeded;
    // Needs 64 bits: the sum of three 32-bit magnitudes and the product with the budget can both
    // exceed 32.
    int64_t words[3];
    int64_t total = 0;
    for (int i = 0; i < 3; ++i) {
      words[i] = TruncateToInt32(dac[i]);
      total += words[i] < 0 ? -words[i] : words[i];
    }
    if (total > static_cast<int64_t>(budget)) {
      // With a budget of 30000, words 20000, -15000 and 10000 total 45000 and become 13333, -10000
      // and 6666. Division cuts toward zero, so the new total cannot pass the budget.
      for (int i = 0; i < 3; ++i) words[i] = static_cast<int64_t>(budget) * words[i] / total;
    }
    // Written back from whole words, so the commands in the record match the shared-out DAC values
    // even when the budget was not exceeded.
    for (int i = 0; i < 3; ++i) c[i] = static_cast<double>(words[i]) / d.dacPerUnit[i];
    return kTandrelOK;
  }

  // On this path the commands are only judged, never changed.
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(c[i]) > d.maxMotorCommand[i]) return kTandrelLimitExceeded;
  }
  for (int i = 0; i < 3; ++i) dac[i] = c[i] * d.dacPerUnit[i];
  if (!AllFinite(dac, 3)) return kTandrelLimitExceeded;
  int64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t word = TruncateToInt32(dac[i]);
    total += word < 0 ? -word : word;
  }
  // Words of 12000, -9000 and 10000 total 31000, which a budget of 30000 refuses.
  return total > static_cast<int64_t>(budget) ? kTandrelLimitExceeded : kTandrelOK;
}

// Steps the estimate from dacValue, which must be set before; a result other than 0 makes
// WriteMotorDACValues refuse the output.
[[gnu::hot]] int CHapticDevice::UpdateThermalModel() {
  return UpdateThreeMotorThermalModel(data->dacValue, data->updateRate, &data->thermal);
}

[[gnu::hot]] bool CHapticDevice::IsRampRestartNeeded() { return false; }
