// End to end over Ethernet, in the network-namespace rig, judged on the commands the simulated
// network Corvo receives: a loop stopped and destroyed before the close or before forces are
// switched off, stopped by its callback's negative result, or a program that exits without a
// close, leaves the arm's last command idle with the amplifiers off; after a callback that takes
// 200 ms (longer than the device's watchdog) the torque starts again from idle and ramps.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "devaccess/key_text.h"
#include "iolib/tandrel.h"
#include "sim/netdevice.h"
#include "support/netns_open.h"
#include "support/pushing_application.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"
#include "testing/netns_rig.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "ET5550003";
constexpr uint16_t kServicePort = 63955;
const std::array<uint8_t, 16> kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

class UdpForcesOffNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    netns_ = testsupport::NetnsRigForTest();
    if (!netns_) return;
    config_ = std::make_unique<testsupport::ConfigRoot>("udp-off");
    config_->environment().Set("TANDREL_SIMULATION", std::nullopt);
    uint8_t key[16];
    std::copy(kKey.begin(), kKey.end(), key);
    std::ofstream(config_->configDir() / "Lan.config") << "ModelType=CORVO\nCardType=LAN\nHostName=" << kHost
                                                       << "\nSafetyKey=" << FormatSafetyKeyText(key) << "\n";
    std::string error;
    device_ = netns_->StartDevice(kHost, kServicePort, &error, /*model=*/5, kKey);
    ASSERT_NE(device_, nullptr) << error;
  }
  void TearDown() override {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    device_.reset();
    netns_.reset();
    config_.reset();
  }

  // Opens the device (in the PC namespace, where it is found), runs the loop, switches forces
  // on and waits until the arm receives the force with its amplifiers on.
  bool Push(double rampRate) {
    app_.handle = opener_.Open(*netns_, "Lan");
    EXPECT_EQ(app_.handle, 0) << "init_tandrel";
    if (app_.handle < 0) return false;
    EXPECT_EQ(set_tandrel_ramp_forces_rate(app_.handle, static_cast<float>(rampRate)), 0);
    EXPECT_EQ(createServoLoop(), 0);
    EXPECT_EQ(startServoLoop(PushTick, &app_), 0);
    const bool pushing = app_.WaitPushing(*device_->plant());
    EXPECT_TRUE(pushing) << "the force in the words the arm receives; enable " << app_.enableResult;
    return pushing;
  }

  std::unique_ptr<testsupport::NetnsRig> netns_;
  std::unique_ptr<testsupport::ConfigRoot> config_;
  std::unique_ptr<sim::NetDevice> device_;
  PcNamespaceOpener opener_;  // gone after the loop the rig stops
  ServoLoopRig servoRig_;
  Pusher app_;
};

TEST_F(UdpForcesOffNetns, TheLastCommandIsIdleWithTheAmplifiersOffHoweverTheLoopEnded) {
  enum class Ending { kStopThenClose, kNegativeResult, kStopThenForcesOff };
  struct Case {
    const char* name;
    Ending ending;
  };
  for (const Case& c : {Case{"stopped, destroyed, closed", Ending::kStopThenClose},
                        Case{"negative result", Ending::kNegativeResult},
                        Case{"stopped, then forces off", Ending::kStopThenForcesOff}}) {
    SCOPED_TRACE(c.name);
    app_.enableResult = 1;
    if (!Push(50.0)) return;
    if (c.ending == Ending::kNegativeResult) {
      app_.end = true;
      ASSERT_TRUE(WaitUntil([] { return !isServoLoopRunning(); }));
    } else {
      stopServoLoop();
    }
    EXPECT_EQ(destroyServoLoop(), 0);
    if (c.ending == Ending::kStopThenForcesOff) {
      EXPECT_EQ(disable_tandrel_forces(app_.handle), 0);
      EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);
    } else {
      EXPECT_EQ(disable_tandrel(app_.handle), 0);
      app_.handle = -1;
    }
    // The commands are on their way over the link: the last one is there within the bound.
    sim::ArmPlant& arm = *device_->plant();
    EXPECT_TRUE(WaitUntil([&] { return IsOffCommand(arm.LastCommand(0)); }, 5s));
    const sim::OutputFrame last = arm.LastCommand(0);
    EXPECT_TRUE(IsOffCommand(last)) << "words " << last.dac[0] << ", " << last.dac[1] << ", " << last.dac[2]
                                    << ", control 0x" << std::hex << int(last.control);
    EXPECT_FALSE(arm.AmplifiersActive(0));
    if (app_.handle >= 0) {
      EXPECT_EQ(disable_tandrel(app_.handle), 0);
    }
    app_.handle = -1;
  }
}

// The program ends while its loop pushes, without a close: the library's unload step stops the
// loop and then releases the device, which still gets the off command. The device runs in this
// process, the program in a child.
TEST_F(UdpForcesOffNetns, AProgramThatEndsWithoutACloseLeavesTheArmOff) {
  sim::ArmPlant& arm = *device_->plant();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    app_.handle = opener_.Open(*netns_, "Lan");
    if (app_.handle < 0) std::exit(3);
    if (set_tandrel_ramp_forces_rate(app_.handle, 50.0f) != 0 || createServoLoop() != 0 ||
        startServoLoop(PushTick, &app_) != 0)
      std::exit(4);
    char byte = 0;
    // Told once the arm is pushed; the loop still runs and the device is open.
    std::exit(read(go[0], &byte, 1) == 1 ? 0 : 5);
  }
  close(go[0]);
  const bool pushing =
      WaitUntil([&] { return Amplifiers(arm.LastCommand(0)) && Torque(arm.LastCommand(0)) > 20; });
  EXPECT_TRUE(pushing) << "the force in the words the arm receives";
  if (pushing) {
    EXPECT_EQ(write(go[1], "x", 1), 1);
  }
  close(go[1]);
  ASSERT_EQ(WaitForExit(child, 20s), pushing ? 0 : 5)
      << "-1: the child hangs; 3: no device opened; 4: no loop started";
  EXPECT_TRUE(WaitUntil([&] { return IsOffCommand(arm.LastCommand(0)); }, 5s));
  const sim::OutputFrame last = arm.LastCommand(0);
  EXPECT_TRUE(IsOffCommand(last)) << "words " << last.dac[0] << ", " << last.dac[1] << ", " << last.dac[2]
                                  << ", control 0x" << std::hex << int(last.control);
  EXPECT_FALSE(arm.AmplifiersActive(0));
}

TEST_F(UdpForcesOffNetns, AfterACallbackThatTakes200MsTheTorqueRampsFromIdle) {
  // A slow ramp: the force takes about 100 ticks to build up.
  if (!Push(5.0)) return;
  ASSERT_TRUE(app_.WaitTicks(200));
  sim::ArmPlant& arm = *device_->plant();
  const int pushed = Torque(arm.LastCommand(0));
  const uint64_t before = arm.CommandsReceived() - 1;  // the last command before the gap too
  app_.stallMs = 200;
  ASSERT_TRUE(WaitUntil([&] { return app_.stalls == 1; }));
  ASSERT_TRUE(app_.WaitTicks(50));

  ExpectRampAfterGap(arm.CommandsSince(0, before), pushed);
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 1);
}

}  // namespace
