#include "src/friction_check.h"

#include <cstdlib>

namespace testapp {

void FrictionTest::Setup(const FrictionParameters& parameters) {
  *this = FrictionTest{};
  parameters_ = parameters;
}

TestTick FrictionTest::Step(TestArm& arm) {
  int32_t counts[6] = {};
  switch (state_) {
    case FrictionState::kIdle:
      for (int k = 0; k < 3; ++k) limit_[k] = parameters_.maxVoltage[k];
      axis_ = 0;
      rest_.restTicks = 0;
      state_ = FrictionState::kAwaitingRest;
      break;
    case FrictionState::kAwaitingRest:
      arm.ReadEncoders(counts);
      if (rest_.Tick(counts)) state_ = FrictionState::kRamping;
      break;
    case FrictionState::kRamping: {
      arm.CommandClampedVoltages(request_, limit_);
      arm.ReadEncoders(counts);
      const int32_t d = rest_.lastEnc[axis_] - counts[axis_];
      if (std::llabs(d) < parameters_.encoderChange[axis_] &&
          request_[axis_] < parameters_.maxVoltage[axis_]) {
        request_[axis_] += kFrictionRampStep;
        break;
      }
      breakCount_[axis_] = d;
      breakVoltage_[axis_] = request_[axis_];
      request_[axis_] = 0.0f;
      // The axis that broke away is let go at once, not pushed on through the next axis's rest.
      arm.CommandClampedVoltages(request_, limit_);
      if (++axis_ >= 3) {
        state_ = FrictionState::kComplete;
      } else {
        for (int k = 0; k < 3; ++k) rest_.lastEnc[k] = counts[k];
        rest_.restTicks = 0;
        state_ = FrictionState::kAwaitingRest;
      }
      break;
    }
    case FrictionState::kComplete:
      arm.DisableForces();
      state_ = FrictionState::kIdle;
      return TestTick::kComplete;
  }
  return TestTick::kRunning;
}

void FrictionTest::Abort(TestArm& arm) {
  for (float& r : request_) r = 0.0f;
  StopArm(arm, limit_);
  state_ = FrictionState::kIdle;
}

FrictionResults FrictionTest::Results() const {
  FrictionResults r;
  for (int k = 0; k < 3; ++k) {
    r.breakCount[k] = breakCount_[k];
    r.breakVoltage[k] = breakVoltage_[k];
    r.passed[k] = breakVoltage_[k] != 0.0f && breakVoltage_[k] <= parameters_.voltageChange[k];
  }
  return r;
}

}  // namespace testapp
