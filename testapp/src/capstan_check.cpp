#include "src/capstan_check.h"

#include <cstdlib>

namespace testapp {

void CapstanTest::Setup(const CapstanParameters& parameters, bool corvo) {
  *this = CapstanTest{};
  parameters_ = parameters;
  corvo_ = corvo;
  for (int k = 0; k < 3; ++k) limit_[k] = parameters.maxVoltage[k];
}

void CapstanTest::SetupVerify(const CapstanParameters& parameters, bool corvo) {
  int32_t reference[3];
  for (int k = 0; k < 3; ++k) reference[k] = refEnc_[k];
  Setup(parameters, corvo);
  for (int k = 0; k < 3; ++k) refEnc_[k] = reference[k];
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
    for (int k = 0; k < 3; ++k) {
      record[k] = 0;
      limit_[k] = parameters_.maxVoltage[k];
    }
    return false;
  }
  int32_t counts[6] = {};
  arm.ReadEncoders(counts);
  const bool rested = rest_.Tick(counts);
  if (rested) {
    for (int k = 0; k < 3; ++k) record[k] = counts[k];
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
      }
      break;
    case CapstanState::kSettled:
      if (++pushTicks_ > parameters_.timeAtMaxVolts) {
        state_ = CapstanState::kPushed;
      } else {
        arm.CommandClampedVoltages(limit_, limit_);
      }
      break;
    case CapstanState::kPushed:
      return Finish(arm);
  }
  return TestTick::kRunning;
}

TestTick CapstanTest::StepVerify(TestArm& arm) {
  switch (state_) {
    case CapstanState::kIdle:
    case CapstanState::kSettling:
      if (SettleInto(arm, verifyEnc_)) state_ = CapstanState::kSettled;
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
  for (int k = 0; k < 3; ++k) {
    r.drift[k] = static_cast<int32_t>(std::llabs(int64_t{verifyEnc_[k]} - refEnc_[k]));
    r.passed[k] = corvo_ && r.drift[k] <= parameters_.encoderChange[k];
  }
  return r;
}

}  // namespace testapp
