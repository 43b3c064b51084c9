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
  // A held arm (after Hold): a positive voltage the motors took moves an axis's count to
  // `pushedTo`, a negative one pulls it back to `restAt`, and the forces switched off let it back
  // there too; the count of an axis in `stuck` never moves (a frozen encoder, a dead motor that
  // nothing else moves). The motor of an axis in `coupled` gives nothing, but the push of another
  // motor takes its count to `pushedTo` as well. Every other read adds `jitter` to the counts.
  bool held = false;
  int32_t restAt[3] = {};
  int32_t pushedTo[3] = {};
  bool stuck[3] = {};
  bool coupled[3] = {};
  int32_t jitter = 0;
  int reads = 0;

  void Hold(const int32_t rest[3], const int32_t pushed[3]) {
    held = true;
    for (int k = 0; k < 3; ++k) {
      counts[k] = restAt[k] = rest[k];
      pushedTo[k] = pushed[k];
    }
  }
  void ReadEncoders(int32_t out[6]) override {
    std::copy(counts, counts + 6, out);
    if (++reads % 2 == 0) {
      for (int k = 0; k < 3; ++k) out[k] += jitter;
    }
  }
  void ReadVelocity(float out[3]) override { std::copy(velocity, velocity + 3, out); }
  void EnableForces() override { ++enables; }
  void DisableForces() override {
    ++disables;
    for (int k = 0; k < 3; ++k) {
      if (held && !stuck[k]) counts[k] = restAt[k];
    }
  }
  void CommandClampedVoltages(const float request[3], const float limit[3]) override {
    for (int i = 0; i < 3; ++i) voltages[i] = std::clamp(request[i], -limit[i], limit[i]);
    for (int i = 3; i < 6; ++i) voltages[i] = 0.0f;
    ++commands;
    if (!stalled) ++(refuse ? tally.refused : tally.taken);
    if (!held || stalled || refuse) return;
    for (int k = 0; k < 3; ++k) {
      if (stuck[k]) continue;
      if (coupled[k]) {
        for (int other = 0; other < 3; ++other) {
          if (other != k && voltages[other] > 0.0f) counts[k] = pushedTo[k];
        }
      } else if (voltages[k] > 0.0f) {
        counts[k] = pushedTo[k];
      } else if (voltages[k] < 0.0f) {
        counts[k] = restAt[k];
      }
    }
  }
  testapp::VoltageTally ReadVoltageTally() override { return tally; }
};
