#pragma once
// The Test Capstan page's two runs, one step per tick of their 1 ms timers. The reference run
// drives the base axes into their stops with fixed move voltages, takes the resting counts, and
// pushes at the maximum voltage for a number of ticks; the verify run drives them into the stops
// again and takes the resting counts once more. A capstan that slipped shows as a drift between
// the two. At the end of each run every axis in turn is pulled back from its stop while the
// others keep pushing: only a count that answers its own motor so says its push took it there.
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
  // In each run the axis's count answered its own motor: pulled back from its stop while the
  // others kept pushing, it left the stop against the push. A motor that gives nothing, whose
  // count the other motors' push moved, does not answer.
  bool answered[3] = {};
};

// The pull that asks each axis's motor for an answer: its move voltage reversed, for at most
// kCapstanProbeTicks ticks, until its count has left the stop by more than a resting arm's
// counts may change; then the push again until the arm rests kCapstanProbeRestTicks ticks.
inline constexpr int kCapstanProbeTicks = 300;
inline constexpr int kCapstanProbeRestTicks = 100;

// Fixed move voltages and damping factors of the move command (the parameter file's are unused).
inline constexpr float kCapstanMoveVoltage[3] = {0.2f, 0.35f, 0.3f};

// The steps of a run, numbered as the page's state member counts them. Both runs settle into
// the stops; the reference run then pushes at full voltage, the verify run ends there.
enum class CapstanState : int {
  kIdle = 0,      // no run, or the run is over
  kSettling = 1,  // move voltages into the stops until the arm rests
  kSettled = 2,   // resting counts taken: reference pushes, verify goes on to the pulls
  kPushed = 3,    // the pulls are over: forces off
  kProbing = 4,   // each axis pulled back from its stop in turn, the others pushing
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
  // Whether each axis's count answered its own motor in the last reference and verify run.
  const bool* referenceAnswered() const { return referenceAnswered_; }
  const bool* verifyAnswered() const { return verifyAnswered_; }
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
  // kProbing: one step of the pulls, into `answered`; true once the last axis has been pulled
  // and the arm rests again. A count answers when it leaves its stop against the way the
  // reference run's push took it (referencePush_).
  void StartProbes();
  bool Probe(TestArm& arm, bool verify, bool answered[3]);
  // The run's push: the full limits in the reference run, the damped move voltages in the verify
  // run; `pull` (0..2) reversed to its move voltage, -1 none.
  void CommandPush(TestArm& arm, bool verify, int pull);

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
  bool pushTaken_ = false;
  bool referencePushed_ = false;
  bool verifyPushed_ = false;
  Travel travel_;
  bool referenceMoved_[3] = {};
  bool verifyMoved_[3] = {};
  bool referenceAnswered_[3] = {};
  int64_t referencePush_[3] = {};  // each count's travel from the reference start to its rest
  bool verifyAnswered_[3] = {};
  int probeAxis_ = 0;
  int probeTicks_ = 0;
  bool probeResting_ = false;  // the pull of probeAxis_ is over: pushing until the arm rests
  int32_t probeStart_ = 0;
  RestDetector probeRest_;
};

}  // namespace testapp
