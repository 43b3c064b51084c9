// Force and joint-torque commands from the API object down to the command frame the
// connection writes. The rig's arm stands at all joint angles 0 with links of 100 mm, so its
// Jacobian is J[0][0] = -100, J[1][1] = J[2][1] = J[2][2] = 100 (rows x, y, z; columns q0..q2)
// and a force F gives the joint torques (-100 Fx, 100 Fy + 100 Fz, 100 Fz) in N mm.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "devaccess/tandrel_device.h"
#include "devices/thermal_file.h"
#include "devices/thermal_model.h"
#include "support/api_fixture.h"
#include "testing/file_text.h"

namespace {

using Force = std::array<double, 6>;

class ForceCommand : public ApiRigTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(api_.EnableTandrelForces(1), 0);
    ASSERT_EQ(rig_.Update(), 0);
  }
  int Send(const Force& force) { return api_.SendTandrelForce6DOF(force.data()); }
  int Send3(double x, double y, double z) {
    const double force[3] = {x, y, z};
    return api_.SendTandrelForce(force);
  }
  std::array<uint16_t, 3> LastDacWords() const {
    const OutputFrame& frame = fake_.frames.back();
    return {frame.dac[0], frame.dac[1], frame.dac[2]};
  }
};

TEST_F(ForceCommand, EndsInOneCommandFrameWithTheWordsWorkedOutByHand) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  const size_t frames = fake_.frames.size();

  // F = (0.5, -1, 2) N: joint torques (-50, 100, 200) N mm; times the reductions 2, 3, 4:
  // (-100, 300, 800); minus the elbow's share on joint 1: motor commands (-100, -500, 800);
  // times 10 counts per unit, plus 0.5, truncated: DAC values (-999, -4999, 8000); offset
  // binary (31769, 27769, 40768); mirrored for the negative motor signs (33767, 37767, 24768);
  // as 12-bit frame words 4095 - (w >> 4): (1985, 1735, 2547).
  ASSERT_EQ(Send3(0.5, -1.0, 2.0), 0);
  EXPECT_EQ(fake_.frames.size(), frames + 1);
  EXPECT_EQ(LastDacWords(), (std::array<uint16_t, 3>{1985, 1735, 2547}));
  EXPECT_TRUE(fake_.LastFrameAmplifiersOn());
  EXPECT_EQ(data_.dacValue[0], -999);
  EXPECT_EQ(data_.dacValue[1], -4999);
  EXPECT_EQ(data_.dacValue[2], 8000);
  EXPECT_EQ(data_.lastForce[0], 0.5);
  EXPECT_EQ(data_.lastForce[1], -1.0);
  EXPECT_EQ(data_.lastForce[2], 2.0);
}

TEST_F(ForceCommand, RampsTheForceUpAfterForcesCameOn) {
  // 3 N along x at the default rate of 0.5 per 1000 updates: 0.5 N per 1000 updates, reached
  // after 6000, and the ramp ends on the first command below the ramp's level.
  for (int tick = 1; tick <= 6100; ++tick) {
    ASSERT_EQ(Send3(3.0, 0.0, 0.0), 0) << tick;
    const double expected = tick <= 6000 ? 0.5 * tick / 1000.0 : 3.0;
    ASSERT_NEAR(data_.lastForce[0], expected, 1e-12) << tick;
    ASSERT_EQ(data_.rampActive, tick <= 6000 ? 1 : 0) << tick;
    ASSERT_EQ(rig_.Update(), 0) << tick;
  }
  // Finished: a larger force passes unchanged.
  ASSERT_EQ(Send3(5.0, 0.0, 0.0), 0);
  EXPECT_EQ(data_.lastForce[0], 5.0);
}

TEST_F(ForceCommand, ARampRestartAskedForByTheDeviceStartsFromZero) {
  ASSERT_EQ(rig_.UpdateTimes(3000), 0);
  ASSERT_EQ(Send3(1.0, 0.0, 0.0), 0);
  ASSERT_EQ(data_.rampActive, 0);
  const int32_t updates = data_.updateCount;
  device_.rampRestart = true;
  ASSERT_EQ(Send3(1.0, 0.0, 0.0), 0);
  EXPECT_EQ(data_.lastForce[0], 0.0);
  EXPECT_EQ(data_.rampActive, 1);
  EXPECT_EQ(data_.updateCount, updates) << "the velocity estimate goes on";
  device_.rampRestart = false;
  ASSERT_EQ(rig_.Update(), 0);
  ASSERT_EQ(Send3(1.0, 0.0, 0.0), 0);
  EXPECT_NEAR(data_.lastForce[0], 0.0005, 1e-15) << "one update into the new ramp";
}

TEST_F(ForceCommand, AJumpWithTheRampOnRestartsTheRamp) {
  ASSERT_EQ(api_.EnableTandrelForceKickSafety(1), 0);
  ASSERT_EQ(rig_.UpdateTimes(10), 0);
  ASSERT_EQ(Send3(0.0, 0.0, 0.0), 0);
  ASSERT_EQ(data_.rampActive, 0) << "a zero force ends the ramp";

  // From 0 to 5 N beyond the limit of 4: this command goes out whole...
  ASSERT_EQ(Send3(5.0, 0.0, 0.0), 0);
  EXPECT_EQ(data_.lastForce[0], 5.0);
  EXPECT_EQ(data_.rampActive, 1);
  EXPECT_EQ(data_.updateCount, 11) << "the velocity estimate goes on";
  // ...and the next ones are ramped from zero (a falling force never fails the test).
  ASSERT_EQ(rig_.Update(), 0);
  ASSERT_EQ(Send3(5.0, 0.0, 0.0), 0);
  EXPECT_NEAR(data_.lastForce[0], 0.0005, 1e-15);
}

TEST_F(ForceCommand, AJumpWithTheRampOffIsDropped) {
  ASSERT_EQ(api_.EnableTandrelForceKickSafety(1), 0);
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  ASSERT_EQ(Send3(1.0, 0.0, 0.0), 0);
  const size_t frames = fake_.frames.size();
  EXPECT_EQ(Send3(5.5, 0.0, 0.0), -7);
  EXPECT_EQ(fake_.frames.size(), frames);
  EXPECT_EQ(data_.lastForce[0], 1.0);
  EXPECT_EQ(data_.forcesEnabled, 1);
  EXPECT_EQ(Send3(5.0, 0.0, 0.0), 0) << "a change of exactly the limit passes";
  EXPECT_EQ(Send3(0.0, 0.0, 0.0), 0) << "a falling force passes";
}

TEST_F(ForceCommand, TorquesReachOnlyTheSixAxisArm) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  ASSERT_EQ(Send({0, 0, 0, 0.1, 0.2, 0.3}), 0);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(data_.lastForce[i], 0.0) << i;
  data_.modelType = kModelGrandis6DOF;
  ASSERT_EQ(Send({0, 0, 0, 0.1, 0.2, 0.3}), 0);
  EXPECT_EQ(data_.lastForce[3], 0.1);
  EXPECT_EQ(data_.lastForce[5], 0.3);
}

TEST_F(ForceCommand, NothingIsSentWhileForcesAreOff) {
  ASSERT_EQ(api_.DisableTandrelForces(), 0);
  const size_t frames = fake_.frames.size();
  const double torque[6] = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(Send3(1.0, 0.0, 0.0), -12);
  EXPECT_EQ(api_.SendTandrelJointTorques(torque), -12);
  EXPECT_EQ(fake_.frames.size(), frames);
}

TEST_F(ForceCommand, AMotorCommandBeyondItsMaximumIsRefusedWhileTheCheckIsOn) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  const size_t frames = fake_.frames.size();
  // 10 N along z: motor 2 gets 4 x 1000 = 4000 units, above the maximum of 3000.
  EXPECT_EQ(Send3(0.0, 0.0, 10.0), -2);
  EXPECT_EQ(fake_.frames.size(), frames);
  EXPECT_EQ(data_.forcesEnabled, 1) << "a refused command leaves forces on";
  ASSERT_EQ(api_.EnableTandrelForceCheck(0), 0);
  EXPECT_EQ(Send3(0.0, 0.0, 10.0), 0);
  EXPECT_EQ(fake_.frames.size(), frames + 1);
}

TEST_F(ForceCommand, ATooWarmMotorSwitchesForcesOff) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  std::filesystem::remove(TemperatureFile());
  data_.thermal.copperTemp[1] = 200.0;
  const size_t frames = fake_.frames.size();
  EXPECT_EQ(Send3(0.0, 1.0, 0.0), -1);
  EXPECT_EQ(data_.forcesEnabled, 0);
  EXPECT_EQ(data_.overTempLatched, 1);
  EXPECT_GT(fake_.frames.size(), frames);
  EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fake_.frames.back().dac[i], kIdleDacWord) << i;
  EXPECT_TRUE(std::filesystem::exists(TemperatureFile()));
  // The latch holds the forces off while the file still says the motor is hot.
  EXPECT_EQ(api_.EnableTandrelForces(1), -1);
}

TEST_F(ForceCommand, StatusErrorsStopCommandsFromTheSixteenth) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  fake_.statusOverride = kConnectionOverCurrent;
  for (int call = 1; call <= 15; ++call) ASSERT_EQ(Send3(0.1, 0.0, 0.0), 0) << call;
  const size_t frames = fake_.frames.size();
  EXPECT_EQ(Send3(0.1, 0.0, 0.0), -2);
  EXPECT_EQ(fake_.frames.size(), frames);
}

TEST_F(ForceCommand, AFailedWriteKeepsTheLastForce) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  ASSERT_EQ(Send3(1.0, 0.0, 0.0), 0);
  fake_.failWrites = 1;
  EXPECT_EQ(Send3(2.0, 0.0, 0.0), -23);
  EXPECT_EQ(data_.lastForce[0], 1.0);
}

TEST_F(ForceCommand, AForceThatIsNoNumberIsRefused) {
  ASSERT_EQ(api_.EnableTandrelRampForces(0), 0);
  const size_t frames = fake_.frames.size();
  EXPECT_EQ(Send3(std::nan(""), 0.0, 0.0), -2);
  EXPECT_EQ(fake_.frames.size(), frames);
  EXPECT_EQ(api_.SendTandrelForce(nullptr), -10);
}

TEST_F(ForceCommand, JointTorquesGoStraightToTheMotors) {
  const size_t frames = fake_.frames.size();
  // Torques (10, 20, 30) N mm: motors (20, 60 - 120, 120) = (20, -60, 120); DAC values
  // (200, -599, 1200); offset binary (32968, 32169, 33968); mirrored (32568, 33367, 31568);
  // frame words (2060, 2010, 2122). The ramp does not touch joint torques.
  const double torque[6] = {10, 20, 30, 0, 0, 0};
  ASSERT_EQ(api_.SendTandrelJointTorques(torque), 0);
  EXPECT_EQ(fake_.frames.size(), frames + 1);
  EXPECT_EQ(LastDacWords(), (std::array<uint16_t, 3>{2060, 2010, 2122}));
  EXPECT_EQ(data_.jointTorque[2], 30.0);
}

TEST_F(ForceCommand, JointTorquesAreAlwaysLimited) {
  ASSERT_EQ(api_.EnableTandrelForceCheck(0), 0);
  const double torque[6] = {2000, 0, 0, 0, 0, 0};  // motor 0: 4000 units
  EXPECT_EQ(api_.SendTandrelJointTorques(torque), -2);
}

TEST_F(ForceCommand, TooWarmJointTorquesSwitchForcesOff) {
  data_.thermal.copperTemp[0] = 200.0;
  const double torque[6] = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(api_.SendTandrelJointTorques(torque), -1);
  EXPECT_EQ(data_.forcesEnabled, 0);
}

// How many times the files named `name` in `dir` were replaced (renamed into place) since the
// watch began.
class FileReplacements {
 public:
  FileReplacements(const std::filesystem::path& dir, std::string name)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    // The moves from the temporaries are watched too: the kernel merges an event with the same
    // one just before it, which two replacements in a row would be.
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FileReplacements() {
    if (fd_ >= 0) close(fd_);
  }
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;
  bool Watching() const { return fd_ >= 0; }
  int Count() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::string name_;
  int count_ = 0;
};

// A device configured to report its motors' temperatures, none of which arrive, is cut off at
// the same command as one whose temperatures the model estimates; after the cut-off no frame
// carries torque, however often the application goes on commanding.
TEST_F(ForceCommand, TheCutOffHoldsWhateverTheTemperatureSource) {
  const double torque[6] = {1450, 0, 0, 0, 0, 0};  // motor 0 at 2900 of its 3000 units
  int commands[2] = {};
  for (int type = 0; type < 2; ++type) {
    SCOPED_TRACE(type == 0 ? "estimated" : "reported by the device");
    ASSERT_EQ(api_.DisableTandrelForces(), 0);
    MotorThermalTable(data_.thermal, data_.motorCode);  // every motor at ambient
    data_.thermal.updateType = type;
    data_.overTempLatched = 0;
    std::filesystem::remove(TemperatureFile());
    ASSERT_EQ(api_.EnableTandrelForces(1), 0);
    FileReplacements written(TemperatureFile().parent_path(), TemperatureFile().filename().string());
    ASSERT_TRUE(written.Watching());
    int result = 0;
    while (result == 0 && commands[type] < 1'000'000) {
      result = api_.SendTandrelJointTorques(torque);
      ++commands[type];
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(data_.forcesEnabled, 0);
    EXPECT_EQ(data_.overTempLatched, 1);
    EXPECT_EQ(written.Count(), 1) << "the cut-off writes the temperature file once";
    const std::string file = testsupport::ReadText(TemperatureFile());
    EXPECT_GE(std::stod(file), 100.0) << "motor 0 as hot as it was cut off at: " << file;
    const size_t cutOff = fake_.frames.size();
    for (int i = 0; i < 100; ++i) api_.SendTandrelJointTorques(torque);
    ASSERT_GT(fake_.frames.size(), 0u);
    for (size_t f = cutOff - 1; f < fake_.frames.size(); ++f) {
      for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fake_.frames[f].dac[i], kIdleDacWord) << "frame " << f << ", motor " << i;
    }
    EXPECT_FALSE(fake_.LastFrameAmplifiersOn());
  }
  EXPECT_GT(commands[0], 1000);
  EXPECT_EQ(commands[1], commands[0]);
}

TEST_F(ForceCommand, AHotFileReadAtEnableStopsTheFirstCommand) {
  // Forces may come on without the latch; the estimate read with them then guards the motors.
  ASSERT_EQ(api_.DisableTandrelForces(), 0);
  ThermalState saved = data_.thermal;
  saved.copperTemp[0] = 200.0;
  WriteTemperatureFile(&saved, api_.m_DeviceName, TemperatureFileClockNow());
  ASSERT_EQ(api_.EnableTandrelForces(1), 0);
  EXPECT_EQ(Send3(0.0, 0.0, 0.0), -1);
  EXPECT_EQ(data_.forcesEnabled, 0);
}

}  // namespace
