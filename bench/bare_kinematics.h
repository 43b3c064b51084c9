#pragma once
// The bare reference of the library's own per-tick work: what update_tandrel, get_tandrel_pos and
// send_tandrel_force compute for a three-joint arm with a three-joint gimbal, written on plain
// arrays with nothing else: the gimbal's words averaged over the last readings (its encoders
// are noisy), the 16-bit encoder words put in axis order with their signs and unwrapped, joint angles (the
// elbow read relative to the shoulder), a filtered joint velocity, the joints' sines and cosines, the
// endpoint position and stylus rotation, the Jacobian with its angular rows, the Cartesian velocity with its
// angular part; then the force through the Jacobian's transpose to joint torques, motor commands (the
// shoulder's less the elbow's), clamped 12-bit DAC words, and the 8-byte output frame with its sequence
// number.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace benchref {

struct Mat3 {
  double m[3][3];
};

inline Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}
inline Mat3 RotationX(double c, double s) { return Mat3{{{1, 0, 0}, {0, c, -s}, {0, s, c}}}; }
inline Mat3 RotationY(double c, double s) { return Mat3{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}; }
inline Mat3 RotationZ(double c, double s) { return Mat3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}; }

struct Arm {
  // Constants of the arm (values of the order of a desktop arm's; the work does not depend on them).
  double linkLength[2] = {133.35, 133.35};
  double radiansPerCount[6] = {0.000767, 0.000767, 0.000767, 0.00153, 0.00153, 0.00153};
  double reduction[6] = {11.0, 11.0, 11.0, 1.0, 1.0, 1.0};
  double angleOffset[6] = {0, 0, 0, 0, 0, 0};
  int axisMap[6] = {0, 1, 2, 3, 4, 5};  // which word of the frame is which axis
  int encoderSign[6] = {1, 1, 1, 1, 1, 1};
  double workspaceOffset[3] = {0, -110, -35};
  double dacPerUnit[3] = {11.3, 11.3, 11.3};
  double maxMotor[3] = {3000, 3000, 3000};
  int motorSign[3] = {-1, -1, -1};
  double b0 = 0.2, b1 = 0.2, a1 = -0.6;      // first-order velocity filter
  static constexpr int kGimbalWindow = 150;  // readings in the gimbal's moving average

  // State.
  int16_t gimbalHistory[3][kGimbalWindow] = {};
  int32_t gimbalSum[3] = {};
  int gimbalHead = 0;
  int16_t lastRaw[6] = {};
  int32_t count[6] = {};
  double angle[6] = {};
  double previousAngle[6] = {};
  double rawVelocity[6] = {};
  double velocity[6] = {};
  double c[6] = {}, s[6] = {}, c12 = 1, s12 = 0;
  double position[3] = {};
  Mat3 rotation{};
  double jacobian[36] = {};
  double cartesianVelocity[6] = {};
  uint8_t frame[8] = {};
  uint8_t sequence = 0;
};

// Puts the arm at the library's pose: the encoder words `raw` nearest to `angles` (radians), and
// angle offsets that make the reference's angles those very angles, so that it works at the
// library's own pose (the cost of the sines and cosines depends on the angles).
inline void PlaceAt(Arm& a, const float angles[6], int16_t raw[6]) {
  double joint[6];
  for (int i = 0; i < 6; ++i) joint[i] = angles[i];
  joint[2] += joint[1];  // the elbow word counts from the shoulder
  for (int i = 0; i < 6; ++i) {
    const double count =
        std::clamp(std::round(joint[i] * a.reduction[i] / a.radiansPerCount[i]), -32768.0, 32767.0);
    raw[a.axisMap[i]] = static_cast<int16_t>(count * a.encoderSign[i]);
    a.angleOffset[i] = joint[i] - count * a.radiansPerCount[i] / a.reduction[i];
  }
  for (int k = 0; k < 3; ++k) {  // the gimbal has rested there
    for (int16_t& reading : a.gimbalHistory[k]) reading = raw[3 + k];
    a.gimbalSum[k] = raw[3 + k] * Arm::kGimbalWindow;
  }
}

// The update of one tick from the encoder words `raw` at `rate` ticks per second.
inline void Update(Arm& a, const int16_t raw[6], double rate) {
  int16_t words[6];
  for (int i = 0; i < 3; ++i) words[i] = raw[i];
  for (int k = 0; k < 3; ++k) {
    int16_t& oldest = a.gimbalHistory[k][a.gimbalHead];
    a.gimbalSum[k] += raw[3 + k] - oldest;
    oldest = raw[3 + k];
    words[3 + k] = static_cast<int16_t>(a.gimbalSum[k] / Arm::kGimbalWindow);
  }
  a.gimbalHead = a.gimbalHead + 1 < Arm::kGimbalWindow ? a.gimbalHead + 1 : 0;
  for (int i = 0; i < 6; ++i) {
    const int16_t word = static_cast<int16_t>(words[a.axisMap[i]] * a.encoderSign[i]);
    const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(word - a.lastRaw[i]));
    a.count[i] += step;
    a.lastRaw[i] = word;
    a.angle[i] = a.count[i] * a.radiansPerCount[i] / a.reduction[i] + a.angleOffset[i];
  }
  a.angle[2] -= a.angle[1];
  for (int i = 0; i < 6; ++i) {
    const double x = (a.angle[i] - a.previousAngle[i]) * rate;
    a.velocity[i] = a.b0 * x + a.b1 * a.rawVelocity[i] - a.a1 * a.velocity[i];
    a.rawVelocity[i] = x;
    a.previousAngle[i] = a.angle[i];
    a.c[i] = std::cos(a.angle[i]);
    a.s[i] = std::sin(a.angle[i]);
  }
  a.c12 = std::cos(a.angle[1] + a.angle[2]);
  a.s12 = std::sin(a.angle[1] + a.angle[2]);

  const double l1 = a.linkLength[0], l2 = a.linkLength[1];
  const double rho = l1 * a.c[1] + l2 * a.s12;
  a.position[0] = a.workspaceOffset[0] - a.s[0] * rho;
  a.position[1] = a.workspaceOffset[1] + l2 + l1 * a.s[1] - l2 * a.c12;
  a.position[2] = a.workspaceOffset[2] - l1 + a.c[0] * rho;

  const Mat3 a0 = RotationY(a.c[0], -a.s[0]);
  const Mat3 a1 = Multiply(a0, RotationX(a.c12, -a.s12));
  const Mat3 a2 = Multiply(a1, RotationY(a.c[3], a.s[3]));
  const Mat3 a3 = Multiply(a2, RotationX(a.c[4], -a.s[4]));
  a.rotation = Multiply(a3, RotationZ(a.c[5], a.s[5]));

  const double drho1 = l2 * a.c12 - l1 * a.s[1];
  double* j = a.jacobian;
  auto set = [j](int row, int col, double value) { j[6 * row + col] = value; };
  set(0, 0, -a.c[0] * rho);
  set(1, 0, 0.0);
  set(2, 0, -a.s[0] * rho);
  set(0, 1, -a.s[0] * drho1);
  set(1, 1, rho);
  set(2, 1, a.c[0] * drho1);
  set(0, 2, -a.s[0] * l2 * a.c12);
  set(1, 2, l2 * a.s12);
  set(2, 2, a.c[0] * l2 * a.c12);
  for (int row = 0; row < 3; ++row)
    for (int col = 3; col < 6; ++col) set(row, col, 0.0);
  for (int row = 0; row < 3; ++row) {
    set(3 + row, 0, row == 1 ? -1.0 : 0.0);
    set(3 + row, 1, -a0.m[row][0]);
    set(3 + row, 2, -a0.m[row][0]);
    set(3 + row, 3, a1.m[row][1]);
    set(3 + row, 4, -a2.m[row][0]);
    set(3 + row, 5, -a3.m[row][2]);
  }
  for (int row = 0; row < 6; ++row) {
    double v = 0;
    for (int col = 0; col < 6; ++col) v += j[6 * row + col] * a.velocity[col];
    a.cartesianVelocity[row] = v;
  }
}

inline void Position(const Arm& a, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(a.position[i]);
}

// The force of one tick, in newtons, to the output frame.
inline void Force(Arm& a, const float force[3]) {
  double motor[3];
  for (int joint = 0; joint < 3; ++joint) {
    double torque = 0;
    for (int row = 0; row < 3; ++row) torque += a.jacobian[6 * row + joint] * force[row];
    motor[joint] = a.motorSign[joint] * torque / a.reduction[joint];
  }
  motor[1] -= motor[2];
  uint16_t dac[3];
  for (int joint = 0; joint < 3; ++joint) {
    const double clamped = std::clamp(motor[joint], -a.maxMotor[joint], a.maxMotor[joint]);
    dac[joint] = static_cast<uint16_t>(std::clamp(2047.0 + clamped * a.dacPerUnit[joint], 0.0, 4095.0));
  }
  for (int i = 0; i < 3; ++i) {
    a.frame[2 * i] = static_cast<uint8_t>(dac[i]);
    a.frame[2 * i + 1] = static_cast<uint8_t>(dac[i] >> 8);
  }
  a.frame[6] = 0x01;  // amplifiers on
  a.frame[7] = ++a.sequence;
}

}  // namespace benchref
