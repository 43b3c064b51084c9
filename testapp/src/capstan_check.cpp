/*
 * Steps a reference run and a verify run as state machines: each call does one tick's work and
 * returns kRunning until Finish has switched the forces off. Both begin in SettleInto, which
 * records the resting counts; the reference run then holds the full limits before the pulls, while
 * the verify run goes straight to them. Probe judges both runs by the direction of the reference
 * push, so the reference run has to come first. Results combines the findings of the two.
 */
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

// Keeps the largest distance seen, so an axis that moved and came back still counts as moved.
// Widening to 64 bits keeps the difference of two far-apart counts from overflowing.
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

// Setup replaces the whole object, so the reference findings wait in locals and are put back
// afterwards. A new reference finding that Probe or Results reads needs the same treatment, or it
// is lost here.
void CapstanTest::SetupVerify(const CapstanParameters& parameters, bool corvo) {
  int32_t reference[3];
  for (int k = 0; k < 3; ++k) reference[k] = refEnc_[k];
  const bool referencePushed = referencePushed_;
  bool referenceMoved[3];
  bool referenceAnswered[3];
  int64_t referencePush[3];
  for (int k = 0; k < 3; ++k) {
    referenceMoved[k] = referenceMoved_[k];
    referenceAnswered[k] = referenceAnswered_[k];
    referencePush[k] = referencePush_[k];
  }
  Setup(parameters, corvo);
  for (int k = 0; k < 3; ++k) {
    refEnc_[k] = reference[k];
    referenceMoved_[k] = referenceMoved[k];
    referenceAnswered_[k] = referenceAnswered[k];
    referencePush_[k] = referencePush[k];
  }
  referencePushed_ = referencePushed;
}

void CapstanTest::CommandMove(TestArm& arm) { CommandPush(arm, true, -1); }

void CapstanTest::CommandPush(TestArm& arm, bool verify, int pull) {
  float request[3];
  if (verify) {
    float v[3] = {0.0f, 0.0f, 0.0f};
    arm.ReadVelocity(v);
    // The damping term has the opposite sign on axis 0: a velocity of 100 on each axis gives 0.21,
    // 0.30 and 0.25.
    request[0] = kCapstanMoveVoltage[0] + 0.0001f * v[0];
    request[1] = kCapstanMoveVoltage[1] - 0.0005f * v[1];
    request[2] = kCapstanMoveVoltage[2] - 0.0005f * v[2];
  } else {
    for (int k = 0; k < 3; ++k) request[k] = limit_[k];
  }
  // Replaces the request computed above, so the pulled axis gets its plain reversed voltage
  // without damping.
  if (pull >= 0) request[pull] = -kCapstanMoveVoltage[pull];
  arm.CommandClampedVoltages(request, limit_);
}

void CapstanTest::StartProbes() {
  state_ = CapstanState::kProbing;
  probeAxis_ = 0;
  probeTicks_ = 0;
  probeResting_ = false;
}

bool CapstanTest::Probe(TestArm& arm, bool verify, bool answered[3]) {
  watch_.Tick(arm.ReadVoltageTally());
  int32_t counts[6] = {};
  arm.ReadEncoders(counts);
  const int k = probeAxis_;
  if (!probeResting_) {
    if (probeTicks_ == 0) {
      probeStart_ = counts[k];
    } else {
      // Back out of the stop: against the way the run's push took the count, by more than a
      // resting count may change.
      const int64_t back = int64_t{counts[k]} - probeStart_;
      const int64_t push = referencePush_[k];
      // The direction is known only if the reference push itself went beyond kMaxStill; otherwise
      // the axis cannot answer. With a push of +800, the count must fall below probeStart_ by more
      // than kMaxStill.
      const bool left = std::llabs(push) > RestDetector::kMaxStill &&
                        std::llabs(back) > RestDetector::kMaxStill && (back > 0) != (push > 0);
      if (left) answered[k] = true;
      // The timeout also ends the pull of an axis that never leaves its stop, so the run goes on
      // and its answer is simply not set. The call that finds 300 ticks counted commands no
      // further pull.
      if (left || probeTicks_ >= kCapstanProbeTicks) {
        probeResting_ = true;
        probeRest_.Clear();
      }
    }
    if (!probeResting_) {
      ++probeTicks_;
      CommandPush(arm, verify, k);
      return false;
    }
  }
  CommandPush(arm, verify, -1);
  probeRest_.Tick(counts);
  if (probeRest_.restTicks < kCapstanProbeRestTicks) return false;
  // Zero ticks make the next call take a fresh probeStart_ for the next axis, after this one has
  // been pushed back to rest.
  probeTicks_ = 0;
  probeResting_ = false;
  return ++probeAxis_ >= 3;
}

bool CapstanTest::SettleInto(TestArm& arm, int32_t record[3]) {
  // The first call only records where things stand and commands nothing; pushing starts with the
  // second call.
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
  // Commanded on the resting tick too, so the arm stays pressed into its stops until the next
  // state takes over.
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
      // With timeAtMaxVolts at 1000, calls 1 to 1000 command the full limits and call 1001 goes on
      // to the pulls. At 0 the first call goes on at once.
      if (++pushTicks_ > parameters_.timeAtMaxVolts) {
        pushTaken_ = TookMost(watch_.takenCount() - takenBeforePush_, parameters_.timeAtMaxVolts);
        // From the centre into the stops: the way each motor's push takes its count. The verify
        // run may start from farther in (a held arm not yet back from the full push) and go the
        // other way to its rest.
        for (int k = 0; k < 3; ++k) referencePush_[k] = int64_t{refEnc_[k]} - travel_.start[k];
        travel_.Moved(referenceMoved_);
        StartProbes();
      } else {
        arm.CommandClampedVoltages(limit_, limit_);
      }
      break;
    }
    case CapstanState::kProbing:
      if (Probe(arm, false, referenceAnswered_)) {
        state_ = CapstanState::kPushed;
        // A reference is an arm pushed into its stops: the push at full voltage reached the
        // motors (when the parameters ask for one), and nothing was refused during the run.
        referencePushed_ = settleTaken_ && watch_.Taken() && pushTaken_;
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
      if (SettleInto(arm, verifyEnc_)) {
        // The travel is judged here, before the pulls, so it covers only the move into the stops.
        travel_.Moved(verifyMoved_);
        StartProbes();
      }
      break;
    case CapstanState::kProbing:
      if (Probe(arm, true, verifyAnswered_)) {
        state_ = CapstanState::kPushed;
        verifyPushed_ = settleTaken_ && watch_.Taken();
      }
      break;
    case CapstanState::kPushed:
      return Finish(arm);
    case CapstanState::kSettled:  // the reference run's step only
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
    r.answered[k] = referenceAnswered_[k] && verifyAnswered_[k];
    // The limit is inclusive: with an allowed drift of 10, verify 1010 against reference 1000
    // passes and 1011 does not. Without corvo_ no axis passes, though drift and the other findings
    // are still filled in.
    r.passed[k] =
        corvo_ && r.pushed && r.moved[k] && r.answered[k] && r.drift[k] <= parameters_.encoderChange[k];
  }
  return r;
}

}  // namespace testapp
