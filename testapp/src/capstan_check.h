#pragma once
// The Test Capstan page's two runs, one step per tick of their 1 ms timers. The reference run
// drives the base axes into their stops with fixed move voltages, takes the resting counts, and
// pushes at the maximum voltage for a number of ticks; the verify run drives them into the stops
// again and takes the resting counts once more. A capstan that slipped shows as a drift between
// the two.
#include <cstdint>

#include "src/test_arm.h"

namespace testapp {

// The capstan values of the Corvo parameter block.
struct CapstanParameters {
  float maxVoltage[3] = {};
  int32_t encoderChange[3] = {};  // allowed drift
  int32_t timeAtMaxVolts = 0;     // ticks at maximum voltage
};

struct CapstanResults {
  int32_t drift[3] = {};
  bool passed[3] = {};
  // Both runs pushed the arm into its stops: the motors took their voltages. Without that the
  // drift shows nothing of the capstans and no axis passes.
  bool pushed = false;
  // The axis's count moved under the push of each run, by more than the counts of a resting arm
  // may change: a frozen encoder or a motor that gives nothing reads the same count in both
  // runs, a drift of 0 that says nothing of its capstan.
  bool moved[3] = {};
};

// Fixed move voltages and damping factors of the move command (the parameter file's are unused).
inline constexpr float kCapstanMoveVoltage[3] = {0.2f, 0.35f, 0.3f};

// The steps of a run, numbered as the page's state member counts them. Both runs settle into
// the stops; the reference run then pushes at full voltage, the verify run ends there.
enum class CapstanState : int {
  kIdle = 0,      // no run, or the run is over
  kSettling = 1,  // move voltages into the stops until the arm rests
  kSettled = 2,   // resting counts taken: reference pushes, verify switches off
  kPushed = 3,    // the reference push is over: forces off
};

class CapstanTest {
 public:
  // Page set-up: everything cleared, the reference counts too.
  void Setup(const CapstanParameters& parameters, bool corvo);
  // RUN VERIFY's set-up: cleared except the reference counts.
  void SetupVerify(const CapstanParameters& parameters, bool corvo);

  // One tick of each run. kComplete once, in the tick that has switched the forces off.
  TestTick StepReference(TestArm& arm);
  TestTick StepVerify(TestArm& arm);
  // Leaving the page while a run goes on: zero command, forces off, idle.
  void Abort(TestArm& arm);

  // showCapstanResults: per axis the drift |verify - reference|, passing (Corvo) within the
  // allowed drift.
  CapstanResults Results() const;

  CapstanState state() const { return state_; }
  const int32_t* referenceCounts() const { return refEnc_; }
  const int32_t* verifyCounts() const { return verifyEnc_; }
  int pushTicks() const { return pushTicks_; }
  // Whether the motors took the last reference run's push, and the verify run's move.
  bool referencePushed() const { return referencePushed_; }
  bool verifyPushed() const { return verifyPushed_; }

  // The move command: the fixed voltages into the stops, damped by the velocity.
  void CommandMove(TestArm& arm);
  // kIdle and kSettling of both runs: the full limits, then the gentle push until the arm rests, its
  // counts taken into `record`. True on the tick they are taken.
  bool SettleInto(TestArm& arm, int32_t record[3]);

 private:
  // How far each count of a run has gone from where the run found it. It moved when that is
  // more than a resting arm's counts may change (RestDetector::kMaxStill).
  struct Travel {
    int32_t start[3] = {};
    long long farthest[3] = {};
    void Start(const int32_t counts[6]);
    void Track(const int32_t counts[6]);
    void Moved(bool moved[3]) const;
  };

  // The last step of both runs: forces off, idle.
  TestTick Finish(TestArm& arm);

  CapstanParameters parameters_;
  bool corvo_ = false;
  CapstanState state_ = CapstanState::kIdle;
  RestDetector rest_;
  float limit_[3] = {};
  int pushTicks_ = 0;
  int32_t refEnc_[3] = {};
  int32_t verifyEnc_[3] = {};
  PushWatch watch_;
  uint32_t takenBeforeSettle_ = 0;
  uint32_t takenBeforePush_ = 0;
  bool settleTaken_ = false;
  bool referencePushed_ = false;
  bool verifyPushed_ = false;
  Travel travel_;
  bool referenceMoved_[3] = {};
  bool verifyMoved_[3] = {};
};

}  // namespace testapp
