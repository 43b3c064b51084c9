/*
 * Steps one axis at a time from rest through a voltage ramp to break-away, with the rest
 * detector's last counts as the position each ramp is measured from. The push watch is ticked
 * first while waiting and ramping, so refused voltages end the run before that tick's counts are
 * judged. Setup must precede the first Step, as it supplies the limits and thresholds.
 */
#include "src/friction_check.h"

#include <cstdlib>

namespace testapp {

void FrictionTest::Setup(const FrictionParameters& parameters) {
  *this = FrictionTest{};
  parameters_ = parameters;
}

// An idle machine takes any tick as the start of a new run, so the caller must stop ticking once
// it gets kComplete.
TestTick FrictionTest::Step(TestArm& arm) {
  int32_t counts[6] = {};
  switch (state_) {
    case FrictionState::kIdle:
      for (int k = 0; k < 3; ++k) {
        limit_[k] = parameters_.maxVoltage[k];
        request_[k] = 0.0f;
        breakCount_[k] = 0;
        breakVoltage_[k] = 0.0f;
        measured_[k] = false;
      }
      axis_ = 0;
      rest_.restTicks = 0;
      // Refusals before the first taken tick are the forces coming on.
      watch_.Start(arm.ReadVoltageTally());
      state_ = FrictionState::kAwaitingRest;
      break;
    case FrictionState::kAwaitingRest:
      watch_.Tick(arm.ReadVoltageTally());
      if (watch_.RefusedAfterTaken()) return EndUntaken(arm);
      arm.ReadEncoders(counts);
      if (rest_.Tick(counts)) {
        state_ = FrictionState::kRamping;
        takenBeforeRamp_ = watch_.takenCount();
        rampSteps_ = 0;
      }
      break;
    case FrictionState::kRamping: {
      watch_.Tick(arm.ReadVoltageTally());
      // Encoders that read their last counts under voltages the motors no longer take would
      // ramp the axis to its top: no break-away at all.
      if (watch_.RefusedAfterTaken()) return EndUntaken(arm);
      arm.CommandClampedVoltages(request_, limit_);
      ++rampSteps_;
      arm.ReadEncoders(counts);
      const int32_t d = rest_.lastEnc[axis_] - counts[axis_];
      // Both bounds must still be unmet for the ramp to go on. The first tick commands 0 V and
      // tick 1001 about 0.1 V; an axis that never moves ends with its maximum recorded as the
      // break voltage.
      if (std::llabs(d) < parameters_.encoderChange[axis_] &&
          request_[axis_] < parameters_.maxVoltage[axis_]) {
        request_[axis_] += kFrictionRampStep;
        break;
      }
      // Only pushes since this ramp began count, hence the subtraction of the tally saved when the
      // arm came to rest.
      if (!watch_.Taken() || !TookMost(watch_.takenCount() - takenBeforeRamp_, rampSteps_)) {
        return EndUntaken(arm);
      }
      measured_[axis_] = true;
      breakCount_[axis_] = d;
      breakVoltage_[axis_] = request_[axis_];
      request_[axis_] = 0.0f;
      // The axis that broke away is let go at once, not pushed on through the next axis's rest.
      arm.CommandClampedVoltages(request_, limit_);
      if (++axis_ >= 3) {
        state_ = FrictionState::kComplete;
      } else {
        // Rest is judged afresh from the break-away position, because the arm is still moving when
        // the axis lets go.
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

// Returns kComplete just as a full run does; Results().taken tells the two apart, and axes
// measured earlier keep their values.
TestTick FrictionTest::EndUntaken(TestArm& arm) {
  for (float& r : request_) r = 0.0f;
  StopArm(arm, limit_);
  state_ = FrictionState::kIdle;
  return TestTick::kComplete;
}

void FrictionTest::Abort(TestArm& arm) {
  for (float& r : request_) r = 0.0f;
  StopArm(arm, limit_);
  state_ = FrictionState::kIdle;
}

FrictionResults FrictionTest::Results() const {
  FrictionResults r;
  r.taken = true;
  for (int k = 0; k < 3; ++k) {
    r.measured[k] = measured_[k];
    r.taken = r.taken && measured_[k];
    r.breakCount[k] = measured_[k] ? breakCount_[k] : 0;
    r.breakVoltage[k] = measured_[k] ? breakVoltage_[k] : 0.0f;
    r.passed[k] =
        measured_[k] && breakVoltage_[k] != 0.0f && breakVoltage_[k] <= parameters_.voltageChange[k];
  }
  return r;
}

}  // namespace testapp
