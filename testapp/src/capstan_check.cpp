#include "src/capstan_check.h"

#include <algorithm>
#include <cstdlib>

namespace testapp {

void CapstanTest::Travel::Start(const int32_t counts[6]) {
  for (int k = 0; k < 3; ++k) {
    start[k] = counts[k];
    farthest[k] = 0;
  }
}

void CapstanTest::Travel::Track(const int32_t counts[6]) {
  for (int k = 0; k < 3; ++k) farthest[k] = std::max(farthest[k], std::llabs(int64_t{counts[k]} - start[k]));
}

void CapstanTest::Travel::Moved(bool moved[3]) const {
  for (int k = 0; k < 3; ++k) moved[k] = farthest[k] > RestDetector::kMaxStill;
}

void CapstanTest::Setup(const CapstanParameters& parameters, bool corvo) {
  *this = CapstanTest{};
  parameters_ = parameters;
  corvo_ = corvo;
  for (int k = 0; k < 3; ++k) limit_[k] = parameters.maxVoltage[k];
}

void CapstanTest::SetupVerify(const CapstanParameters& parameters, bool corvo) {
  int32_t reference[3];
  for (int k = 0; k < 3; ++k) reference[k] = refEnc_[k];
  const bool referencePushed = referencePushed_;
  bool referenceMoved[3];
  for (int k = 0; k < 3; ++k) referenceMoved[k] = referenceMoved_[k];
  Setup(parameters, corvo);
  for (int k = 0; k < 3; ++k) {
    refEnc_[k] = reference[k];
    referenceMoved_[k] = referenceMoved[k];
  }
  referencePushed_ = referencePushed;
}

void CapstanTest::CommandMove(TestArm& arm) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  arm.ReadVelocity(v);
  const float request[3] = {kCapstanMoveVoltage[0] + 0.0001f * v[0], kCapstanMoveVoltage[1] - 0.0005f * v[1],
                            kCapstanMoveVoltage[2] - 0.0005f * v[2]};
  arm.CommandClampedVoltages(request, limit_);
}

bool CapstanTest::SettleInto(TestArm& arm, int32_t record[3]) {
  if (state_ == CapstanState::kIdle) {
    state_ = CapstanState::kSettling;
    rest_.Clear();
    watch_.Start(arm.ReadVoltageTally());
    takenBeforeSettle_ = watch_.takenCount();
    for (int k = 0; k < 3; ++k) {
      record[k] = 0;
      limit_[k] = parameters_.maxVoltage[k];
    }
    // Where the arm stands before this run pushes it (the voltages are still zero).
    int32_t counts[6] = {};
    arm.ReadEncoders(counts);
    travel_.Start(counts);
    return false;
  }
  watch_.Tick(arm.ReadVoltageTally());
  int32_t counts[6] = {};
  arm.ReadEncoders(counts);
  const bool rested = rest_.Tick(counts);
  travel_.Track(counts);
  if (rested) {
    for (int k = 0; k < 3; ++k) record[k] = counts[k];
    settleTaken_ = TookMost(watch_.takenCount() - takenBeforeSettle_, RestDetector::kTicksAtRest);
  }
  CommandMove(arm);
  return rested;
}

TestTick CapstanTest::StepReference(TestArm& arm) {
  switch (state_) {
    case CapstanState::kIdle:
    case CapstanState::kSettling:
      if (SettleInto(arm, refEnc_)) {
        state_ = CapstanState::kSettled;
        pushTicks_ = 0;
        takenBeforePush_ = watch_.takenCount();
      }
      break;
    case CapstanState::kSettled: {
      watch_.Tick(arm.ReadVoltageTally());
      int32_t counts[6] = {};
      arm.ReadEncoders(counts);
      travel_.Track(counts);
      if (++pushTicks_ > parameters_.timeAtMaxVolts) {
        state_ = CapstanState::kPushed;
        // A reference is an arm pushed into its stops: the push at full voltage reached the
        // motors (when the parameters ask for one), and nothing was refused during the run.
        referencePushed_ = settleTaken_ && watch_.Taken() &&
                           TookMost(watch_.takenCount() - takenBeforePush_, parameters_.timeAtMaxVolts);
        travel_.Moved(referenceMoved_);
      } else {
        arm.CommandClampedVoltages(limit_, limit_);
      }
      break;
    }
    case CapstanState::kPushed:
      return Finish(arm);
  }
  return TestTick::kRunning;
}

TestTick CapstanTest::StepVerify(TestArm& arm) {
  switch (state_) {
    case CapstanState::kIdle:
    case CapstanState::kSettling:
      if (SettleInto(arm, verifyEnc_)) {
        state_ = CapstanState::kSettled;
        verifyPushed_ = settleTaken_ && watch_.Taken();
        travel_.Moved(verifyMoved_);
      }
      break;
    case CapstanState::kSettled:
      return Finish(arm);
    case CapstanState::kPushed:  // the reference run's step only
      break;
  }
  return TestTick::kRunning;
}

void CapstanTest::Abort(TestArm& arm) {
  StopArm(arm, limit_);
  state_ = CapstanState::kIdle;
}

TestTick CapstanTest::Finish(TestArm& arm) {
  arm.DisableForces();
  state_ = CapstanState::kIdle;
  return TestTick::kComplete;
}

CapstanResults CapstanTest::Results() const {
  CapstanResults r;
  r.pushed = referencePushed_ && verifyPushed_;
  for (int k = 0; k < 3; ++k) {
    r.drift[k] = static_cast<int32_t>(std::llabs(int64_t{verifyEnc_[k]} - refEnc_[k]));
    r.moved[k] = referenceMoved_[k] && verifyMoved_[k];
    r.passed[k] = corvo_ && r.pushed && r.moved[k] && r.drift[k] <= parameters_.encoderChange[k];
  }
  return r;
}

}  // namespace testapp
