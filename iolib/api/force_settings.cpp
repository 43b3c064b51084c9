// The safety settings of the device API object: velocity limit and check, force saturation,
// motor limit check, force ramp and force-jump check. Settings take effect on the next update
// or command; a value out of range is refused and nothing is stored.
#include <cmath>

#include "api/iolib_api.h"
#include "iolib/result_codes.h"

namespace {

// Negative and non-finite values are refused alike: NaN would switch a limit off unnoticed,
// since every comparison with it fails.
bool UsableLimit(double value) { return std::isfinite(value) && value >= 0.0; }

}  // namespace

int CIOLibAPI::SetTandrelMaxVelocity(double velocity) {
  if (!UsableLimit(velocity)) return kTandrelBadVelocityLimit;
  m_DeviceData.maxVelocitySquared = velocity * velocity;
  return kTandrelOK;
}

double CIOLibAPI::GetTandrelMaxVelocity() { return std::sqrt(m_DeviceData.maxVelocitySquared); }

int CIOLibAPI::EnableTandrelVelocityCheck(unsigned char on) {
  m_DeviceData.velocityCheckEnabled = on;
  return kTandrelOK;
}

int CIOLibAPI::IsTandrelVelocityCheckEnabled() { return m_DeviceData.velocityCheckEnabled; }

int CIOLibAPI::ZeroForceSaturation() {
  for (double& level : m_DeviceData.saturation) level = 0.0;
  return kTandrelOK;
}

int CIOLibAPI::IsTandrelSaturationEnabled() {
  const int axes = m_Info.isSixDof ? 6 : 3;
  for (int i = 0; i < axes; ++i) {
    if (!(m_DeviceData.saturation[i] > 0.0)) return 0;
  }
  return 1;
}

int CIOLibAPI::EnableTandrelForceCheck(unsigned char on) {
  m_DeviceData.forceCheckEnabled = on;
  return kTandrelOK;
}

int CIOLibAPI::IsTandrelForceCheckEnabled() { return m_DeviceData.forceCheckEnabled; }

int CIOLibAPI::SetTandrelRampForcesRate(double rate) {
  if (!UsableLimit(rate)) return kTandrelBadRampOrKick;
  m_DeviceData.rampRate = rate;
  return kTandrelOK;
}

double CIOLibAPI::GetTandrelRampForcesRate() { return m_DeviceData.rampRate; }

int CIOLibAPI::EnableTandrelRampForces(unsigned char on) {
  m_DeviceData.rampEnabled = on;
  return kTandrelOK;
}

int CIOLibAPI::IsTandrelRampForcesEnabled() { return m_DeviceData.rampEnabled; }

int CIOLibAPI::SetTandrelForceKickSafety(double limit) {
  if (!UsableLimit(limit)) return kTandrelBadRampOrKick;
  m_DeviceData.kickLimit = limit;
  return kTandrelOK;
}

double CIOLibAPI::GetTandrelForceKickSafety() { return m_DeviceData.kickLimit; }

int CIOLibAPI::EnableTandrelForceKickSafety(unsigned char on) {
  m_DeviceData.kickCheckEnabled = on;
  return kTandrelOK;
}

int CIOLibAPI::IsTandrelForceKickSafetyEnabled() { return m_DeviceData.kickCheckEnabled; }
