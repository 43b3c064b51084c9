// The per-tick update of the device API object against the scripted connection and the
// injected clock: the rate fields, the velocity check that switches forces off, the switch
// debouncing and the device status with its tolerance of 15 counted errors.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "devaccess/tandrel_device.h"
#include "iolib/tandrel.h"
#include "support/api_fixture.h"

namespace {

using UpdateTandrel = ApiRigTest;

TEST_F(UpdateTandrel, FirstTwoUpdatesAfterAResetReportTheNominalRate) {
  // Ticks 2 ms apart against a nominal 1000 Hz: only the timer's rates say 500.
  for (int round = 0; round < 2; ++round) {
    api_.RestartVelocityEstimate();
    for (int tick = 1; tick <= 4; ++tick) {
      ASSERT_EQ(rig_.Update(2000), 0);
      const double expected = tick <= 2 ? 1000.0 : 500.0;
      EXPECT_DOUBLE_EQ(data_.updateRate, expected) << "round " << round << ", update " << tick;
      EXPECT_DOUBLE_EQ(data_.instantRate, expected) << "round " << round << ", update " << tick;
    }
    EXPECT_EQ(data_.updateCount, 4);
  }
}

// The rates are figures of updates that read the device: an update that failed reports none
// (0, never the nominal rate it has not measured), and the next one that reads measures from
// the last that read.
TEST_F(UpdateTandrel, TheRatesAreFiguresOfUpdatesThatReadTheDevice) {
  api_.ResetRunState();
  fake_.failReads = 5;
  for (int tick = 1; tick <= 5; ++tick) {
    EXPECT_LT(rig_.Update(2000), 0) << tick;
    EXPECT_EQ(data_.instantRate, 0.0) << "a failed update measured a rate: " << tick;
  }
  EXPECT_EQ(data_.updateCount, 0);
  ASSERT_EQ(rig_.UpdateTimes(4, 2000), 0);
  EXPECT_DOUBLE_EQ(data_.instantRate, 500.0);

  fake_.failReads = 1;
  EXPECT_LT(rig_.Update(2000), 0);
  EXPECT_EQ(data_.instantRate, 0.0);
  const double averaged = data_.updateRate;
  ASSERT_EQ(rig_.Update(2000), 0);
  EXPECT_DOUBLE_EQ(data_.instantRate, 250.0) << "4 ms since the last update that read";
  EXPECT_LT(data_.updateRate, averaged);
}

TEST_F(UpdateTandrel, KeepsThePositionOfTheLastUpdate) {
  fake_.PushImage(FakeConnection::Image({100, 50, -30}));
  ASSERT_EQ(rig_.Update(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data_.previousPosition[i], data_.endpointTransform[12 + i]) << i;
  EXPECT_NE(data_.previousPosition[0], 0.0);
}

TEST_F(UpdateTandrel, AFailedReadIsReturnedAndNotCounted) {
  fake_.failReads = 1;
  EXPECT_EQ(rig_.Update(), -23);
  EXPECT_EQ(data_.updateCount, 0);
  EXPECT_EQ(rig_.Update(), 0);
  EXPECT_EQ(data_.updateCount, 1);
}

TEST_F(UpdateTandrel, WithoutADeviceReportsNoConnection) {
  api_.DeleteDevice();
  EXPECT_EQ(api_.UpdateTandrel(), -10);
}

// Joint 0 turns 20 counts per 1 ms tick: 2 x 1000 x 0.02 = 40 rad/s at a radius of 100 mm,
// an endpoint speed of 4000 mm/s.
class VelocityCheck : public ApiRigTest {
 protected:
  // Joint 0 turns `perTick` counts per update for `ticks` updates.
  void Move(int ticks, int perTick = 20) {
    for (int i = 1; i <= ticks; ++i) {
      count_ += perTick;
      fake_.PushImage(FakeConnection::Image({static_cast<int16_t>(count_), 0, 0}));
    }
  }
  // The moves still queued are used up, then the arm stands still until its velocity has died
  // away (the updates meanwhile may still find it too fast).
  void Rest() {
    for (int i = 0; i < 250; ++i) rig_.Update();
  }
  // An application's tick on a page that asks for forces on every tick: read the device, switch
  // forces on when they are off, push.
  void ForcesEveryTick(int* enableResult) {
    rig_.Update();
    if (!data_.forcesEnabled) *enableResult = api_.EnableTandrelForces(1);
    const double force[3] = {0.5, 0.0, 0.0};
    api_.SendTandrelForce(force);
  }
  int32_t count_ = 0;
};

TEST_F(VelocityCheck, TooFastAnArmSwitchesForcesOffAfterTheGraceUpdates) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  Move(102);
  // The check waits for 100 updates after a reset; the 102nd update is the first it judges.
  ASSERT_EQ(rig_.UpdateTimes(101), 0);
  EXPECT_TRUE(fake_.LastFrameAmplifiersOn());
  EXPECT_EQ(rig_.Update(), -13);
  EXPECT_EQ(data_.forcesEnabled, 0);
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  EXPECT_EQ(data_.rampActive, 1) << "switching forces off resets the run state";
  EXPECT_EQ(api_.SendTandrelForce(std::array<double, 3>{0, 0, 0}.data()), -12);

  const std::string log = Log();
  EXPECT_NE(log.find("Velocity Error: rate = 1000.000, vel(x,y,z) = "), std::string::npos) << log;
  EXPECT_NE(log.find(", Jvel = 40.000, 0.000, 0.000, Evel = "), std::string::npos) << log;
}

TEST_F(VelocityCheck, TheLimitAndTheSwitchDecide) {
  struct Case {
    const char* what;
    bool checkOn;
    double limit;
    int result;
  };
  const Case cases[] = {
      {"the default limit of 1200 mm/s", true, 1200.0, -13},
      {"a limit below the speed", true, 3900.0, -13},
      {"a limit above the speed", true, 4100.0, 0},
      {"the check switched off", false, 1200.0, 0},
  };
  for (const Case& c : cases) {
    api_.ResetRunState();
    ASSERT_EQ(api_.EnableTandrelVelocityCheck(c.checkOn ? 1 : 0), 0);
    ASSERT_EQ(api_.SetTandrelMaxVelocity(c.limit), 0);
    Move(150);
    EXPECT_EQ(rig_.UpdateTimes(150), c.result) << c.what;
  }
}

// However many updates the device has had (the count set anywhere up to its end), the velocity
// follows the arm and the limit switches the forces off.
TEST_F(VelocityCheck, TheVelocityAndItsLimitHoldAfterAnyNumberOfUpdates) {
  struct Case {
    const char* what;
    int32_t updates;  // the count before the arm moves
  };
  const Case cases[] = {
      {"a device just opened", 0},
      {"300 updates before the count would wrap", INT32_MAX - 300},
      {"a count at its end", INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(api_.DisableTandrelForces(), 0);
    Rest();
    ASSERT_EQ(api_.SetTandrelMaxVelocity(5000.0), 0);
    ASSERT_EQ(api_.EnableTandrelForces(1), 0);
    data_.updateCount = c.updates;
    // 40 rad/s (4000 mm/s) for 600 updates, past where the count would wrap, then half that.
    Move(600);
    for (int i = 1; i <= 600; ++i) {
      ASSERT_EQ(rig_.Update(), 0) << "update " << i;
      // From rest the filter waits for its third update.
      if (i > 3) {
        ASSERT_NEAR(data_.jointVelocity[0], 40.0, 1e-9) << "update " << i;
      }
    }
    Move(50, 10);
    ASSERT_EQ(rig_.UpdateTimes(50), 0);
    EXPECT_NEAR(data_.jointVelocity[0], 20.0, 1e-9) << "the velocity follows the arm";
    EXPECT_GT(data_.updateCount, 600) << "the count stops at its end";

    ASSERT_EQ(api_.SetTandrelMaxVelocity(1200.0), 0);
    Move(1, 10);
    EXPECT_EQ(rig_.Update(), -13) << "2000 mm/s against a limit of 1200";
    EXPECT_EQ(data_.forcesEnabled, 0);
    EXPECT_FALSE(fake_.LastFrameAmplifiersOn()) << "the device was told";
  }
}

// A device's velocity that is not a number (or infinite) fails the check: the comparison with
// the limit must not let it through.
TEST_F(VelocityCheck, ASpeedThatIsNotANumberFailsTheCheck) {
  ASSERT_EQ(rig_.UpdateTimes(150), 0);
  data_.velocityFilter.flags = 1;  // the device reports the velocities of joints 0..2
  for (const double velocity : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(velocity);
    data_.velocityFilter.deviceVelocity[0] = 0.0;
    ASSERT_EQ(rig_.Update(), 0);
    ASSERT_EQ(api_.EnableTandrelForces(1), 0);
    data_.velocityFilter.deviceVelocity[0] = velocity;
    EXPECT_EQ(rig_.Update(), -13);
    EXPECT_EQ(data_.forcesEnabled, 0);
    EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  }
}

// A page that asks for forces on every tick (the test application's passivity and typed-DAC
// pages do): once the arm moves over the limit, the device gets no torque and no amplifiers,
// however often forces are asked for, with the force ramp on or off.
TEST_F(VelocityCheck, ForcesAskedForOnEveryTickNeverDriveAnArmOverTheLimit) {
  for (const bool ramp : {true, false}) {
    SCOPED_TRACE(ramp ? "force ramp on" : "force ramp off");
    ASSERT_EQ(api_.DisableTandrelForces(), 0);
    Rest();
    ASSERT_EQ(api_.EnableTandrelRampForces(ramp ? 1 : 0), 0);
    int enabled = 1;
    for (int i = 0; i < 200; ++i) ForcesEveryTick(&enabled);
    ASSERT_EQ(enabled, 0);
    ASSERT_TRUE(fake_.LastFrameAmplifiersOn());
    ASSERT_NE(fake_.frames.back().dac[0], kIdleDacWord) << "at rest the arm is driven";

    // 4000 mm/s against the default limit of 1200, from the next update on.
    Move(300);
    const size_t first = fake_.frames.size();
    int offs = 0;
    for (int i = 0; i < 300; ++i) {
      const bool wasOn = data_.forcesEnabled != 0;
      ForcesEveryTick(&enabled);
      if (wasOn && !data_.forcesEnabled) ++offs;
    }
    EXPECT_EQ(offs, 1) << "forces went off once and stayed off";
    EXPECT_EQ(enabled, -13) << "each enable is refused";
    // The read that finds the arm too fast still carries the last command; from the cut-off on
    // nothing drives the arm.
    size_t cutOff = first;
    while (cutOff < fake_.frames.size() && (fake_.frames[cutOff].control & kControlAmplifiers) != 0) ++cutOff;
    ASSERT_LE(cutOff, first + 1) << "the first update cut the forces";
    size_t driven = 0;
    for (size_t f = cutOff; f < fake_.frames.size(); ++f) {
      const OutputFrame& frame = fake_.frames[f];
      const bool torque =
          frame.dac[0] != kIdleDacWord || frame.dac[1] != kIdleDacWord || frame.dac[2] != kIdleDacWord;
      if (torque || (frame.control & kControlAmplifiers) != 0) ++driven;
    }
    EXPECT_EQ(driven, 0u) << "of " << fake_.frames.size() - cutOff << " frames after the cut-off";
  }
}

// What an application's `on` does to the check: the low byte decides. Too fast an arm with the
// check on cuts the forces; with it off they stay on and the command reaches the device.
TEST_F(VelocityCheck, TheFlatSwitchTakesTheLowByteOfOn) {
  struct Case {
    int on;
    bool checked;
  };
  const Case cases[] = {{0, false}, {1, true}, {255, true}, {256, false}, {257, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(api_.DisableTandrelForces(), 0);
    Rest();
    ASSERT_EQ(api_.EnableTandrelForces(1), 0) << "on = " << c.on;
    ASSERT_EQ(enable_tandrel_velocity_check(api_.m_Handle, c.on), 0);
    Move(150);
    EXPECT_EQ(rig_.UpdateTimes(150), c.checked ? -13 : 0) << "on = " << c.on;
    EXPECT_EQ(is_tandrel_forces_enabled(api_.m_Handle), c.checked ? 0 : 1) << "on = " << c.on;
    const float force[3] = {0.5f, 0.0f, 0.0f};
    EXPECT_EQ(send_tandrel_force(api_.m_Handle, force), c.checked ? -12 : 0) << "on = " << c.on;
    EXPECT_EQ(fake_.LastFrameAmplifiersOn(), !c.checked) << "on = " << c.on;
  }
}

// One status bit of the image, active when clear, against the debounced state it feeds.
struct DebouncedInput {
  const char* name;
  uint8_t statusBit;
  uint8_t _TANDREL_DEVICE_DATA::*state;
};

const DebouncedInput kInputs[] = {
    {"stylus button", kStatusButton, nullptr},
    {"stylus presence", kStatusPresence, &_TANDREL_DEVICE_DATA::presenceState},
    {"inkwell switch", kStatusInput0, &_TANDREL_DEVICE_DATA::inkwellState},
};

struct DebounceCase {
  const char* what;
  const char* readings;  // one character per update: '1' active
  const char* states;    // the debounced state after each update
};

const DebounceCase kDebounceCases[] = {
    {"held for 9 updates: not reported", "111111111", "000000000"},
    {"held for 10 updates: reported on the 10th", "1111111111", "0000000001"},
    {"a bounce restarts the count", "11111111101111111111", "00000000000000000001"},
    {"a release is debounced too", "111111111100000000010000000000", "000000000111111111111111111110"},
};

TEST_F(UpdateTandrel, SwitchesChangeOnTheTenthDifferingReading) {
  for (const DebouncedInput& input : kInputs) {
    for (const DebounceCase& c : kDebounceCases) {
      api_.ResetRunState();
      data_.switchState[0] = data_.presenceState = data_.inkwellState = 0;
      data_.switchCounter[0] = data_.presenceCounter = data_.inkwellCounter = 0;
      std::string states;
      for (const char* r = c.readings; *r != '\0'; ++r) {
        const uint8_t status =
            *r == '1' ? FakeConnection::kDefaultStatus & ~input.statusBit : FakeConnection::kDefaultStatus;
        fake_.PushImage(FakeConnection::Image({0, 0, 0}, {}, status));
        ASSERT_EQ(rig_.Update(), 0);
        const uint8_t state = input.state != nullptr ? data_.*input.state : data_.switchState[0];
        states += state != 0 ? '1' : '0';
      }
      EXPECT_EQ(states, c.states) << input.name << ": " << c.what;
    }
  }
}

// TandrelStatus over scripted connection statuses.
class StatusCount : public ApiRigTest {
 protected:
  int StatusWith(int connectionStatus) {
    fake_.statusOverride = connectionStatus;
    return api_.TandrelStatus();
  }
};

TEST_F(StatusCount, CountedErrorsReachTheCallerFromTheSixteenth) {
  struct Case {
    const char* what;
    int32_t cardType;
    int connectionStatus;
    int deviceStatus;
  };
  const Case cases[] = {
      {"watchdog not good (device fault)", kCard1394, kConnectionWatchdog, -4},
      {"over-current", kCard1394, kConnectionOverCurrent, -2},
      {"velocity error", kCard1394, kConnectionVelocityError, -13},
      {"cannot communicate with an IEEE 1394 device", kCard1394, kConnectionCannotCommunicate, -31},
      {"cannot communicate with a network device", kCardLAN, kConnectionCannotCommunicate, -28},
  };
  for (const Case& c : cases) {
    data_.descriptor.cardType = c.cardType;
    ASSERT_EQ(StatusWith(kConnectionOK), 0);
    for (int call = 1; call <= 15; ++call)
      EXPECT_EQ(StatusWith(c.connectionStatus), 0) << c.what << ", call " << call;
    EXPECT_EQ(StatusWith(c.connectionStatus), c.deviceStatus) << c.what << ", call 16";
    EXPECT_EQ(StatusWith(c.connectionStatus), c.deviceStatus) << c.what << ", call 17";
    EXPECT_EQ(StatusWith(kConnectionOK), 0) << c.what << ": a good status clears the count";
    EXPECT_EQ(StatusWith(c.connectionStatus), 0) << c.what << ": counting starts again";
  }
}

TEST_F(StatusCount, AGoodStatusInBetweenStartsTheCountAgain) {
  for (int call = 0; call < 15; ++call) ASSERT_EQ(StatusWith(kConnectionOverCurrent), 0);
  ASSERT_EQ(StatusWith(kConnectionOK), 0);
  for (int call = 0; call < 15; ++call) EXPECT_EQ(StatusWith(kConnectionOverCurrent), 0) << call;
}

TEST_F(StatusCount, OtherCodesAreNeitherCountedNorHiddenOnceTheCountIsFull) {
  // A connection status the map does not list becomes -10.
  for (int call = 0; call < 20; ++call) ASSERT_EQ(StatusWith(-21), 0) << call;
  EXPECT_EQ(data_.statusErrorCount, 0);
  for (int call = 0; call < 16; ++call) StatusWith(kConnectionOverCurrent);
  EXPECT_EQ(StatusWith(-21), -10);
  EXPECT_EQ(data_.statusErrorCount, 16) << "an uncounted code leaves the count";
}

TEST_F(StatusCount, ADeviceFaultResetsTheRunStateEachTime) {
  for (int call = 1; call <= 16; ++call) {
    data_.updateCount = 50;
    data_.rampActive = 0;
    StatusWith(kConnectionWatchdog);
    EXPECT_EQ(data_.rampActive, 1) << call;
    EXPECT_EQ(data_.updateCount, 50) << "the velocity estimate goes on, call " << call;
  }
  data_.rampActive = 0;
  StatusWith(kConnectionOverCurrent);
  EXPECT_EQ(data_.rampActive, 0) << "only a device fault resets the run state";
  // Every reset is logged: a line each, those past the log's burst of one line within a second
  // counted in one "Repeated <n> more times: <the last of them>" line.
  const std::string log = Log();
  const std::string line = "Device Fault detected. Resetting run state.\n";
  size_t resets = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    const size_t start = log.rfind(">>", at);
    const std::string before = log.substr(start + 2, at - start - 2);
    if (before.empty()) {
      ++resets;
    } else {
      unsigned long count = 0;
      ASSERT_EQ(std::sscanf(before.c_str(), "Repeated %lu more times: ", &count), 1) << before;
      resets += count;  // the lines not written, the last of them shown
    }
  }
  EXPECT_EQ(resets, 16u) << log;
}

}  // namespace
