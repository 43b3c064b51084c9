// The arm with three driven joints: encoder reading with the gimbal filter, pinch sensor, state
// update, forward kinematics and Jacobian.
#include "devices/tandrel_3dof_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "connections/connection_factory.h"
#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "devices/device_math.h"
#include "iolib/result_codes.h"
#include "platform/environment.h"
#include "platform/text.h"

namespace {

constexpr double kDefaultMotorVoltageScale = 0.1;

// KVX_MOTOR_VOLTAGE_SCALE: a number clamped to [0, 1]; text that is no finite number keeps the
// default.
double MotorVoltageScaleFromEnvironment() {
  const std::optional<std::string> text = platform::GetEnvironment("KVX_MOTOR_VOLTAGE_SCALE");
  if (!text) return kDefaultMotorVoltageScale;
  double value = 0.0;
  if (!platform::ParseDouble(*text, value) || !std::isfinite(value)) return kDefaultMotorVoltageScale;
  if (value < 0.0) return 0.0;
  if (value > 1.0) return 1.0;
  return value;
}

}  // namespace

CTandrel3DOFDevice::CTandrel3DOFDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                       const StateFileFolder& folder)
    : CHapticDevice(dataArg, nameArg, folder), gimbalHistory{} {
  static constexpr int32_t kMotorSign[6] = {-1, -1, -1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    data->axisMap[i] = i;
    data->encoderSign[i] = 1;
    data->motorSign[i] = kMotorSign[i];
  }
  data->motorVoltageScale = MotorVoltageScaleFromEnvironment();
}

CTandrel3DOFDevice::~CTandrel3DOFDevice() = default;

int CTandrel3DOFDevice::CreateConnection() {
  if (IsNullDevice()) return kTandrelOK;
  return AttachConnection(::CreateConnection(data));
}

int CTandrel3DOFDevice::GetCalibrationStatus(int& bits) {
  return calibration != nullptr ? calibration->GetCalibrationStatus(bits) : 1;
}

int CTandrel3DOFDevice::UpdateCalibration() {
  return calibration != nullptr ? calibration->UpdateOffsets() : 1;
}

void CTandrel3DOFDevice::ResetCalibration() {
  if (calibration != nullptr) calibration->ResetCalibration();
}

[[gnu::hot]] int CTandrel3DOFDevice::GetEncoders(int16_t out[6]) {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  _TANDREL_DEVICE_DATA& d = *data;
  int16_t raw[6] = {0, 0, 0, 0, 0, 0};
  int result = Map(connection->GetEncoders(raw));
  if (result != kTandrelOK) return result;
  if (d.hasGimbal) {
    result = Map(connection->GetGimbalValues(raw + 3));
    if (result != kTandrelOK) return result;
  }

  // Moving average of the gimbal words: the gimbal encoders of these arms are noisy.
  const uint32_t size = d.gimbalFilterSize > kMaxGimbalFilter ? kMaxGimbalFilter : d.gimbalFilterSize;
  if (size >= 2 && (d.modelType == kModelTabla || d.modelType == kModelCorvo)) {
    int nonzero = 0;
    if (size == gimbalSumSize_) {
      // Entries 0..N-1 are a ring whose oldest reading is at gimbalHead_: the newest reading
      // takes the oldest one's place, and as the readings are whole numbers the running sum
      // stays exact. A tick touches a few cache lines instead of moving the whole window.
      const uint32_t newest = (gimbalHead_ + size - 1) % size;
      for (int k = 0; k < 3; ++k) {
        double* history = gimbalHistory[k];
        const double leaving = history[gimbalHead_];
        const double entering = history[newest];
        if (k == 2) gimbalNonzero_ += (entering != 0.0) - (leaving != 0.0);
        history[size] = history[size] - leaving + entering;
        history[gimbalHead_] = raw[3 + k];
      }
      gimbalHead_ = (gimbalHead_ + 1) % size;
      nonzero = gimbalNonzero_;
    } else {
      // A new size: the window goes back into reading order (oldest first) and is summed
      // afresh from what the entries hold.
      for (int k = 0; k < 3 && gimbalSumSize_ != 0; ++k) {
        double* history = gimbalHistory[k];
        std::rotate(history, history + gimbalHead_, history + gimbalSumSize_);
      }
      for (int k = 0; k < 3; ++k) {
        double* history = gimbalHistory[k];
        history[size] = 0.0;
        for (uint32_t j = 0; j + 1 < size; ++j) {
          history[j] = history[j + 1];
          history[size] += history[j];
          if (k == 2 && history[j] != 0.0) ++nonzero;
        }
        history[size - 1] = raw[3 + k];
      }
      gimbalSumSize_ = size;
      gimbalHead_ = 0;
      gimbalNonzero_ = nonzero;
    }
    // An empty history (first ticks) passes the readings unchanged.
    if (nonzero > 0) {
      const double n = static_cast<double>(size);
      for (int k = 0; k < 3; ++k) {
        const double mean = (1.0 - 1.0 / n) * (gimbalHistory[k][size] / nonzero) + raw[3 + k] / n + 0.5;
        raw[3 + k] = static_cast<int16_t>(TruncateToInt32(mean));
      }
    }
  }

  for (int i = 0; i < 6; ++i) {
    const int32_t source = d.axisMap[i];
    const int16_t word = source >= 0 && source < 6 ? raw[source] : 0;
    out[i] = static_cast<int16_t>(word * d.encoderSign[i]);
  }
  return kTandrelOK;
}

double CTandrel3DOFDevice::PinchFromRaw(uint16_t raw) const {
  const _TANDREL_DEVICE_DATA& d = *data;
  const bool knownSensor = d.pinchType == 1 || d.pinchType == 2;
  if (!d.pinchCalibrated) return knownSensor ? raw : 0.0;
  if (!knownSensor || d.pinchMin == d.pinchMax) return 0.0;
  const double x = (static_cast<double>(raw) - d.pinchMin) / (static_cast<double>(d.pinchMax) - d.pinchMin);
  if (d.pinchType == 1) {
    if (x > 0.99) return 1.0;
    if (x < 0.01) return 0.0;
    return x;
  }
  // The scissors sensor reads high when closed.
  if (x > 0.99) return 0.0;
  if (x < 0.01) return 1.0;
  return 1.0 - x;
}

int CTandrel3DOFDevice::GetPinchValue(double* value) {
  if (connection == nullptr) return kTandrelNoConnection;
  uint16_t raw = 0;
  if (data->pinchType == 1 || data->pinchType == 2) {
    const int result = Map(connection->GetAnalogValue(&raw));
    if (result != kTandrelOK) return result;
  }
  *value = PinchFromRaw(raw);
  return kTandrelOK;
}

[[gnu::hot]] int CTandrel3DOFDevice::GetNumAxes() { return 3; }

[[gnu::hot]] int CTandrel3DOFDevice::UpdateState() {
  if (IsNullDevice()) return kTandrelOK;
  _TANDREL_DEVICE_DATA& d = *data;
  int16_t words[6];
  int result = GetEncoders(words);
  if (result != kTandrelOK) return result;

  uint16_t analog = 0;
  if (d.pinchType == 1 || d.pinchType == 2) {
    result = Map(connection->GetAnalogValue(&analog));
    if (result != kTandrelOK) return result;
  }
  d.pinchValue = PinchFromRaw(analog);

  // The device's counters are 16 bits wide; the record keeps the unwrapped count.
  for (int i = 0; i < 6; ++i) {
    const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(words[i] - d.lastRawEncoder[i]));
    d.encoderCount[i] =
        static_cast<int32_t>(static_cast<uint32_t>(d.encoderCount[i]) + static_cast<uint32_t>(step));
    d.lastRawEncoder[i] = words[i];
  }
  result = CalculateJointAngles(d.encoderCount, d.jointAngle, true);
  if (result != kTandrelOK) return result;
  result = UpdateJointVelocity();
  if (result != kTandrelOK) return result;
  FillJointTrig(d.jointAngle, d.jointTrig);
  return kTandrelOK;
}

[[gnu::hot]] int CTandrel3DOFDevice::CalculateEndpointTransform(const double angles[6], double transform[16],
                                                                const double* trig) {
  double local[14];
  if (trig == nullptr) {
    FillJointTrig(angles, local);
    trig = local;
  }
  const double* c = trig + kTrigCos;
  const double* s = trig + kTrigSin;
  const double c12 = trig[kTrigCos12];
  const double s12 = trig[kTrigSin12];
  const double l1 = data->linkLength[0];
  const double l2 = data->linkLength[1];
  const double* offset = data->workspaceOffset;
  const double rho = l1 * c[1] + l2 * s12;

  // Only the record's own pose shares its frames with the Jacobian: a transform of other angles
  // (the API's, on any thread) keeps its frames to itself.
  Mat3 ownFrames[4];
  const Mat3* frames = ownFrames;
  if (trig == data->jointTrig) {
    frames = AxisFrames(trig);
  } else {
    StylusAxisFrames(c, s, c12, s12, ownFrames);
  }
  StoreRotation(Multiply(frames[3], RotationZ(c[5], -s[5])), transform);
  transform[12] = offset[0] - s[0] * rho;
  transform[13] = offset[1] + l2 + l1 * s[1] - l2 * c12;
  transform[14] = offset[2] - l1 + c[0] * rho;
  transform[15] = 1.0;
  return kTandrelOK;
}

[[gnu::hot]] const Mat3* CTandrel3DOFDevice::AxisFrames(const double trig[14]) {
  if (!framesValid_ || std::memcmp(framesTrig_, trig, sizeof framesTrig_) != 0) {
    std::memcpy(framesTrig_, trig, sizeof framesTrig_);
    StylusAxisFrames(trig + kTrigCos, trig + kTrigSin, trig[kTrigCos12], trig[kTrigSin12], frames_);
    framesValid_ = true;
  }
  return frames_;
}

[[gnu::hot]] int CTandrel3DOFDevice::UpdateJacobian() {
  _TANDREL_DEVICE_DATA& d = *data;
  const double* c = d.jointTrig + kTrigCos;
  const double* s = d.jointTrig + kTrigSin;
  const double c12 = d.jointTrig[kTrigCos12];
  const double s12 = d.jointTrig[kTrigSin12];
  const double l1 = d.linkLength[0];
  const double l2 = d.linkLength[1];
  const double rho = l1 * c[1] + l2 * s12;
  const double drho1 = l2 * c12 - l1 * s[1];  // d rho / d q1
  double* j = d.jacobian;
  auto set = [j](int row, int col, double value) { j[6 * row + col] = value; };

  set(0, 0, -c[0] * rho);
  set(1, 0, 0.0);
  set(2, 0, -s[0] * rho);
  set(0, 1, -s[0] * drho1);
  set(1, 1, l1 * c[1] + l2 * s12);
  set(2, 1, c[0] * drho1);
  set(0, 2, -s[0] * l2 * c12);
  set(1, 2, l2 * s12);
  set(2, 2, c[0] * l2 * c12);
  for (int row = 0; row < 3; ++row) {
    for (int col = 3; col < 6; ++col) set(row, col, 0.0);
  }

  // Angular rows: each joint's axis in the base frame, signed as the joint turns in the pose.
  const Mat3* frames = AxisFrames(d.jointTrig);
  const Mat3& a0 = frames[0];
  const Mat3& a1 = frames[1];
  const Mat3& a2 = frames[2];
  const Mat3& a3 = frames[3];
  for (int row = 0; row < 3; ++row) {
    set(3 + row, 0, row == 1 ? -1.0 : 0.0);
    set(3 + row, 1, -a0.m[row][0]);
    set(3 + row, 2, -a0.m[row][0]);
    set(3 + row, 3, a1.m[row][1]);
    set(3 + row, 4, -a2.m[row][0]);
    set(3 + row, 5, -a3.m[row][2]);
  }
  return kTandrelOK;
}
