// Kinematics of the model variants with kinematics of their own: the Ulmar arm's grip on its
// wrist (pose against an independent product of rotations, Jacobian against finite differences
// of the pose, the unwrapped wrist velocity) and the six-axis arm's Jacobian against finite
// differences of its pose.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "devices/device_math.h"
#include "devices/six_dof_device.h"
#include "devices/ulmar_device.h"
#include "support/fake_connection.h"
#include "support/log_sandbox.h"

namespace {

constexpr double kPi = 3.141592653589793;

using M3 = std::array<std::array<double, 3>, 3>;

M3 Mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}
// Both helpers rotate counterclockwise for a positive angle seen from the tip of the axis;
// UlmarPose puts the arm's own sign conventions into the arguments.
M3 Rx(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
M3 Ry(double a) { return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }

// The rotation and position blocks of a column-major transform.
M3 RotationOf(const double t[16]) {
  // Element (row, col) lies at t[4 * col + row], so t[4] is r[0][1]. The position follows in t[12]
  // to t[14].
  M3 r{};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r[row][col] = t[4 * col + row];
  return r;
}

// Link lengths and workspace offset in the form UlmarPose uses; SetArm copies the same values to
// the record, so both sides of a comparison describe one arm.
struct Arm {
  double l1, l2, l3;
  double offset[3];
};

// The Ulmar pose, written out from its definition: the three-joint arm's position, plus the
// grip L3 out along the wrist axis.
void UlmarPose(const Arm& arm, const double q[6], M3& rotation, double position[3]) {
  // q[2] is measured relative to q[1], hence the sum. This product stops before q[4] because its
  // first column, the wrist axis, already fixes where the grip lies.
  const M3 a = Mul(Mul(Ry(-q[0]), Rx(-(q[1] + q[2]))), Ry(q[3]));
  // A turn about x leaves the first column as it is, so q[4] changes the orientation but not the
  // position. q[5] enters neither.
  rotation = Mul(a, Rx(-q[4]));
  // Horizontal reach of the arm, which q[0] then swings around the vertical. At rest it equals l1,
  // the - l1 in z cancels it, l2 cancels in y and 1 - a[0][0] is zero in x, so only the offset
  // remains.
  const double rho = arm.l1 * std::cos(q[1]) + arm.l2 * std::sin(q[1] + q[2]);
  position[0] = arm.offset[0] - std::sin(q[0]) * rho + arm.l3 * (1.0 - a[0][0]);
  position[1] =
      arm.offset[1] + arm.l2 + arm.l1 * std::sin(q[1]) - arm.l2 * std::cos(q[1] + q[2]) - arm.l3 * a[1][0];
  position[2] = arm.offset[2] - arm.l1 + std::cos(q[0]) * rho - arm.l3 * a[2][0];
}

// The rest pose, then three poses with every joint away from zero, so that a term missing for one
// joint cannot hide.
const double kPoses[][6] = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.2, -0.3, 0.5, 0.4, -0.7, 1.1},
    {-1.0, 0.8, -0.2, -2.0, 0.3, -0.4},
    {0.6, 0.1, 0.9, 2.8, 1.5, 3.0},
};

// Shared by the two arms; Device stays the concrete type, so each fixture tests its own model's
// pose and Jacobian.
template <class Device>
class ArmKinematics : public LogSandbox {
 protected:
  explicit ArmKinematics(int32_t model) : data_{} {
    data_.modelType = model;
    data_.descriptor.cardType = kCard1394;
    data_.hasGimbal = 1;
    data_.gimbalFilterSize = 1;
    for (int i = 0; i < 6; ++i) {
      data_.reduction[i] = 1.0;
      // With a reduction of 1, 1000 counts make one radian, which keeps the expected angles
      // readable: 400 counts are 0.4.
      data_.radiansPerCount[i] = 0.001;
    }
    device_ = std::make_unique<Device>(&data_, "Arm");
  }
  ~ArmKinematics() override { device_.reset(); }

  void SetArm(const Arm& arm) {
    data_.linkLength[0] = arm.l1;
    data_.linkLength[1] = arm.l2;
    data_.linkLength[2] = arm.l3;
    for (int i = 0; i < 3; ++i) data_.workspaceOffset[i] = arm.offset[i];
  }

  // Without a trig table the device works out sines and cosines from q, so any pose can be asked
  // for without touching the record. The result comes back through t because ASSERT_EQ needs a
  // void function.
  void Transform(const double q[6], double t[16]) {
    ASSERT_EQ(device_->CalculateEndpointTransform(q, t, nullptr), 0);
  }

  // UpdateJacobian() takes no pose argument and works from the record, so angles and trig table
  // are set together; changing one alone would describe two different poses.
  void SetPose(const double q[6]) {
    for (int i = 0; i < 6; ++i) data_.jointAngle[i] = q[i];
    FillJointTrig(data_.jointAngle, data_.jointTrig);
  }

  // Column `joint` of the position rows, by central differences of the device's own pose.
  void PositionDerivative(const double q[6], int joint, double out[3]) {
    // A compromise between truncation, which shrinks with h squared, and rounding, which grows as
    // h shrinks. For coordinates near 2000 a rounding step of about 2e-13 divided by 2h gives
    // about 1e-7, well inside the tolerance of 1e-4.
    constexpr double h = 1e-6;
    double plus[6], minus[6], tp[16], tm[16];
    for (int i = 0; i < 6; ++i) plus[i] = minus[i] = q[i];
    plus[joint] += h;
    minus[joint] -= h;
    Transform(plus, tp);
    Transform(minus, tm);
    for (int row = 0; row < 3; ++row) out[row] = (tp[12 + row] - tm[12 + row]) / (2 * h);
  }

  // Declared before device_, which points into it, so that it is destroyed after the device.
  _TANDREL_DEVICE_DATA data_;
  std::unique_ptr<Device> device_;
};

class UlmarKinematics : public ArmKinematics<CTandrelUlmarDevice> {
 protected:
  UlmarKinematics() : ArmKinematics(kModelUlmar) {}
};

TEST_F(UlmarKinematics, AtRestTheGripIsAtTheOriginWhateverL3) {
  for (double l3 : {0.0, 50.0, 1615.0}) {
    SetArm({133.35, 133.35, l3, {0.0, 0.0, 0.0}});
    const double q[6] = {};
    double t[16];
    Transform(q, t);
    for (int i = 0; i < 16; ++i) {
      // Indices 0, 5, 10 and 15 are the diagonal, so the expected transform is the identity for
      // each L3.
      const double expected = (i % 5 == 0) ? 1.0 : 0.0;
      EXPECT_NEAR(t[i], expected, 1e-12) << "L3 " << l3 << " element " << i;
    }
  }
}

TEST_F(UlmarKinematics, PoseIsTheArmPlusTheGripOnTheWristAxis) {
  const Arm arm{133.35, 133.35, 1615.0, {0.0, -100.0, -5.0}};
  SetArm(arm);
  for (const auto& q : kPoses) {
    M3 rotation;
    double position[3];
    UlmarPose(arm, q, rotation, position);
    double t[16];
    Transform(q, t);
    const M3 r = RotationOf(t);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(r[row][col], rotation[row][col], 1e-12) << row << col;
      // Looser than the rotation check because the coordinates scale with L3 = 1615, while
      // rotation entries stay within 1.
      EXPECT_NEAR(t[12 + row], position[row], 1e-9) << "position " << row;
      EXPECT_EQ(t[3 + 4 * row], 0.0);
    }
    EXPECT_EQ(t[15], 1.0);

    // The last wrist joint turns neither the frame nor the grip.
    double turned[6];
    // Only joint 5 differs between the two calls, so the comparison below can ask for exact
    // equality instead of a tolerance.
    for (int i = 0; i < 6; ++i) turned[i] = q[i];
    turned[5] += 1.3;
    double t5[16];
    Transform(turned, t5);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t5[i], t[i]) << i;

    // With the tick's sine table the pose is the same.
    double trig[14], tabled[16];
    FillJointTrig(q, trig);
    ASSERT_EQ(device_->CalculateEndpointTransform(q, tabled, trig), 0);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(tabled[i], t[i], 1e-12) << i;
  }
}

TEST_F(UlmarKinematics, JacobianMatchesFiniteDifferencesOfThePose) {
  SetArm({133.35, 133.35, 1615.0, {0.0, -100.0, -5.0}});
  for (const auto& q : kPoses) {
    // Filling all 36 elements with 7 first proves that the zeros expected below are written by
    // UpdateJacobian() and not left over.
    for (double& value : data_.jacobian) value = 7.0;
    SetPose(q);
    ASSERT_EQ(device_->UpdateJacobian(), 0);
    for (int joint = 0; joint < 6; ++joint) {
      double d[3];
      PositionDerivative(q, joint, d);
      for (int row = 0; row < 3; ++row) {
        // The Jacobian is stored by rows, six joints to a row, unlike the column-major transform:
        // row 2, joint 3 is element 15.
        const double value = data_.jacobian[6 * row + joint];
        // The last two wrist joints do not move the grip, so their columns must be exactly zero,
        // and the numerical derivative confirms that the pose agrees.
        if (joint >= 4) {
          EXPECT_EQ(value, 0.0) << "row " << row << " joint " << joint;
          EXPECT_NEAR(d[row], 0.0, 1e-6) << "the pose does not depend on joint " << joint;
        } else {
          EXPECT_NEAR(value, d[row], 1e-4) << "row " << row << " joint " << joint;
        }
      }
    }
    // Elements 18 to 35 are rows 3 to 5.
    for (int i = 18; i < 36; ++i) EXPECT_EQ(data_.jacobian[i], 0.0) << "angular rows are not given: " << i;
  }
}

TEST_F(UlmarKinematics, FirstWristVelocityIsUnwrappedAcrossATurn) {
  VelocityFilterState& f = data_.velocityFilter;
  f.b0 = 1.0;   // no filtering: the raw velocity shows through
  f.flags = 1;  // the device-reported velocities are not used by this arm
  f.deviceVelocity[0] = 42.0;
  data_.updateCount = 5;
  // The rate lies inside the bounds of 900 and 1100, and the expected velocities are the change
  // per tick times this 1000.
  data_.instantRate = 1000.0;
  data_.rateLowerBound = 900.0;
  data_.rateUpperBound = 1100.0;
  struct Case {
    double from, to;
    double velocity3;  // rad/s
  };
  // From 3.1 to -3.1 the plain difference is -6.2; adding a full turn gives about 0.0832 rad, or
  // 83.2 rad/s forward. A change of 2 rad is less than half a turn and is kept as it is.
  const Case cases[] = {
      {0.1, 0.6, 500.0},        {3.1, -3.1, (-6.2 + 2 * kPi) * 1000.0}, {-3.1, 3.1, (6.2 - 2 * kPi) * 1000.0},
      {0.0, kPi, kPi * 1000.0},  // exactly half a turn stays
      {1.0, -1.0, -2000.0},
  };
  for (const Case& c : cases) {
    // All joints get the same step, so joints 0 and 4 serve as a control: for 3.1 to -3.1 they
    // must report -6200 rad/s where joint 3 reports 83.2.
    for (int i = 0; i < 6; ++i) {
      data_.previousScaledCount[i] = c.from;
      data_.scaledCount[i] = c.to;
    }
    ASSERT_EQ(device_->UpdateJointVelocity(), 0);
    EXPECT_NEAR(data_.jointVelocity[3], c.velocity3, 1e-9) << c.from << " -> " << c.to;
    EXPECT_NEAR(data_.jointVelocity[4], (c.to - c.from) * 1000.0, 1e-9) << "only the first wrist joint wraps";
    EXPECT_NEAR(data_.jointVelocity[0], (c.to - c.from) * 1000.0, 1e-9) << "counted, not device-reported";
  }
}

TEST_F(UlmarKinematics, TickReadsTheWristWordsUnmapped) {
  auto* fake = new FakeConnection(&data_.descriptor);
  ASSERT_EQ(device_->AttachConnection(fake), 0);
  // Stylus out of the inkwell (input 0 active) so that no offsets are taken.
  const uint8_t status = FakeConnection::kDefaultStatus & ~kStatusInput0;
  // Bit 12 is set in the last word on purpose: it is a digital input, and the count expected from
  // this word is 600 without it.
  fake->PushImage(FakeConnection::Image({100, 200, 300}, {400, 500, 0x1000 | 600}, status));
  ASSERT_EQ(device_->ReadWriteTandrelData(0, 0), 0);
  // The read only brings in the image; UpdateState() turns it into counts and angles, so it has to
  // come second.
  ASSERT_EQ(device_->UpdateState(), 0);
  // The counts keep word order and positive sign even though this model's record holds several
  // negative encoder signs.
  const int32_t counts[6] = {100, 200, 300, 400, 500, 600};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data_.encoderCount[i], counts[i]) << i;
  EXPECT_NEAR(data_.jointAngle[3], 0.4, 1e-12);
  EXPECT_NEAR(data_.jointAngle[2], 0.3 - 0.2, 1e-12) << "joint 2 reads relative to joint 1";
}

class SixAxisKinematics : public ArmKinematics<CTandrel6DOFDevice> {
 protected:
  // The base constructor has already made the device when this flag is set in the record.
  SixAxisKinematics() : ArmKinematics(kModelGrandis6DOF) { data_.sixDof = 1; }
};

TEST_F(SixAxisKinematics, JacobianMatchesFiniteDifferencesOfThePose) {
  // The third link is zero here, and all six joints go through the same comparison, with no
  // columns singled out as on the Ulmar.
  SetArm({209.55, 209.55, 0.0, {0.0, 0.0, 0.0}});
  constexpr double h = 1e-6;
  for (const auto& q : kPoses) {
    SetPose(q);
    ASSERT_EQ(device_->UpdateJacobian(), 0);
    double t[16];
    Transform(q, t);
    // The frame at the pose itself; its transpose turns the derivative below into an angular
    // velocity in base axes.
    const M3 r = RotationOf(t);
    for (int joint = 0; joint < 6; ++joint) {
      double d[3];
      PositionDerivative(q, joint, d);
      for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(data_.jacobian[6 * row + joint], d[row], 1e-4)
            << "linear row " << row << " joint " << joint;
      }
      // Angular velocity of the frame: the skew matrix dR/dq R^T.
      double plus[6], minus[6], tp[16], tm[16];
      for (int i = 0; i < 6; ++i) plus[i] = minus[i] = q[i];
      plus[joint] += h;
      minus[joint] -= h;
      Transform(plus, tp);
      Transform(minus, tm);
      const M3 rp = RotationOf(tp), rm = RotationOf(tm);
      // r[b][k] with the indices in this order is the transpose of R. Multiplying by r[k][b]
      // instead would no longer give a skew matrix in general.
      M3 w{};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          for (int k = 0; k < 3; ++k) w[a][b] += (rp[a][k] - rm[a][k]) / (2 * h) * r[b][k];
      // A skew matrix holds x at (2,1), y at (0,2) and z at (1,0); the mirrored elements carry the
      // opposite signs.
      const double omega[3] = {w[2][1], w[0][2], w[1][0]};
      for (int row = 0; row < 3; ++row) {
        // Angular rows follow the three linear ones, so row 0, joint 2 is element 20. The
        // tolerance can be tighter than for the linear rows because rotation entries do not scale
        // with the link lengths.
        EXPECT_NEAR(data_.jacobian[6 * (3 + row) + joint], omega[row], 1e-6)
            << "angular row " << row << " joint " << joint;
      }
    }
  }
}

}  // namespace
