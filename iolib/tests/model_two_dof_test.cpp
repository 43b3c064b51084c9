// The two-axis controller: IEEE 1394 only, angles from the pose of the first update, its
// endpoint and Jacobian (against finite differences of the endpoint), Cartesian velocity, force
// to torque, the DAC path with its idle third word, the thermal guard, encoder reset and inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/device_math.h"
#include "devices/thermal_model.h"
#include "devices/two_dof_device.h"
#include "support/fake_connection.h"
#include "support/log_sandbox.h"

namespace {

// Runs the two-axis controller class against a fake connection and checks what it computes, sends
// and refuses. The fixture fills a device record, hands its address to the device and attaches the
// fake. Tests then change the record or the fake's image directly, call one device method and read
// the results back from the record, the fake's motor values or its recorded frames. Steps that
// build on each other must keep their order: a pose before the Jacobian, the Jacobian before the
// Cartesian velocity, the DAC values before the transfer that sends them.
constexpr char kDevice[] = "Controller";
constexpr double kL1 = 57.0;
constexpr double kReduction = 0.017543859649122806;  // 1/57
// One encoder count is 1/4000 of a motor turn, about 0.00157 rad. Times kReduction that gives
// about 2.756e-5 rad at the joint.
constexpr double kRadiansPerCount = 6.283185307179586 / 4000.0;

// The connection a maker built last. It is a global because the makers are plain function pointers
// and can carry no state of their own.
FakeConnection* madeConnection = nullptr;
CIOConnection* MakeRecordedConnection(ConnectionDescriptor* descriptor) {
  return madeConnection = new FakeConnection(descriptor);
}

class TwoAxisController : public LogSandbox {
 protected:
  // The record starts zeroed, so a test sees only the values set here and its own. The velocity
  // and motor limits are set high enough to stay out of the way until a test lowers them.
  TwoAxisController() : data_{} {
    data_.modelType = kModel2DOF;
    data_.descriptor.cardType = kCard1394;
    data_.linkLength[0] = kL1;
    data_.dacBudget = -1;
    data_.maxVelocitySquared = 1e6;
    for (int i = 0; i < 6; ++i) {
      data_.reduction[i] = i < 2 ? kReduction : 0.0;
      data_.radiansPerCount[i] = kRadiansPerCount;
      // With one DAC step per unit, a motor command of 1000 shows up directly as 0x8000 + 1000.
      data_.dacPerUnit[i] = 1.0;
      data_.maxMotorCommand[i] = 1e6;
    }
    OpenLogFile(kDevice);
    device_ = std::make_unique<CTandrel2DOFDevice>(&data_, kDevice);
    fake_ = new FakeConnection(&data_.descriptor);
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(device_->AttachConnection(fake_), 0);
  }
  // The device works on data_ through a pointer, so it is destroyed first, while the record and
  // the log sandbox of the base class still exist.
  ~TwoAxisController() override { device_.reset(); }

  // One servo update: queues an image with these encoder words, transfers it and updates the
  // state. A failed transfer returns its own code and the state update is skipped.
  int Tick(int16_t word0, int16_t word1, int16_t word2 = 0) {
    fake_->PushImage(FakeConnection::Image({word0, word1, word2}));
    const int read = device_->ReadWriteTandrelData(0, 0);
    return read != 0 ? read : device_->UpdateState();
  }

  // Sets the joint angles without going through the encoders. The trig table is derived from the
  // angles, so both are set together and never describe different poses.
  void Pose(double q0, double q1) {
    const double angles[6] = {q0, q1, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 6; ++i) data_.jointAngle[i] = angles[i];
    FillJointTrig(data_.jointAngle, data_.jointTrig);
  }

  // Endpoint position for the given angles. The null table makes the device take sines and cosines
  // from these angles and not from the pose stored in data_, which the finite differences depend
  // on. The result comes back through `out` because ASSERT needs a void function.
  void Position(double q0, double q1, double out[3]) {
    const double angles[6] = {q0, q1, 0.0, 0.0, 0.0, 0.0};
    double transform[16];
    ASSERT_EQ(device_->CalculateEndpointTransform(angles, transform, nullptr), 0);
    for (int i = 0; i < 3; ++i) out[i] = transform[12 + i];
  }

  // Closes the log before reading it, so the text is complete. Call it after the last step that
  // should log something.
  std::string Log() const {
    CloseLogFile();
    return ReadText(LogPath(kDevice));
  }

  _TANDREL_DEVICE_DATA data_;
  std::unique_ptr<CTandrel2DOFDevice> device_;
  FakeConnection* fake_ = nullptr;  // owned by the device
};

TEST_F(TwoAxisController, OpensOnlyOnIeee1394) {
  TransportMakers makers{};
  makers.epp = &MakeRecordedConnection;
  makers.doubleEpp = &MakeRecordedConnection;
  makers.ieee1394 = &MakeRecordedConnection;
  // This maker receives the whole device record while the others receive its descriptor, hence the
  // adapter.
  makers.udp = [](_TANDREL_DEVICE_DATA* data) -> CIOConnection* {
    return MakeRecordedConnection(&data->descriptor);
  };
  for (int32_t card : {int32_t{kCardNone}, int32_t{kCardEPP}, int32_t{kCardDoubleEPP}, int32_t{kCardNull},
                       int32_t{kCardLAN}, int32_t{9}}) {
    // Each case gets its own copy, so the fixture's record keeps its valid card type for the
    // positive case below.
    _TANDREL_DEVICE_DATA data = data_;
    data.descriptor.cardType = card;
    CTandrel2DOFDevice controller(&data, kDevice, makers);
    // Cleared before the call, so a non-null pointer afterwards would mean that some maker ran for
    // a refused card.
    madeConnection = nullptr;
    EXPECT_EQ(controller.CreateConnection(), -8) << "card " << card;
    EXPECT_EQ(madeConnection, nullptr) << "card " << card;
    EXPECT_EQ(controller.connection, nullptr);
  }
  _TANDREL_DEVICE_DATA data = data_;
  CTandrel2DOFDevice controller(&data, kDevice, makers);
  ASSERT_EQ(controller.CreateConnection(), 0);
  ASSERT_EQ(controller.connection, madeConnection);
  EXPECT_EQ(madeConnection->model, kModel2DOF);
  EXPECT_EQ(madeConnection->allocations, 1);

  // The card type is right here but the maker table is empty, and the result is the same -8 as for
  // a wrong card.
  CTandrel2DOFDevice withoutTransport(&data, kDevice, TransportMakers{});
  EXPECT_EQ(withoutTransport.CreateConnection(), -8);
}

TEST_F(TwoAxisController, TransfersMapFailuresToCantCommunicate) {
  // The plain transfer succeeds first, so the -31 results below come from the injected failures.
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  fake_->failReads = 1;
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), -31);
  fake_->failWrites = 1;
  EXPECT_EQ(device_->ReadWriteTandrelData(1, 2), -31);
  device_->DestroyConnection();
  EXPECT_EQ(device_->ReadWriteTandrelData(0, 0), -31) << "mapped with the record's card type";
}

TEST_F(TwoAxisController, AnglesStartAtZeroWhateverTheEncodersRead) {
  // Nonzero reset angles show that they do not enter the first pose: the first update takes the
  // current counts as zero.
  data_.resetAngle[0] = 0.3;
  data_.resetAngle[1] = -0.2;
  ASSERT_EQ(Tick(1234, -567, 999), 0);
  EXPECT_EQ(data_.jointAngle[0], 0.0);
  EXPECT_EQ(data_.jointAngle[1], 0.0);
  EXPECT_EQ(device_->referenceTaken, 1u);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(data_.jointAngle[i], 0.0) << i;

  // Both words rise by 100 from the first update (1234 to 1334, -567 to -467), which moves the
  // joints by about -0.002756 and +0.002756 rad.
  ASSERT_EQ(Tick(1334, -467, 5), 0);
  // Axis 0 counts against its encoder (sign -1), axis 1 with it.
  EXPECT_NEAR(data_.jointAngle[0], -100 * kRadiansPerCount * kReduction, 1e-15);
  EXPECT_NEAR(data_.jointAngle[1], 100 * kRadiansPerCount * kReduction, 1e-15);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(data_.jointAngle[i], 0.0) << i;
  // The stored count is the signed word itself. The first reading is subtracted only on the way to
  // the angle.
  EXPECT_EQ(data_.encoderCount[0], -1334);
  EXPECT_EQ(data_.encoderCount[1], -467);
  EXPECT_EQ(data_.encoderCount[2], 0) << "the third word is no axis";
  EXPECT_DOUBLE_EQ(data_.jointTrig[kTrigSin + 0], std::sin(data_.jointAngle[0]));
}

TEST_F(TwoAxisController, EncodersFollowTheTwoAxisMap) {
  fake_->PushImage(FakeConnection::Image({11, -22, 33}));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // Prefilled with 9, so the zeros expected for axes 2 to 5 must have been written by the call.
  int16_t out[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(device_->GetEncoders(out), 0);
  const int16_t expected[6] = {-11, -22, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;

  // The map selects the word and the sign stays with the axis: axis 0 now reads word 1 negated,
  // -(-22) = 22, and axis 1 reads word 2 unchanged, 33.
  data_.axisMap[0] = 1;
  data_.axisMap[1] = 2;
  ASSERT_EQ(device_->GetEncoders(out), 0);
  EXPECT_EQ(out[0], 22);
  EXPECT_EQ(out[1], 33);

  const int32_t in[6] = {1, 2, 3, 4, 5, 6};
  int32_t signed_[6];
  ASSERT_EQ(device_->ApplyEncoderSigns(in, signed_), 0);
  const int32_t expectedSigned[6] = {-2, 3, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(signed_[i], expectedSigned[i]) << i;
}

TEST_F(TwoAxisController, EndpointIsTheLeverTip) {
  const double q0 = 0.3, q1 = -0.45;
  // The last four angles are nonzero to show that they have no effect on the endpoint.
  const double angles[6] = {q0, q1, 0.7, 0.1, 0.2, 0.3};
  double transform[16];
  ASSERT_EQ(device_->CalculateEndpointTransform(angles, transform, nullptr), 0);
  // The translation sits in elements 12 to 14, so indices 0, 5 and 10 are the diagonal of the
  // rotation part, which stays the identity at any lever angle.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(transform[i], (i % 5 == 0) ? 1.0 : 0.0) << i;
  // For these angles the tip is at about (16.85, -24.79, 49.03).
  EXPECT_DOUBLE_EQ(transform[12], kL1 * std::sin(q0));
  EXPECT_DOUBLE_EQ(transform[13], kL1 * std::sin(q1));
  EXPECT_DOUBLE_EQ(transform[14], kL1 * std::cos(q0) * std::cos(q1));
  EXPECT_EQ(transform[15], 1.0);

  double trig[14];
  // A precomputed table must give exactly the same numbers as the null-table path, hence EXPECT_EQ
  // and no tolerance.
  FillJointTrig(angles, trig);
  double tabled[16];
  ASSERT_EQ(device_->CalculateEndpointTransform(angles, tabled, trig), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(tabled[i], transform[i]) << i;
}

TEST_F(TwoAxisController, JacobianMatchesFiniteDifferencesOfTheEndpoint) {
  const double poses[][2] = {{0.0, 0.0}, {0.3, -0.45}, {-1.1, 0.8}, {1.4, 1.2}};
  constexpr double h = 1e-6;
  for (const auto& pose : poses) {
    // A marker value: entries that still hold 7.0 afterwards were not written by UpdateJacobian.
    for (double& value : data_.jacobian) value = 7.0;
    Pose(pose[0], pose[1]);
    ASSERT_EQ(device_->UpdateJacobian(), 0);
    for (int joint = 0; joint < 2; ++joint) {
      double plus[3], minus[3];
      Position(pose[0] + (joint == 0 ? h : 0.0), pose[1] + (joint == 1 ? h : 0.0), plus);
      Position(pose[0] - (joint == 0 ? h : 0.0), pose[1] - (joint == 1 ? h : 0.0), minus);
      for (int row = 0; row < 3; ++row) {
        // Central difference over 2h. The tolerance of 5.7e-5 is far above the truncation and
        // rounding error of this step size.
        EXPECT_NEAR(data_.jacobian[6 * row + joint], (plus[row] - minus[row]) / (2 * h), 1e-6 * kL1)
            << "row " << row << " joint " << joint << " at " << pose[0] << ", " << pose[1];
      }
    }
    for (int row = 0; row < 3; ++row) EXPECT_EQ(data_.jacobian[6 * row + 2], 0.0) << "no third joint";
    for (int row = 0; row < 6; ++row) {
      // Columns 3 to 5 of the upper three rows and the whole lower three rows must keep the
      // marker.
      for (int col = (row < 3 ? 3 : 0); col < 6; ++col) {
        EXPECT_EQ(data_.jacobian[6 * row + col], 7.0) << "not written: " << row << ", " << col;
      }
    }
  }
}

TEST_F(TwoAxisController, CartesianVelocityUsesTheTwoJointsOnly) {
  Pose(0.2, -0.1);
  ASSERT_EQ(device_->UpdateJacobian(), 0);
  data_.jointVelocity[0] = 0.5;
  data_.jointVelocity[1] = -0.25;
  data_.jointVelocity[2] = 99.0;  // left over by the elbow coupling of the shared filter
  for (int row = 0; row < 6; ++row) data_.jacobian[6 * row + 3] = 11.0;
  ASSERT_EQ(device_->UpdateCartesianVelocity(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(data_.cartesianVelocity[i],
                     data_.jacobian[6 * i] * 0.5 + data_.jacobian[6 * i + 1] * -0.25)
        << i;
  }

  // The velocity check, once past the first 100 updates.
  data_.velocityCheckEnabled = 1;
  // At this pose the x speed alone is 57 * cos(0.2) * 10, about 559, far over the limit. Only the
  // update count separates the passing call from the failing one.
  data_.maxVelocitySquared = 1.0;
  data_.jointVelocity[0] = 10.0;
  data_.updateCount = 100;
  EXPECT_EQ(device_->UpdateCartesianVelocity(), 0);
  data_.updateCount = 101;
  EXPECT_EQ(device_->UpdateCartesianVelocity(), -13);
}

TEST_F(TwoAxisController, ForceBecomesTorqueAboutTheLeverTip) {
  Pose(0.25, -0.4);
  const double x = kL1 * std::sin(0.25), y = kL1 * std::sin(-0.4), z = kL1 * std::cos(0.25) * std::cos(-0.4);
  // The last three components must not contribute, and the torque array starts at 5 so that its
  // zeros are known to be written.
  const double force[6] = {1.5, -2.0, 0.75, 9.0, 9.0, 9.0};
  double torque[6] = {5, 5, 5, 5, 5, 5};
  ASSERT_EQ(device_->ForceToJointTorque(force, torque), 0);
  // The torques are the components of the negated cross product of tip position and force, in the
  // order y, x, z. The first is about 14.10 * 0.75 - 50.87 * 1.5 = -65.7.
  EXPECT_DOUBLE_EQ(torque[0], x * 0.75 - z * 1.5);
  EXPECT_DOUBLE_EQ(torque[1], z * -2.0 - y * 0.75);
  EXPECT_DOUBLE_EQ(torque[2], y * 1.5 - x * -2.0);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(torque[i], 0.0) << i;

  const double bad[6] = {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0};
  EXPECT_EQ(device_->ForceToJointTorque(bad, torque), -2);
}

TEST_F(TwoAxisController, TheThirdDacIsAlwaysIdle) {
  // The card has a third DAC channel that drives nothing of this controller; a zero word would
  // put it at full scale.
  data_.motorCommand[0] = 1000.0;
  data_.motorCommand[1] = -2000.0;
  // A command on the third axis must be ignored, not merely absent.
  data_.motorCommand[2] = 3000.0;
  ASSERT_EQ(device_->ComputeMotorDACValues(false), 0);
  EXPECT_EQ(fake_->motorValues[0], 0x8000 + 1000);
  EXPECT_EQ(fake_->motorValues[1], 0x8000 - 1999) << "rounded up by one half, then truncated";
  EXPECT_EQ(fake_->motorValues[2], 0x8000);
  EXPECT_EQ(fake_->frame.dac[2], kIdleDacWord);
  // ComputeMotorDACValues only prepares the frame; this transfer is what sends it, so exactly one
  // frame is recorded.
  ASSERT_EQ(device_->ReadWriteTandrelData(1, 2), 0);
  ASSERT_EQ(fake_->frames.size(), 1u);
  EXPECT_EQ(fake_->frames[0].dac[0], DacWordFromMotorValue(0x8000 + 1000));
  EXPECT_EQ(fake_->frames[0].dac[2], kIdleDacWord);

  // The voltage command over two axes, also with the third axis idle.
  const double volts[6] = {0.5, -0.25, 3.0, 0, 0, 0};
  double applied[6] = {9, 9, 9, 9, 9, 9};
  data_.dacPerUnit[0] = data_.dacPerUnit[1] = 10.0;
  ASSERT_EQ(device_->CommandMotorVoltages(volts, applied), 0);
  EXPECT_NEAR(applied[0], 0.5, 16.0 / 32767.0);
  EXPECT_NEAR(applied[1], -0.25, 16.0 / 32767.0);
  EXPECT_EQ(applied[2], 9.0) << "not an axis of this controller";
  EXPECT_EQ(fake_->motorValues[2], 0x8000);

  // Sends a frame by itself: the previous transfer's frame still held a nonzero command on axis 0,
  // so idle words in the last frame mean a new one went out.
  ASSERT_EQ(device_->ZeroMotorOutputs(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_->frames.back().dac[i], kIdleDacWord) << i;
}

TEST_F(TwoAxisController, OverTemperatureNamesItsTwoDacs) {
  InitializeThermalState(data_.thermal);
  // The temporary array lives until the end of the full expression, so the pointer from data()
  // stays valid during the call.
  ASSERT_TRUE(MotorThermalTable(data_.thermal, std::array<int32_t, 6>{8, 8, 0, 0, 0, 0}.data()));
  data_.tempCheckEnabled = 1;
  data_.updateRate = 1000.0;
  data_.thermal.copperTemp[1] = 200.0;
  data_.motorCommand[0] = 100.0;
  data_.motorCommand[1] = -200.0;
  EXPECT_EQ(device_->ComputeMotorDACValues(false), -1);
  EXPECT_EQ(data_.overTempLatched, 1);
  EXPECT_EQ(fake_->motorValues[0], 0x8000) << "nothing written";
  // The message carries the rounded DAC values: -200 + 0.5 truncates to -199.
  EXPECT_NE(Log().find("Detected Motor Too Warm error, DAC = 100, -199\n"), std::string::npos);
}

TEST_F(TwoAxisController, ThermalStepIsTheTwoMotorOne) {
  InitializeThermalState(data_.thermal);
  ASSERT_TRUE(MotorThermalTable(data_.thermal, std::array<int32_t, 6>{8, 8, 0, 0, 0, 0}.data()));
  data_.updateRate = 1000.0;
  data_.dacValue[0] = 20000;
  data_.dacValue[1] = -20000;
  // The copy is taken before either step runs, so both start from the same temperatures and must
  // end equal. A negative DAC value heats its motor too.
  ThermalState expected = data_.thermal;
  EXPECT_EQ(device_->UpdateThermalModel(), UpdateTwoMotorThermalModel(data_.dacValue, 1000.0, &expected));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(data_.thermal.copperTemp[i], expected.copperTemp[i]) << i;
    EXPECT_GT(data_.thermal.copperTemp[i], data_.thermal.ambient) << i;
  }
}

TEST_F(TwoAxisController, EncoderResetPulsesTheOneBoard) {
  // A gimbal and a second arm are both present here, yet the reset bit must not appear in any
  // frame for the second board.
  data_.hasGimbal = 1;
  fake_->secondArm = true;
  EXPECT_EQ(device_->ResetEncoders(), 0);
  ASSERT_EQ(fake_->frames.size(), 2u) << "the pulse, then the write that clears it";
  EXPECT_NE(fake_->frames[0].control & kControlEncoderReset, 0);
  EXPECT_EQ(fake_->frames[1].control & kControlEncoderReset, 0);
  for (const OutputFrame& second : fake_->frames2) EXPECT_EQ(second.control & kControlEncoderReset, 0);
  device_->DestroyConnection();
  // Without a connection the reset has its own code, -10, unlike the -31 of a transfer.
  EXPECT_EQ(device_->ResetEncoders(), -10);
}

TEST_F(TwoAxisController, InputsAndCalibrationOperations) {
  // Written straight into the fake's image, so no transfer is needed. The switch bits are active
  // low: clearing the bit reads as 1.
  StoreImage(fake_->image,
             FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~kStatusButton));
  EXPECT_EQ(device_->GetStylusSwitch(0), 1);
  EXPECT_EQ(device_->GetStylusSwitch(1), 0);
  StoreImage(fake_->image,
             FakeConnection::Image({0, 0, 0}, {}, FakeConnection::kDefaultStatus & ~kStatusPresence));
  EXPECT_EQ(device_->GetStylusSwitch(0), 0);
  EXPECT_EQ(device_->GetStylusSwitch(1), 1);
  EXPECT_EQ(device_->GetStylusSwitch(2), 0);
  EXPECT_EQ(device_->GetStylusPresence(), 0) << "no presence sensor, whatever the bit says";
  double pinch = 5.0;
  // The result 1 comes with a value of 0.0 written over the 5.0.
  EXPECT_EQ(device_->GetPinchValue(&pinch), 1);
  EXPECT_EQ(pinch, 0.0);

  int bits = -1;
  EXPECT_EQ(device_->GetCalibrationStatus(bits), 1);
  EXPECT_EQ(device_->UpdateCalibration(), 1);
  device_->ResetCalibration();
  const double degrees[3] = {1, 2, 3};
  EXPECT_EQ(device_->SetAngleOffsets(degrees), 0);
  EXPECT_FALSE(device_->IsRampRestartNeeded());
}

}  // namespace
