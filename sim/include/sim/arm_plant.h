#pragma once
// The simulated arm: joint angles and velocities that the motors move against the user's hand,
// seen from outside only as the hardware shows them, through the 16-byte input image of each
// arm and the 8-byte command frame each arm receives.
//
// Units follow the I/O library's: joint angles in radians, torques in the units whose product
// with a model's DAC scaling gives a DAC value. The hand is a spring and damper that holds each
// driven joint at an anchor pose; it can let go. Joints stop softly at +-2 rad. A driven joint
// may stick until its torque breaks it away, and its capstan may slip when it is pushed hard
// into a stop; both are off until a test sets them.
//
// Thread-safe: a device thread advances the arm and exchanges frames while a test drives it.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/arm_model.h"

namespace sim {

// The input image of one arm, byte for byte as the hardware delivers it (little-endian words).
struct InputImage {
  int16_t counts[6];  // 0: channel 1, 1: channel 2, 2: channel 0, 3..5: channels 3..5
  uint8_t counter;
  uint8_t status;
  uint8_t inputs;         // bit 0: digital input 4
  uint8_t speedRevision;  // bits 4-6 overspeed of the arm's three axes, bits 0-3 revision
};
static_assert(sizeof(InputImage) == 16);

// The command frame of one arm.
struct OutputFrame {
  uint16_t dac[3];  // 12-bit words, 2047 = no torque
  uint8_t control;  // bits 0-2 light, bit 3 amplifiers, bit 4 encoder reset
  uint8_t sequence;
};
static_assert(sizeof(OutputFrame) == 8);

inline constexpr uint16_t kIdleDac = 2047;
inline constexpr uint8_t kControlAmplifiers = 0x08;
inline constexpr uint8_t kControlEncoderReset = 0x10;

inline constexpr uint8_t kStatusPresence = 0x01;      // clear = active
inline constexpr uint8_t kStatusButton = 0x02;        // clear = pressed
inline constexpr uint8_t kStatusInput0 = 0x04;        // Tabla flag of joint 1; inkwell (set = seated)
inline constexpr uint8_t kStatusInput1 = 0x08;        // Tabla flag of joint 2
inline constexpr uint8_t kStatusInput2 = 0x10;        // Tabla flag of joint 0
inline constexpr uint8_t kStatusOverCurrent = 0x20;   // set = fault
inline constexpr uint8_t kStatusWatchdogGood = 0x40;  // clear = fault

// A command frame older than this (arm time) lets the watchdog fall and the amplifiers drop.
inline constexpr double kWatchdogTimeout = 0.1;
// A driven joint turning faster than this (rad/s) with the amplifiers on trips overspeed.
inline constexpr double kOverspeedLimit = 10.0;

using Pose = std::array<double, kMaxJoints>;

struct PathPoint {
  double time;  // seconds from the start of the path
  Pose pose;
};

// An interval of a Tabla joint's encoder (raw counts of its channel, both ends included) in
// which its optical flag is on.
struct FlagRange {
  int32_t first;
  int32_t last;
};

enum class ArmFault { kOverCurrent, kOverspeed };

// A command frame as an arm received it, with the monotonic time it came at.
struct ReceivedCommand {
  int64_t timeNs;
  OutputFrame frame;
};

struct ArmOptions {
  int modelType = 5;
  std::optional<double> workspace;
  std::vector<double> pose;        // starting joint angles; missing ones at the rest pose (0)
  uint8_t revision = 0;            // hardware revision in the image, 0..15
  bool threeButtonStylus = false;  // channel 5 carries the three-button stylus level
  bool handHolding = true;         // false: the hand has let go from the start
};

class ArmPlant {
 public:
  // Null, with `error` set, for an unknown model, workspace, revision or too long a pose.
  static std::unique_ptr<ArmPlant> Create(const ArmOptions& options, std::string* error = nullptr);
  ArmPlant(const ArmModel& model, const ArmOptions& options);

  const ArmModel& Model() const { return model_; }
  int Arms() const { return model_.arms; }

  // --- the hardware side ---
  // Moves the arm on by `seconds` of its own time.
  void Advance(double seconds);
  // A command frame arrives for arm 0 or 1.
  void ApplyCommand(int arm, const OutputFrame& frame);
  // What arm 0 or 1 reports now.
  InputImage Image(int arm) const;
  // The next frame gets the next counter value.
  void CountFrame();

  // --- the test side ---
  void SetPose(const Pose& pose);  // the joints jump there and rest; the hand holds there
  Pose GetPose() const;
  Pose GetVelocity() const;
  // Carries the joints along straight segments between the points (the hand moves the arm);
  // the first point starts now. Afterwards the hand holds the last pose.
  void FollowPath(std::vector<PathPoint> path);
  bool FollowingPath() const;
  // The raw count of encoder channel 0..5 (before the 16-bit wrap and the power-on offset).
  int32_t ChannelCount(int channel) const;
  // Sets the pose so that the channel reads `count`, the other channels keeping theirs.
  void SetChannelCount(int channel, int32_t count);
  // The pose at which the channels read these raw counts (channels the model lacks: ignored).
  Pose PoseForChannelCounts(const std::array<double, kMaxJoints>& counts) const;

  void SetHandHolding(bool holding);  // letting go leaves the driven joints free
  bool HandHolding() const;
  void SetHandAnchor(const Pose& pose);

  // Static friction of driven joint `joint`: at rest it stays put until the torque on it exceeds
  // what the DAC value `dac` on its own motor channel gives; sliding, it loses half of that.
  // 0 switches it off.
  void SetBreakAway(int joint, double dac);
  // Capstan slip of driven joint `joint`: while a motor torque above what the DAC value `dac`
  // gives pushes the joint into one of its stops, the cable slips and the joint's encoder creeps
  // on into the stop by `countsPerSecond`, count by count (whole counts show), the joint itself
  // staying where it is, until `maxCounts` have slipped (0: no end). A rate of 0 switches it
  // off; the counts slipped so far stay.
  void SetCapstanSlip(int joint, double dac, double countsPerSecond, double maxCounts = 0);
  // Counts that slipping has added to encoder channel 0..5 so far.
  double SlipCounts(int channel) const;
  // A failed encoder: channel 0..5 keeps the word it reads now, however its joint turns, until
  // it is set working again.
  void SetEncoderFrozen(int channel, bool frozen);
  // A failed motor: driven channel 0..5 gives no torque, whatever its command.
  void SetMotorDead(int channel, bool dead);

  void PressButton(int button, bool pressed);  // 0, 1, 2 (three-button stylus)
  void SetStylusPresent(bool present);
  void SetInkwellSeated(bool seated);
  void SeatInInkwell();                          // moves to the inkwell pose and seats the stylus
  void SetDigitalInput(int index, bool active);  // inputs 0..4 of models without flags or inkwell
  void SetAnalogValue(uint16_t value);           // the six-axis arm's pinch word
  // Counts the encoders add to the true ones, as after a power-up somewhere else.
  void SetEncoderOffsets(const std::array<int32_t, kMaxJoints>& offsets);

  // The Tabla flags of joint 0, 1 or 2 for the flag table the hardware revision selects.
  std::vector<FlagRange> TablaFlags(int axis) const;

  // A latched fault on an arm; `axis` (0..2 of the arm) for overspeed. A persistent fault comes
  // back at once after every clearing until ClearInjectedFaults.
  void InjectFault(int arm, ArmFault fault, int axis = 0, bool persistent = false);
  void ClearInjectedFaults();
  bool FaultLatched(int arm) const;

  OutputFrame LastCommand(int arm) const;
  uint64_t CommandsReceived() const;
  // The commands arm 0 or 1 received since CommandsReceived() read `first`, oldest first; of
  // the plant's most recent kCommandRecord commands (both arms together).
  std::vector<ReceivedCommand> CommandsSince(int arm, uint64_t first) const;
  static constexpr size_t kCommandRecord = 8192;
  bool AmplifiersActive(int arm) const;  // the motors are driven
  bool WatchdogGood(int arm) const;
  double Time() const;

 private:
  struct ArmState {
    OutputFrame command{{kIdleDac, kIdleDac, kIdleDac}, 0, 0};
    bool commanded = false;
    double commandTime = 0.0;
    bool overCurrent = false;
    uint8_t overspeed = 0;  // bit per axis of the arm
    bool persistentOverCurrent = false;
    uint8_t persistentOverspeed = 0;
  };

  bool WatchdogGoodLocked(int arm) const;
  bool DrivenLocked(int arm) const;
  std::array<double, kMaxJoints> ChannelCountsLocked() const;  // real-valued, true counts
  Pose PoseForCountsLocked(const std::array<double, kMaxJoints>& counts) const;
  int32_t WordOfChannelLocked(int channel) const;
  uint8_t StatusLocked(int arm) const;
  void StepLocked(double h);
  void MotorTorquesLocked(double torque[kMaxJoints]) const;
  double JointTorqueOfDac(int joint, double dac) const;
  int ChannelOfJoint(int joint) const;
  void ReassertPersistentLocked(ArmState& arm);
  int ArmOfJoint(int joint) const { return joint >= 3 && model_.arms == 2 ? 1 : 0; }

  const ArmModel& model_;
  const ArmOptions options_;
  mutable std::mutex mutex_;
  double time_ = 0.0;
  Pose q_{};
  Pose qd_{};
  Pose anchor_{};
  bool holding_ = true;
  std::vector<PathPoint> path_;
  double pathStart_ = 0.0;
  std::array<int32_t, kMaxJoints> offsets_{};
  ArmState arms_[2];
  bool buttons_[3] = {false, false, false};
  bool present_;
  bool seated_ = false;
  bool inputActive_[5] = {false, false, false, false, false};
  uint16_t analog_ = 1000;
  uint8_t counter_ = 0;
  uint64_t commands_ = 0;
  struct RecordedCommand {
    int arm;
    ReceivedCommand command;
  };
  std::vector<RecordedCommand> record_;  // a ring of kCommandRecord, command n at n % size
  // Per driven joint: inertia, free damping, hand stiffness and damping.
  double inertia_[kMaxJoints] = {};
  double damping_[kMaxJoints] = {};
  double handStiffness_[kMaxJoints] = {};
  double handDamping_[kMaxJoints] = {};
  // Per driven joint: break-away torque, slip threshold torque and rate (counts per second).
  double breakAway_[kMaxJoints] = {};
  double slipTorque_[kMaxJoints] = {};
  double slipRate_[kMaxJoints] = {};
  double slipLimit_[kMaxJoints] = {};
  double slipCounts_[kMaxJoints] = {};  // per encoder channel
  // Per channel: the word of a frozen encoder, and motors that give no torque.
  std::optional<int32_t> frozenWord_[kMaxJoints];
  bool motorDead_[kMaxJoints] = {};
};

}  // namespace sim
