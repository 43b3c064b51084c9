// The six-axis arm: both amplifier boards, the wait that polls with reads, the wrist velocity
// check, the six-axis limits with and without a DAC budget, the wrist power assist and the DAC
// words of both boards, the six-motor thermal step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/six_dof_device.h"
#include "devices/thermal_model.h"
#include "support/fake_connection.h"
#include "support/fake_library_clock.h"

namespace {

// The fade cases are written in degrees, while jointAngle holds radians.
constexpr double kDegree = 0.017453292519943295;

// A two-board connection whose amplifier results are scripted per board.
class TwoBoardConnection : public FakeConnection {
 public:
  explicit TwoBoardConnection(ConnectionDescriptor* descriptor) : FakeConnection(descriptor) {
    secondArm = true;
  }
  // The base call still updates the command frame, and the scripted result is returned afterwards.
  // A case can thus report a failure while the call itself is counted and passed on.
  int EnableAmplifiers(bool on) override {
    ++firstCalls;
    FakeConnection::EnableAmplifiers(on);
    return firstResult;
  }
  int EnableSecondAmplifiers(bool on) override {
    ++secondCalls;
    FakeConnection::EnableSecondAmplifiers(on);
    return secondResult;
  }
  // Read at the time of each call, so a test can change the outcome between calls without a new
  // connection.
  int firstResult = kConnectionOK;
  int secondResult = kConnectionOK;
  int firstCalls = 0;
  int secondCalls = 0;
};

// Each look at the clock advances it by one millisecond, so a loop that polls without sleeping
// still reaches its timeout, and no real time has to pass.
class TickingClock : public FakeLibraryClock {
 public:
  int64_t MicrosecondsNow() override { return microseconds += 1000; }
};

// A six-axis device on two scripted boards. Scales of 1 and very high limits keep the numbers
// plain, and each test lowers just the limits it is about.
class SixAxisArm : public testing::Test {
 protected:
  SixAxisArm() : data_{} {
    ::unsetenv("KVX_USE_POWER_ASSIST");
    data_.modelType = kModelGrandis6DOF;
    data_.descriptor.cardType = kCard1394;
    data_.sixDof = 1;
    data_.hasGimbal = 1;
    data_.gimbalFilterSize = 1;
    // -1 stands for no budget, as in the limit cases below, which set 100, 1000 or 20 to turn it
    // on.
    data_.dacBudget = -1;
    // The square of 1000 mm/s: a speed of 999 passes and 2000 does not.
    data_.maxVelocitySquared = 1e6;
    for (int i = 0; i < 6; ++i) {
      data_.reduction[i] = 1.0;
      data_.radiansPerCount[i] = 0.001;
      // One command unit equals one DAC count, so a command of 100 shows up as 100 above the
      // midpoint.
      data_.dacPerUnit[i] = 1.0;
      data_.maxMotorCommand[i] = 1e6;
    }
    // The constructor looks at KVX_USE_POWER_ASSIST, so it has to run after the variable has been
    // removed above; otherwise powerAssist would depend on the environment of the test run.
    device_ = std::make_unique<CTandrel6DOFDevice>(&data_, "Arm");
    fake_ = new TwoBoardConnection(&data_.descriptor);
    EXPECT_EQ(device_->AttachConnection(fake_), 0);
  }

  _TANDREL_DEVICE_DATA data_;
  std::unique_ptr<CTandrel6DOFDevice> device_;
  TwoBoardConnection* fake_ = nullptr;  // owned by the device
};

TEST_F(SixAxisArm, AmplifiersOfBothBoardsAreSwitched) {
  struct Case {
    int first, second;
    int result;
  };
  // When both boards fail, the first one's error is reported: watchdog with over-current gives -4,
  // not -2. A failure of the second board alone still comes through.
  const Case cases[] = {{kConnectionOK, kConnectionOK, 0},
                        {kConnectionCannotCommunicate, kConnectionOK, -31},
                        {kConnectionOK, kConnectionOverCurrent, -2},
                        {kConnectionWatchdog, kConnectionOverCurrent, -4}};
  for (const Case& c : cases) {
    fake_->firstResult = c.first;
    fake_->secondResult = c.second;
    // The counters run on across calls, so each case starts them again at zero to check for
    // exactly one call per board.
    fake_->firstCalls = fake_->secondCalls = 0;
    EXPECT_EQ(device_->EnableAmplifiers(false), c.result) << c.first << " " << c.second;
    EXPECT_EQ(fake_->firstCalls, 1);
    EXPECT_EQ(fake_->secondCalls, 1) << "the second board is switched off also when the first fails";
  }
  fake_->firstResult = fake_->secondResult = kConnectionOK;
  ASSERT_EQ(device_->EnableAmplifiers(true), 0);
  // frame belongs to the first board and frame2 to the second; both are checked, since a switch
  // that reached one board would leave the other powered.
  EXPECT_NE(fake_->frame.control & kControlAmplifiers, 0);
  EXPECT_NE(fake_->frame2.control & kControlAmplifiers, 0);
  ASSERT_EQ(device_->EnableAmplifiers(false), 0);
  EXPECT_EQ(fake_->frame.control & kControlAmplifiers, 0);
  EXPECT_EQ(fake_->frame2.control & kControlAmplifiers, 0);
}

TEST_F(SixAxisArm, WaitingPollsWithReads) {
  TickingClock clock;
  // The first image reports over-current and the second does not, so the wait has to read twice:
  // once to see the fault and once to see it gone.
  fake_->PushImage(FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus | kStatusOverCurrent));
  fake_->PushImage(FakeConnection::Image({0, 0, 0}));
  EXPECT_EQ(device_->WaitForDeviceReady(true), 0);
  EXPECT_EQ(fake_->reads, 2);
  EXPECT_EQ(fake_->writes, 0) << "no command frame is sent while waiting";
  EXPECT_EQ(fake_->firstCalls, 0) << "no amplifier restart";

  // A watchdog fault that does not clear. Called with false, the wait reads once and returns 1;
  // with true it keeps polling until the clock runs out and then returns 1 as well.
  fake_->PushImage(
      FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~kStatusWatchdogGood));
  EXPECT_EQ(device_->WaitForDeviceReady(false), 1);
  // The count includes the two reads of the first wait, so exactly one was added.
  EXPECT_EQ(fake_->reads, 3);
  EXPECT_EQ(device_->WaitForDeviceReady(true), 1);
  EXPECT_GE(clock.microseconds, 3'000'000);
  EXPECT_EQ(clock.sleptMs, 0u) << "no pause between polls";
}

TEST_F(SixAxisArm, WristJointsAreCheckedFromTheFirstUpdate) {
  struct Case {
    int32_t updateCount;
    double speed;  // Cartesian, mm/s
    double wrist[3];
    int result;
  };
  // The wrist limit is 50 rad/s by magnitude and is itself allowed: 50.0 passes, 50.01 and -50.01
  // fail. These cases run at update 10, so the wrist check cannot be waiting as the translational
  // one does.
  const Case cases[] = {
      {10, 0.0, {0.0, 0.0, 0.0}, 0},
      {10, 0.0, {50.0, -50.0, 49.9}, 0},
      {10, 0.0, {50.01, 0.0, 0.0}, -13},
      {10, 0.0, {0.0, -50.01, 0.0}, -13},
      {10, 0.0, {0.0, 0.0, 80.0}, -13},
      {10, 2000.0, {0.0, 0.0, 0.0}, 0},  // the translational check waits for 100 updates
      {101, 2000.0, {0.0, 0.0, 0.0}, -13},
      {101, 999.0, {0.0, 0.0, 0.0}, 0},
  };
  for (const Case& c : cases) {
    data_.updateCount = c.updateCount;
    // The other two components stay at zero from the fixture, so this value alone is the Cartesian
    // speed.
    data_.cartesianVelocity[0] = c.speed;
    for (int j = 0; j < 3; ++j) data_.jointVelocity[3 + j] = c.wrist[j];
    EXPECT_EQ(device_->CheckVelocity(), c.result)
        << "updates " << c.updateCount << " speed " << c.speed << " wrist " << c.wrist[0] << " " << c.wrist[1]
        << " " << c.wrist[2];
  }
}

TEST_F(SixAxisArm, WristLimitsHoldWithAndWithoutABudget) {
  struct Case {
    const char* name;
    int32_t budget;
    // Clipping level per axis. Zero means no clipping, not a limit of zero: commands of 1 and 3
    // pass unchanged with it.
    double saturation[6];
    // Exceeding this is an error with result -2, whereas saturation shortens the command quietly.
    // Reaching it exactly is allowed.
    double maximum[6];
    double command[6];
    int result;
    double limited[6];
  };
  // In the shared case the largest arm command, 80, meets its saturation of 40, and all three arm
  // axes are halved to 40, 20 and 10, which keeps their ratio. The wrist is clipped axis by axis,
  // 5 to 2. In the last case the arm asks for 30 against a budget of 20 and is refused.
  const Case cases[] = {
      {"clipped wrist",
       -1,
       {0, 0, 0, 2, 2, 2},
       {10, 10, 10, 10, 10, 10},
       {1, 1, 1, 5, -5, 1},
       0,
       {1, 1, 1, 2, -2, 1}},
      {"wrist at its maximum",
       -1,
       {0, 0, 0, 0, 0, 0},
       {10, 10, 10, 3, 3, 3},
       {1, 1, 1, 3, -3, 0},
       0,
       {1, 1, 1, 3, -3, 0}},
      {"wrist beyond its maximum",
       -1,
       {0, 0, 0, 0, 0, 0},
       {10, 10, 10, 3, 3, 3},
       {1, 1, 1, 0, 3.5, 0},
       -2,
       {}},
      {"budget shared, wrist clipped",
       100,
       {40, 40, 40, 2, 2, 2},
       {100, 100, 100, 10, 10, 10},
       {80, 40, 20, 5, 0, 0},
       0,
       {40, 20, 10, 2, 0, 0}},
      {"budget met, wrist beyond its maximum",
       1000,
       {0, 0, 0, 0, 0, 0},
       {100, 100, 100, 3, 3, 3},
       {10, 10, 10, 0, 0, -4},
       -2,
       {}},
      {"budget exceeded", 20, {0, 0, 0, 0, 0, 0}, {100, 100, 100, 3, 3, 3}, {10, 10, 10, 0, 0, 0}, -2, {}},
  };
  for (const Case& c : cases) {
    data_.dacBudget = c.budget;
    for (int i = 0; i < 6; ++i) {
      data_.saturation[i] = c.saturation[i];
      data_.maxMotorCommand[i] = c.maximum[i];
      data_.motorCommand[i] = c.command[i];
    }
    EXPECT_EQ(device_->LimitMotorTorques(), c.result) << c.name;
    // After a refusal the commands are not compared, so limited stays empty in those rows.
    if (c.result != 0) continue;
    for (int i = 0; i < 6; ++i)
      EXPECT_DOUBLE_EQ(data_.motorCommand[i], c.limited[i]) << c.name << " axis " << i;
  }
}

TEST_F(SixAxisArm, PowerAssistParametersAndSwitch) {
  // Per wrist joint: row 0 is the factor on the velocity, row 1 the outer bound and row 2 the
  // inner bound, as they are applied in the fade test.
  const double rows[3][3] = {{0.00008, 0.000055, 0.000025}, {0.1, 0.05, 0.4}, {0.4, 0.001, 0.8}};
  for (int row = 0; row < 3; ++row) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(data_.powerAssistWork[row][3 + j], rows[row][j]) << row << " " << j;
  }
  EXPECT_EQ(device_->powerAssist, 0);
  // Being set at all is what counts: even an empty string or "0" switches the assist on. Only
  // removing the variable leaves it off.
  for (const char* value : {"", "0", "yes"}) {
    ::setenv("KVX_USE_POWER_ASSIST", value, 1);
    // A record of its own for each value, declared before the arm so that it outlives it.
    _TANDREL_DEVICE_DATA data{};
    CTandrel6DOFDevice arm(&data, "Arm");
    EXPECT_EQ(arm.powerAssist, 1) << "'" << value << "'";
  }
  ::unsetenv("KVX_USE_POWER_ASSIST");
}

TEST_F(SixAxisArm, PowerAssistFadesAroundTheAlignedWrist) {
  // Filtered wrist velocities and the assist each gives before the fade:
  //  joint 3: 0.55 * 0.5 = 0.275 -> inner 0.4 -> outer 0.1, + 0.00008 * 0.5
  //  joint 4: 0.55 * 2.0 = 1.1 -> inner 0.001 -> outer 0.05, + 0.000055 * 2.0
  //  joint 5: 0.55 * -1.0 -> inner 0.8 -> outer -0.4, + 0.000025 * -1.0
  const double omega[3] = {0.5, 2.0, -1.0};
  // The bounded part takes the smallest magnitude of the scaled velocity and the two bounds, and
  // the small velocity term is added after that. For joint 4 this is 0.001 + 0.00011, although the
  // scaled velocity is 1.1.
  const double assist[3] = {0.1 + 0.00004, 0.001 + 0.00011, -0.4 - 0.000025};
  struct Case {
    double degrees;
    double fade;  // of joints 3 and 5
  };
  // The fade depends on the distance from -90 degrees: 0 up to 10 degrees away, 1 from 20 degrees
  // on, and the square of (distance - 10) / 10 between. At -75 this is 0.5 squared, or 0.25; at
  // -72.5 it is 0.75 squared, or 0.5625.
  const Case cases[] = {{-90, 0.0}, {-100, 0.0}, {-80, 0.0}, {-85, 0.0},  {-75, 0.25}, {-105, 0.25},
                        {-70, 1.0}, {-110, 1.0}, {-65, 1.0}, {-115, 1.0}, {0, 1.0},    {-72.5, 0.5625}};
  for (const Case& c : cases) {
    data_.jointAngle[4] = c.degrees * kDegree;
    for (int j = 0; j < 3; ++j) {
      data_.velocityFilter.filtered[3 + j] = omega[j];
      // The assist is added to the command in place, so each case must restart from 1.0 or the
      // assists would pile up.
      data_.motorCommand[3 + j] = 1.0;
    }
    data_.motorCommand[0] = 7.0;
    ASSERT_EQ(device_->UpdatePowerAssist(), 0);
    EXPECT_NEAR(data_.motorCommand[3], 1.0 + c.fade * assist[0], 1e-12) << c.degrees;
    EXPECT_NEAR(data_.motorCommand[4], 1.0 + assist[1], 1e-12) << c.degrees << ": joint 4 always assisted";
    EXPECT_NEAR(data_.motorCommand[5], 1.0 + c.fade * assist[2], 1e-12) << c.degrees;
    EXPECT_EQ(data_.motorCommand[0], 7.0) << "the arm joints get no assist";
  }
}

TEST_F(SixAxisArm, DacWordsReachBothBoardsWithTheAssistWhenEnabled) {
  const double command[6] = {100, -200, 300, 400, -500, 600};
  for (int i = 0; i < 6; ++i) data_.motorCommand[i] = command[i];
  ASSERT_EQ(device_->ComputeMotorDACValues(true), 0);
  // Axis map 0 2 1 3 4 5, motor signs 1 1 1 -1 1 -1 (negative: the word mirrored).
  const uint16_t first[3] = {0x8000 + 100, 0x8000 + 300, 0x8000 - 199};
  // Mirroring 0x8000 + 400 as a 16-bit word gives 0x8000 - 400. Motor 4 has a positive sign, so
  // its -500 is only offset.
  const uint16_t second[3] = {static_cast<uint16_t>(-(0x8000 + 400)), 0x8000 - 499,
                              static_cast<uint16_t>(-(0x8000 + 600))};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fake_->motorValues[i], first[i]) << i;
    EXPECT_EQ(fake_->secondMotorValues[i], second[i]) << i;
    // The command frame holds the motor word in converted form, so it is compared through the same
    // conversion.
    EXPECT_EQ(fake_->frame2.dac[i], DacWordFromMotorValue(second[i])) << i;
  }

  device_->powerAssist = 1;
  // At 0 degrees the wrist is 90 degrees from alignment, so the assist is not faded.
  data_.jointAngle[4] = 0.0;
  data_.velocityFilter.filtered[3] = 1000.0;  // assist 0.1 + 0.08
  // The previous call worked on the commands in place, so they are loaded again before each
  // computation.
  for (int i = 0; i < 6; ++i) data_.motorCommand[i] = command[i];
  ASSERT_EQ(device_->ComputeMotorDACValues(true), 0);
  EXPECT_DOUBLE_EQ(data_.motorCommand[3], 400.18);
  EXPECT_EQ(data_.dacValue[3], 400);

  // The assist runs before the limits, which then see the assisted command.
  data_.maxMotorCommand[3] = 400.1;
  for (int i = 0; i < 6; ++i) data_.motorCommand[i] = command[i];
  EXPECT_EQ(device_->ComputeMotorDACValues(true), -2);
}

TEST_F(SixAxisArm, ThermalStepIsTheSixMotorOne) {
  InitializeThermalState(data_.thermal);
  // The first three motors share one type number and the wrist motors another. The temporary array
  // lives until the end of this statement, long enough for the call that reads it.
  ASSERT_TRUE(MotorThermalTable(data_.thermal, std::array<int32_t, 6>{8, 8, 8, 15, 15, 15}.data()));
  data_.updateRate = 1000.0;
  // Each motor gets a different drive, from 5000 to 30000, so mixing up two motors would change
  // the temperatures.
  for (int i = 0; i < 6; ++i) data_.dacValue[i] = 5000 * (i + 1);
  // Copied before the device runs, so both computations start from the same state. With equal
  // inputs and the same rate the results can be compared exactly.
  ThermalState expected = data_.thermal;
  EXPECT_EQ(device_->UpdateThermalModel(), UpdateSixMotorThermalModel(data_.dacValue, 1000.0, &expected));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(data_.thermal.copperTemp[i], expected.copperTemp[i]) << i;
    EXPECT_GT(data_.thermal.copperTemp[i], data_.thermal.ambient) << "motor " << i << " is heated";
  }
}

}  // namespace
