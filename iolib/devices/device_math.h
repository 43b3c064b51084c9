#pragma once
// Small numeric helpers of the device models: the sine/cosine table, conversions of doubles to
// integers that never see a non-finite value, and the elementary rotations of the arm.
#include <cmath>
#include <cstdint>
#include <limits>

#include "iolib/device_data.h"

// cos q0..q5, cos(q1+q2), sin q0..q5, sin(q1+q2) of `angles`, as jointTrig holds them.
// Each angle is read once, so that its cosine and sine can come from one sincos call (a store
// into `trig` could otherwise change `angles`).
inline void FillJointTrig(const double angles[6], double trig[14]) {
  for (int i = 0; i < 6; ++i) {
    const double q = angles[i];
    trig[kTrigCos + i] = std::cos(q);
    trig[kTrigSin + i] = std::sin(q);
  }
  const double q12 = angles[1] + angles[2];
  trig[kTrigCos12] = std::cos(q12);
  trig[kTrigSin12] = std::sin(q12);
}

// The value truncated toward zero, saturated at the int32 limits. Only for finite values:
// callers check std::isfinite first.
inline int32_t TruncateToInt32(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Rounded half away from zero, saturated at the int32 limits; finite values only.
inline int32_t RoundToInt32(double value) { return TruncateToInt32(value < 0.0 ? value - 0.5 : value + 0.5); }

inline bool AllFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// Row-major 3 x 3 matrices.
struct Mat3 {
  double m[3][3];
};

inline Mat3 Multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    }
  }
  return r;
}

// Right-handed elementary rotations by the angle whose cosine and sine are given.
inline Mat3 RotationX(double c, double s) { return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}}; }
inline Mat3 RotationY(double c, double s) { return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}; }
inline Mat3 RotationZ(double c, double s) { return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}; }

// The stylus frame of the arms with a three-joint wrist, from the cosines and sines of the joints
// (c, s indexed by joint; c12, s12 of q1 + q2): Ry(-q0) Rx(-(q1+q2)) Ry(q3) Rx(-q4), times
// Rz(-q5) when the last wrist joint turns the frame.
inline Mat3 StylusRotation(const double* c, const double* s, double c12, double s12, bool withJoint5) {
  Mat3 r = Multiply(RotationY(c[0], -s[0]), RotationX(c12, -s12));
  r = Multiply(r, RotationY(c[3], s[3]));
  r = Multiply(r, RotationX(c[4], -s[4]));
  if (withJoint5) r = Multiply(r, RotationZ(c[5], -s[5]));
  return r;
}

// The partial products of StylusRotation, in the same order: frame[0] = Ry(-q0), frame[1] =
// frame[0] Rx(-(q1+q2)), frame[2] = frame[1] Ry(q3), frame[3] = frame[2] Rx(-q4). The Jacobian's
// angular rows are their columns, and frame[3] Rz(-q5) is the stylus rotation.
inline void StylusAxisFrames(const double* c, const double* s, double c12, double s12, Mat3 frame[4]) {
  frame[0] = RotationY(c[0], -s[0]);
  frame[1] = Multiply(frame[0], RotationX(c12, -s12));
  frame[2] = Multiply(frame[1], RotationY(c[3], s[3]));
  frame[3] = Multiply(frame[2], RotationX(c[4], -s[4]));
}

// A rotation into the first three columns of a column-major 4 x 4 transform (their row 3 zero).
inline void StoreRotation(const Mat3& r, double transform[16]) {
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) transform[4 * col + row] = r.m[row][col];
    transform[4 * col + 3] = 0.0;
  }
}
