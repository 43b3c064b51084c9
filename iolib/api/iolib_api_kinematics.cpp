// The device API object's kinematics calculators: encoder signs, counts to joint angles and
// back, the endpoint pose of given angles, and the user's angle corrections of a held pose.
#include "api/iolib_api.h"

#include <cmath>

#include "devices/haptic_device.h"
#include "iolib/result_codes.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr float kFullTurnDegrees = 360.0f;

}  // namespace

int CIOLibAPI::ApplyEncoderSigns(const int32_t* in, int32_t* out) {
  if (m_Device == nullptr || in == nullptr || out == nullptr) return kTandrelNoConnection;
  m_Device->ApplyEncoderSigns(in, out);
  return 0;
}

int CIOLibAPI::CalculateJointAngles(const int32_t* counts, double* angles) {
  if (m_Device == nullptr || counts == nullptr || angles == nullptr) return kTandrelNoConnection;
  return m_Device->CalculateJointAngles(counts, angles, false);
}

int CIOLibAPI::CalculateEncoders(const double* angles, int32_t* counts) {
  if (m_Device == nullptr || angles == nullptr || counts == nullptr) return kTandrelNoConnection;
  return m_Device->CalculateEncoders(angles, counts);
}

int CIOLibAPI::CalculateEndpointTransform(const double* angles, double transform[4][4]) {
  if (m_Device == nullptr || angles == nullptr || transform == nullptr) return kTandrelNoConnection;
  return m_Device->CalculateEndpointTransform(angles, &transform[0][0], nullptr);
}

int CIOLibAPI::SetAngleOffsets(const float* degrees) {
  if (m_Device == nullptr || degrees == nullptr) return kTandrelNoConnection;
  // A joint of a held pose is within a turn of its zero; anything else would replace the
  // saved corrections with offsets of no pose.
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(degrees[i]) <= kFullTurnDegrees)) return kTandrelLimitExceeded;
  }
  UpdateTandrel();
  double corrections[3];
  for (int i = 0; i < 3; ++i) {
    corrections[i] = static_cast<double>(degrees[i]) - m_DeviceData.jointAngle[i] * kDegreesPerRadian;
    if (!std::isfinite(corrections[i])) return kTandrelLimitExceeded;
  }
  // A model without a calibration store has nothing to correct; the update below still runs.
  // A refused correction changed nothing. Corrections the file did not take hold for this
  // session, and are told: the next opening would not find them.
  const int corrected = m_Device->SetAngleOffsets(corrections);
  if (corrected < 0 && corrected != kTandrelNotFound) return corrected;
  const int updated = UpdateTandrel();
  return corrected != kTandrelOK ? corrected : updated;
}
