// The 3-DOF arm's device operations: defaults, the null device, encoder unwrap and gimbal
// filter, pinch and stylus inputs, limits, the DAC path with its over-temperature guard, the
// voltage command, float safety, WaitForDeviceReady and ResetEncoders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/tandrel_3dof_device.h"
#include "support/fake_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives each test a device on a fake connection with neutral factors, so expected results can be
// worked out by hand from the inputs.
class Device3DofTest : public testing::Test {
 protected:
  // Must stay repeatable: GimbalReadingsPassUnfiltered calls it again in mid-test to get a fresh
  // record, device and fake.
  void SetUp() override {
    ::unsetenv("KVX_MOTOR_VOLTAGE_SCALE");
    device.reset();  // before the record it works on
    data = std::make_unique<_TANDREL_DEVICE_DATA>();
    data->modelType = kModelGrandisA;
    data->descriptor.cardType = kCard1394;
    // A filter size of 1 means no averaging, and a negative DAC budget leaves the shared budget
    // out of the limit check.
    data->gimbalFilterSize = 1;
    data->updateCount = 0;
    data->dacBudget = -1;
    // This is the square of 1200 mm/s. Comparing squares spares a square root.
    data->maxVelocitySquared = 1440000;
    for (int i = 0; i < 6; ++i) {
      data->reduction[i] = 1.0;
      // With a reduction of 1, 500 counts are 0.5 rad. The high command maximum keeps the limits
      // out of tests that do not set their own.
      data->radiansPerCount[i] = 0.001;
      data->dacPerUnit[i] = 1.0;
      data->maxMotorCommand[i] = 1e6;
    }
    device = std::make_unique<CTandrel3DOFDevice>(data.get(), "");
    // Has to come after construction, because the constructor sets the first three motor signs to
    // -1.
    for (int i = 0; i < 6; ++i) data->motorSign[i] = 1;
    // The device takes ownership on attach. The raw pointer is kept to script input and inspect
    // output, and is valid only while the device holds this connection.
    fake = new FakeConnection(&data->descriptor);
    ASSERT_EQ(device->AttachConnection(fake), 0);
  }

  // One read tick with the given axis and gimbal words, then UpdateState.
  int Tick(std::initializer_list<int16_t> axes, std::initializer_list<int16_t> gimbal = {}) {
    // A failed read returns its own code and skips UpdateState, so a caller can tell which of the
    // two steps failed.
    fake->PushImage(FakeConnection::Image(axes, gimbal));
    const int read = device->ReadWriteTandrelData(0, 0);
    return read != 0 ? read : device->UpdateState();
  }

  // Thermal parameters of a small motor, every temperature at `temperature`.
  void SetMotorTemperatures(double temperature) {
    // Changes the temperatures but not overTempLatched, so a test can cool the motors and still
    // see the effect of an earlier trip.
    ThermalState& t = data->thermal;
    t.copperHeat = 385.0;
    t.ironHeat = 434.0;
    t.copperAlpha = 0.00392;
    t.ambient = 26.0;
    t.updateType = 0;
    for (int i = 0; i < 6; ++i) {
      t.copperMass[i] = 0.0105;
      t.ironMass[i] = 0.12;
      t.resistance[i] = 2.34;
      t.ampsPerCount[i] = 0.000372314453125;
      t.maxTemperature[i] = 100.0;
      t.restartMargin[i] = 6.0;
      t.idleCurrent[i] = 0.26;
      t.dacOffset[i] = 750.0;
      t.copperIronFactor[i] = 0.00015;
      t.ironAirFactor[i] = 0.000145;
      t.copperIronDivisor[i] = 0.01 / (80.0 * 12.566370614359);
      t.ironAirDivisor[i] = 0.01 / (0.024 * 12.566370614359);
      // Copper and iron start equal, so no heat flows between them at first and the tested
      // temperature is the one given here.
      t.copperTemp[i] = temperature;
      t.ironTemp[i] = temperature;
    }
    data->updateRate = 1000.0;
  }

  // Declared before the device so that it is destroyed after it, since the device works on this
  // record through a raw pointer.
  std::unique_ptr<_TANDREL_DEVICE_DATA> data;
  std::unique_ptr<CTandrel3DOFDevice> device;
  FakeConnection* fake = nullptr;  // owned by the device
};

TEST_F(Device3DofTest, ConstructorDefaults) {
  auto record = std::make_unique<_TANDREL_DEVICE_DATA>();
  // Starts at a value other than the default, so the 0.1 expected below proves that the
  // constructor writes it.
  record->motorVoltageScale = 1.0;
  CTandrel3DOFDevice arm(record.get(), "Arm");
  const int32_t motorSign[6] = {-1, -1, -1, 1, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(record->axisMap[i], i);
    EXPECT_EQ(record->encoderSign[i], 1);
    EXPECT_EQ(record->motorSign[i], motorSign[i]);
  }
  EXPECT_EQ(record->motorVoltageScale, 0.1);
  EXPECT_EQ(arm.connection, nullptr);
  EXPECT_EQ(arm.calibration, nullptr);
  EXPECT_STREQ(arm.name, "Arm");
  EXPECT_EQ(arm.GetNumAxes(), 3);
  int bits = -1;
  EXPECT_EQ(arm.GetCalibrationStatus(bits), 1) << "no calibration object";
  EXPECT_EQ(arm.UpdateCalibration(), 1);
  EXPECT_EQ(arm.SetAngleOffsets(nullptr), 0);
  EXPECT_FALSE(arm.IsRampRestartNeeded());
}

TEST_F(Device3DofTest, MotorVoltageScaleFromEnvironment) {
  struct Case {
    const char* text;
    double scale;
  };
  // Numbers are clamped to 0..1, so 2 becomes 1 and -3 becomes 0. Text that gives no finite
  // number, including 1e400, which overflows a double, falls back to 0.1.
  const Case cases[] = {{"0.5", 0.5}, {" 0.25", 0.25}, {"2", 1.0},   {"-3", 0.0},  {"0", 0.0},
                        {"abc", 0.1}, {"", 0.1},       {"nan", 0.1}, {"inf", 0.1}, {"1e400", 0.1}};
  for (const Case& c : cases) {
    ::setenv("KVX_MOTOR_VOLTAGE_SCALE", c.text, 1);
    // The variable is read during construction, so each case needs a new device after setenv.
    auto record = std::make_unique<_TANDREL_DEVICE_DATA>();
    CTandrel3DOFDevice arm(record.get(), "");
    EXPECT_EQ(record->motorVoltageScale, c.scale) << "'" << c.text << "'";
  }
  ::unsetenv("KVX_MOTOR_VOLTAGE_SCALE");
}

TEST_F(Device3DofTest, NullDeviceLeavesOutputsUntouched) {
  auto record = std::make_unique<_TANDREL_DEVICE_DATA>();
  record->modelType = kModelNull;
  record->hasGimbal = 1;
  CTandrel3DOFDevice arm(record.get(), "");
  ASSERT_EQ(arm.CreateConnection(), 0);
  // The sevens are markers: a call that succeeds but writes anything, even zeros, would be
  // noticed.
  int16_t words[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(arm.GetEncoders(words), 0);
  for (int16_t w : words) EXPECT_EQ(w, 7);
  // A nonzero angle shows whether UpdateState recomputes the joints. It must still be 0.5 after
  // the read and both updates.
  record->jointAngle[0] = 0.5;
  EXPECT_EQ(arm.ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(arm.UpdateState(), 0);
  EXPECT_EQ(arm.UpdateEndpoint(), 0);
  EXPECT_EQ(record->jointAngle[0], 0.5);
  EXPECT_EQ(record->endpointTransform[12], 0.0);
  EXPECT_EQ(arm.EnableAmplifiers(true), 0);
  EXPECT_EQ(arm.ResetEncoders(), 0);
  EXPECT_EQ(arm.GetDeviceStatus(), 0);
  EXPECT_EQ(arm.WaitForDeviceReady(true), 0);
  EXPECT_EQ(arm.ZeroMotorOutputs(), 0);
  EXPECT_EQ(arm.GetStylusSwitch(0), 0);
  EXPECT_EQ(arm.GetStylusPresence(), 0);
  EXPECT_EQ(arm.GetInkwellSwitch(), 0);
  EXPECT_EQ(arm.GetHardwareRevNum(), 0);
  EXPECT_EQ(arm.OverrideStatusLight(3), 0);
  EXPECT_EQ(arm.RestoreStatusLight(), 0);
  EXPECT_EQ(arm.GetIOConnection(), nullptr);
  record->tempCheckEnabled = 0;
  record->motorCommand[0] = 5;
  EXPECT_EQ(arm.ComputeMotorDACValues(false), 0) << "the DAC path sends nothing";
}

TEST_F(Device3DofTest, EncoderCountsUnwrapAcrossTheSixteenBitRange) {
  struct Step {
    int16_t word;
    int32_t count;
  };
  // 32767 -> -32768 is one count forward, not 65535 back.
  const Step steps[] = {{32767, 32767}, {-32768, 32768},  {-32000, 33536}, {32000, 32000},
                        {0, 0},         {-32768, -32768}, {32767, -32769}};
  for (const Step& step : steps) {
    ASSERT_EQ(Tick({step.word}), 0);
    EXPECT_EQ(data->encoderCount[0], step.count) << "word " << step.word;
    EXPECT_EQ(data->lastRawEncoder[0], step.word);
    EXPECT_DOUBLE_EQ(data->jointAngle[0], step.count * 0.001);
  }
}

TEST_F(Device3DofTest, EncodersFollowAxisMapAndSigns) {
  data->hasGimbal = 1;
  // The map swaps axes 1 and 2, while the sign belongs to the output axis. Output 2 therefore
  // takes word 1, which is 20, and negates it with sign 2 to give -20.
  const int32_t axisMap[6] = {0, 2, 1, 3, 4, 5};
  const int32_t encoderSign[6] = {1, -1, -1, -1, 1, -1};
  for (int i = 0; i < 6; ++i) {
    data->axisMap[i] = axisMap[i];
    data->encoderSign[i] = encoderSign[i];
  }
  fake->PushImage(FakeConnection::Image({10, 20, -32768}, {40, 50, 60}));
  ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
  int16_t out[6];
  ASSERT_EQ(device->GetEncoders(out), 0);
  const int16_t expected[6] = {10, -32768, -20, -40, 50, -60};  // negating -32768 wraps in 16 bits
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << "axis " << i;

  // The 32-bit form uses the same map and signs: output 1 takes input 2, which is 3, and gives -3.
  int32_t in[6] = {1, 2, 3, 4, 5, 6};
  int32_t signed_[6];
  ASSERT_EQ(device->ApplyEncoderSigns(in, signed_), 0);
  const int32_t expectedSigned[6] = {1, -3, -2, -4, 5, -6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(signed_[i], expectedSigned[i]);
}

TEST_F(Device3DofTest, GimbalMovingAverage) {
  data->hasGimbal = 1;
  // The model matters as well as the size: Tabla and Corvo are filtered, Grandis A and Ulmar are
  // not.
  data->modelType = kModelTabla;
  data->gimbalFilterSize = 4;
  struct TickCase {
    int16_t in[3];
    int16_t out[3];
  };
  // (1 - 1/N) * (sum of older readings / nonzero older readings of the third gimbal) + g / N,
  // plus 0.5 truncated toward zero; the first tick has no history and passes unchanged.
  const TickCase ticks[] = {
      {{-100, 200, 300}, {-100, 200, 300}},
      {{-120, 220, 320}, {-104, 205, 305}},
      {{-140, 240, 340}, {-117, 218, 318}},
      {{-160, 260, 360}, {-129, 230, 330}},
  };
  // Worked for the first gimbal on the second tick: 0.75 * -100 + -120 / 4 + 0.5 is -104.5, which
  // truncates to -104. Later ticks depend on the earlier ones, so the rows must run in order.
  for (const TickCase& t : ticks) {
    fake->PushImage(FakeConnection::Image({0, 0, 0}, {t.in[0], t.in[1], t.in[2]}));
    ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
    int16_t out[6];
    ASSERT_EQ(device->GetEncoders(out), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[3 + k], t.out[k]) << "gimbal " << k << " in " << t.in[k];
  }
}

// The filter keeps a running sum; over long runs, zero readings of the third gimbal coming and
// going, and changes of the window's size, it gives what summing the whole window each tick gives.
TEST_F(Device3DofTest, GimbalMovingAverageOverLongRunsAndSizeChanges) {
  data->hasGimbal = 1;
  data->modelType = kModelCorvo;
  // Each row has one slot more than the largest window because the slot at index size holds the
  // sum of the older readings.
  double history[3][CTandrel3DOFDevice::kMaxGimbalFilter + 1] = {};
  // The filter summed afresh each tick, as a reference.
  auto expected = [&](uint32_t size, const int16_t in[3], int16_t out[3]) {
    // Counted on the third gimbal alone, yet used as the divisor for all three, so zeros there
    // change the average of the other two.
    int nonzero = 0;
    for (int k = 0; k < 3; ++k) {
      double* h = history[k];
      // The sum starts again from zero, then the shift drops the oldest reading and leaves room
      // for the new one. The new reading is stored after the loop, so it is not part of the sum.
      h[size] = 0.0;
      for (uint32_t j = 0; j + 1 < size; ++j) {
        h[j] = h[j + 1];
        h[size] += h[j];
        if (k == 2 && h[j] != 0.0) ++nonzero;
      }
      h[size - 1] = in[k];
    }
    for (int k = 0; k < 3; ++k) {
      out[k] = in[k];
      // With no nonzero older reading of the third gimbal the input passes unchanged, which also
      // avoids dividing by zero.
      if (nonzero > 0) {
        const double n = size;
        // The cast to a 32-bit integer truncates toward zero, so adding 0.5 rounds positive values
        // to nearest but moves negative ones up, as -104.5 to -104.
        out[k] = static_cast<int16_t>(
            static_cast<int32_t>((1.0 - 1.0 / n) * (history[k][size] / nonzero) + in[k] / n + 0.5));
      }
    }
  };
  // The window shrinks and grows without a reset, so a running sum has to be rebuilt correctly at
  // each change. Slots beyond a smaller window keep their contents and come back into use when it
  // grows again.
  const uint32_t sizes[] = {200, 7, 200, 2, 13};
  int tick = 0;
  for (const uint32_t size : sizes) {
    data->gimbalFilterSize = size;
    // 450 ticks are more than twice the largest window, so even at size 200 the readings are fully
    // replaced. The tick counter runs on across sizes to keep the input varied.
    for (int i = 0; i < 450; ++i, ++tick) {
      // Readings of both signs, the third gimbal zero for stretches.
      const int16_t in[3] = {static_cast<int16_t>((tick * 7919) % 20001 - 10000),
                             static_cast<int16_t>((tick * 104729) % 32001 - 16000),
                             static_cast<int16_t>((tick / 37) % 3 == 0 ? 0 : (tick * 31) % 4001 - 2000)};
      // The reference and the device must each take every reading once and in the same order, or
      // their histories drift apart.
      int16_t want[3];
      expected(size, in, want);
      fake->PushImage(FakeConnection::Image({0, 0, 0}, {in[0], in[1], in[2]}));
      ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
      int16_t out[6];
      ASSERT_EQ(device->GetEncoders(out), 0);
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(out[3 + k], want[k]) << "tick " << tick << " size " << size << " gimbal " << k;
    }
  }
}

TEST_F(Device3DofTest, GimbalReadingsPassUnfiltered) {
  struct Case {
    int32_t model;
    uint32_t size;
    int16_t third;  // the third gimbal's readings decide whether a history exists
  };
  // Each row has one reason to skip the filter: a window of 1, two models that are not filtered,
  // and a third gimbal at zero, which leaves no history to divide by.
  const Case cases[] = {
      {kModelTabla, 1, 300}, {kModelGrandisA, 4, 300}, {kModelUlmar, 4, 300}, {kModelCorvo, 4, 0}};
  for (const Case& c : cases) {
    // Has to come before the fields below are set, because it restores the default model and
    // filter size.
    SetUp();  // fresh histories
    data->hasGimbal = 1;
    data->modelType = c.model;
    data->gimbalFilterSize = c.size;
    // More than one reading is needed, since the first passes even when filtering is on. With a
    // window of 4, a filtered 140 after 100 would come out as 110.
    for (int16_t g : {100, 140, 180}) {
      fake->PushImage(FakeConnection::Image({0, 0, 0}, {g, g, c.third}));
      ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
      int16_t out[6];
      ASSERT_EQ(device->GetEncoders(out), 0);
      EXPECT_EQ(out[3], g) << "model " << c.model << " size " << c.size;
    }
  }
}

TEST_F(Device3DofTest, PinchValue) {
  struct Case {
    int32_t type;
    int32_t calibrated;
    int32_t min, max;
    uint16_t raw;
    double value;
  };
  // Uncalibrated types 1 and 2 give the raw number. Calibrated ones give (raw - min) / (max -
  // min), inverted for type 2: 350 in 100..1100 is 0.25 or 0.75. Values very near an end snap to
  // it, so 1095 (0.995) becomes 1. An empty range gives 0, and a reversed one still works.
  const Case cases[] = {
      {1, 0, 0, 1, 500, 500.0},     {2, 0, 0, 1, 40000, 40000.0}, {3, 0, 0, 1, 500, 0.0},
      {0, 1, 0, 1, 500, 0.0},       {1, 1, 100, 1100, 600, 0.5},  {1, 1, 100, 1100, 1095, 1.0},
      {1, 1, 100, 1100, 105, 0.0},  {1, 1, 100, 1100, 350, 0.25}, {2, 1, 100, 1100, 350, 0.75},
      {2, 1, 100, 1100, 1095, 0.0}, {2, 1, 100, 1100, 105, 1.0},  {1, 1, 1100, 100, 600, 0.5},
      {1, 1, 500, 500, 700, 0.0},   {2, 1, 500, 500, 300, 0.0},
  };
  for (const Case& c : cases) {
    data->pinchType = c.type;
    data->pinchCalibrated = c.calibrated;
    data->pinchMin = c.min;
    data->pinchMax = c.max;
    InputImage image = FakeConnection::Image({0, 0, 0});
    // The pinch level travels in the fourth count word. 40000 is carried there as a negative
    // 16-bit number, so the device has to read it back as unsigned.
    image.counts[3] = static_cast<int16_t>(c.raw);
    fake->PushImage(image);
    ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
    ASSERT_EQ(device->UpdateState(), 0);
    EXPECT_DOUBLE_EQ(data->pinchValue, c.value) << "type " << c.type << " raw " << c.raw;
    // Reads the pinch directly from the same image, which must agree with the value UpdateState
    // stored.
    double once = -1;
    ASSERT_EQ(device->GetPinchValue(&once), 0);
    EXPECT_DOUBLE_EQ(once, c.value);
  }
}

TEST_F(Device3DofTest, StylusSwitches) {
  // The button bit is active low: clearing it in the status word means pressed.
  fake->PushImage(FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~kStatusButton));
  ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(device->GetStylusSwitch(0), 1);
  EXPECT_EQ(device->GetStylusSwitch(1), 0) << "a one-button stylus has only button 0";
  EXPECT_EQ(device->GetStylusPresence(), 0);

  // A three-button stylus reads its buttons from the analog level of the sixth count.
  data->threeButton = 1;
  // Written straight into the record, with no new read, because the three-button path decodes the
  // stored count.
  data->encoderCount[5] = 800;  // buttons 0 and 1
  EXPECT_EQ(device->GetStylusSwitch(0), 1);
  EXPECT_EQ(device->GetStylusSwitch(1), 1);
  EXPECT_EQ(device->GetStylusSwitch(2), 0);
}

TEST_F(Device3DofTest, ForceTorqueAndCoupling) {
  // Numbering the entries shows that the product uses the transpose: torque i sums force[row] *
  // jacobian[6 * row + i]. For column 0 that is 1 * 1 + 2 * 31 = 63.
  for (int i = 0; i < 36; ++i) data->jacobian[i] = i + 1;
  const double force[6] = {1, 0, 0, 0, 0, 2};
  double torque[6];
  ASSERT_EQ(device->ForceToJointTorque(force, torque), 0);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(torque[i], (1 + i) + 2 * (31 + i)) << "column " << i;

  struct Case {
    uint8_t ratio;
    double reduction3;
    double motor1;
  };
  // m = reduction * tau, then m1 -= m2 (times reduction[3] with the ratio coupling).
  const Case cases[] = {{0, 0.5, 6 - 12}, {1, 1.0, 6 - 12}, {1, 0.5, 6 - 6}};
  for (const Case& c : cases) {
    data->ratioElbowCoupling = c.ratio;
    data->reduction[0] = 2;
    data->reduction[1] = 3;
    data->reduction[2] = 4;
    data->reduction[3] = c.reduction3;
    const double joint[6] = {1, 2, 3, 4, 5, 6};
    // The nines show which outputs are written; the entry for axis 3 must keep its 9.
    double motor[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(device->JointToMotorTorque(joint, motor), 0);
    EXPECT_DOUBLE_EQ(motor[0], 2);
    EXPECT_DOUBLE_EQ(motor[1], c.motor1);
    EXPECT_DOUBLE_EQ(motor[2], 12);
    EXPECT_EQ(motor[3], 9) << "axes 3..5 belong to the six-axis arm";
  }
}

TEST_F(Device3DofTest, VelocityCheck) {
  data->velocityCheckEnabled = 1;
  // A unit diagonal makes the Cartesian velocity equal to the joint velocity, so the speed can be
  // read from the inputs.
  for (int i = 0; i < 6; ++i) data->jacobian[6 * i + i] = 1.0;
  data->jointVelocity[0] = 1000;
  data->jointVelocity[1] = 800;  // 1280 mm/s: above the 1200 mm/s limit
  struct Case {
    int32_t updates;
    int result;
  };
  // The speed is too high in all three cases, but the check starts to act only after 100 updates,
  // so 100 still passes and 101 fails.
  for (const Case& c : {Case{0, 0}, Case{100, 0}, Case{101, -13}}) {
    data->updateCount = c.updates;
    EXPECT_EQ(device->UpdateCartesianVelocity(), c.result) << c.updates << " updates";
  }
  EXPECT_DOUBLE_EQ(data->cartesianVelocity[1], 800);
  data->velocityCheckEnabled = 0;
  EXPECT_EQ(device->UpdateCartesianVelocity(), 0);
  data->velocityCheckEnabled = 1;
  // 1000 and 663 give a squared speed of 1439569, just under the 1440000 limit.
  data->jointVelocity[1] = 663;  // 1199.8 mm/s
  EXPECT_EQ(device->UpdateCartesianVelocity(), 0);
}

TEST_F(Device3DofTest, LimitPerAxis) {
  struct Case {
    double saturation, maximum, command;
    int result;
    double limited;
  };
  // A saturation of 0 turns clipping off, and a command beyond the maximum is then refused with -2
  // and left as it was. The maximum itself is allowed. Clipping comes before the maximum check, so
  // 20 with a clip of 5 and a maximum of 10 succeeds as 5.
  const Case cases[] = {
      {0, 10, 10, 0, 10},   {0, 10, 10.0001, -2, 10.0001},
      {0, 10, -10, 0, -10}, {0, 10, -10.0001, -2, -10.0001},
      {5, 10, 7, 0, 5},     {5, 10, -7, 0, -5},
      {5, 10, 20, 0, 5},    {5, 10, 3, 0, 3},
      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      data->saturation[i] = c.saturation;
      data->maxMotorCommand[i] = c.maximum;
      data->motorCommand[i] = 0;
    }
    data->motorCommand[2] = c.command;
    EXPECT_EQ(device->LimitMotorTorques(), c.result) << "command " << c.command << " clip " << c.saturation;
    EXPECT_DOUBLE_EQ(data->motorCommand[2], c.limited);
  }
}

TEST_F(Device3DofTest, LimitWithBudget) {
  struct Case {
    // With 0 nothing is scaled, and a set of commands over the budget is refused unchanged. With a
    // clip level the commands are scaled down together instead, which keeps their ratios apart
    // from rounding.
    double saturation;
    double command[3];
    int result;
    double limited[3];
  };
  // DAC per unit 100, budget 1000 counts over the three motors, maximum 10.
  const Case cases[] = {
      {0, {5, -3, 2}, 0, {5, -3, 2}},         // 1000 counts: within
      {0, {5, -3, 2.02}, -2, {5, -3, 2.02}},  // 1002 counts
      {0, {11, 0, 0}, -2, {11, 0, 0}},        // above the maximum
      {4, {8, -2, 1}, 0, {4, -1, 0.5}},       // the worst axis scales all three
      {4, {6, -6, 1}, 0, {4, -4, 0.66}},      // tie: the first axis decides
      {4, {4, 4, 4}, 0, {3.33, 3.33, 3.33}},  // 1200 counts shared out
      {4, {4, -4, 3}, 0, {3.63, -3.63, 2.72}},
  };
  // Scaled commands are cut to whole DAC counts. For {6, -6, 1} the factor 4 / 6 makes the last
  // 66.67 counts, cut to 66, or 0.66. For {4, 4, 4} the factor 1000 / 1200 gives 333.3 counts
  // each, cut to 333.
  data->dacBudget = 1000;
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      data->dacPerUnit[i] = 100;
      data->maxMotorCommand[i] = 10;
      data->saturation[i] = c.saturation;
      data->motorCommand[i] = c.command[i];
    }
    EXPECT_EQ(device->LimitMotorTorques(), c.result)
        << c.command[0] << " " << c.command[1] << " " << c.command[2];
    // The tolerance is far smaller than one DAC count, so a result that was not cut to whole
    // counts would fail.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(data->motorCommand[i], c.limited[i], 1e-12) << "axis " << i;
  }
}

TEST_F(Device3DofTest, DacWordsSaturateAndMirror) {
  data->tempCheckEnabled = 0;
  // A motor word is 0x8000 plus the DAC value, held within 0..0xFFFF. The frame carries 4095 minus
  // the word's upper twelve bits, so full positive torque is sent as 0.
  data->dacValue[0] = 40000;
  data->dacValue[1] = -40000;
  data->dacValue[2] = 100;
  ASSERT_EQ(device->WriteMotorDACValues(), 0);
  EXPECT_EQ(fake->motorValues[0], 0xFFFF);
  EXPECT_EQ(fake->motorValues[1], 0x0000);
  EXPECT_EQ(fake->motorValues[2], 0x8064);
  EXPECT_EQ(fake->frame.dac[0], 0);
  EXPECT_EQ(fake->frame.dac[1], 4095);
  EXPECT_EQ(fake->frame.dac[2], 4095 - (0x8064 >> 4));

  // A negative motor sign mirrors the torque; full negative torque mirrors to full positive.
  for (int i = 0; i < 3; ++i) data->motorSign[i] = -1;
  // Mirroring takes 0x10000 minus the word: 0xFFFF becomes 1 and 0x8064 becomes 0x7F9C. Word 0
  // would give 0x10000, which does not fit 16 bits, so it is held at 0xFFFF.
  ASSERT_EQ(device->WriteMotorDACValues(), 0);
  EXPECT_EQ(fake->motorValues[0], 0x0001);
  EXPECT_EQ(fake->motorValues[1], 0xFFFF);
  EXPECT_EQ(fake->motorValues[2], 0x7F9C);
  EXPECT_EQ(fake->frame.dac[0], 4095);
  EXPECT_EQ(fake->frame.dac[1], 0);

  // The axis map picks the word each motor gets.
  for (int i = 0; i < 3; ++i) data->motorSign[i] = 1;
  data->axisMap[1] = 2;
  data->axisMap[2] = 1;
  ASSERT_EQ(device->WriteMotorDACValues(), 0);
  EXPECT_EQ(fake->motorValues[1], 0x8064);
  EXPECT_EQ(fake->motorValues[2], 0x0000);
}

TEST_F(Device3DofTest, ZeroMotorOutputsSendsIdleWords) {
  data->sixDof = 1;
  fake->secondArm = true;
  // Leaves both arms with words that are not idle, so the test shows that zeroing overwrites them.
  const uint16_t torque[3] = {0, 0, 0};
  fake->WriteDACValues(torque);
  fake->WriteSecondDACValues(torque);
  ASSERT_EQ(device->ZeroMotorOutputs(), 0);
  ASSERT_EQ(fake->frames.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    // Zero torque is the middle word 0x8000, not word 0: 4095 - (0x8000 >> 4) is 2047.
    EXPECT_EQ(fake->frames[0].dac[i], 2047);
    EXPECT_EQ(fake->frames2[0].dac[i], 2047);
  }
  fake->failWrites = 1;
  EXPECT_EQ(device->ZeroMotorOutputs(), -23);
}

TEST_F(Device3DofTest, VoltagesReportWhatTheTwelveBitDacMakes) {
  data->tempCheckEnabled = 0;
  const double scale = data->motorVoltageScale;
  // Volts for a DAC value of +100.5 and -100.5 (truncated to +-100).
  const double volts[6] = {100.5 / (scale * 32767), -100.5 / (scale * 32767), 0, 0, 0, 0};
  double applied[6] = {};
  ASSERT_EQ(device->CommandMotorVoltages(volts, applied), 0);
  // The converter drops the low four bits, so values move in steps of 16 and always downward. The
  // word 0x8000 + 101 counts as 96, while 100 below the middle falls to -112.
  EXPECT_DOUBLE_EQ(applied[0], 96 / 32767.0 / scale);
  EXPECT_DOUBLE_EQ(applied[1], -112 / 32767.0 / scale);
  EXPECT_DOUBLE_EQ(applied[2], -0 / 32767.0 / scale);
  EXPECT_EQ(fake->motorValues[0], 0x8000 + 101);

  // A scale of 0 commands nothing and reports 0 V.
  data->motorVoltageScale = 0;
  // The old 5 must be replaced by 0. Dividing by the zero scale to report the voltage would give
  // no usable number.
  applied[0] = 5;
  ASSERT_EQ(device->CommandMotorVoltages(volts, applied), 0);
  EXPECT_EQ(applied[0], 0.0);
  EXPECT_EQ(fake->motorValues[0], 0x8000);
}

TEST_F(Device3DofTest, RefusedVoltagesCommandNothing) {
  data->tempCheckEnabled = 0;
  for (int i = 0; i < 3; ++i) data->maxMotorCommand[i] = 1;
  const double tooMuch[6] = {1, 0, 0, 0, 0, 0};  // 3276.7 units
  double applied[6] = {9, 9, 9, 9, 9, 9};
  // A refusal must still overwrite the old nines with zeros, so a caller never takes stale
  // voltages for applied ones.
  EXPECT_EQ(device->CommandMotorVoltages(tooMuch, applied), -2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(applied[i], 0.0);
  EXPECT_EQ(fake->motorValues[0], 0x8000) << "nothing sent";
  EXPECT_EQ(data->dacValue[0], 0);

  // One bad axis refuses the whole command before motorCommand is touched, even though the other
  // axes hold a valid 0.
  for (double bad : {kNaN, kInf, -kInf}) {
    const double volts[6] = {0, bad, 0, 0, 0, 0};
    data->motorCommand[1] = 0.25;
    EXPECT_EQ(device->CommandMotorVoltages(volts, applied), -2) << bad;
    EXPECT_EQ(data->motorCommand[1], 0.25) << "motor command untouched";
  }
}

TEST_F(Device3DofTest, NoNonFiniteValueReachesAnInteger) {
  data->tempCheckEnabled = 0;
  const double badForce[6] = {0, 0, kNaN, 0, 0, 0};
  // The sevens show that the refusal comes before any output is written, including for axes whose
  // own inputs are finite.
  double torque[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(device->ForceToJointTorque(badForce, torque), -2);
  EXPECT_EQ(torque[0], 7);
  double motor[6] = {7, 7, 7, 7, 7, 7};
  const double badJoint[6] = {kInf, 0, 0, 0, 0, 0};
  EXPECT_EQ(device->JointToMotorTorque(badJoint, motor), -2);
  EXPECT_EQ(motor[1], 7);

  // A command the chain makes non-finite (here through the DAC scale) is refused whole.
  for (double command : {kNaN, 1e308}) {
    data->dacValue[0] = 11;
    data->dacPerUnit[1] = 10;
    data->motorCommand[0] = 1;
    data->motorCommand[1] = command;
    EXPECT_EQ(device->ComputeMotorDACValues(false), -2) << command;
    // Axis 0 has a valid command of 1, so its unchanged 11 proves that every axis is checked
    // before the first value is stored.
    EXPECT_EQ(data->dacValue[0], 11) << "no DAC value is written";
    EXPECT_EQ(fake->motorValues[0], 0x8000);
  }
  // A large finite command saturates.
  data->motorCommand[1] = 1e12;
  EXPECT_EQ(device->ComputeMotorDACValues(false), 0);
  // 1e12 times 10 is beyond a 32-bit integer, and converting it directly would be undefined
  // behaviour, so it is held at the largest value first.
  EXPECT_EQ(data->dacValue[1], std::numeric_limits<int32_t>::max());
  EXPECT_EQ(fake->motorValues[1], 0xFFFF);

  // Counts of an angle the resolution cannot express are refused.
  data->reduction[0] = 0;
  // With a reduction of 0 the angle has no finite count. Once the reduction is 1 again, 0.5 rad at
  // 0.001 rad per count gives 500.
  const double angles[6] = {0.5, 0, 0, 0, 0, 0};
  int32_t counts[6] = {3, 3, 3, 3, 3, 3};
  EXPECT_EQ(device->CalculateEncoders(angles, counts), -2);
  EXPECT_EQ(counts[0], 3);
  data->reduction[0] = 1;
  const double nanAngles[6] = {kNaN, 0, 0, 0, 0, 0};
  EXPECT_EQ(device->CalculateEncoders(nanAngles, counts), -2);
  EXPECT_EQ(device->CalculateEncoders(angles, counts), 0);
  EXPECT_EQ(counts[0], 500);
}

TEST_F(Device3DofTest, OverTemperatureLatchesAndReleasesBelowTheMargin) {
  data->tempCheckEnabled = 1;
  SetMotorTemperatures(120.0);  // above the 100 degree limit
  // This value stays in the record through every step, so the word sent after the release is
  // 0x8000 + 1000 without setting it again.
  data->dacValue[0] = 1000;
  EXPECT_EQ(device->WriteMotorDACValues(), -1);
  EXPECT_EQ(data->overTempLatched, 1);
  EXPECT_EQ(fake->motorValues[0], 0x8000) << "nothing reaches the DACs";

  // Cooled below the limit but still within the 6 degree restart margin: stays refused.
  SetMotorTemperatures(95.0);
  EXPECT_EQ(device->WriteMotorDACValues(), -1);
  EXPECT_EQ(data->overTempLatched, 1);
  EXPECT_EQ(fake->motorValues[0], 0x8000);

  SetMotorTemperatures(50.0);
  EXPECT_EQ(device->WriteMotorDACValues(), 0);
  EXPECT_EQ(data->overTempLatched, 0);
  EXPECT_EQ(fake->motorValues[0], 0x8000 + 1000);

  // Without the latch a motor within the margin may still run.
  SetMotorTemperatures(95.0);
  EXPECT_EQ(device->WriteMotorDACValues(), 0);
}

TEST_F(Device3DofTest, WaitForDeviceReady) {
  fake->PushImage(FakeConnection::Image({0, 0, 0}));
  ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(device->WaitForDeviceReady(true), 0);
  // A device that is ready at once costs a single write.
  EXPECT_EQ(fake->writes, 1);

  // The over-current bit keeps the device from being ready, although the watchdog is good.
  fake->PushImage(FakeConnection::Image({0, 0, 0}, {}, kStatusWatchdogGood | kStatusOverCurrent));
  ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(device->WaitForDeviceReady(false), 1);

  // The status does not clear, so a waiting call has to run into its time limit of about three
  // seconds. The lower bound leaves a little slack for timing, and the upper one is wide to allow
  // for a slow machine.
  const auto start = Clock::now();
  EXPECT_EQ(device->WaitForDeviceReady(true), 1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

TEST_F(Device3DofTest, ResetEncodersPulsesBothBlocksThenWrites) {
  data->hasGimbal = 1;
  EXPECT_EQ(device->ResetEncoders(), 0);
  // The gimbal adds a second encoder block with its own reset pulse. The third frame has the reset
  // bit cleared, so the encoders are not held in reset afterwards.
  ASSERT_EQ(fake->frames.size(), 3u);
  EXPECT_TRUE(fake->frames[0].control & kControlEncoderReset);
  EXPECT_TRUE(fake->frames[1].control & kControlEncoderReset);
  EXPECT_FALSE(fake->frames[2].control & kControlEncoderReset);

  // The same write failure comes back from ZeroMotorOutputs as -23, but here it is mapped by card
  // type.
  fake->failWrites = 1;
  EXPECT_EQ(device->ResetEncoders(), -31) << "IEEE 1394: cannot communicate";
}

TEST_F(Device3DofTest, ConnectionResultsAreMapped) {
  fake->PushImage(FakeConnection::Image({0, 0, 0}, {}, kStatusWatchdogGood | kStatusOverCurrent));
  ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
  EXPECT_EQ(device->GetDeviceStatus(), -2);
  // The failing read reports -23 itself. The connection then stays marked as failed, so the
  // following status call gives -31 instead of the earlier over-current code -2.
  fake->failReads = 1;
  EXPECT_EQ(device->ReadWriteTandrelData(0, 0), -23);
  EXPECT_EQ(device->GetDeviceStatus(), -31);
  fake->PushImage(FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus, 0x07));
  // The failure mark outlasts the failed read, so it is cleared by hand before the connection is
  // used again.
  fake->communicationFailed = false;
  ASSERT_EQ(device->ReadWriteTandrelData(0, 0), 0);
  // The revision comes from the last argument of the image, so a successful read must come first.
  EXPECT_EQ(device->GetHardwareRevNum(), 7);
  EXPECT_EQ(device->EnableAmplifiers(true), 0);
  EXPECT_TRUE(fake->AreAmplifiersEnabled());
}

}  // namespace
