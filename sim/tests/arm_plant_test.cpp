/*
 * Checks the simulated arm by feeding it command frames as the servo loop would and reading back
 * its input images, pose and status bits. The encoder words are decoded through the library's own
 * model tables, so plant and library have to agree on channel order, signs and scale. Simulated
 * time moves by explicit Advance calls, which Drive makes once per command, so nothing here waits
 * on a clock. One parameterized suite runs on the driven channels of the listed models; the
 * remaining tests take a model that has the feature in question. A plant keeps pose, latched
 * faults and offsets between steps, so the order of steps inside a test matters.
 */
#include "sim/arm_plant.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "support/library_view.h"

namespace sim {
namespace {

using simtest::CommandWith;
using simtest::JointAngles;
using simtest::LibraryModelFor;

struct Variant {
  int modelType;
  double workspace;  // 0: the model's one size
  // Becomes part of a gtest parameter name, which allows only letters, digits and underscores and
  // must be unique in the suite; hence 1_5 and not 1.5.
  const char* name;
};

// Feeds both the per-channel suite and the pose decoding test, so a new row here adds cases to
// both.
const Variant kVariants[] = {
    {1, 1.0, "GrandisA_1_0"}, {1, 1.5, "GrandisA_1_5"}, {1, 3.0, "GrandisA_3_0"}, {4, 1.5, "SixAxis_1_5"},
    {4, 3.0, "SixAxis_3_0"},  {3, 0, "Tabla"},          {5, 0, "Corvo"},          {6, 0, "Ulmar"},
    {7, 0, "Null"},           {8, 0, "TwoAxis"},
};

// One driven channel of one model variant.
struct ChannelCase {
  Variant variant;
  int channel;
};

// The channel count comes from the library's table and not from the plant, so a plant that drives
// too few channels fails a case instead of quietly losing it.
std::vector<ChannelCase> AllChannels() {
  std::vector<ChannelCase> cases;
  for (const Variant& v : kVariants) {
    const int driven = LibraryModelFor(v.modelType, v.workspace).drivenJoints;
    for (int c = 0; c < driven; ++c) cases.push_back({v, c});
  }
  return cases;
}

// The workspace is left unset for a 0, because Create refuses a size on a model that has just one.
// The failure is recorded with EXPECT since gtest's ASSERT cannot be used in a function that
// returns a value; the caller still gets the null pointer.
std::unique_ptr<ArmPlant> MakePlant(const Variant& v) {
  ArmOptions options;
  options.modelType = v.modelType;
  if (v.workspace != 0) options.workspace = v.workspace;
  std::string error;
  auto plant = ArmPlant::Create(options, &error);
  EXPECT_NE(plant, nullptr) << error;
  return plant;
}

// The servo loop's part: one command per millisecond for `seconds`.
void Drive(ArmPlant& plant, int channel, uint16_t word, bool amplifiers, double seconds) {
  // Channels are numbered through the arms, three to each: channel 4 is axis 1 of arm 1.
  const int arm = channel / 3;
  for (int ms = 0; ms < static_cast<int>(seconds * 1000); ++ms) {
    // The arms that are not driven get an idle command in the same millisecond, with the same
    // amplifier bit, so their watchdogs are fed too. A duration of 0.001 gives exactly one command
    // and one step.
    for (int a = 0; a < plant.Arms(); ++a) {
      plant.ApplyCommand(
          a, a == arm ? CommandWith(channel % 3, word, amplifiers) : CommandWith(-1, kIdleDac, amplifiers));
    }
    plant.Advance(0.001);
  }
}

// Image(1) is passed for one-arm models as well, so the plant must answer for a second arm even
// where the model has none.
std::array<double, 6> LibraryAngles(const ArmPlant& plant, const Variant& v) {
  return JointAngles(LibraryModelFor(v.modelType, v.workspace), plant.Image(0), plant.Image(1));
}

// Holds no state: each test builds its own plant from the channel case, so a fault or pose left by
// one case cannot reach the next.
class MotorChannel : public ::testing::TestWithParam<ChannelCase> {};

// Three pushes on one plant: against the holding hand, then idle until the spring has returned the
// joint, then with the hand released. Displacements are multiplied by the motor sign, so a joint
// with sign -1 that moved by -0.05 counts as +0.05 and one comparison serves both directions.
TEST_P(MotorChannel, MovesItsJointAgainstTheHandWhichBringsItBack) {
  const ChannelCase& c = GetParam();
  const auto& lib = LibraryModelFor(c.variant.modelType, c.variant.workspace);
  auto plant = MakePlant(c.variant);
  ASSERT_NE(plant, nullptr);
  // Commands are indexed by channel but decoded angles by joint; the library's map connects the
  // two.
  const int joint = lib.axisMap[c.channel];
  // A word below the idle 2047 is a positive motor value; the library negated it for a channel
  // with a negative motor sign, so the joint turns the way the motor sign says.
  const double expected = lib.motorSign[c.channel];
  const double start = LibraryAngles(*plant, c.variant)[joint];

  // 1024 is 1023 steps below idle, which at the 16 per step used by CorvoWord is a motor value of
  // 16368.
  Drive(*plant, c.channel, 1024, true, 0.5);
  const double held = LibraryAngles(*plant, c.variant)[joint] - start;
  EXPECT_GT(held * expected, 0.01) << "joint " << joint << " moved " << held;
  EXPECT_LT(std::fabs(held), 0.5) << "the hand holds the arm near its pose";

  // The amplifiers stay on with an idle word, so the motor adds no push and the return is the
  // spring's work alone.
  Drive(*plant, c.channel, kIdleDac, true, 1.0);
  EXPECT_NEAR(LibraryAngles(*plant, c.variant)[joint], start, 0.003) << "the hand's spring brings it back";

  // The free push lasts 0.3 s against 0.5 s before, yet must carry the joint more than three times
  // as far. Measuring against the held displacement lets one bound fit models of different
  // strength.
  plant->SetHandHolding(false);
  Drive(*plant, c.channel, 1024, true, 0.3);
  const double free = LibraryAngles(*plant, c.variant)[joint] - start;
  EXPECT_GT(free * expected, 3 * std::fabs(held)) << "a released arm moves freely under its motor";
}

// Both faults run in turn on the same plant, so the toggle at the end of the first round has to
// leave it fully working for the second.
TEST_P(MotorChannel, AnInjectedFaultLatchesUntilTheAmplifierBitToggles) {
  const ChannelCase& c = GetParam();
  const auto& lib = LibraryModelFor(c.variant.modelType, c.variant.workspace);
  auto plant = MakePlant(c.variant);
  ASSERT_NE(plant, nullptr);
  const int arm = c.channel / 3;
  const int joint = lib.axisMap[c.channel];
  // Ten commands bring the watchdog and amplifiers up first; otherwise the later check for
  // inactive amplifiers could pass without the fault having done anything.
  Drive(*plant, c.channel, kIdleDac, true, 0.01);
  ASSERT_TRUE(plant->AmplifiersActive(arm));

  for (ArmFault fault : {ArmFault::kOverCurrent, ArmFault::kOverspeed}) {
    plant->InjectFault(arm, fault, c.channel % 3);
    const double start = LibraryAngles(*plant, c.variant)[joint];
    Drive(*plant, c.channel, 1024, true, 0.3);
    const InputImage image = plant->Image(arm);
    if (fault == ArmFault::kOverCurrent) {
      EXPECT_TRUE(image.status & kStatusOverCurrent);
    } else {
      // Bits 4 to 6 flag overspeed by axis: 0x10 for axis 0, 0x20 for axis 1, 0x40 for axis 2. The
      // mask keeps the board revision in the low four bits out of the comparison.
      EXPECT_EQ(image.speedRevision & 0x70, 0x10 << (c.channel % 3));
    }
    // A good watchdog shows that the amplifiers are off because of the fault and not for lack of
    // commands.
    EXPECT_TRUE(image.status & kStatusWatchdogGood);
    EXPECT_FALSE(plant->AmplifiersActive(arm)) << "a latched fault keeps the motors off";
    EXPECT_NEAR(LibraryAngles(*plant, c.variant)[joint], start, 0.003);

    // The latch clears on one command with the amplifier bit off followed by one with it on; each
    // call sends a single command.
    Drive(*plant, c.channel, kIdleDac, false, 0.001);  // the enable pulse
    Drive(*plant, c.channel, kIdleDac, true, 0.001);
    EXPECT_FALSE(plant->FaultLatched(arm));
    EXPECT_FALSE(plant->Image(arm).status & kStatusOverCurrent);
    EXPECT_EQ(plant->Image(arm).speedRevision & 0x70, 0);
    EXPECT_TRUE(plant->AmplifiersActive(arm));
    // Half a second of idle commands lets the joint settle before the next round takes its start
    // angle.
    Drive(*plant, c.channel, kIdleDac, true, 0.5);
  }
}

// The generator gives each case a readable name such as GrandisA_1_5_channel0 in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(EveryModel, MotorChannel, ::testing::ValuesIn(AllChannels()), [](const auto& info) {
  return std::string(info.param.variant.name) + "_channel" + std::to_string(info.param.channel);
});

TEST(ArmPlant, APersistentFaultComesBackAfterEveryToggle) {
  auto plant = MakePlant({5, 0, "Corvo"});
  plant->InjectFault(0, ArmFault::kOverCurrent, 0, /*persistent=*/true);
  Drive(*plant, 0, kIdleDac, false, 0.001);
  Drive(*plant, 0, kIdleDac, true, 0.001);
  EXPECT_TRUE(plant->Image(0).status & kStatusOverCurrent);
  // The status is read straight after this call, with no toggle or time step between, so clearing
  // has to take effect at once.
  plant->ClearInjectedFaults();
  EXPECT_FALSE(plant->Image(0).status & kStatusOverCurrent);
}

TEST(ArmPlant, WatchdogIsGoodOnlyWhileCommandsArrive) {
  auto plant = MakePlant({3, 0, "Tabla"});
  EXPECT_FALSE(plant->Image(0).status & kStatusWatchdogGood) << "no command yet";
  Drive(*plant, 0, 1024, true, 0.05);
  EXPECT_TRUE(plant->Image(0).status & kStatusWatchdogGood);
  EXPECT_TRUE(plant->AmplifiersActive(0));
  // Time passes with no command, 10 ms beyond the timeout. Drive would not do here, as it feeds
  // the watchdog in each step.
  plant->Advance(kWatchdogTimeout + 0.01);
  EXPECT_FALSE(plant->Image(0).status & kStatusWatchdogGood);
  EXPECT_FALSE(plant->AmplifiersActive(0)) << "the watchdog drops the amplifiers";
  EXPECT_GT(plant->GetPose()[0] * LibraryModelFor(3).motorSign[0], 0.01) << "pushed while commanded";
  plant->Advance(0.5);
  EXPECT_NEAR(plant->GetPose()[0], 0.0, 0.003) << "without the motor the hand brings it back";
}

TEST(ArmPlant, OverspeedTripsWhenAJointTurnsTooFastWithTheMotorsOn) {
  auto plant = MakePlant({1, 1.5, "GrandisA_1_5"});
  Drive(*plant, 0, kIdleDac, true, 0.001);
  Pose far{};
  far[1] = 1.5;
  // The path is set after the amplifiers are on, since the trip needs running motors. The 50 ms
  // driven below cover only half of it, so the joint is still moving when the flag is read.
  plant->FollowPath({{0.0, Pose{}}, {0.1, far}});  // 15 rad/s
  Drive(*plant, 0, kIdleDac, true, 0.05);
  EXPECT_EQ(plant->Image(0).speedRevision & 0x70, 0x20) << "overspeed of axis 1";
}

TEST(ArmPlant, ImageCarriesCounterRevisionButtonsAndPresence) {
  ArmOptions options;
  options.modelType = 3;
  options.revision = 7;
  auto plant = ArmPlant::Create(options);
  ASSERT_NE(plant, nullptr);
  // The whole byte equals the revision because no overspeed bit is set above it.
  EXPECT_EQ(plant->Image(0).speedRevision, 7);
  EXPECT_EQ(plant->Image(0).counter, 0);
  plant->CountFrame();
  EXPECT_EQ(plant->Image(0).counter, 1);
  // Presence and button are active low: a set bit means the stylus is absent or the button is up.
  EXPECT_FALSE(plant->Image(0).status & kStatusPresence) << "stylus present by default";
  EXPECT_TRUE(plant->Image(0).status & kStatusButton) << "button released";
  plant->PressButton(0, true);
  plant->SetStylusPresent(false);
  EXPECT_FALSE(plant->Image(0).status & kStatusButton);
  EXPECT_TRUE(plant->Image(0).status & kStatusPresence);
  // Digital input 4 appears as bit 0 of the image's inputs field.
  plant->SetDigitalInput(4, true);
  EXPECT_EQ(plant->Image(0).inputs, 1);
}

TEST(ArmPlant, ThreeButtonStylusLevelsFallInTheButtonWindows) {
  ArmOptions options;
  options.modelType = 6;
  options.threeButtonStylus = true;
  auto plant = ArmPlant::Create(options);
  ASSERT_NE(plant, nullptr);
  struct Case {
    bool b0, b1, b2;
    int low, high;
  };
  // The windows are inclusive and do not overlap, so a level identifies one combination: button 1
  // alone reads 453 to 605, buttons 0 and 1 together 715 to 907.
  const Case cases[] = {{false, false, false, 0, 0},     {true, false, false, 191, 390},
                        {false, true, false, 453, 605},  {true, true, false, 715, 907},
                        {false, false, true, 977, 1129}, {false, true, true, 1501, 1690}};
  for (const Case& c : cases) {
    plant->PressButton(0, c.b0);
    plant->PressButton(1, c.b1);
    plant->PressButton(2, c.b2);
    // The level fills the low 12 bits of the sixth word; the mask drops the bits above, where
    // 0x1000 is digital input 3.
    const int level = plant->Image(0).counts[5] & 0x0FFF;
    EXPECT_GE(level, c.low);
    EXPECT_LE(level, c.high);
  }
}

TEST(ArmPlant, TablaFlagsSwitchAtTheirRangesAlongAPath) {
  auto plant = MakePlant({3, 0, "Tabla"});
  // Channel 0's flag is status bit 0x10, channel 1's 0x04, channel 2's 0x08.
  const uint8_t bit[3] = {0x10, 0x04, 0x08};
  for (int axis = 0; axis < 3; ++axis) {
    const auto flags = plant->TablaFlags(axis);
    ASSERT_FALSE(flags.empty());
    for (const FlagRange& flag : flags) {
      // Both ends of a range belong to the flag, so the probes sit on each end, in the middle and
      // one count outside. The outside probes need a gap between neighbouring flags, or they would
      // land in the next one.
      for (int32_t count :
           {flag.first - 1, flag.first, (flag.first + flag.last) / 2, flag.last, flag.last + 1}) {
        plant->SetChannelCount(axis, count);
        // The base channels are rotated in the image: channel 0 is in counts[2], channel 1 in
        // counts[0] and channel 2 in counts[1].
        const int16_t word = axis == 0 ? plant->Image(0).counts[2] : plant->Image(0).counts[axis - 1];
        EXPECT_EQ(word, static_cast<int16_t>(count));
        const bool inside = count >= flag.first && count <= flag.last;
        EXPECT_EQ((plant->Image(0).status & bit[axis]) != 0, inside) << "axis " << axis << " count " << count;
      }
    }
  }

  // Crossing joint 0 from one end to the other shows each flag once, with its width.
  plant->SetChannelCount(0, -7000);
  // Reading the pose back turns a channel count into joint angles. The other joints stay where the
  // loop above left them in both poses, so the path moves the joint of channel 0.
  const Pose from = plant->GetPose();
  plant->SetChannelCount(0, 7000);
  const Pose to = plant->GetPose();
  plant->SetPose(from);
  // 14000 counts in 2000 steps average 7 counts a step, so a width taken between two readings can
  // be off by a few counts; the tolerance of 20 leaves room for that.
  plant->FollowPath({{0.0, from}, {2.0, to}});
  int rises = 0;
  int32_t riseAt = 0;
  std::vector<int32_t> widths;
  bool on = false;
  while (plant->FollowingPath()) {
    plant->Advance(0.001);
    const bool now = plant->Image(0).status & 0x10;
    const int32_t reading = plant->Image(0).counts[2];
    if (now && !on) {
      ++rises;
      riseAt = reading;
    }
    // A width is stored only when the flag goes off. A flag still on at the end of the path would
    // count as a rise without a width, which the separate checks on both would show.
    if (!now && on) widths.push_back(reading - riseAt);
    on = now;
  }
  EXPECT_EQ(rises, 3);
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_NEAR(widths[0], 1156, 20);
  EXPECT_NEAR(widths[1], 1590, 20);
  EXPECT_NEAR(widths[2], 2024, 20);
}

TEST(ArmPlant, SeatingInTheInkwellGivesTheReferenceWords) {
  for (int model : {5, 6}) {
    ArmOptions options;
    options.modelType = model;
    auto plant = ArmPlant::Create(options);
    ASSERT_NE(plant, nullptr);
    EXPECT_FALSE(plant->Image(0).status & kStatusInput0) << "not seated";
    plant->SeatInInkwell();
    const InputImage image = plant->Image(0);
    // Puts the words into channel order, the order in which the model lists its inkwell reference.
    const int16_t words[6] = {image.counts[2], image.counts[0], image.counts[1],
                              image.counts[3], image.counts[4], image.counts[5]};
    // The sixth word is not compared: on model 6 it carries the button level and digital input 3.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(words[i], plant->Model().inkwellWords[i]) << "model " << model;
    EXPECT_TRUE(image.status & kStatusInput0) << "the inkwell input reads 0 while seated";
    if (model == 6) {
      EXPECT_FALSE(image.counts[5] & 0x1000) << "digital input 3 reads 0 while seated";
    }
  }
}

TEST(ArmPlant, EncoderResetZeroesTheWordsAndOffsetsShiftThem) {
  auto plant = MakePlant({1, 1.5, "GrandisA_1_5"});
  Pose pose{};
  pose[0] = 0.3;
  pose[3] = 0.5;
  plant->SetPose(pose);
  // Shows that the word was nonzero beforehand, so the zeros below are the work of the reset.
  EXPECT_NE(plant->Image(0).counts[2], 0);
  OutputFrame reset = CommandWith(-1, kIdleDac, false);
  reset.control |= kControlEncoderReset;
  // The reset acts on the command itself; no Advance follows before the words are read.
  plant->ApplyCommand(0, reset);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plant->Image(0).counts[i], 0) << i;
  // Offsets are given in channel order, so the first one shows up in counts[2].
  plant->SetEncoderOffsets({100, 0, 0, 0, 0, 0});
  EXPECT_EQ(plant->Image(0).counts[2], 100 + plant->ChannelCount(0));
}

TEST(ArmPlant, SixAxisSecondArmCarriesTheWristAndThePinchWord) {
  ArmOptions options;
  options.modelType = 4;
  options.pose = {0, 0, 0, 0.1, -0.2, 0.3};
  auto plant = ArmPlant::Create(options);
  ASSERT_NE(plant, nullptr);
  plant->SetAnalogValue(20);
  // The first arm's image gives joints 0 to 2 and the second arm's joints 3 to 5, so both are
  // needed for the wrist angles.
  const auto angles = JointAngles(LibraryModelFor(4, 1.5), plant->Image(0), plant->Image(1));
  EXPECT_NEAR(angles[3], 0.1, 1e-4);
  EXPECT_NEAR(angles[4], -0.2, 1e-4);
  EXPECT_NEAR(angles[5], 0.3, 1e-4);
  EXPECT_EQ(plant->Image(1).counts[3], 20);
}

TEST(ArmPlant, PoseDecodesToTheSameAnglesInTheLibrary) {
  for (const Variant& v : kVariants) {
    ArmOptions options;
    options.modelType = v.modelType;
    if (v.workspace) options.workspace = v.workspace;
    // The pose must have as many angles as the model has joints; Create refuses a wrong length.
    options.pose = v.modelType == 8 ? std::vector<double>{0.2, -0.1}
                                    : std::vector<double>{0.1, 0.2, -0.3, 0.4, 0.5, -0.2};
    auto plant = ArmPlant::Create(options);
    ASSERT_NE(plant, nullptr) << v.name;
    const auto angles = LibraryAngles(*plant, v);
    const int joints = v.modelType == 8 ? 2 : v.modelType == 6 ? 5 : 6;
    for (int j = 0; j < joints; ++j)
      EXPECT_NEAR(angles[j], options.pose[j], 2e-3) << v.name << " joint " << j;
  }
}

// One options object is reused, and each step puts the previous bad value right before or while
// adding the next, so a refusal has one cause.
TEST(ArmPlant, CreateRefusesWhatNoModelHas) {
  std::string error;
  ArmOptions options;
  options.modelType = 2;
  EXPECT_EQ(ArmPlant::Create(options, &error), nullptr);
  EXPECT_FALSE(error.empty());
  options.modelType = 5;
  options.workspace = 1.5;
  EXPECT_EQ(ArmPlant::Create(options, &error), nullptr);
  options.modelType = 1;
  options.workspace = 2.0;
  EXPECT_EQ(ArmPlant::Create(options, &error), nullptr);
  options.workspace.reset();
  // The revision has four bits in the image, so 15 is the largest that fits.
  options.revision = 16;
  EXPECT_EQ(ArmPlant::Create(options, &error), nullptr);
  options.revision = 0;
  options.modelType = 8;
  options.pose = {0, 0, 0};
  EXPECT_EQ(ArmPlant::Create(options, &error), nullptr);
  EXPECT_NE(error.find("joints"), std::string::npos);
}

// A DAC value on Corvo channel 0 (motor sign +1: the joint turns towards +).
uint16_t CorvoWord(int value) { return static_cast<uint16_t>(kIdleDac - value / 16); }

TEST(ArmPlant, AStickingJointHoldsUntilItsTorqueBreaksItAway) {
  ArmOptions options;
  options.modelType = 5;
  options.handHolding = false;
  auto plant = ArmPlant::Create(options);
  ASSERT_NE(plant, nullptr);
  EXPECT_FALSE(plant->HandHolding());
  // Break-away is in motor value units. CorvoWord(3000) is 2047 - 187 = 1860, a value of 2992 and
  // below 3200; CorvoWord(3600) is 1822, the full 3600 and above it.
  plant->SetBreakAway(0, 3200);

  Drive(*plant, 0, CorvoWord(3000), true, 0.5);
  // Compared exactly and not with a tolerance: a sticking joint must not creep at all.
  EXPECT_EQ(plant->GetPose()[0], 0.0) << "below the break-away the joint does not move at all";
  EXPECT_EQ(plant->GetVelocity()[0], 0.0);

  Drive(*plant, 0, CorvoWord(3600), true, 0.3);
  const double moved = plant->GetPose()[0];
  EXPECT_GT(moved, 0.01) << "above it the joint breaks away";

  Drive(*plant, 0, kIdleDac, true, 0.3);
  const double halted = plant->GetPose()[0];
  EXPECT_EQ(plant->GetVelocity()[0], 0.0) << "sliding friction brings it to a halt";
  // 2000 is too little to start the joint again. The same value moves it further down, once the
  // break-away is set to 0.
  Drive(*plant, 0, CorvoWord(2000), true, 0.3);
  EXPECT_EQ(plant->GetPose()[0], halted) << "and it sticks there again";

  plant->SetBreakAway(0, 0);
  Drive(*plant, 0, CorvoWord(2000), true, 0.3);
  EXPECT_GT(plant->GetPose()[0], halted + 0.01) << "without the break-away any torque moves it";
}

TEST(ArmPlant, ACapstanSlipsOnlyWhenPushedHardIntoAStop) {
  ArmOptions options;
  options.modelType = 5;
  options.handHolding = false;
  // Starts 0.02 rad short of the stop, so the first push soon reaches it.
  options.pose = {1.98, 0, 0};
  auto plant = ArmPlant::Create(options);
  ASSERT_NE(plant, nullptr);
  // Slip begins above a motor value of 8000 and runs at 100.5 counts per second.
  plant->SetCapstanSlip(0, 8000, 100.5);

  Drive(*plant, 0, CorvoWord(6000), true, 1.0);  // into the +2 rad stop, below the threshold
  EXPECT_GT(plant->GetPose()[0], 2.0);
  EXPECT_EQ(plant->SlipCounts(0), 0.0);
  const int16_t before = plant->Image(0).counts[2];  // channel 0's word
  const double angle = plant->GetPose()[0];

  // The joint already rests on the stop, so slip starts with the first step. At 0.1005 counts a
  // step the tolerance of 0.05 does not allow even one step too many or too few.
  Drive(*plant, 0, CorvoWord(16000), true, 1.0);
  EXPECT_NEAR(plant->SlipCounts(0), -100.5, 0.05) << "encoder sign -1: the counts run down";
  // The stop gives a little under load, so the pose is compared under the same push of 6000 as
  // before.
  Drive(*plant, 0, CorvoWord(6000), true, 0.5);
  EXPECT_NEAR(plant->GetPose()[0], angle, 1e-4) << "the joint itself rests where it did";
  EXPECT_EQ(plant->Image(0).counts[2] - before, -100) << "the encoder word carries the whole counts slipped";

  Drive(*plant, 0, CorvoWord(-16000), true, 0.5);  // pulled out of the stop: no slip
  EXPECT_NEAR(plant->SlipCounts(0), -100.5, 0.05);

  // A full second at 1000 counts per second would go far past the limit of 120, so the limit
  // decides the result and the comparison can be exact.
  plant->SetCapstanSlip(0, 8000, 1000.0, 120.0);  // fast, but no more than 120 counts in all
  Drive(*plant, 0, CorvoWord(16000), true, 1.0);
  EXPECT_EQ(plant->SlipCounts(0), -120.0);
}

// A frozen encoder keeps its word while its joint turns; a dead motor leaves its joint where the
// hand holds it. Each goes back to work when set so.
TEST(ArmPlant, AFrozenEncoderHidesItsJointAndADeadMotorMovesNothing) {
  ArmOptions options;
  options.modelType = 5;
  auto plant = ArmPlant::Create(options);
  ASSERT_NE(plant, nullptr);
  const int16_t word = plant->Image(0).counts[2];  // channel 0's word

  plant->SetEncoderFrozen(0, true);
  Drive(*plant, 0, CorvoWord(8000), true, 0.5);
  EXPECT_GT(std::fabs(plant->GetPose()[0]), 0.01) << "the joint turns under its motor";
  EXPECT_EQ(plant->Image(0).counts[2], word) << "its encoder does not show it";
  // The word catches up as soon as the encoder is released, without another time step.
  plant->SetEncoderFrozen(0, false);
  EXPECT_NE(plant->Image(0).counts[2], word);

  Drive(*plant, 0, kIdleDac, true, 1.0);  // the hand brings it back
  // The resting pose is measured and not taken as 0, because the spring's return may leave a small
  // remainder.
  const double rest = plant->GetPose()[0];
  plant->SetMotorDead(0, true);
  Drive(*plant, 0, CorvoWord(8000), true, 0.5);
  EXPECT_NEAR(plant->GetPose()[0], rest, 1e-4) << "a dead motor gives no torque";
  plant->SetMotorDead(0, false);
  Drive(*plant, 0, CorvoWord(8000), true, 0.5);
  EXPECT_GT(std::fabs(plant->GetPose()[0] - rest), 0.01);
}

}  // namespace
}  // namespace sim
