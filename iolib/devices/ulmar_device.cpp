// The Ulmar arm: Tabla operations with an inkwell calibration, unmapped wrist encoders, the
// wrist's own kinematics and a ramp restart on digital input 3.
#include "devices/ulmar_device.h"

#include <cmath>
#include <new>

#include "devices/calibration.h"
#include "devices/device_math.h"
#include "iolib/result_codes.h"

namespace {

// First column of Ry(-q0) Rx(-(q1+q2)) Ry(q3): the wrist's axis in the base frame.
struct WristAxis {
  double u[3];
};

WristAxis WristAxisOf(const double* c, const double* s, double c12, double s12) {
  return {{c[0] * c[3] + s[0] * c12 * s[3], -s12 * s[3], s[0] * c[3] - c[0] * c12 * s[3]}};
}

}  // namespace

CTandrelUlmarDevice::CTandrelUlmarDevice(_TANDREL_DEVICE_DATA* dataArg, const char* nameArg,
                                         const TransportMakers& makers, const StateFileFolder& folder)
    : CTandrelTablaDevice(dataArg, nameArg, folder, NoCalibration{}), makers_(makers) {
  calibration = new (std::nothrow) CTandrelInkwellCalibration(kInkwellPosition, this);
}

CTandrelUlmarDevice::~CTandrelUlmarDevice() {
  // While the object is still whole: the calibration's last file write uses its kinematics.
  delete calibration;
  calibration = nullptr;
}

int CTandrelUlmarDevice::CreateConnection() {
  CIOConnection* created = ::CreateConnection(data, makers_);
  if (created == nullptr) return kTandrelNoDevice;
  created->ulmar = 1;
  return AttachConnection(created);
}

[[gnu::hot]] int CTandrelUlmarDevice::GetEncoders(int16_t out[6]) {
  if (connection == nullptr) return kTandrelNoConnection;
  int16_t raw[6] = {0, 0, 0, 0, 0, 0};
  int result = Map(connection->GetEncoders(raw));
  if (result != kTandrelOK) return result;
  result = Map(connection->GetGimbalValues(raw + 3));
  if (result != kTandrelOK) return result;
  // Bit 12 and up of the last word carry digital inputs, not the encoder.
  raw[5] = static_cast<int16_t>(raw[5] & 0x0FFF);
  for (int i = 0; i < 6; ++i) out[i] = raw[i];
  return kTandrelOK;
}

[[gnu::hot]] int CTandrelUlmarDevice::CalculateEndpointTransform(const double angles[6], double transform[16],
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
  const double l3 = data->linkLength[2];
  const double* offset = data->workspaceOffset;
  const double rho = l1 * c[1] + l2 * s12;

  // The last wrist joint does not turn the Ulmar arm's frame.
  StoreRotation(StylusRotation(c, s, c12, s12, false), transform);
  // The grip sits L3 out along the wrist axis, which points along x in the rest pose.
  const WristAxis w = WristAxisOf(c, s, c12, s12);
  transform[12] = offset[0] - s[0] * rho + l3 * (1.0 - w.u[0]);
  transform[13] = offset[1] + l2 + l1 * s[1] - l2 * c12 - l3 * w.u[1];
  transform[14] = offset[2] - l1 + c[0] * rho - l3 * w.u[2];
  transform[15] = 1.0;
  return kTandrelOK;
}

[[gnu::hot]] int CTandrelUlmarDevice::UpdateJacobian() {
  _TANDREL_DEVICE_DATA& d = *data;
  const double* c = d.jointTrig + kTrigCos;
  const double* s = d.jointTrig + kTrigSin;
  const double c12 = d.jointTrig[kTrigCos12];
  const double s12 = d.jointTrig[kTrigSin12];
  const double l1 = d.linkLength[0];
  const double l2 = d.linkLength[1];
  const double l3 = d.linkLength[2];
  const double rho = l1 * c[1] + l2 * s12;
  const double drho1 = l2 * c12 - l1 * s[1];

  // Derivatives of the wrist axis u; the grip term is -L3 du/dq.
  const double du0[3] = {-s[0] * c[3] + c[0] * c12 * s[3], 0.0, c[0] * c[3] + s[0] * c12 * s[3]};
  const double du12[3] = {-s[0] * s12 * s[3], -c12 * s[3], c[0] * s12 * s[3]};
  const double du3[3] = {-c[0] * s[3] + s[0] * c12 * c[3], -s12 * c[3], -s[0] * s[3] - c[0] * c12 * c[3]};
  const double arm0[3] = {-c[0] * rho, 0.0, -s[0] * rho};
  const double arm1[3] = {-s[0] * drho1, l1 * c[1] + l2 * s12, c[0] * drho1};
  const double arm2[3] = {-s[0] * l2 * c12, l2 * s12, c[0] * l2 * c12};

  double* j = d.jacobian;
  for (int row = 0; row < 3; ++row) {
    double* r = j + 6 * row;
    r[0] = arm0[row] - l3 * du0[row];
    r[1] = arm1[row] - l3 * du12[row];
    r[2] = arm2[row] - l3 * du12[row];
    r[3] = -l3 * du3[row];
    r[4] = 0.0;
    r[5] = 0.0;
  }
  for (int i = 18; i < 36; ++i) j[i] = 0.0;
  return kTandrelOK;
}

// The first wrist encoder is absolute and wraps once a turn; the arm reports no velocities.
int CTandrelUlmarDevice::UpdateJointVelocity() { return FilterJointVelocity(false, 3); }

[[gnu::hot]] bool CTandrelUlmarDevice::IsRampRestartNeeded() {
  return connection != nullptr && connection->GetDigitalInput(3) == 0;
}
