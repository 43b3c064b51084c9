// The six-axis arm: both amplifier boards, six-axis limits, the wrist velocity check and the
// wrist power assist.
#include "devices/six_dof_device.h"

#include <cmath>

#include "connections/haptic_connection.h"
#include "devices/model_support.h"
#include "devices/thermal_model.h"
#include "iolib/result_codes.h"
#include "platform/environment.h"

namespace {

constexpr double kMaxWristVelocity = 50.0;  // rad/s

// Rows of powerAssistWork.
constexpr int kAssistGain = 0;
constexpr int kAssistOuterClamp = 1;
constexpr int kAssistInnerClamp = 2;

// Wrist angle band (jointAngle[4], radians) around -90 degrees where joints 3 and 5 line up and
// their assist would fight each other: none inside +-10 degrees, fading in over the next 10.
constexpr double kBandOuterLow = -1.9198621771937625;   // -110
constexpr double kBandInnerLow = -1.7453292519943295;   // -100
constexpr double kBandInnerHigh = -1.3962634015954636;  // -80
constexpr double kBandOuterHigh = -1.2217304763960306;  // -70
constexpr double kBandCentre = -1.5707963267948966;     // -90
constexpr double kBandWidth = 0.17453292519943295;      // 10

double Clamp(double value, double limit) {
  if (value > limit) return limit;
  if (value < -limit) return -limit;
  return value;
}

}  // namespace

CTandrel6DOFDevice::CTandrel6DOFDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                       const StateFileFolder& folder)
    : CTandrel3DOFDevice(dataArg, nameArg, folder), powerAssist(0) {
  static constexpr int32_t kAxisMap[6] = {0, 2, 1, 3, 4, 5};
  static constexpr int32_t kEncoderSign[6] = {1, -1, -1, -1, 1, -1};
  static constexpr int32_t kMotorSign[6] = {1, 1, 1, -1, 1, -1};
  for (int i = 0; i < 6; ++i) {
    data->axisMap[i] = kAxisMap[i];
    data->encoderSign[i] = kEncoderSign[i];
    data->motorSign[i] = kMotorSign[i];
  }
  static constexpr double kWrist[3][3] = {
      {0.00008, 0.000055, 0.000025},  // velocity gain
      {0.1, 0.05, 0.4},               // outer clamp
      {0.4, 0.001, 0.8},              // inner clamp
  };
  for (int row = 0; row < 3; ++row) {
    for (int j = 0; j < 3; ++j) data->powerAssistWork[row][3 + j] = kWrist[row][j];
  }
  powerAssist = platform::GetEnvironment("KVX_USE_POWER_ASSIST").has_value() ? 1 : 0;
}

CTandrel6DOFDevice::~CTandrel6DOFDevice() = default;

int CTandrel6DOFDevice::EnableAmplifiers(bool on) {
  if (IsNullDevice()) return kTandrelOK;
  if (connection == nullptr) return kTandrelNoConnection;
  // Both boards are always told, so that switching off reaches the second one too.
  const int first = Map(connection->EnableAmplifiers(on));
  const int second = Map(connection->EnableSecondAmplifiers(on));
  return first != kTandrelOK ? first : second;
}

int CTandrel6DOFDevice::WaitForDeviceReady(bool poll) {
  return WaitForDeviceWithReads(*this, poll, 0, [](int) {});
}

[[gnu::hot]] int CTandrel6DOFDevice::GetNumAxes() { return 6; }

int CTandrel6DOFDevice::CheckVelocity() {
  const int arm = CHapticDevice::CheckVelocity();
  if (arm != kTandrelOK) return arm;
  for (int j = 3; j < 6; ++j) {
    if (!(std::fabs(data->jointVelocity[j]) <= kMaxWristVelocity)) return kTandrelVelocityExceeded;
  }
  return kTandrelOK;
}

int CTandrel6DOFDevice::ComputeMotorDACValues(bool limit) {
  if (powerAssist) {
    const int assisted = UpdatePowerAssist();
    if (assisted != kTandrelOK) return assisted;
  }
  return CHapticDevice::ComputeMotorDACValues(limit);
}

[[gnu::hot]] int CTandrel6DOFDevice::LimitMotorTorques() {
  _TANDREL_DEVICE_DATA& d = *data;
  if (d.dacBudget != -1) {
    const int budget = CHapticDevice::LimitMotorTorques();
    if (budget != kTandrelOK) return budget;
  }
  // The wrist motors have no budget: each axis is clipped or refused on its own.
  return ClipMotorCommands(6);
}

[[gnu::hot]] int CTandrel6DOFDevice::UpdateThermalModel() {
  return UpdateSixMotorThermalModel(data->dacValue, data->updateRate, &data->thermal);
}

int CTandrel6DOFDevice::UpdatePowerAssist() {
  _TANDREL_DEVICE_DATA& d = *data;
  const double theta = d.jointAngle[4];
  double fade = 1.0;
  if (theta >= kBandInnerLow && theta <= kBandInnerHigh) {
    fade = 0.0;
  } else if ((theta >= kBandOuterLow && theta < kBandInnerLow) ||
             (theta > kBandInnerHigh && theta <= kBandOuterHigh)) {
    const double x = (std::fabs(theta - kBandCentre) - kBandWidth) / kBandWidth;
    fade = x * x;
  }
  for (int j = 3; j < 6; ++j) {
    const double omega = d.velocityFilter.filtered[j];
    double p = Clamp(0.55 * omega, d.powerAssistWork[kAssistInnerClamp][j]);
    p = Clamp(p, d.powerAssistWork[kAssistOuterClamp][j]);
    p += d.powerAssistWork[kAssistGain][j] * omega;
    if (j != 4) p *= fade;
    d.motorCommand[j] += p;
  }
  return kTandrelOK;
}
