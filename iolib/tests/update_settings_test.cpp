// The safety settings, the servo-rate setting and the calibration update of the device API
// object.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "devaccess/tandrel_device.h"
#include "support/api_fixture.h"

namespace {

// Checks the device API's settings by calling its setters and then reading the getters, the shared
// device data in data_ and what the fake connection recorded. Refused values must leave the old
// ones in place, and a servo rate must be accepted by the connection before the filter takes it
// over. The calibration tests script the device's result and follow what it does to the run state,
// the motor frames and the pinch limits.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with any limit, so a range check written only as "below 0 or above the
// maximum" would let it through.
const double kNaN = std::nan("");

using Settings = ApiRigTest;

// Pins the values an application gets when it calls no setter. The kick check starts off, yet its
// limit of 4.0 is already in place for when it is switched on.
TEST_F(Settings, DefaultsAreTheSafeOnes) {
  EXPECT_DOUBLE_EQ(api_.GetTandrelMaxVelocity(), 1200.0);
  EXPECT_EQ(api_.IsTandrelVelocityCheckEnabled(), 1);
  EXPECT_EQ(api_.IsTandrelForceCheckEnabled(), 1);
  EXPECT_EQ(api_.IsTandrelRampForcesEnabled(), 1);
  EXPECT_EQ(api_.GetTandrelRampForcesRate(), 0.5);
  EXPECT_EQ(api_.IsTandrelForceKickSafetyEnabled(), 0);
  EXPECT_EQ(api_.GetTandrelForceKickSafety(), 4.0);
}

TEST_F(Settings, LimitsOutOfRangeAreRefusedAndNothingIsStored) {
  struct Setter {
    const char* name;
    int (CIOLibAPI::*set)(double);
    double (CIOLibAPI::*get)();
    // The error code differs by setter: -15 for the velocity limit, -9 for the other two.
    int refused;
  };
  const Setter setters[] = {
      {"velocity limit", &CIOLibAPI::SetTandrelMaxVelocity, &CIOLibAPI::GetTandrelMaxVelocity, -15},
      {"ramp rate", &CIOLibAPI::SetTandrelRampForcesRate, &CIOLibAPI::GetTandrelRampForcesRate, -9},
      {"kick limit", &CIOLibAPI::SetTandrelForceKickSafety, &CIOLibAPI::GetTandrelForceKickSafety, -9},
  };
  for (const Setter& s : setters) {
    // A known good value goes in first, so that a refused one that was stored anyway would show up
    // as something other than 7.5.
    ASSERT_EQ((api_.*s.set)(7.5), 0) << s.name;
    EXPECT_DOUBLE_EQ((api_.*s.get)(), 7.5) << s.name;
    for (double bad : {-0.001, -kInf, kInf, kNaN}) {
      EXPECT_EQ((api_.*s.set)(bad), s.refused) << s.name << " " << bad;
      EXPECT_DOUBLE_EQ((api_.*s.get)(), 7.5) << s.name << " after " << bad;
    }
    // Zero is the lowest value accepted, while -0.001 above is refused.
    EXPECT_EQ((api_.*s.set)(0.0), 0) << s.name;
    EXPECT_EQ((api_.*s.get)(), 0.0) << s.name;
  }
}

TEST_F(Settings, SwitchesStoreTheByteTheyAreGiven) {
  struct Switch {
    const char* name;
    int (CIOLibAPI::*set)(unsigned char);
    int (CIOLibAPI::*get)();
  };
  const Switch switches[] = {
      {"velocity check", &CIOLibAPI::EnableTandrelVelocityCheck, &CIOLibAPI::IsTandrelVelocityCheckEnabled},
      {"force check", &CIOLibAPI::EnableTandrelForceCheck, &CIOLibAPI::IsTandrelForceCheckEnabled},
      {"ramp", &CIOLibAPI::EnableTandrelRampForces, &CIOLibAPI::IsTandrelRampForcesEnabled},
      {"kick check", &CIOLibAPI::EnableTandrelForceKickSafety, &CIOLibAPI::IsTandrelForceKickSafetyEnabled},
  };
  for (const Switch& s : switches) {
    // The byte comes back as given, not reduced to 1, so callers must test for nonzero. 255 also
    // shows that it is not read as a signed char, which would give -1.
    for (unsigned char value : {0, 1, 7, 255}) {
      EXPECT_EQ((api_.*s.set)(value), 0) << s.name;
      EXPECT_EQ((api_.*s.get)(), value) << s.name;
    }
  }
}

// Saturation counts as enabled when each driven axis has a level above 0: the first three axes, or
// all six on a six-axis arm. Levels on axes 3 to 5 do not make up for a missing arm axis, as 1, 0,
// 3, 4, 5, 6 shows.
TEST_F(Settings, SaturationCountsTheArmsDrivenAxes) {
  struct Case {
    const char* what;
    int32_t sixDof;
    double levels[6];
    int enabled;
  };
  const Case cases[] = {
      {"none", 0, {0, 0, 0, 0, 0, 0}, 0},
      {"the three arm axes", 0, {1, 2, 3, 0, 0, 0}, 1},
      {"one arm axis missing", 0, {1, 0, 3, 4, 5, 6}, 0},
      {"a six-axis arm needs all six", 1, {1, 2, 3, 4, 5, 0}, 0},
      {"a six-axis arm with all six", 1, {1, 2, 3, 4, 5, 6}, 1},
      {"a negative level is none", 0, {1, -2, 3, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    api_.m_Info.isSixDof = c.sixDof;
    for (int i = 0; i < 6; ++i) data_.saturation[i] = c.levels[i];
    EXPECT_EQ(api_.IsTandrelSaturationEnabled(), c.enabled) << c.what;
  }
  // The last case left 1, -2 and 3 in the first three levels, so there is something to clear, a
  // negative level included.
  EXPECT_EQ(api_.ZeroForceSaturation(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data_.saturation[i], 0.0) << i;
}

TEST_F(Settings, ServoRateIsCheckedThenSetOnTheConnection) {
  // 499 and 500 are the two sides of the lowest rate allowed. The API's own check comes first and
  // spares the connection a request it would have to refuse.
  EXPECT_EQ(api_.SetServoLoopRate(499), -14);
  EXPECT_EQ(fake_.requestedRate, 0u) << "the connection is not asked";

  ASSERT_EQ(api_.SetServoLoopRate(500), 0);
  EXPECT_EQ(fake_.requestedRate, 500u);
  EXPECT_DOUBLE_EQ(data_.velocityFilter.K, std::tan(std::numbers::pi / 10));
  EXPECT_EQ(data_.nominalRate, 500.0);
  // The bounds lie 20 percent either side of the nominal rate: 500 + 100 and 500 - 100.
  EXPECT_EQ(data_.rateUpperBound, 600.0);
  EXPECT_EQ(data_.rateLowerBound, 400.0);

  struct Case {
    const char* what;
    int connectionStatus;
    int result;
  };
  // A refusal by the transport gives the same -14 as the API's own range check, and a status the
  // map does not know falls back to -10.
  const Case cases[] = {
      {"a rate the transport refuses", kConnectionServoRateOutOfRange, -14},
      {"a transport without the setting", kConnectionNotSupported, -26},
      {"a status outside the map", 5, -10},
  };
  for (const Case& c : cases) {
    fake_.servoRateStatus = c.connectionStatus;
    EXPECT_EQ(api_.SetServoLoopRate(2000), c.result) << c.what;
    // 2000 passes the API's own check, so the connection is asked; the rate is stored only after
    // it agrees, which keeps the filter in step with the real servo loop.
    EXPECT_EQ(data_.nominalRate, 500.0) << c.what << ": the filter keeps the old rate";
  }
  EXPECT_NE(Log().find("Failed to set Tandrel update rate\n"), std::string::npos);
}

TEST_F(Settings, ServoRateOfTheNullDeviceAndWithoutAConnection) {
  data_.modelType = kModelNull;
  // A rate of 100 would be out of range for a real arm, so the 0 shows that the null device is
  // handled before the range check.
  EXPECT_EQ(api_.SetServoLoopRate(100), 0);
  EXPECT_EQ(fake_.requestedRate, 0u);
  data_.modelType = kModelGrandisA;
  api_.m_Connection = nullptr;
  // 1000 is in range, so -10 can come only from the absent connection.
  EXPECT_EQ(api_.SetServoLoopRate(1000), -10);
}

TEST_F(Settings, CalibrationIsSupportedByTheModelsWithCalibration) {
  const struct {
    int32_t model;
    int supported;
  } cases[] = {{kModelGrandisA, 0}, {kModelTabla, 1}, {kModelGrandis6DOF, 0}, {kModelCorvo, 1},
               {kModelUlmar, 1},    {kModelNull, 0},  {kModel2DOF, 1}};
  for (const auto& c : cases) {
    // Nothing but the model changes between the cases, so the answer depends on it alone.
    data_.modelType = c.model;
    EXPECT_EQ(api_.IsCalibrationSupported(), c.supported) << c.model;
  }
}

TEST_F(Settings, CalibrationUpdateResetsTheStateButLeavesTheMotors) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  fake_.PushImage(FakeConnection::Image({100, 200, 300}));
  ASSERT_EQ(rig_.UpdateTimes(3), 0);
  // The count must be nonzero here, or the zero expected after the reset would prove nothing. The
  // motor command and pinch value below are set for the same reason.
  ASSERT_NE(data_.encoderCount[0], 0);
  data_.motorCommand[0] = 5.0;
  data_.pinchValue = 0.7;
  const size_t frames = fake_.frames.size();

  // A result of 1 still clears the run state and the stored motor command, but sends no frame, so
  // the device is left with the last one it got.
  EXPECT_EQ(api_.UpdateCalibration(), 1);
  EXPECT_EQ(fake_.frames.size(), frames) << "the motors are not zeroed";
  EXPECT_EQ(data_.updateCount, 0);
  EXPECT_EQ(data_.rampActive, 1);
  EXPECT_EQ(data_.encoderCount[0], 0);
  EXPECT_EQ(data_.jointAngle[0], 0.0);
  EXPECT_EQ(data_.motorCommand[0], 0.0);
  EXPECT_EQ(data_.pinchValue, 0.0);
  EXPECT_EQ(data_.pinchCalibrated, 0) << "no pinch file";

  int bits = -1;
  EXPECT_EQ(api_.GetCalibrationStatus(bits), 1) << "an arm without calibration reports 1";
}

// Result 0 takes a path of its own: one frame of idle words, then an update, which is why
// updateCount ends at 1 and not 0. A negative result such as -23 is passed on as it is and sends
// nothing.
TEST_F(Settings, ACalibrationUpdateReportingZeroZeroesTheMotorsAndUpdates) {
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  device_.calibrationUpdate = 0;
  // Taken after forces are enabled, so that frames sent by enabling are not counted against the
  // calibration update.
  const size_t frames = fake_.frames.size();
  const int reads = fake_.reads;
  EXPECT_EQ(api_.UpdateCalibration(), 0);
  ASSERT_EQ(fake_.frames.size(), frames + 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_.frames.back().dac[i], kIdleDacWord) << i;
  EXPECT_EQ(fake_.reads, reads + 1) << "one update";
  EXPECT_EQ(data_.updateCount, 1);

  device_.calibrationUpdate = -23;
  EXPECT_EQ(api_.UpdateCalibration(), -23);
  EXPECT_EQ(fake_.frames.size(), frames + 1);
}

TEST_F(Settings, CalibrationUpdateReadsThePinchLimits) {
  data_.pinchMin = 100;
  data_.pinchMax = 900;
  ASSERT_TRUE(api_.WritePinchParameters(api_.m_DeviceName));
  // Cleared after saving, so the 100 and 900 found later can only have been read back from what
  // was written under the device's name.
  data_.pinchMin = 0;
  data_.pinchMax = 0;
  EXPECT_EQ(api_.UpdateCalibration(), 1);
  EXPECT_EQ(data_.pinchCalibrated, 1);
  EXPECT_EQ(data_.pinchMin, 100);
  EXPECT_EQ(data_.pinchMax, 900);
}

}  // namespace
