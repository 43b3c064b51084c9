/*
 * Simulates the mechanics and electronics of an arm with driven and passive joints. Commands come
 * in through ApplyCommand, Advance integrates the joint angles in small steps under motor, hand,
 * friction and stop torques, and Image turns the resulting pose into encoder words, status bits
 * and fault flags. Time here is simulated: it moves on in Advance, and both the command watchdog
 * and the paths are measured against it. The joint state is shared between threads under mutex_,
 * and methods whose names end in Locked expect the caller to hold it already.
 */
#include "sim/arm_plant.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/realtime.h"

namespace sim {
namespace {

constexpr double kStep = 1e-4;               // integration step, seconds
constexpr double kJointLimit = 2.0;          // soft stops of the driven joints, radians
constexpr double kFullScaleValue = 32752.0;  // largest DAC value a 12-bit word carries

// Stylus levels of the three-button stylus, inside the button windows of the I/O library:
// index = bit 0 button 0, bit 1 button 1, bit 2 button 2. Combinations without a window read 0.
constexpr uint16_t kButtonLevels[8] = {0, 290, 529, 811, 1053, 0, 1595, 0};

// A width of zero marks an unused slot, which TablaFlags skips.
struct FlagLayout {
  int32_t center;
  int32_t width;
};

// Flags of each Tabla joint, in raw counts of its encoder; the widths put every flag and every
// gap between two flags inside the windows the calibration accepts.
constexpr FlagLayout kFlagsA[3][3] = {
    {{-5439, 1156}, {0, 1590}, {5439, 2024}},
    {{-10334, 1100}, {-6268, 1436}, {-2202, 1776}},
    {{1295, 1100}, {0, 0}, {0, 0}},
};
// TablaFlags takes this table from revision 9 on and kFlagsA below that. Here each axis has a
// single flag.
constexpr FlagLayout kFlagsB[3][3] = {
    {{0, 1350}, {0, 0}, {0, 0}},
    {{-6268, 1300}, {0, 0}, {0, 0}},
    {{1295, 800}, {0, 0}, {0, 0}},
};

// Inverts the axis map by searching it. A channel that no joint names stands for the joint of the
// same number.
int JointOfChannel(const ArmModel& model, int channel) {
  for (int a = 0; a < kMaxJoints; ++a) {
    if (model.axisMap[a] == channel) return a;
  }
  return channel;
}

// Share of joint 1's angle that appears in joint 2's drive. The torque, count and pose conversions
// below must use the same factor, or setting a count would not read back as that count.
double Coupling(const ArmModel& model) { return model.ratioElbowCoupling ? model.reduction[3] : 1.0; }

}  // namespace

// Checks the options before anything is built. On failure it returns null and writes the reason to
// error if the caller passed one.
std::unique_ptr<ArmPlant> ArmPlant::Create(const ArmOptions& options, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return nullptr;
  };
  const ArmModel* model = FindArmModel(options.modelType, options.workspace);
  if (!model) {
    return fail(options.workspace ? "no such model and workspace size" : "unknown model type");
  }
  // Image reports the revision in four bits, so 15 is the largest that fits.
  if (options.revision > 15) return fail("hardware revision above 15");
  // Fewer angles than joints are accepted; the remaining joints keep their initial angle.
  if (static_cast<int>(options.pose.size()) > model->joints) {
    return fail("the pose has more angles than the model has joints (" + std::to_string(model->joints) + ")");
  }
  return std::make_unique<ArmPlant>(*model, options);
}

ArmPlant::ArmPlant(const ArmModel& model, const ArmOptions& options)
    : model_(model),
      options_(options),
      holding_(options.handHolding),
      present_(model.presenceSensor),
      record_(kCommandRecord) {
  for (size_t j = 0; j < options.pose.size() && j < static_cast<size_t>(model.joints); ++j) {
    q_[j] = options.pose[j];
  }
  // The hand's spring starts relaxed, so a held arm does not move off its starting pose by itself.
  anchor_ = q_;
  for (int j = 0; j < model.drivenJoints; ++j) {
    // Scaled from the torque a full DAC word gives the joint, so that every model answers its
    // motors alike: full scale deflects the held hand 0.15 rad and turns a free joint at 6 rad/s
    // (light enough for the position loop of the encoder test). The hand adds damping of its own
    // (down to 3 rad/s), so a held arm answers as it did when the free arm was heavier.
    const double fullScale = kFullScaleValue / model.dacPerUnit[j] / std::fabs(model.reduction[j]);
    // With damping of fullScale / 6 a free joint approaches its final speed with a time constant
    // of 6 / 400 s, that is 15 ms.
    inertia_[j] = fullScale / 400.0;
    damping_[j] = fullScale / 6.0;
    handStiffness_[j] = fullScale / 0.15;
    // The first term is 2 * 0.7 * sqrt(k * m), a damping ratio of 0.7 for the hand's spring. The
    // second raises the joint's own fullScale / 6 to fullScale / 3 while the hand holds.
    handDamping_[j] = 1.4 * std::sqrt(handStiffness_[j] * inertia_[j]) + (fullScale / 3.0 - damping_[j]);
  }
}

void ArmPlant::Advance(double seconds) {
  // Written as a negation so that NaN is turned away along with zero and negative times.
  if (!(seconds > 0)) return;
  // Rounds up so that a step does not exceed kStep: 0.00025 s becomes three steps of 83.3
  // microseconds. The small subtraction keeps a quotient such as 10.000000000000002 from costing
  // an eleventh step.
  const int steps = std::max(1, static_cast<int>(std::ceil(seconds / kStep - 1e-9)));
  const double h = seconds / steps;
  // Held for the whole batch, so other threads see the arm before or after an Advance and not
  // between its steps.
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < steps; ++i) StepLocked(h);
}

// Moves the arm by one step. A path overrides the dynamics entirely while it lasts; otherwise the
// torques on each driven joint are summed and integrated. The overspeed check at the end sees the
// velocity of either case.
void ArmPlant::StepLocked(double h) {
  time_ += h;
  for (int arm = 0; arm < model_.arms; ++arm) ReassertPersistentLocked(arms_[arm]);

  if (!path_.empty()) {
    const double t = time_ - pathStart_;
    // At the end the arm rests exactly on the last pose, and the anchor goes with it so that a
    // holding hand keeps it there. The dynamics take over with the next step.
    if (t >= path_.back().time) {
      q_ = path_.back().pose;
      qd_ = Pose{};
      anchor_ = q_;
      path_.clear();
    } else {
      // Finds the first point later than t. With points at 0, 0.5 and 1 s and t = 0.7, i ends at 2
      // and f is (0.7 - 0.5) / 0.5 = 0.4. There are at least two points here, because a path of
      // one point has already ended above.
      size_t i = 1;
      while (i + 1 < path_.size() && path_[i].time <= t) ++i;
      const PathPoint& a = path_[i - 1];
      const PathPoint& b = path_[i];
      const double span = b.time - a.time;
      const double f = span > 0 ? (t - a.time) / span : 1.0;
      // A path moves the passive joints too, which the dynamics below leave where they are.
      for (int j = 0; j < model_.joints; ++j) {
        q_[j] = a.pose[j] + (b.pose[j] - a.pose[j]) * f;
        qd_[j] = span > 0 ? (b.pose[j] - a.pose[j]) / span : 0.0;
      }
    }
  } else {
    double motor[kMaxJoints] = {};
    MotorTorquesLocked(motor);
    for (int j = 0; j < model_.drivenJoints; ++j) {
      double torque = motor[j] - damping_[j] * qd_[j];
      if (holding_) torque += handStiffness_[j] * (anchor_[j] - q_[j]) - handDamping_[j] * qd_[j];
      // Signed distance past the soft stop, zero inside the range: 2.1 rad gives 0.1 and -2.3 rad
      // gives -0.3.
      const double beyond = q_[j] > kJointLimit    ? q_[j] - kJointLimit
                            : q_[j] < -kJointLimit ? q_[j] + kJointLimit
                                                   : 0.0;
      if (beyond != 0.0) {
        // The stop is a spring twenty times as stiff as the hand, so full motor torque presses
        // 0.15 / 20 = 0.0075 rad into it.
        const double k = 20.0 * handStiffness_[j];
        torque -= k * beyond + 1.4 * std::sqrt(k * inertia_[j]) * qd_[j];
        // Positive when the motor pushes further into the stop, at either end of the range. Slip
        // depends on the motor's torque alone, not on the hand's.
        const double into = beyond > 0 ? motor[j] : -motor[j];
        if (slipRate_[j] > 0 && into > slipTorque_[j]) {
          const int c = ChannelOfJoint(j);
          const int sign = model_.rawEncoders ? 1 : model_.encoderSign[j];
          double& slipped = slipCounts_[c];
          // The slip grows toward the stop the joint leans on, turned into the encoder's counting
          // direction. It accumulates over the steps, and a limit of zero leaves it unbounded.
          slipped += (beyond > 0 ? 1 : -1) * sign * slipRate_[j] * h;
          if (slipLimit_[j] > 0) slipped = std::clamp(slipped, -slipLimit_[j], slipLimit_[j]);
        }
      }
      if (breakAway_[j] > 0) {
        // Coulomb friction: a joint at rest holds until the torque breaks it away; a sliding one
        // that the friction brings to a halt sticks again.
        if (qd_[j] == 0.0 && std::fabs(torque) <= breakAway_[j]) continue;
        // Friction opposes the motion or, at rest, the torque that has just broken the joint away.
        const double direction = qd_[j] != 0.0 ? (qd_[j] > 0 ? 1.0 : -1.0) : (torque > 0 ? 1.0 : -1.0);
        const double before = qd_[j];
        // Sliding friction is half the break-away torque, so a joint that has started moving keeps
        // going under a torque that could not have started it.
        qd_[j] += (torque - direction * 0.5 * breakAway_[j]) / inertia_[j] * h;
        // Friction may stop a joint but not drive it backwards, so a velocity that reaches zero or
        // changes sign becomes zero and the angle stays for this step.
        if (qd_[j] * direction <= 0.0 || (before != 0.0 && qd_[j] * before <= 0.0)) {
          qd_[j] = 0.0;
          continue;
        }
        q_[j] += qd_[j] * h;
        continue;
      }
      qd_[j] += torque / inertia_[j] * h;  // semi-implicit: the new velocity moves the joint
      q_[j] += qd_[j] * h;
    }
  }

  for (int j = 0; j < model_.drivenJoints; ++j) {
    const int arm = ArmOfJoint(j);
    // The bit stays latched after the joint slows down. It makes DrivenLocked false, so the motors
    // of this arm give no torque from the next step on.
    if (std::fabs(qd_[j]) > kOverspeedLimit && DrivenLocked(arm)) {
      arms_[arm].overspeed |= static_cast<uint8_t>(1u << (j % 3));
    }
  }
}

// Works in two stages: each channel's DAC word becomes a motor torque filed under the joint it
// drives, then the reductions turn motor torques into joint torques. Channels that are dead or
// whose arm is not driven contribute zero.
void ArmPlant::MotorTorquesLocked(double torque[kMaxJoints]) const {
  double motor[kMaxJoints] = {};
  const int channels = model_.drivenJoints;
  for (int c = 0; c < channels; ++c) {
    const int arm = c < 3 ? 0 : 1;
    if (!DrivenLocked(arm) || motorDead_[c]) continue;
    // Bits above the low twelve are ignored. Before the motor's sign, word 0 gives 16 * 2047 =
    // 32752, which is kFullScaleValue, and word 4095 gives -32768.
    const int word = arms_[arm].command.dac[c % 3] & 0x0FFF;
    // The 12-bit word is the top of a 16-bit offset-binary value: 2047 is no torque.
    const double value = 16.0 * (2047 - word) * model_.motorSign[c];
    const int joint = model_.axisMap[c];
    motor[joint] = value / model_.dacPerUnit[joint];
  }
  for (int j = 0; j < model_.drivenJoints; ++j) torque[j] = motor[j] / model_.reduction[j];
  if (model_.drivenJoints >= 3) {
    // Joint 2's motor pulls joint 1 through the elbow coupling as well.
    torque[1] = (motor[1] + Coupling(model_) * motor[2]) / model_.reduction[1];
  }
}

// Turns a DAC magnitude into the joint torque it produces, so thresholds can be given in DAC
// units. The sign is dropped, and a joint without scaling yields zero instead of a division by
// zero.
double ArmPlant::JointTorqueOfDac(int joint, double dac) const {
  if (model_.dacPerUnit[joint] == 0.0 || model_.reduction[joint] == 0.0) return 0.0;
  return std::fabs(dac) / model_.dacPerUnit[joint] / std::fabs(model_.reduction[joint]);
}

// The axis maps are their own inverses: joint j's encoder is channel axisMap[j].
int ArmPlant::ChannelOfJoint(int joint) const { return model_.axisMap[joint]; }

// Sets the persistent faults again on each step and after an amplifier toggle, so that a toggle
// alone does not get rid of them.
void ArmPlant::ReassertPersistentLocked(ArmState& arm) {
  if (arm.persistentOverCurrent) arm.overCurrent = true;
  arm.overspeed |= arm.persistentOverspeed;
}

// An arm that has had no command yet counts as expired. The age is measured in simulated time, so
// the watchdog does not run out while nobody calls Advance.
bool ArmPlant::WatchdogGoodLocked(int arm) const {
  const ArmState& a = arms_[arm];
  return a.commanded && time_ - a.commandTime <= kWatchdogTimeout;
}

bool ArmPlant::DrivenLocked(int arm) const {
  const ArmState& a = arms_[arm];
  return (a.command.control & kControlAmplifiers) && WatchdogGoodLocked(arm) && !a.overCurrent &&
         a.overspeed == 0;
}

// Takes in a command for one arm: clears latched faults on an amplifier toggle, zeroes the encoder
// words on request, then stores the frame and restarts the watchdog.
void ArmPlant::ApplyCommand(int arm, const OutputFrame& frame) {
  if (arm < 0 || arm >= model_.arms) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ArmState& a = arms_[arm];
  // Compares with the previous command, so it has to run before the new frame is stored below.
  // Either edge, on or off, counts as a toggle.
  if ((a.command.control ^ frame.control) & kControlAmplifiers) {
    // A toggle of the amplifier enable is how the hardware's latched faults are cleared.
    a.overCurrent = false;
    a.overspeed = 0;
    ReassertPersistentLocked(a);
  }
  if (frame.control & kControlEncoderReset) {
    const auto counts = ChannelCountsLocked();
    // A channel standing at 1234 counts gets the offset -1234. Slip is not part of these counts,
    // so slipped counts still show in the word after a reset.
    for (int c = arm * 3; c < arm * 3 + 3; ++c) offsets_[c] = -static_cast<int32_t>(std::llround(counts[c]));
    // With one arm, its reset covers the last three channels too; with two arms they belong to the
    // second arm and are reset by its own command.
    if (model_.arms == 1) {
      for (int c = 3; c < kMaxJoints; ++c) offsets_[c] = -static_cast<int32_t>(std::llround(counts[c]));
    }
  }
  a.command = frame;
  a.commanded = true;
  a.commandTime = time_;
  // The record is a ring: command number n sits at n modulo its size and replaces the oldest
  // entry. CommandsSince relies on the same numbering.
  record_[commands_ % record_.size()] = {arm, {MonotonicNanoseconds(), frame}};
  ++commands_;
}

// Converts the pose into unrounded encoder counts by channel, without offsets, slip or freezing.
// PoseForCountsLocked is its inverse, so a change to one needs the matching change in the other.
std::array<double, kMaxJoints> ArmPlant::ChannelCountsLocked() const {
  Pose q = q_;
  if (model_.drivenJoints >= 3) q[2] = q_[2] + q_[1] * Coupling(model_);
  std::array<double, kMaxJoints> joint{};
  for (int a = 0; a < model_.joints; ++a) {
    // No counts per turn means no encoder, and the count stays zero.
    if (model_.countsPerTurn[a] == 0) continue;
    const double radiansPerCount = 2.0 * std::numbers::pi / model_.countsPerTurn[a];
    // A joint at its reset angle reads zero. For example, 0.1 rad past it with a reduction of 0.1
    // is 1 rad at the motor, or 636.6 counts at 4000 counts per turn.
    double turned = q[a] - model_.resetAngle[a];
    if (a < model_.drivenJoints) turned /= model_.reduction[a];
    joint[a] = turned / radiansPerCount;
  }
  std::array<double, kMaxJoints> channel{};
  for (int c = 0; c < model_.joints; ++c) {
    const int a = JointOfChannel(model_, c);
    channel[c] = joint[a] * (model_.rawEncoders ? 1 : model_.encoderSign[a]);
  }
  return channel;
}

Pose ArmPlant::PoseForCountsLocked(const std::array<double, kMaxJoints>& counts) const {
  // Starting from the current pose lets joints without an encoder keep their angle.
  Pose q = q_;
  for (int c = 0; c < model_.joints; ++c) {
    const int a = JointOfChannel(model_, c);
    if (model_.countsPerTurn[a] == 0) continue;
    const double radiansPerCount = 2.0 * std::numbers::pi / model_.countsPerTurn[a];
    double turned = counts[c] * (model_.rawEncoders ? 1 : model_.encoderSign[a]) * radiansPerCount;
    if (a < model_.drivenJoints) turned *= model_.reduction[a];
    q[a] = turned + model_.resetAngle[a];
  }
  // Comes after the loop because it needs joint 1's final angle, and the loop goes by channel, not
  // by joint.
  if (model_.drivenJoints >= 3) q[2] -= q[1] * Coupling(model_);
  return q;
}

Pose ArmPlant::PoseForChannelCounts(const std::array<double, kMaxJoints>& counts) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return PoseForCountsLocked(counts);
}

// The word as the electronics report it: rounded count plus slip plus offset. A frozen channel
// keeps returning its captured word whatever the arm does.
int32_t ArmPlant::WordOfChannelLocked(int channel) const {
  if (channel >= model_.joints) return 0;
  if (frozenWord_[channel]) return *frozenWord_[channel];
  // The slip shows in whole counts, the ones the cable has fully slipped.
  return static_cast<int32_t>(std::llround(ChannelCountsLocked()[channel]) +
                              std::trunc(slipCounts_[channel])) +
         offsets_[channel];
}

uint8_t ArmPlant::StatusLocked(int arm) const {
  uint8_t status = 0;
  // Button 1 and the presence sensor share one bit, which is clear when either is active.
  const bool bit0Active = (model_.presenceSensor && present_) || buttons_[1];
  if (!bit0Active) status |= kStatusPresence;
  if (!buttons_[0]) status |= kStatusButton;
  if (model_.tablaFlags) {
    // Flags are compared with the plain counts, so an encoder reset does not shift them.
    const auto counts = ChannelCountsLocked();
    constexpr uint8_t kFlagBit[3] = {kStatusInput2, kStatusInput0, kStatusInput1};
    for (int axis = 0; axis < 3; ++axis) {
      const int32_t reading = static_cast<int32_t>(std::llround(counts[axis]));
      // TablaFlags takes no lock and reads just the model and the options, so it can be called
      // with mutex_ held.
      for (const FlagRange& flag : TablaFlags(axis)) {
        if (reading >= flag.first && reading <= flag.last) status |= kFlagBit[axis];
      }
    }
  } else if (model_.inkwell) {
    // Seating sets this bit, the opposite sense to the inputs below, which clear their bit while
    // active.
    if (seated_) status |= kStatusInput0;
    if (!inputActive_[1]) status |= kStatusInput1;
    if (!inputActive_[2]) status |= kStatusInput2;
  } else {
    if (!inputActive_[0]) status |= kStatusInput0;
    if (!inputActive_[1]) status |= kStatusInput1;
    if (!inputActive_[2]) status |= kStatusInput2;
  }
  if (arms_[arm].overCurrent) status |= kStatusOverCurrent;
  if (WatchdogGoodLocked(arm)) status |= kStatusWatchdogGood;
  return status;
}

InputImage ArmPlant::Image(int arm) const {
  std::lock_guard<std::mutex> lock(mutex_);
  InputImage image{};
  // Keeps the low 16 bits, so the word wraps as a 16-bit counter does: 40000 reads as -25536.
  auto word = [&](int channel) {
    return static_cast<int16_t>(static_cast<uint16_t>(WordOfChannelLocked(channel)));
  };
  if (arm == 0) {
    // Channels 0, 1 and 2 go to words 2, 0 and 1; the second arm's channels follow the same order
    // below.
    image.counts[2] = word(0);
    image.counts[0] = word(1);
    image.counts[1] = word(2);
    if (model_.arms == 1 && model_.joints == kMaxJoints) {
      image.counts[3] = word(3);
      image.counts[4] = word(4);
      image.counts[5] = word(5);
      if (options_.threeButtonStylus) {
        // Buttons 0 and 2 together give index 5, whose level is 0, the same as no button at all.
        const int pressed = (buttons_[0] ? 1 : 0) | (buttons_[1] ? 2 : 0) | (buttons_[2] ? 4 : 0);
        image.counts[5] = static_cast<int16_t>(kButtonLevels[pressed]);
      }
      if (model_.rawEncoders) {
        // Word 5 holds 12 bits of its channel; bit 12 is digital input 3, clear while seated.
        const bool input3 = model_.inkwell ? !seated_ && !inputActive_[3] : !inputActive_[3];
        image.counts[5] = static_cast<int16_t>((image.counts[5] & 0x0FFF) | (input3 ? 0x1000 : 0));
      }
    }
  } else if (arm == 1 && model_.arms == 2) {
    image.counts[2] = word(3);
    image.counts[0] = word(4);
    image.counts[1] = word(5);
    image.counts[3] = static_cast<int16_t>(analog_);
  } else {
    return image;
  }
  image.counter = counter_;
  image.status = StatusLocked(arm);
  image.inputs = inputActive_[4] ? 1 : 0;
  // Overspeed bits go to bits 4 to 6 and the revision to the low four: axis 1 with revision 9
  // gives 0x29.
  image.speedRevision =
      static_cast<uint8_t>(((arms_[arm].overspeed & 0x07) << 4) | (options_.revision & 0x0F));
  return image;
}

// Kept apart from Image so that reading an image does not advance the counter, and both arms of a
// frame can carry the same value.
void ArmPlant::CountFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counter_;
}

// Places the arm at rest and ends a running path. The anchor moves along; otherwise a holding hand
// would pull the arm back to its old place.
void ArmPlant::SetPose(const Pose& pose) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int j = 0; j < kMaxJoints; ++j) q_[j] = j < model_.joints ? pose[j] : 0.0;
  qd_ = Pose{};
  anchor_ = q_;
  path_.clear();
}

Pose ArmPlant::GetPose() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return q_;
}

Pose ArmPlant::GetVelocity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return qd_;
}

void ArmPlant::FollowPath(std::vector<PathPoint> path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty path changes nothing, and one already under way goes on.
  if (path.empty()) return;
  // Points with equal times keep the order in which they were given.
  std::stable_sort(path.begin(), path.end(),
                   [](const PathPoint& a, const PathPoint& b) { return a.time < b.time; });
  // If the first point lies in the future, the arm travels to it from its present pose instead of
  // jumping there.
  if (path.front().time > 0) path.insert(path.begin(), PathPoint{0.0, q_});
  path_ = std::move(path);
  pathStart_ = time_;
}

bool ArmPlant::FollowingPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !path_.empty();
}

int32_t ArmPlant::ChannelCount(int channel) const {
  if (channel < 0 || channel >= kMaxJoints) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(std::llround(ChannelCountsLocked()[channel]));
}

// The other channels keep their counts, which on a coupled elbow means that moving joint 1's
// channel also changes joint 2's angle.
void ArmPlant::SetChannelCount(int channel, int32_t count) {
  if (channel < 0 || channel >= model_.joints) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto counts = ChannelCountsLocked();
  counts[channel] = count;
  q_ = PoseForCountsLocked(counts);
  qd_ = Pose{};
  anchor_ = q_;
  path_.clear();
}

void ArmPlant::SetHandHolding(bool holding) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holding && !holding_) anchor_ = q_;  // the hand takes the arm where it is
  holding_ = holding;
}

bool ArmPlant::HandHolding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

// Moves the point the hand pulls toward, which matters while the hand holds. Taking hold anew or
// setting a pose replaces it.
void ArmPlant::SetHandAnchor(const Pose& pose) {
  std::lock_guard<std::mutex> lock(mutex_);
  anchor_ = pose;
}

void ArmPlant::SetBreakAway(int joint, double dac) {
  if (joint < 0 || joint >= model_.drivenJoints) return;
  std::lock_guard<std::mutex> lock(mutex_);
  breakAway_[joint] = JointTorqueOfDac(joint, dac);
}

// Slip needs the joint in its stop and a motor torque above dac toward it. A rate of zero turns it
// off, negative values count as zero, and counts already slipped stay.
void ArmPlant::SetCapstanSlip(int joint, double dac, double countsPerSecond, double maxCounts) {
  if (joint < 0 || joint >= model_.drivenJoints) return;
  std::lock_guard<std::mutex> lock(mutex_);
  slipTorque_[joint] = JointTorqueOfDac(joint, dac);
  slipRate_[joint] = std::max(0.0, countsPerSecond);
  slipLimit_[joint] = std::max(0.0, maxCounts);
}

double ArmPlant::SlipCounts(int channel) const {
  if (channel < 0 || channel >= kMaxJoints) return 0.0;
  std::lock_guard<std::mutex> lock(mutex_);
  return slipCounts_[channel];
}

void ArmPlant::SetEncoderFrozen(int channel, bool frozen) {
  if (channel < 0 || channel >= model_.joints) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!frozen) {
    frozenWord_[channel].reset();
  } else if (!frozenWord_[channel]) {
    // Captures the word once, offset and slip included; freezing again keeps the first value.
    frozenWord_[channel] = WordOfChannelLocked(channel);
  }
}

void ArmPlant::SetMotorDead(int channel, bool dead) {
  if (channel < 0 || channel >= model_.drivenJoints) return;
  std::lock_guard<std::mutex> lock(mutex_);
  motorDead_[channel] = dead;
}

void ArmPlant::PressButton(int button, bool pressed) {
  if (button < 0 || button > 2) return;
  std::lock_guard<std::mutex> lock(mutex_);
  buttons_[button] = pressed;
}

void ArmPlant::SetStylusPresent(bool present) {
  std::lock_guard<std::mutex> lock(mutex_);
  present_ = present;
}

void ArmPlant::SetInkwellSeated(bool seated) {
  std::lock_guard<std::mutex> lock(mutex_);
  seated_ = seated;
}

// Unlike SetInkwellSeated, this moves the arm as well. The model's inkwell words are taken as
// plain counts, so offsets in force still add to what Image reports.
void ArmPlant::SeatInInkwell() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::array<double, kMaxJoints> counts{};
  for (int c = 0; c < kMaxJoints; ++c) counts[c] = model_.inkwellWords[c];
  q_ = PoseForCountsLocked(counts);
  qd_ = Pose{};
  anchor_ = q_;
  path_.clear();
  seated_ = true;
}

void ArmPlant::SetDigitalInput(int index, bool active) {
  if (index < 0 || index > 4) return;
  std::lock_guard<std::mutex> lock(mutex_);
  inputActive_[index] = active;
}

void ArmPlant::SetAnalogValue(uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  analog_ = value;
}

void ArmPlant::SetEncoderOffsets(const std::array<int32_t, kMaxJoints>& offsets) {
  std::lock_guard<std::mutex> lock(mutex_);
  offsets_ = offsets;
}

std::vector<FlagRange> ArmPlant::TablaFlags(int axis) const {
  std::vector<FlagRange> flags;
  if (!model_.tablaFlags || axis < 0 || axis > 2) return flags;
  const auto& layout = options_.revision < 9 ? kFlagsA : kFlagsB;
  for (const FlagLayout& flag : layout[axis]) {
    if (flag.width == 0) continue;
    // A center of -5439 and a width of 1156 give -6017 to -4861, both ends included.
    flags.push_back({flag.center - flag.width / 2, flag.center + flag.width / 2});
  }
  return flags;
}

// A fault that is not persistent lasts until the next amplifier toggle. Over-current belongs to
// the whole arm and ignores axis, while for overspeed an axis out of range is pulled to the
// nearest of 0 to 2.
void ArmPlant::InjectFault(int arm, ArmFault fault, int axis, bool persistent) {
  if (arm < 0 || arm >= model_.arms) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ArmState& a = arms_[arm];
  if (fault == ArmFault::kOverCurrent) {
    a.overCurrent = true;
    a.persistentOverCurrent = a.persistentOverCurrent || persistent;
  } else {
    const uint8_t bit = static_cast<uint8_t>(1u << std::clamp(axis, 0, 2));
    a.overspeed |= bit;
    if (persistent) a.persistentOverspeed |= bit;
  }
}

// Also drops overspeed bits that the simulation latched by itself, not just injected ones.
void ArmPlant::ClearInjectedFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (ArmState& a : arms_) {
    a.overCurrent = a.persistentOverCurrent = false;
    a.overspeed = a.persistentOverspeed = 0;
  }
}

bool ArmPlant::FaultLatched(int arm) const {
  if (arm < 0 || arm >= model_.arms) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return arms_[arm].overCurrent || arms_[arm].overspeed != 0;
}

OutputFrame ArmPlant::LastCommand(int arm) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An arm out of range gets the first arm's command.
  return arms_[arm < 0 || arm >= model_.arms ? 0 : arm].command;
}

uint64_t ArmPlant::CommandsReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

// Numbers run over the commands of all arms together, so a caller can note CommandsReceived and
// later ask for what followed.
std::vector<ReceivedCommand> ArmPlant::CommandsSince(int arm, uint64_t first) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReceivedCommand> commands;
  // Older commands have been overwritten and are skipped without notice: with a record of 1000 and
  // 1500 received, the search starts at 500.
  const uint64_t oldest = commands_ > record_.size() ? commands_ - record_.size() : 0;
  for (uint64_t n = std::max(first, oldest); n < commands_; ++n) {
    const RecordedCommand& entry = record_[n % record_.size()];
    if (entry.arm == arm) commands.push_back(entry.command);
  }
  return commands;
}

bool ArmPlant::AmplifiersActive(int arm) const {
  if (arm < 0 || arm >= model_.arms) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return DrivenLocked(arm);
}

bool ArmPlant::WatchdogGood(int arm) const {
  if (arm < 0 || arm >= model_.arms) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return WatchdogGoodLocked(arm);
}

double ArmPlant::Time() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return time_;
}

}  // namespace sim
