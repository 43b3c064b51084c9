// Update, status, forces and safety settings of the device API object.
#include "api/iolib_api.h"

// Each body below comes with the update pipeline; until then an operation reports -10 (not
// available) or, for a query, a neutral value.

int CIOLibAPI::EnableTandrelForces(unsigned char) { return -10; }
int CIOLibAPI::DisableTandrelForces() { return -10; }
int CIOLibAPI::UpdateTandrel() { return -10; }
int CIOLibAPI::TandrelStatus() { return -10; }
int CIOLibAPI::IsCalibrationSupported() { return 0; }
int CIOLibAPI::GetCalibrationStatus(int& bits) {
  bits = 0;
  return -10;
}
int CIOLibAPI::UpdateCalibration() { return -10; }
int CIOLibAPI::SetTandrelMaxVelocity(double) { return -10; }
double CIOLibAPI::GetTandrelMaxVelocity() { return 0.0; }
int CIOLibAPI::EnableTandrelVelocityCheck(unsigned char) { return -10; }
int CIOLibAPI::IsTandrelVelocityCheckEnabled() { return 0; }
int CIOLibAPI::ZeroForceSaturation() { return -10; }
int CIOLibAPI::IsTandrelSaturationEnabled() { return 0; }
int CIOLibAPI::EnableTandrelForceCheck(unsigned char) { return -10; }
int CIOLibAPI::IsTandrelForceCheckEnabled() { return 0; }
int CIOLibAPI::SetTandrelRampForcesRate(double) { return -10; }
double CIOLibAPI::GetTandrelRampForcesRate() { return 0.0; }
int CIOLibAPI::EnableTandrelRampForces(unsigned char) { return -10; }
int CIOLibAPI::IsTandrelRampForcesEnabled() { return 0; }
int CIOLibAPI::SetTandrelForceKickSafety(double) { return -10; }
double CIOLibAPI::GetTandrelForceKickSafety() { return 0.0; }
int CIOLibAPI::EnableTandrelForceKickSafety(unsigned char) { return -10; }
int CIOLibAPI::IsTandrelForceKickSafetyEnabled() { return 0; }
int CIOLibAPI::SendTandrelForce(const double*) { return -10; }
int CIOLibAPI::SendTandrelForce6DOF(const double*) { return -10; }
int CIOLibAPI::SendTandrelJointTorques(const double*) { return -10; }
int CIOLibAPI::SetServoLoopRate(uint32_t) { return -10; }

int CIOLibAPI::ReadTandrelSwitch() { return 0; }
int CIOLibAPI::ReadTandrelPresence() { return 0; }
int CIOLibAPI::ReadTandrelInkwell() { return 0; }

void CIOLibAPI::ResetRunState() {
  m_DeviceData.rampActive = 1;
  m_DeviceData.updateCount = 0;
  m_RateTimer.Init();
}
