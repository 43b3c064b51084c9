// The device API object's accessors: device state, kinematics calculators, status light, pinch
// limits, motor DAC and voltage commands, and the raw accessors of the flat API.
#include "api/iolib_api.h"

// Each body below comes with the flat API; until then an operation reports -10 (not available)
// or, for a query, a neutral value.

int CIOLibAPI::IsTandrelForcesEnabled() { return 0; }
int CIOLibAPI::CheckForGimbal() { return 0; }
int CIOLibAPI::CheckForPinch() { return 0; }
int CIOLibAPI::WhichPinch() { return 0; }
int CIOLibAPI::GetTandrelInfo(_TANDREL_INFO_STRUCT*, unsigned int) { return -10; }
int CIOLibAPI::GetHardwareRevNum() { return -10; }
const char* CIOLibAPI::GetTandrelSerialNumber() { return ""; }
const char* CIOLibAPI::GetTandrelModelType() { return ""; }
int CIOLibAPI::ApplyEncoderSigns(const int32_t*, int32_t*) { return -10; }
int CIOLibAPI::GetTandrelPos(double*) { return -10; }
int CIOLibAPI::GetTandrelVel(double*) { return -10; }
int CIOLibAPI::GetTandrelVel6DOF(double*) { return -10; }
int CIOLibAPI::GetTandrelInstVel(double*) { return -10; }
double CIOLibAPI::GetTandrelInstRate() { return 0.0; }
double CIOLibAPI::GetTandrelRate() { return 0.0; }
int CIOLibAPI::GetStylusSwitch(int) { return 0; }
int CIOLibAPI::GetStylusPresence() { return 0; }
int CIOLibAPI::GetInkwellSwitch() { return 0; }
int CIOLibAPI::GetEndpointTransform(double[4][4]) { return -10; }
int CIOLibAPI::GetJointAngles(double*) { return -10; }
int CIOLibAPI::GetJointVelocity(double*) { return -10; }
int CIOLibAPI::GetTandrelJacobian(double[][6]) { return -10; }
double CIOLibAPI::GetTandrelNominalMaxStiffness() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxDamping() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxForce() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxContinuousForce() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxTorqueStiffness() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxTorqueDamping() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxTorqueForce() { return 0.0; }
double CIOLibAPI::GetTandrelNominalMaxTorqueContinuousForce() { return 0.0; }
int CIOLibAPI::OverrideStatusLight(int) { return -10; }
int CIOLibAPI::RestoreStatusLight() { return -10; }
int CIOLibAPI::IsStatusLightEnabled() { return -10; }
int CIOLibAPI::ReadStatusLight() { return -10; }
int CIOLibAPI::SetAngleOffsets(const float*) { return -10; }
int CIOLibAPI::CalculateJointAngles(const int32_t*, double*) { return -10; }
int CIOLibAPI::CalculateEncoders(const double*, int32_t*) { return -10; }
int CIOLibAPI::CalculateEndpointTransform(const double*, double[4][4]) { return -10; }
const char* CIOLibAPI::GetLibraryVersion() { return ""; }
int CIOLibAPI::GetEncoderValues(int32_t*) { return -10; }
double CIOLibAPI::GetPinchValue() { return 0.0; }
int CIOLibAPI::SetPinchLimits(int, int) { return -10; }
int CIOLibAPI::IsPinchCalibrated() { return 0; }
int CIOLibAPI::CommandMotorDACValues(const int32_t*) { return -10; }
int CIOLibAPI::GetLastMotorDACValues(int32_t*) { return -10; }
int CIOLibAPI::CommandMotorVoltages(double*, double*) { return -10; }
int CIOLibAPI::GetUnfilteredDeviceFault() { return -10; }

_TANDREL_DEVICE_DATA* CIOLibAPI::GetMemberData() { return &m_DeviceData; }
CIOConnection* CIOLibAPI::GetConnectionData() { return nullptr; }
CTandrelCalibration* CIOLibAPI::GetCalibrationData() { return nullptr; }
