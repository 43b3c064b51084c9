#pragma once
// A TestArm whose encoders and velocity the test sets, recording what the tests ask of it.
#include <algorithm>
#include <cstdint>

#include "src/test_arm.h"

struct FakeArm : testapp::TestArm {
  int32_t counts[6] = {};
  float velocity[3] = {};
  float voltages[6] = {};
  int enables = 0;
  int disables = 0;
  int commands = 0;
  // Each command counts as taken by the motors, or refused while `refuse` is set; neither while
  // `stalled` is (no servo tick sends it).
  bool refuse = false;
  bool stalled = false;
  testapp::VoltageTally tally;

  void ReadEncoders(int32_t out[6]) override { std::copy(counts, counts + 6, out); }
  void ReadVelocity(float out[3]) override { std::copy(velocity, velocity + 3, out); }
  void EnableForces() override { ++enables; }
  void DisableForces() override { ++disables; }
  void CommandClampedVoltages(const float request[3], const float limit[3]) override {
    for (int i = 0; i < 3; ++i) voltages[i] = std::clamp(request[i], -limit[i], limit[i]);
    for (int i = 3; i < 6; ++i) voltages[i] = 0.0f;
    ++commands;
    if (!stalled) ++(refuse ? tally.refused : tally.taken);
  }
  testapp::VoltageTally ReadVoltageTally() override { return tally; }
};
