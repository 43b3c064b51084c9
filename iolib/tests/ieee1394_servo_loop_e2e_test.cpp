// End to end over IEEE 1394: an application on the flat API opens the built-in configuration
// (an empty configuration directory) on a simulated Corvo arm, runs the servo loop at 1000 Hz
// from the device's frames and pulls the freed stylus back with a spring; the command frame the
// device receives is checked against DAC words worked out by hand; switching forces off stops
// the motors; faults injected into the device reach the application as result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iolib/device_api.h"
#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"
#include "testing/servo_application.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCorvo = 5;
constexpr double kStartOffsetMm = 30.0;
using testsupport::Phase;

struct Capture {
  double jointAngle[6];
  float position[3];
  float force[3];
  int sendResult;
  std::vector<uint8_t> packet;
  // Worked out on the servo thread from that tick's state: the kinematics' position of the
  // tick's angles and the DAC words.
  double kinematicPosition[3];
  std::array<uint16_t, 3> handWords;
};

std::array<uint16_t, 3> HandWorkedDacWords(int handle, const Capture& c);

// The application: the spring, and on request a capture of what one spring tick saw and sent.
class Application : public testsupport::SpringApplication {
 public:
  std::shared_ptr<sim::Device1394> device;
  bool captureNext = false;  // under the lock, as `capture`
  std::optional<Capture> capture;
  testsupport::Count timedOutWaits;  // ticks that came after a wait for a frame timed out (-5)

 protected:
  void SpringTicked(const float position[3], const float force[3], int sent) override {
    if (!captureNext) return;
    // The words worked out by hand are those of the whole force: a tick whose force the ramp
    // still held down is passed over (one whose send failed is not: the check reports it). The
    // ramp starts again after any gap of 80 ms or more in the frames, which a loaded machine
    // makes now and then.
    const _TANDREL_DEVICE_DATA& d = *get_member_data(handle);
    if (sent == 0 && d.rampEnabled && d.rampActive) return;
    Capture c;
    std::memcpy(c.jointAngle, d.jointAngle, sizeof c.jointAngle);
    std::memcpy(c.force, force, sizeof c.force);
    std::memcpy(c.position, position, sizeof c.position);
    c.sendResult = sent;
    c.packet = device->LastCommandPacket();
    double t[4][4];
    CIOLibAPI::m_TandrelArray[handle]->CalculateEndpointTransform(c.jointAngle, t);
    for (int j = 0; j < 3; ++j) c.kinematicPosition[j] = t[3][j];  // column-major: the position column
    c.handWords = HandWorkedDacWords(handle, c);
    capture = c;
    captureNext = false;
  }
};

int Tick(void* data) { return static_cast<Application*>(data)->RunTick(); }
void OnServoError(int code, void* data) {
  auto* app = static_cast<Application*>(data);
  if (code == -5) ++app->timedOutWaits;
  app->RecordError(code);
}
const auto Distance = testsupport::SpringApplication::Distance;

// The DAC words of the Corvo arm's command frame for a force at these joint angles, the way the
// device's documentation gives the chain: joint torques from the Jacobian's transpose (here by
// central differences of the arm's forward kinematics), motor torques through the reductions
// and the elbow coupling, the motor limits with the arm's shared DAC budget (the force check
// is on by default), 16-bit offset-binary words by the DAC scaling, the motor signs, and the
// 12-bit words of the frame. Worked out on the servo thread right after that tick's command.
std::array<uint16_t, 3> HandWorkedDacWords(int handle, const Capture& c) {
  const _TANDREL_DEVICE_DATA& d = *get_member_data(handle);
  CIOLibAPI* api = CIOLibAPI::m_TandrelArray[handle];
  auto position = [&](const double* q, double out[3]) {
    double t[4][4];
    api->CalculateEndpointTransform(q, t);
    for (int j = 0; j < 3; ++j) out[j] = t[3][j];  // column-major: the position column
  };
  const double h = 1e-6;
  double torque[3] = {};
  for (int i = 0; i < 3; ++i) {
    double plus[6], minus[6], pPlus[3], pMinus[3];
    std::memcpy(plus, c.jointAngle, sizeof plus);
    std::memcpy(minus, c.jointAngle, sizeof minus);
    plus[i] += h;
    minus[i] -= h;
    position(plus, pPlus);
    position(minus, pMinus);
    for (int j = 0; j < 3; ++j) torque[i] += (pPlus[j] - pMinus[j]) / (2 * h) * c.force[j];
  }
  double motor[3];
  for (int i = 0; i < 3; ++i) motor[i] = d.reduction[i] * torque[i];
  motor[1] -= d.ratioElbowCoupling ? motor[2] * d.reduction[3] : motor[2];

  if (d.forceCheckEnabled && d.dacBudget != -1) {
    const bool clipping = d.saturation[0] > 0 && d.saturation[1] > 0 && d.saturation[2] > 0;
    if (clipping) {
      int worst = -1;
      double excess = 0;
      for (int i = 0; i < 3; ++i) {
        if (std::fabs(motor[i]) - d.saturation[i] > excess) {
          excess = std::fabs(motor[i]) - d.saturation[i];
          worst = i;
        }
      }
      if (worst >= 0) {
        const double factor = d.saturation[worst] / std::fabs(motor[worst]);
        for (double& m : motor) m *= factor;
      }
      int64_t steps[3];
      int64_t total = 0;
      for (int i = 0; i < 3; ++i) {
        steps[i] = static_cast<int64_t>(d.dacPerUnit[i] * motor[i]);
        total += std::abs(steps[i]);
      }
      const int64_t budget = static_cast<uint32_t>(d.dacBudget);
      for (int i = 0; i < 3; ++i) {
        if (total > budget) steps[i] = budget * steps[i] / total;
        motor[i] = steps[i] / d.dacPerUnit[i];
      }
    }
  } else if (d.forceCheckEnabled) {
    for (int i = 0; i < 3; ++i) {
      if (d.saturation[i] > 0) motor[i] = std::clamp(motor[i], -d.saturation[i], d.saturation[i]);
    }
  }

  uint16_t words[3];
  for (int i = 0; i < 3; ++i) {
    int32_t dac = static_cast<int32_t>(motor[i] * d.dacPerUnit[i] + 0.5);
    dac = std::clamp(dac, -32768, 32767);
    words[i] = static_cast<uint16_t>(dac + 0x8000);
  }
  std::array<uint16_t, 3> frame{};
  for (int i = 0; i < 3; ++i) {
    uint16_t word = words[d.axisMap[i]];
    if (d.motorSign[i] < 0) word = static_cast<uint16_t>(-word);
    frame[i] = static_cast<uint16_t>(4095 - (word >> 4));
  }
  return frame;
}

std::array<uint16_t, 3> PacketDacWords(const std::vector<uint8_t>& packet) {
  std::array<uint16_t, 3> words{};
  for (int i = 0; i < 3; ++i) words[i] = static_cast<uint16_t>(packet[2 * i] | (packet[2 * i + 1] << 8));
  return words;
}

class Ieee1394ServoLoop : public testing::Test {
 protected:
  Ieee1394ServoLoop() {
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    sim::Bus1394::Instance().RemoveAllDevices();
    sim::Device1394Options options;
    options.arm.modelType = kCorvo;
    options.serial = 12345678;
    app_.device = sim::Bus1394::Instance().AddDevice(options);
  }
  ~Ieee1394ServoLoop() override {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    sim::Bus1394::Instance().RemoveAllDevices();
  }

  bool WaitTicks(int count) { return app_.WaitTicks(count); }
  void SetPhase(Phase phase) { app_.SetPhase(phase); }

  bool WaitForForcesOn() {
    return WaitUntil([&] { return app_.With([&] { return app_.phase != Phase::kEnable; }); }) &&
           app_.With([&] { return app_.enableResult; }) == 0;
  }

  bool SwitchForcesOff() {
    SetPhase(Phase::kDisable);
    return WaitUntil([&] { return app_.With([&] { return app_.phase == Phase::kRead; }); }) &&
           app_.With([&] { return app_.disableResult; }) == 0;
  }

  // The library's position of the stylus with the simulated arm held at `pose`. The hand takes
  // it there in 0.1 s: a jump would be far beyond the velocity limit.
  std::array<float, 3> PositionAt(const sim::Pose& pose) {
    app_.device->Arm().FollowPath({{0.1, pose}});
    EXPECT_TRUE(WaitUntil([&] { return !app_.device->Arm().FollowingPath(); }));
    EXPECT_TRUE(WaitTicks(10));
    std::array<float, 3> p;
    app_.With([&] { std::memcpy(p.data(), app_.position, sizeof app_.position); });
    return p;
  }

  std::string Codes(const std::set<int>& codes) { return app_.Codes(codes); }

  // What the callback saw and sent on its next spring tick with the force unramped; none when
  // no such tick comes (within a bound against hangs).
  std::optional<Capture> CaptureTick() {
    app_.With([&] {
      app_.capture.reset();
      app_.captureNext = true;
    });
    WaitUntil([&] { return app_.With([&] { return !app_.captureNext; }); });
    return app_.With([&] {
      app_.captureNext = false;
      return app_.capture;
    });
  }

  void ExpectFrameAsWorkedOut(const Capture& capture) {
    ASSERT_EQ(capture.sendResult, 0);
    ASSERT_EQ(capture.packet.size(), 8u);
    for (int j = 0; j < 3; ++j) {
      ASSERT_NEAR(capture.kinematicPosition[j], capture.position[j], 1e-3)
          << "kinematics of the tick's angles";
    }
    EXPECT_EQ(PacketDacWords(capture.packet), capture.handWords)
        << "force " << capture.force[0] << ", " << capture.force[1] << ", " << capture.force[2];
    EXPECT_EQ(capture.packet[6] & 0xC8, 0xC8) << "the transport's bits and the amplifiers";
  }

  ServoLoopRig rig_;
  testsupport::ConfigRoot config_{"e2e"};
  Application app_;
};

TEST_F(Ieee1394ServoLoop, ASpringPullsTheFreedStylusBackAndFaultsReachTheApplication) {
  app_.handle = init_tandrel("");
  ASSERT_EQ(app_.handle, 0) << "the built-in configuration takes the first 1394 device";
  _TANDREL_INFO_STRUCT info;
  ASSERT_EQ(get_tandrel_info(app_.handle, &info, sizeof info), 0);
  EXPECT_EQ(info.isCorvo, 1);
  EXPECT_EQ(info.isIeee1394, 1);

  ASSERT_EQ(createServoLoop(), 0);
  setServoErrorCallback(OnServoError, &app_);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(app_.device->Streaming());
  EXPECT_EQ(app_.device->Register(sim::kRegBeaconRate), 8) << "1000 Hz";
  ASSERT_TRUE(WaitTicks(50));

  // The centre is where the stylus rests; the start is 30 mm from it along a path of all three
  // driven joints, found by halving.
  const std::array<float, 3> centre = PositionAt(sim::Pose{});
  app_.With([&] { std::memcpy(app_.centre, centre.data(), sizeof app_.centre); });
  const auto poseAt = [](double s) { return sim::Pose{s, 0.6 * s, -0.4 * s, 0, 0, 0}; };
  double low = 0.0, high = 0.6, s = 0.0;
  double distance = 0.0;
  for (int i = 0; i < 30 && std::fabs(distance - kStartOffsetMm) > 0.05; ++i) {
    s = (low + high) / 2;
    distance = Distance(PositionAt(poseAt(s)).data(), centre.data());
    (distance < kStartOffsetMm ? low : high) = s;
  }
  ASSERT_NEAR(distance, kStartOffsetMm, 0.1) << "no pose 30 mm off centre on the path";

  // Forces on while the hand holds the stylus, then the hand lets go.
  SetPhase(Phase::kEnable);
  ASSERT_TRUE(WaitForForcesOn()) << "enable_tandrel_forces: " << app_.With([&] { return app_.enableResult; });
  ASSERT_EQ(is_tandrel_forces_enabled(app_.handle), 1);
  app_.device->Arm().SetHandHolding(false);
  ASSERT_TRUE(app_.WaitTimeAndTicks(2s, 2000)) << "2 s of the 1 kHz loop";

  const std::optional<Capture> converged = CaptureTick();
  ASSERT_TRUE(converged) << "no spring tick with the whole force";
  EXPECT_LT(Distance(converged->position, centre.data()), 2.0)
      << "the spring brings the stylus within 2 mm in 2 s";
  EXPECT_EQ(Codes(app_.updateCodes), "") << "update_tandrel";
  EXPECT_EQ(Codes(app_.sendCodes), "") << "send_tandrel_force";
  ExpectFrameAsWorkedOut(*converged);

  // The hand carries the stylus 10 mm off centre and holds it against the spring: a force of
  // about 0.5 N, well clear of the idle words.
  app_.device->Arm().SetHandHolding(true);
  app_.device->Arm().FollowPath({{0.5, poseAt(s / 3)}});
  ASSERT_TRUE(WaitUntil([&] { return !app_.device->Arm().FollowingPath(); }));
  ASSERT_TRUE(WaitTicks(50));
  const std::optional<Capture> held = CaptureTick();
  ASSERT_TRUE(held) << "no spring tick with the whole force";
  EXPECT_GT(Distance(held->position, centre.data()), 5.0);
  ExpectFrameAsWorkedOut(*held);
  const std::array<uint16_t, 3> words = PacketDacWords(held->packet);
  EXPECT_GT(std::abs(words[0] - 2047) + std::abs(words[1] - 2047) + std::abs(words[2] - 2047), 20)
      << "a force that shows in the words";
  EXPECT_EQ(Codes(app_.updateCodes), "") << "update_tandrel";
  EXPECT_EQ(Codes(app_.sendCodes), "") << "send_tandrel_force";

  // Forces off: idle words, amplifiers off, motors not driven.
  ASSERT_TRUE(SwitchForcesOff());
  ASSERT_TRUE(WaitTicks(5));
  const sim::OutputFrame off = app_.device->Arm().LastCommand(0);
  EXPECT_EQ(off.control & 0x08, 0) << "amplifiers off";
  for (uint16_t word : off.dac) EXPECT_EQ(word, 2047);
  EXPECT_FALSE(app_.device->Arm().AmplifiersActive(0));
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);

  // An over-current fault reaches the force command as -2.
  app_.device->Arm().SetHandHolding(true);
  SetPhase(Phase::kEnable);
  ASSERT_TRUE(WaitForForcesOn());
  app_.device->Arm().InjectFault(0, sim::ArmFault::kOverCurrent);
  EXPECT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.sendCodes.count(-2) == 1; }); }));
  // The status says so too, asked from the tick as the application would.
  SetPhase(Phase::kSilent);
  EXPECT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.statusCodes.count(-2) == 1; }); }));
  ASSERT_TRUE(SwitchForcesOff());
  app_.device->Arm().ClearInjectedFaults();

  // Commands that stop coming let the device's watchdog fall: the status says -4.
  app_.With([&] { app_.statusCodes.clear(); });
  SetPhase(Phase::kEnable);
  ASSERT_TRUE(WaitForForcesOn());
  ASSERT_TRUE(WaitTicks(20));
  SetPhase(Phase::kSilent);
  EXPECT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.statusCodes.count(-4) == 1; }); }));
  ASSERT_TRUE(SwitchForcesOff());

  // A stream that stops leaves the ticks without their event: the error callback hears -5 and
  // the loop runs on, a tick per wait; once frames come again so do the ticks.
  app_.With([&] { app_.errorCodes.clear(); });
  app_.device->SetStreamHalted(true);
  EXPECT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.errorCodes.count(-5) == 1; }); }));
  EXPECT_TRUE(WaitTicks(3)) << "the callback runs all the same";
  app_.device->SetStreamHalted(false);
  const uint64_t framesBefore = app_.device->Stats().framesSent;
  ASSERT_TRUE(WaitUntil([&] { return app_.device->Stats().framesSent > framesBefore; }));
  const int timedOutBefore = app_.timedOutWaits;
  ASSERT_TRUE(WaitTicks(200));
  EXPECT_LT(app_.timedOutWaits - timedOutBefore, 100) << "ticks come from frames again";

  stopServoLoop();
  EXPECT_FALSE(app_.device->Streaming()) << "stopping the loop stops the device's stream";
  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_EQ(disable_tandrel(app_.handle), 0);
  app_.handle = -1;
}

// A board that hangs in the middle of a run (status 0, no frames, commands ignored) fails every
// update and every force command from the first tick whose wait for a frame timed out, and the
// talk test that the failed read brings on names the hung board in the log; the loop runs on, a
// tick per wait. Once the board answers and sends again, the updates succeed again. With the
// loop stopped, updates read nothing and succeed, as before.
TEST_F(Ieee1394ServoLoop, AHungBoardFailsEveryUpdateAndCommandUntilItSendsAgain) {
  config_.environment().Set("KVX_HVT_TDP_DEBUG", "1");
  app_.handle = init_tandrel("");
  ASSERT_EQ(app_.handle, 0);
  ASSERT_EQ(createServoLoop(), 0);
  setServoErrorCallback(OnServoError, &app_);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(WaitTicks(50));
  SetPhase(Phase::kEnable);
  ASSERT_TRUE(WaitForForcesOn());
  ASSERT_TRUE(WaitTicks(50));

  app_.device->SetHung(true);
  ASSERT_TRUE(WaitUntil([&] { return app_.failedUpdates > 0; }));
  // The counts of whole ticks: a tick counts under the application's lock, its update's failure
  // before its command's.
  struct Counts {
    int ticks, failedUpdates, failedSends;
  };
  const auto counts = [&] {
    return app_.With([&] { return Counts{app_.ticks, app_.failedUpdates, app_.failedSends}; });
  };
  const Counts before = counts();
  ASSERT_TRUE(WaitTicks(5));
  const Counts after = counts();
  EXPECT_EQ(after.failedUpdates - before.failedUpdates, after.ticks - before.ticks)
      << "an update of the hung board succeeded";
  EXPECT_EQ(after.failedSends - before.failedSends, after.ticks - before.ticks)
      << "a command to the hung board succeeded";
  app_.With([&] {
    for (const std::set<int>* codes : {&app_.updateCodes, &app_.sendCodes}) {
      for (const int code : *codes) EXPECT_TRUE(code == -31 || code == -32) << code;
    }
  });

  app_.device->SetHung(false);
  const uint64_t sent = app_.device->Stats().framesSent;
  ASSERT_TRUE(WaitUntil([&] { return app_.device->Stats().framesSent > sent; }));
  ASSERT_TRUE(WaitTicks(5));
  const int failedAfter = app_.failedUpdates;
  ASSERT_TRUE(WaitTicks(100));
  EXPECT_EQ(app_.failedUpdates, failedAfter) << "updates of the board that sends again";

  stopServoLoop();
  app_.device->SetHung(true);
  EXPECT_EQ(update_tandrel(app_.handle), 0) << "with the loop stopped nothing is read";
  app_.device->SetHung(false);
  EXPECT_EQ(destroyServoLoop(), 0);
  disable_tandrel(app_.handle);
  app_.handle = -1;

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(config_.configDir())) {
    if (entry.path().filename().string().rfind("TANDReL Log (", 0) != 0) continue;
    std::ifstream in(entry.path());
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("C1394Connection: no frame for "), std::string::npos) << "the stale frame is not logged";
  EXPECT_NE(log.find("The Corvo board is hung. Bus reset required."), std::string::npos)
      << "the talk test did not run";
}

// The Grandis A and the Halvern two-axis arm wait for the device with the three-axis poll, which
// on IEEE 1394 must read the device's answer to its commands: called from the servo callback,
// where nothing else reads during the wait, the waiting enable switches a ready arm on and the
// frames it receives carry the spring's force; an arm that stays faulted still gives -4 after
// 3000 ms, with its amplifiers off.
TEST_F(Ieee1394ServoLoop, TheWaitingEnableFromTheCallbackSwitchesAGrandisAAndAHalvernArmOn) {
  struct Case {
    const char* name;
    int model;
    std::optional<double> workspace;
    const char* config;
  };
  const Case cases[] = {
      {"GrandisA", 1, 1.5, "ModelType=A\nCardType=1394\n1394SerialNumber=4242\nL1=209.55\nL2=209.55\n"},
      {"Halvern", 8, std::nullopt, "ModelType=2DOF\nCardType=1394\n1394SerialNumber=4242\n"},
  };
  for (const Case& c : cases) {
    for (const bool faulted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (faulted ? ", faulted" : ", ready"));
      sim::Bus1394::Instance().RemoveAllDevices();
      sim::Device1394Options options;
      options.arm.modelType = c.model;
      options.arm.workspace = c.workspace;
      options.serial = 4242;
      std::shared_ptr<sim::Device1394> device = sim::Bus1394::Instance().AddDevice(options);
      ASSERT_NE(device, nullptr);
      app_.device = device;
      {
        std::ofstream out(config_.configDir() / (std::string(c.name) + ".config"));
        out << c.config;
      }
      app_.handle = init_tandrel(c.name);
      ASSERT_GE(app_.handle, 0) << "init_tandrel";
      ASSERT_EQ(createServoLoop(), 0);
      ASSERT_EQ(startServoLoop(Tick, &app_), 0);
      ASSERT_TRUE(WaitTicks(50));
      // The spring holds the stylus 20 mm from where it is: a force that shows in the words.
      app_.With([&] {
        for (int i = 0; i < 2; ++i) app_.centre[i] = app_.position[i] + 20.0f;
        app_.centre[2] = app_.position[2];
      });
      if (faulted) device->Arm().InjectFault(0, sim::ArmFault::kOverCurrent, 0, /*persistent=*/true);
      const auto enabling = std::chrono::steady_clock::now();
      SetPhase(Phase::kEnable);
      ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.phase != Phase::kEnable; }); }));
      const auto waited = std::chrono::steady_clock::now() - enabling;
      if (faulted) {
        EXPECT_EQ(app_.With([&] { return app_.enableResult; }), -4);
        EXPECT_GE(waited, 3s) << "the whole wait";
        EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);
        ASSERT_TRUE(WaitTicks(5));
        EXPECT_EQ(device->Arm().LastCommand(0).control & 0x08, 0) << "amplifiers off again";
      } else if (const int enabled = app_.With([&] { return app_.enableResult; }); enabled != 0) {
        ADD_FAILURE() << "enable_tandrel_forces returned " << enabled;
      } else {
        // The force ramps up after the enable (and again after a tick that found a fault).
        const auto pushing = [&] {
          const sim::OutputFrame frame = device->Arm().LastCommand(0);
          return (frame.control & 0x08) != 0 &&
                 std::abs(frame.dac[0] - 2047) + std::abs(frame.dac[1] - 2047) > 20;
        };
        EXPECT_TRUE(WaitUntil(pushing)) << "the spring's force in the words the device receives";
        EXPECT_TRUE(device->Arm().AmplifiersActive(0));
        EXPECT_EQ(Codes(app_.sendCodes), "") << "send_tandrel_force";
      }
      EXPECT_EQ(Codes(app_.updateCodes), "") << "update_tandrel";
      stopServoLoop();
      EXPECT_EQ(destroyServoLoop(), 0);
      EXPECT_EQ(disable_tandrel(app_.handle), 0);
      app_.handle = -1;
      app_.With([&] {
        app_.sendCodes.clear();
        app_.updateCodes.clear();
        app_.phase = Phase::kRead;
        app_.havePosition = false;
      });
    }
  }
}

}  // namespace
