// What the flat functions and the accessors behind them hand out: float conversion, outputs
// written only on success, the joint-angle "encoder" functions, encoder values and signs, the
// safety switches, the information record, the status light, the direct motor commands, the
// pinch limits, the raw objects, angle corrections, the reset-needed query and the unload step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>

#include "api/flat_api.h"
#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "devices/calibration.h"
#include "devices/haptic_device.h"
#include "devices/thermal_file.h"
#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "support/api_fixture.h"
#include "support/api_open_sandbox.h"

namespace {

// The result codes the flat functions hand to an application, spelled as numbers. kNoConnection
// covers more than a missing device in these tests: a null array and a status light the model
// lacks give -10 too.
constexpr int kNoGimbal = -3;
constexpr int kLimitExceeded = -2;
constexpr int kDeviceFault = -4;
constexpr int kNoConnection = -10;
constexpr int kForcesOff = -12;
// A whole number that a float holds exactly, so an entry that was never written still compares
// equal to it.
constexpr float kUntouched = 42.0f;

// The reference to an array lets the compiler deduce N, so the whole array is filled and a bare
// pointer does not compile.
template <size_t N>
void Fill(float (&values)[N]) {
  for (float& v : values) v = kUntouched;
}

// The comparison is exact on purpose: a single changed entry, or a NaN, makes the array count as
// written.
template <size_t N>
bool Untouched(const float (&values)[N]) {
  for (float v : values) {
    if (v != kUntouched) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// On a three-axis arm over a scripted connection.

class FlatOnArm : public ApiRigTest {
 protected:
  // The base class is built first, so api_ already exists when its handle is copied into h_. The
  // tests call the flat functions with h_ and then look at the same device from behind through
  // data_, api_ and fake_.
  explicit FlatOnArm(const ApiRigOptions& options = {}) : ApiRigTest(options), h_(api_.m_Handle) {}
  int h_;
};

TEST_F(FlatOnArm, DoublesBecomeTheNearestFloat) {
  // 1 + 2^-24 lies halfway between 1 and the next float: it rounds to even (1). A hair more
  // rounds up; truncation would give 1 for both.
  const double half = 1.0 + std::ldexp(1.0, -24);
  // Elements 12, 13 and 14 of the transform are the position. They are set directly, without an
  // update, so get_tandrel_pos has only the conversion left to do. The added 2^-40 is far below a
  // float's spacing near 1 (2^-23) but well within a double's, so only correct rounding can make
  // it count.
  data_.endpointTransform[12] = half;
  data_.endpointTransform[13] = half + std::ldexp(1.0, -40);
  data_.endpointTransform[14] = -(half + std::ldexp(1.0, -40));
  float p[3];
  ASSERT_EQ(get_tandrel_pos(h_, p), 0);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(p[2], -std::nextafter(1.0f, 2.0f));

  // Floats going in are widened exactly.
  const float limit = 0.1f;
  // The float nearest to 0.1 is not the double nearest to 0.1. The stored limit is therefore
  // compared with the widened float; a comparison with the literal 0.1 would fail.
  ASSERT_EQ(set_tandrel_force_kick_safety(h_, limit), 0);
  EXPECT_EQ(data_.kickLimit, static_cast<double>(limit));
}

// Three different refusals are tried, each with an output array filled beforehand: forces that are
// off, a missing gimbal and an angle that is not a number. A caller that ignores the result code
// thus keeps its old values.
TEST_F(FlatOnArm, OutputArraysAreWrittenOnlyOnSuccess) {
  float applied[6];
  Fill(applied);
  const float volts[6] = {1, 1, 1, 0, 0, 0};
  EXPECT_EQ(command_motor_voltages(h_, volts, applied), kForcesOff);
  EXPECT_TRUE(Untouched(applied));

  float gimbal[3];
  Fill(gimbal);
  data_.hasGimbal = 0;
  EXPECT_EQ(get_gimbal_encoders(h_, gimbal), kNoGimbal);
  EXPECT_TRUE(Untouched(gimbal));

  // An angle that gives no finite count is refused by the arm; the counts stay as they were.
  int32_t counts[6] = {5, 5, 5, 5, 5, 5};
  const float angles[6] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0};
  EXPECT_EQ(calc_encoders_from_joint_angles(h_, counts, angles), kLimitExceeded);
  for (int32_t c : counts) EXPECT_EQ(c, 5);
}

// A null pointer gives a result code and not a crash. The information record is the one case where
// the size matters: with size 0 a null pointer is accepted, because no byte would be written.
TEST_F(FlatOnArm, NullArraysAreRefused) {
  EXPECT_EQ(get_tandrel_pos(h_, nullptr), kNoConnection);
  EXPECT_EQ(get_stylus_matrix(h_, nullptr), kNoConnection);
  EXPECT_EQ(get_tandrel_jacobian(h_, nullptr), kNoConnection);
  EXPECT_EQ(send_tandrel_force(h_, nullptr), kNoConnection);
  EXPECT_EQ(get_encoder_values(h_, nullptr), kNoConnection);
  EXPECT_EQ(calc_endpoint_from_joint(h_, nullptr, nullptr), kNoConnection);
  EXPECT_EQ(command_motor_dac_values(h_, nullptr), kNoConnection);
  EXPECT_EQ(get_tandrel_info(h_, nullptr, sizeof(_TANDREL_INFO_STRUCT)), kNoConnection);
  EXPECT_EQ(get_tandrel_info(h_, nullptr, 0), 0) << "nothing asked, nothing to write";
  EXPECT_EQ(set_joint_angle_references(h_, nullptr), kNoConnection);
  EXPECT_EQ(get_calibration_status(h_, nullptr), kNoConnection);
}

// In spite of their names these functions read jointAngle, in radians, and not the counts. Joint 2
// is given relative to the base: 0.7 + (-0.2) = 0.5. The six-value form adds a quarter turn to
// that, 0.5 + 1.5708 = 2.0708, so the two forms differ at index 2 for the same pose.
TEST_F(FlatOnArm, TheEncoderFunctionsHandOutJointAngles) {
  const double q[6] = {0.1, -0.2, 0.7, 1.1, 1.2, 1.3};
  std::memcpy(data_.jointAngle, q, sizeof q);
  data_.hasGimbal = 1;

  float arm[3];
  ASSERT_EQ(get_tandrel_encoders(h_, arm), 0);
  EXPECT_FLOAT_EQ(arm[0], 0.1f);
  EXPECT_FLOAT_EQ(arm[1], -0.2f);
  EXPECT_FLOAT_EQ(arm[2], 0.5f) << "joint 2 taken from the base, as joint 2 + joint 1";

  float gimbal[3];
  ASSERT_EQ(get_gimbal_encoders(h_, gimbal), 0);
  EXPECT_FLOAT_EQ(gimbal[0], 1.1f);
  EXPECT_FLOAT_EQ(gimbal[2], 1.3f);

  float six[6];
  // The array starts at 42, so the zeros expected at 3 to 5 must have been written by the call and
  // cannot be left over.
  Fill(six);
  ASSERT_EQ(get_tandrel_encoders_6dof(h_, six), 0);
  EXPECT_FLOAT_EQ(six[2], static_cast<float>(0.5 + std::numbers::pi / 2));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(six[i], 0.0f) << "a three-axis arm has no driven wrist";

  // The model is looked up in the device data at each call, so changing it here is enough for the
  // same handle to give the wrist angles.
  data_.modelType = kModelGrandis6DOF;
  ASSERT_EQ(get_tandrel_encoders_6dof(h_, six), 0);
  EXPECT_FLOAT_EQ(six[3], 1.1f);
  EXPECT_FLOAT_EQ(six[5], 1.3f);
}

// The flat function and the class operation differ in two ways. The flat one applies the axis
// sign, -2000 * -1 = 2000, and writes zeros where there is no gimbal; the class one gives the raw
// -2000 and leaves entries 3 to 5 as the caller had them.
TEST_F(FlatOnArm, EncoderValuesWithoutAGimbalReadZeroThere) {
  const int32_t counts[6] = {1000, -2000, 3000, 4000, 5000, 6000};
  std::memcpy(data_.encoderCount, counts, sizeof counts);
  data_.encoderSign[1] = -1;
  data_.hasGimbal = 0;

  // The 9s tell a written zero from an entry that was left alone.
  int32_t out[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(get_encoder_values(h_, out), 0);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 2000) << "with the axis's sign";
  EXPECT_EQ(out[2], 3000);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(out[i], 0) << "no gimbal count at " << i;

  // The class operation leaves what it has no value for alone.
  int32_t raw[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(api_.GetEncoderValues(raw), 0);
  EXPECT_EQ(raw[1], -2000);
  EXPECT_EQ(raw[3], 9);

  data_.hasGimbal = 1;
  ASSERT_EQ(get_encoder_values(h_, out), 0);
  EXPECT_EQ(out[5], 6000);
}

// The switches take a byte: the low byte of `on` decides, on the flat functions' int as on the
// class's own unsigned char, and reads back as it was stored.
TEST_F(FlatOnArm, SafetySwitchesTakeTheLowByteOfOn) {
  // One row ties the flat pair of a switch to the class pair behind it, so a value set through one
  // side can be read through the other.
  struct Switch {
    const char* name;
    int (*set)(int, int);
    int (*get)(int);
    int (CIOLibAPI::*setOnObject)(unsigned char);
    int (CIOLibAPI::*getOnObject)();
  };
  const Switch switches[] = {
      {"velocity check", enable_tandrel_velocity_check, is_tandrel_velocity_check_enabled,
       &CIOLibAPI::EnableTandrelVelocityCheck, &CIOLibAPI::IsTandrelVelocityCheckEnabled},
      {"force check", enable_tandrel_force_check, is_tandrel_force_check_enabled,
       &CIOLibAPI::EnableTandrelForceCheck, &CIOLibAPI::IsTandrelForceCheckEnabled},
      {"ramp", enable_tandrel_ramp_forces, is_tandrel_ramp_forces_enabled,
       &CIOLibAPI::EnableTandrelRampForces, &CIOLibAPI::IsTandrelRampForcesEnabled},
      {"kick check", enable_tandrel_force_kick_safety, is_tandrel_force_kick_safety_enabled,
       &CIOLibAPI::EnableTandrelForceKickSafety, &CIOLibAPI::IsTandrelForceKickSafetyEnabled},
  };
  struct Value {
    int on;
    int stored;
  };
  // The stored value is `on` modulo 256: 257 is 0x101 and keeps 1, -1 keeps 255, and 256 and -256
  // keep 0. A caller that passes a nonzero multiple of 256 therefore switches the check off.
  const Value values[] = {{0, 0}, {1, 1}, {255, 255}, {256, 0}, {257, 1}, {-1, 255}, {-256, 0}};
  for (const Switch& s : switches) {
    for (const Value& v : values) {
      // The switch is first put into the opposite state, so a setter that does nothing cannot pass
      // because the wanted value was already there.
      const int other = v.stored != 0 ? 0 : 1;
      ASSERT_EQ(s.set(h_, other), 0);
      ASSERT_EQ(s.set(h_, v.on), 0);
      EXPECT_EQ(s.get(h_), v.stored) << s.name << ": flat function with " << v.on;
      EXPECT_EQ((api_.*s.getOnObject)(), v.stored) << s.name << ": the object after the flat function";

      ASSERT_EQ((api_.*s.setOnObject)(static_cast<unsigned char>(other)), 0);
      // The parameter is an unsigned char, so the language itself reduces the int modulo 256 at
      // this call. The flat function takes an int and has to arrive at the same byte.
      ASSERT_EQ((api_.*s.setOnObject)(v.on), 0);  // an int, as an application passes one
      EXPECT_EQ((api_.*s.getOnObject)(), v.stored) << s.name << ": the object with " << v.on;
      EXPECT_EQ(s.get(h_), v.stored) << s.name << ": the flat function after the object";
    }
  }
}

// The caller's size is an upper bound, and so is the size of the record: the smaller one decides
// how much is copied. This keeps a caller with a shorter structure from being overrun.
TEST_F(FlatOnArm, InformationIsCopiedUpToTheGivenSize) {
  for (int i = 0; i < 19; ++i) api_.m_Info.workspace[i] = 100 + i;
  api_.m_Info.hasGimbal = 1;
  api_.m_Info.isSixDof = 1;
  api_.m_Info.isParallelPort = 1;

  // Sixteen bytes more than the record, all set to 0xEE, make a write past either bound visible.
  unsigned char buffer[sizeof(_TANDREL_INFO_STRUCT) + 16];
  std::memset(buffer, 0xEE, sizeof buffer);
  auto* info = reinterpret_cast<_TANDREL_INFO_STRUCT*>(buffer);
  ASSERT_EQ(get_tandrel_info(h_, info, 4), 0);
  EXPECT_EQ(info->hasGimbal, 1);
  EXPECT_EQ(buffer[4], 0xEE) << "only the first four bytes";

  // The size given here is 16 bytes larger than the record, so the copy must stop at the record's
  // end. The last workspace entry, 100 + 18 = 118, shows that it got that far.
  ASSERT_EQ(get_tandrel_info(h_, info, sizeof buffer), 0);
  EXPECT_EQ(std::memcmp(info, &api_.m_Info, sizeof api_.m_Info), 0);
  EXPECT_EQ(info->workspace[18], 118);
  EXPECT_EQ(buffer[sizeof(_TANDREL_INFO_STRUCT)], 0xEE) << "never more than the record";
}

TEST_F(FlatOnArm, StylusSwitchIndexesOutsideTheThreeReadZero) {
  // All three switches are on, so an index pulled back into range would read 1 and not the
  // expected 0.
  data_.switchState[0] = data_.switchState[1] = data_.switchState[2] = 1;
  EXPECT_EQ(get_stylus_switch(h_, 2), 1);
  EXPECT_EQ(get_stylus_switch(h_, 3), 0);
  EXPECT_EQ(get_stylus_switch(h_, -1), 0);
}

// The rig's own model has no such light, so the first call is refused and the connection is left
// alone. The loop then changes only the model in the device data and goes through override, query
// and restore in turn.
TEST_F(FlatOnArm, TheStatusLightIsTheTablaAndUlmarArmsOnly) {
  EXPECT_EQ(override_status_light(h_, 2), kNoConnection);
  EXPECT_FALSE(fake_.lightOverridden);
  for (const int32_t model : {kModelTabla, kModelUlmar}) {
    data_.modelType = model;
    EXPECT_EQ(override_status_light(h_, 2), 0) << model;
    EXPECT_TRUE(fake_.lightOverridden);
    EXPECT_EQ(fake_.lightOverride, 2);
    EXPECT_EQ(is_status_light_enabled(h_), 1);
    EXPECT_EQ(get_status_light(h_), 2);
    EXPECT_EQ(restore_status_light(h_), 0);
    EXPECT_EQ(is_status_light_enabled(h_), 0);
  }
}

TEST_F(FlatOnArm, MotorDacValuesNeedForcesAndAGoodDevice) {
  // Each axis has its own value so a mix-up of axes shows. Axis 1 gets -200, which arrives as
  // 0x8000 + 200 = 0x80C8, while the value kept for the caller is not mirrored, as the 100 and 300
  // read back for axes 0 and 2.
  const int32_t values[6] = {100, -200, 300, 400, 500, 600};
  EXPECT_EQ(command_motor_dac_values(h_, values), kForcesOff);
  EXPECT_TRUE(fake_.frames.empty());

  ASSERT_EQ(enable_tandrel_forces(h_), 0);
  // Counted after forces are enabled, so a frame sent by enabling is not taken for the command's
  // own.
  const size_t written = fake_.frames.size();
  ASSERT_EQ(command_motor_dac_values(h_, values), 0);
  EXPECT_EQ(fake_.frames.size(), written + 1) << "one command frame";
  int32_t last[6] = {};
  ASSERT_EQ(get_last_motor_dac_values(h_, last), 0);
  EXPECT_EQ(last[0], 100);
  EXPECT_EQ(last[2], 300);
  EXPECT_EQ(last[3], 0) << "a three-axis arm takes three values";
  // The values reach the motor words; axis 1 turns with a negative motor sign, so -200 is mirrored.
  EXPECT_EQ(fake_.motorValues[1], static_cast<uint16_t>(0x8000 + 200));

  // A lasting device fault is reported, and nothing is sent.
  data_.statusErrorCount = 15;
  // The error count is already raised, so this one bad status is taken as lasting at once. The
  // refusal comes before anything is written, and the frame count stays where it was.
  fake_.statusOverride = kConnectionWatchdog;
  EXPECT_EQ(command_motor_dac_values(h_, values), kDeviceFault);
  EXPECT_EQ(fake_.frames.size(), written + 1);
}

TEST_F(FlatOnArm, MotorVoltagesOfAThreeAxisArmDropTheWristValues) {
  ASSERT_EQ(enable_tandrel_forces(h_), 0);
  // The class operation works in the caller's own array: the three 5.0 entries come back as 0. An
  // application that reuses its array for another arm has to fill it again. The flat function
  // takes const floats and could not show this.
  double volts[6] = {0.01, 0.0, 0.0, 5.0, 5.0, 5.0};
  double applied[6] = {};
  ASSERT_EQ(api_.CommandMotorVoltages(volts, applied), 0);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(volts[i], 0.0) << "in the caller's array, " << i;
  EXPECT_NE(data_.dacValue[0], 0);
}

TEST_F(FlatOnArm, WriteJointTorquesSendsTheLastTorquesAgain) {
  ASSERT_EQ(enable_tandrel_forces(h_), 0);
  ASSERT_EQ(rig_.Update(), 0);
  const float torques[6] = {50.0f, -30.0f, 40.0f, 0, 0, 0};
  ASSERT_EQ(send_tandrel_joint_torques(h_, torques), 0);
  // A copy of the frame is kept, since the second write adds a frame and back() then names that
  // one.
  const OutputFrame first = fake_.frames.back();
  ASSERT_EQ(write_tandrel_joint_torques(h_), 0);
  const OutputFrame again = fake_.frames.back();
  EXPECT_EQ(std::memcmp(first.dac, again.dac, sizeof first.dac), 0);
  // Two idle frames would also be equal, so the comparison above means something only if the first
  // torque really moved the output off its idle word.
  EXPECT_NE(first.dac[0], kIdleDacWord) << "a torque that moves the motor";
  EXPECT_EQ(data_.jointTorque[0], 50.0);
}

TEST_F(FlatOnArm, PinchLimitsWithoutASensorAreTheDefaults) {
  data_.pinchType = 0;
  // The limits start at values that are neither the defaults nor the ones passed in. Ending at 0
  // and 1 shows that the call wrote the defaults and ignored 100 and 900, although it reports
  // success.
  data_.pinchMin = 5;
  data_.pinchMax = 6;
  data_.pinchValue = 0.75;
  EXPECT_EQ(set_pinch_limits(h_, 100, 900), 0);
  EXPECT_EQ(data_.pinchMin, 0);
  EXPECT_EQ(data_.pinchMax, 1);
  EXPECT_EQ(is_pinch_calibrated(h_), 0);
  EXPECT_FALSE(std::filesystem::exists(configDir() / "Pinch Calibration (Arm)")) << "no file written";
  EXPECT_EQ(get_pinch_value(h_), 0.0) << "no sensor, no value";
}

TEST_F(FlatOnArm, PinchLimitsOfASensorAreStoredAndWritten) {
  // The lower limit depends on the type, 100 and then 200, so the second pass cannot succeed on
  // the file left by the first.
  for (const int32_t type : {1, 2}) {
    data_.pinchType = type;
    data_.pinchCalibrated = 0;
    data_.pinchValue = 0.75;
    EXPECT_EQ(set_pinch_limits(h_, 100 * type, 900), 0);
    EXPECT_EQ(data_.pinchMin, 100 * type);
    EXPECT_EQ(data_.pinchMax, 900);
    EXPECT_EQ(is_pinch_calibrated(h_), 1);
    EXPECT_EQ(get_pinch_value(h_), 0.75);

    // The limits in memory are wiped before the read, so what is found afterwards can only come
    // from the file.
    data_.pinchMin = data_.pinchMax = 0;
    ASSERT_TRUE(api_.ReadPinchParameters(api_.m_DeviceName));
    EXPECT_EQ(data_.pinchMin, 100 * type) << "the file holds the limits";
    EXPECT_EQ(data_.pinchMax, 900);
  }
}

// Limits whose file cannot be written (a folder stands in its place) are not reported as saved:
// the result is -5, the device is not counted calibrated, and nothing of the folder is touched;
// the limits themselves hold for the session.
TEST_F(FlatOnArm, PinchLimitsThatCannotBeWrittenAreNotReportedAsSaved) {
  const std::filesystem::path file = configDir() / "Pinch Calibration (Arm)";
  // The folder is given an entry of its own, so it is not empty and a plain remove or a rename
  // over it fails as well.
  std::filesystem::create_directories(file / "in the way");
  data_.pinchType = 1;
  data_.pinchCalibrated = 0;
  EXPECT_EQ(set_pinch_limits(h_, 150, 3900), kTandrelNotFound);
  EXPECT_EQ(is_pinch_calibrated(h_), 0);
  EXPECT_EQ(data_.pinchMin, 150);
  EXPECT_EQ(data_.pinchMax, 3900);
  EXPECT_TRUE(std::filesystem::is_directory(file / "in the way"));

  std::filesystem::remove_all(file);
  EXPECT_EQ(set_pinch_limits(h_, 150, 3900), 0) << "once the file can be written";
  EXPECT_EQ(is_pinch_calibrated(h_), 1);
}

TEST_F(FlatOnArm, RawObjectsAreTheDevicesOwn) {
  EXPECT_EQ(get_member_data(h_), &data_);
  // The function returns a void pointer to the CIOConnection part of the object. The cast goes
  // through that base first, because a base can lie at another address than the whole object; code
  // that uses the pointer must cast it back to CIOConnection, not to the derived class.
  EXPECT_EQ(get_connection_data(h_), static_cast<void*>(static_cast<CIOConnection*>(&fake_)));
  EXPECT_EQ(get_calibration_data(h_), nullptr) << "this arm has no calibration object";
}

// These functions calculate from the arguments alone. Each result is checked against the device's
// own calculation, narrowed to float, so equality can be exact.
TEST_F(FlatOnArm, KinematicsOfGivenValues) {
  const int32_t counts[6] = {100, 200, 300, 0, 0, 0};
  float angles[6];
  ASSERT_EQ(calc_joint_angles_from_enc(h_, counts, angles), 0);
  double expected[6] = {};
  ASSERT_EQ(device_.CalculateJointAngles(counts, expected, false), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(angles[i], static_cast<float>(expected[i])) << i;
  EXPECT_EQ(data_.scaledCount[0], 0.0) << "a calculation keeps nothing";

  int32_t back[6] = {};
  ASSERT_EQ(calc_encoders_from_joint_angles(h_, back, angles), 0);
  // The way back starts from angles already rounded to float and ends in whole counts, so one
  // count of difference is allowed.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], counts[i], 1) << i;

  float matrix[16];
  ASSERT_EQ(calc_endpoint_from_joint(h_, angles, matrix), 0);
  double transform[16];
  const double q[6] = {angles[0], angles[1], angles[2], angles[3], angles[4], angles[5]};
  ASSERT_EQ(device_.CalculateEndpointTransform(q, transform, nullptr), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix[i], static_cast<float>(transform[i])) << i;
}

class FlatOnSixAxisArm : public FlatOnArm {
 protected:
  // Here the model is chosen when the rig is built, unlike the tests above that change only the
  // model number in the data of a three-axis arm.
  FlatOnSixAxisArm() : FlatOnArm({.model = kModelGrandis6DOF}) {}
};

TEST_F(FlatOnSixAxisArm, MotorDacValuesTakeSixValues) {
  ASSERT_EQ(enable_tandrel_forces(h_), 0);
  const int32_t values[6] = {1, 2, 3, 4, 5, 6};
  command_motor_dac_values(h_, values);
  int32_t last[6] = {};
  ASSERT_EQ(get_last_motor_dac_values(h_, last), 0);
  // On a three-axis arm entries past the third stay 0; here the sixth value must be kept.
  EXPECT_EQ(last[5], 6);
}

// ---------------------------------------------------------------------------------------------
// Devices opened by name.

class FlatOpen : public ApiOpenSandbox {
 protected:
  // Three devices are described before any test opens one. The serial number on the simulated bus
  // and the one in the Corvo's configuration are the same, and must stay so for the name to lead
  // to that device.
  FlatOpen() {
    AllowNullDevice();
    WriteConfig("Null", {"ModelType=NULL"});
    WriteConfig("Grandis", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"});
    sim::Device1394Options options;
    options.serial = 4242;
    options.arm.modelType = kModelCorvo;
    sim::Bus1394::Instance().AddDevice(options);
    WriteConfig("Corvo", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=4242"});
  }
  ~FlatOpen() override {
    // The table of open devices is static and outlives the test. Every slot is closed, with or
    // without a device in it, while the sandbox still exists, since a derived destructor runs
    // before its base's. Tests that expect handles 0 and 1 rely on an empty table.
    for (int h = 0; h < kMaxTandrels; ++h) disable_tandrel(h);
  }
};

TEST_F(FlatOpen, TheNullDeviceHasNoConnectionToHandOut) {
  const int h = init_tandrel("Null");
  ASSERT_GE(h, 0);
  EXPECT_EQ(get_connection_data(h), nullptr);
  EXPECT_EQ(get_calibration_data(h), nullptr);
  // The pointer leads into the API object itself and is no copy, so it may be used only as long as
  // that object lives.
  EXPECT_EQ(get_member_data(h), &CIOLibAPI::m_TandrelArray[h]->m_DeviceData);
}

TEST_F(FlatOpen, NoPinchFileMeansDefaultLimitsAtOpen) {
  const int h = init_tandrel("Null");
  ASSERT_GE(h, 0);
  const _TANDREL_DEVICE_DATA& d = *get_member_data(h);
  EXPECT_EQ(d.pinchMin, 0);
  EXPECT_EQ(d.pinchMax, 1);
  EXPECT_EQ(is_pinch_calibrated(h), 0);
}

TEST_F(FlatOpen, ACorvoHandsOutItsCalibrationObject) {
  // This object belongs to the test, but opening a device enters it in the same handle table, so
  // the flat functions accept its handle.
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  const int h = api.InitTandrel("Corvo");
  ASSERT_GE(h, 0);
  auto* calibration = static_cast<CTandrelCalibration*>(get_calibration_data(h));
  ASSERT_NE(calibration, nullptr);
  EXPECT_EQ(calibration, api.m_Device->GetCalibration());
  EXPECT_EQ(get_connection_data(h), static_cast<void*>(static_cast<CIOConnection*>(LastFakeConnection())));
}

TEST_F(FlatOpen, AngleCorrectionsMakeTheHeldPoseReadAsGiven) {
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  const int h = api.InitTandrel("Corvo");
  ASSERT_GE(h, 0);
  FakeConnection* fake = LastFakeConnection();
  ASSERT_NE(fake, nullptr);
  // This fixes the pose for the whole test. No other image is pushed before the second update, so
  // any change in the angles comes from the corrections.
  fake->PushImage(FakeConnection::Image({400, -300, 200}, {2048, 2048, 2048}));
  ASSERT_EQ(update_tandrel(h), 0);
  float held[6];
  ASSERT_EQ(get_tandrel_joint_angles(h, held), 0);

  // The arm is truly 5, -3 and 2 degrees away from where it reads.
  const float offset[3] = {5.0f, -3.0f, 2.0f};
  float truth[3];
  // The references are given in degrees, while the angles read back are in radians; hence the
  // conversion here and again in the comparison.
  for (int i = 0; i < 3; ++i) truth[i] = static_cast<float>(held[i] * 180.0 / std::numbers::pi) + offset[i];
  ASSERT_EQ(set_joint_angle_references(h, truth), 0);

  ASSERT_EQ(update_tandrel(h), 0);
  float now[6];
  ASSERT_EQ(get_tandrel_joint_angles(h, now), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(now[i] * 180.0 / std::numbers::pi, truth[i], 0.05) << "joint " << i;
  }
}

// An angle that is not finite or beyond a turn is no pose: it is refused, and the saved
// corrections stay in the file, byte for byte, and in the angles the arm reports.
TEST_F(FlatOpen, AnAngleThatIsNoPoseLeavesTheSavedCorrections) {
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  const int h = api.InitTandrel("Corvo");
  ASSERT_GE(h, 0);
  LastFakeConnection()->PushImage(FakeConnection::Image({400, -300, 200}, {2048, 2048, 2048}));
  ASSERT_EQ(update_tandrel(h), 0);
  float held[6];
  ASSERT_EQ(get_tandrel_joint_angles(h, held), 0);
  float truth[3];
  const float corrections[3] = {-9.99f, -5.0f, 5.0f};
  for (int i = 0; i < 3; ++i)
    truth[i] = static_cast<float>(held[i] * 180.0 / std::numbers::pi) + corrections[i];
  ASSERT_EQ(set_joint_angle_references(h, truth), 0);
  const std::filesystem::path file = configDir() / "TANDReL Calibration (Corvo)";
  const std::string saved = ReadText(file);
  ASSERT_NE(saved.find("UserCorrectionsSet 1 \n"), std::string::npos);
  // The angles kept for comparison are read after an update that already has the corrections in
  // it, not from the earlier, uncorrected reading.
  ASSERT_EQ(update_tandrel(h), 0);
  float corrected[6];
  ASSERT_EQ(get_tandrel_joint_angles(h, corrected), 0);

  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Both kinds of bad angle are here: values that are not finite, and finite ones beyond 360
  // degrees, from just over the bound (361) to far past it (1e30).
  const float refused[] = {
      std::numeric_limits<float>::quiet_NaN(), kInfinity, -kInfinity, 1e30f, 361.0f, -720.0f};
  for (int joint = 0; joint < 3; ++joint) {
    for (const float angle : refused) {
      SCOPED_TRACE("joint " + std::to_string(joint) + " at " + std::to_string(angle));
      // Only one joint is bad and the other two hold good values, so the call must refuse the set
      // as a whole and not store the good part.
      float given[3] = {truth[0], truth[1], truth[2]};
      given[joint] = angle;
      EXPECT_EQ(set_joint_angle_references(h, given), kLimitExceeded);
      EXPECT_EQ(ReadText(file), saved);
      ASSERT_EQ(update_tandrel(h), 0);
      float now[6];
      ASSERT_EQ(get_tandrel_joint_angles(h, now), 0);
      // The same image with the same corrections goes through the same arithmetic, so the angles
      // must match exactly, without a tolerance.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i], corrected[i]) << "joint " << i;
    }
  }
  int bits = 0;
  api.GetCalibrationStatus(bits);
  EXPECT_EQ(bits, 8) << "the user corrections still hold";
}

TEST_F(FlatOpen, ResetNeededForTheArmsThatMustBeReset) {
  // The order of opening fixes the handles: the null device gets 0 and the Corvo 1. The lists
  // below are indexed by handle, and a nonzero entry asks about the device in that place.
  const int null = init_tandrel("Null");
  CIOLibAPI& corvo = NewApi(FakeTransportSystem());
  const int corvoHandle = corvo.InitTandrel("Corvo");
  ASSERT_EQ(null, 0);
  ASSERT_EQ(corvoHandle, 1);

  // Neither answer is 7, so a 0 found afterwards was written by the call.
  int32_t needed = 7;
  const int32_t corvoOnly[2] = {0, 1};
  EXPECT_EQ(is_tandrel_reset_needed(corvoOnly, 2, &needed), 0);
  EXPECT_EQ(needed, 0) << "a Corvo calibrates itself";
  const int32_t both[2] = {1, 1};
  EXPECT_EQ(is_tandrel_reset_needed(both, 2, &needed), 0);
  EXPECT_EQ(needed, 1) << "any other model must be reset";
  needed = 7;
  EXPECT_EQ(is_tandrel_reset_needed(nullptr, 2, &needed), 0);
  EXPECT_EQ(needed, 0);
  const int32_t freeSlots[3] = {0, 0, 1};
  EXPECT_EQ(is_tandrel_reset_needed(freeSlots, 3, &needed), 0);
  EXPECT_EQ(needed, 0) << "no device at handle 2";
  // With nowhere to put the answer the call still reports success and writes nothing.
  EXPECT_EQ(is_tandrel_reset_needed(both, 2, nullptr), 0);
}

TEST_F(FlatOpen, UnloadingDisablesEveryDeviceAndDeletesTheFlatApisObjects) {
  // One device is opened through the flat API, which owns the object behind it, and one through an
  // object the test owns. Unloading has to close both but may delete only the first.
  const int a = init_tandrel("Null");
  CIOLibAPI& own = NewApi(FakeTransportSystem());
  const int b = own.InitTandrel("Grandis");
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  StoreImage(LastFakeConnection()->image, FakeConnection::Image({0, 0, 0}));  // a ready device
  ASSERT_EQ(enable_tandrel_forces(b), 0);
  ASSERT_TRUE(LastFakeConnection()->frame.control & kControlAmplifiers);
  // Any earlier temperature files are removed, so finding them after the unload shows that closing
  // each device wrote its own.
  std::filesystem::remove(TemperatureFilePath("Null"));
  std::filesystem::remove(TemperatureFilePath("Grandis"));

  ReleaseTandrelsAtUnload();
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
  for (CIOLibAPI* p : CIOLibAPI::m_TandrelArray) EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(std::filesystem::exists(TemperatureFilePath("Null")));
  EXPECT_TRUE(std::filesystem::exists(TemperatureFilePath("Grandis")));
  // The connection is gone after the unload, so its last frames are read from the record kept at
  // closing. The final frame has the amplifier bit clear: the motors were switched off before the
  // connection was given up.
  const ClosedFakeConnection& closed = LastClosedFakeConnection();
  ASSERT_TRUE(closed.closed);
  ASSERT_FALSE(closed.frames.empty());
  EXPECT_FALSE(closed.frames.back().control & kControlAmplifiers) << "amplifiers off";
  EXPECT_EQ(own.m_Device, nullptr) << "the application's own object is closed, not freed";
}

}  // namespace
