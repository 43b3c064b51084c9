// End to end over Ethernet, in the network-namespace rig: a .config file names a LAN Corvo by
// its host name and key; init_tandrel finds the simulated device by real multicast DNS on the
// PC namespace's adapter; the servo loop runs at the connection's own clock over the real UDP
// link, with forces on, a spring pulling the freed stylus back; forged, short and wrongly keyed
// packets in either direction are dropped; a device that stops answering gives -28. The same
// Corvo reads and calibrates over the link as it does on IEEE 1394.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connections/udp_connection.h"
#include "iolib/raw_objects.h"
#include "iolib/tandrel.h"
#include "platform/socket.h"
#include "sim/bus1394.h"
#include "sim/netdevice.h"
#include "support/netns_open.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/netns_rig.h"
#include "testing/scoped_env.h"
#include "testing/servo_application.h"

namespace {

using namespace std::chrono_literals;
using testsupport::NetnsRig;

constexpr const char* kHost = "ET5550001";
constexpr uint16_t kServicePort = 63955;
const std::array<uint8_t, 16> kKey = {0x5A, 0x01, 0xC3, 0x7E, 0x10, 0x99, 0x42, 0xB0,
                                      0x0D, 0xF1, 0x23, 0x68, 0xAE, 0x07, 0x5C, 0x3B};

std::string KeyText(const std::array<uint8_t, 16>& key) {
  std::string text;
  char digits[3];
  for (uint8_t b : key) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

using testsupport::Phase;
const auto Distance = testsupport::SpringApplication::Distance;

// The application: the spring; a tick whose update failed does nothing more.
struct Application : testsupport::SpringApplication {
  Application() : SpringApplication(/*skipAfterFailedUpdate=*/true) {}
};

int Tick(void* data) { return static_cast<Application*>(data)->RunTick(); }

class UdpServoLoopNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    netns_ = testsupport::NetnsRigForTest();
    if (!netns_) return;

    config_ = std::make_unique<testsupport::ConfigRoot>("udp-e2e");
    root_ = config_->root();
    config_->environment().Set("TANDREL_SIMULATION", std::nullopt);
  }
  void TearDown() override {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    device_.reset();
    netns_.reset();
    config_.reset();
    sim::Bus1394::Instance().RemoveAllDevices();
  }

  void WriteConfig(const std::string& name, const std::string& host) {
    std::ofstream out(root_ / "config" / (name + ".config"));
    out << "ModelType=CORVO\nCardType=LAN\nHostName=" << host << "\nSafetyKey=" << KeyText(kKey) << "\n";
  }

  std::filesystem::path CalibrationFile(const std::string& name) const {
    return root_ / "config" / ("TANDReL Calibration (" + name + ")");
  }

  // What one open of a device read: after a second of servo ticks, the position and joint angles
  // of the last update and the calibration's offsets; after the close, the calibration file.
  struct Reading {
    std::array<float, 3> position{};
    std::array<float, 6> angles{};
    std::array<int32_t, 6> offsets{};
    std::string calibrationFile;
  };

  // Opens `name` (in the PC namespace, where a network device is found), reads it for 1000 ticks
  // and closes it.
  Reading ReadForASecond(const char* name) {
    Reading r;
    app_.handle = OpenInPcNamespace(name);
    EXPECT_GE(app_.handle, 0) << "init_tandrel(" << name << ")";
    if (app_.handle < 0) return r;
    EXPECT_EQ(createServoLoop(), 0);
    EXPECT_EQ(startServoLoop(Tick, &app_), 0);
    EXPECT_TRUE(WaitTicks(1000));
    stopServoLoop();
    EXPECT_EQ(destroyServoLoop(), 0);
    EXPECT_EQ(Codes(app_.updateCodes), "") << name << ": update_tandrel";
    EXPECT_EQ(get_tandrel_pos(app_.handle, r.position.data()), 0);
    EXPECT_EQ(get_tandrel_joint_angles(app_.handle, r.angles.data()), 0);
    const auto* calibration = static_cast<const CTandrelCalibration*>(get_calibration_data(app_.handle));
    EXPECT_NE(calibration, nullptr);
    if (calibration != nullptr) {
      for (int i = 0; i < 6; ++i) r.offsets[i] = LoadRelaxed(calibration->currentOffset[i]);
    }
    EXPECT_EQ(disable_tandrel(app_.handle), 0);
    app_.handle = -1;
    r.calibrationFile = testsupport::ReadText(CalibrationFile(name));
    return r;
  }

  // The simulated device, in the device namespace (its sockets and thread stay there).
  void StartDevice() {
    std::string error;
    device_ = netns_->StartDevice(kHost, kServicePort, &error, /*model=*/5, kKey);
    ASSERT_NE(device_, nullptr) << error;
  }

  int OpenInPcNamespace(const char* name) { return opener_.Open(*netns_, name); }

  bool WaitTicks(int count) { return app_.WaitTicks(count); }
  void SetPhase(Phase phase) { app_.SetPhase(phase); }
  std::array<float, 3> Position() {
    std::array<float, 3> p;
    app_.With([&] { std::memcpy(p.data(), app_.position, sizeof app_.position); });
    return p;
  }
  std::string Codes(const std::set<int>& codes) { return app_.Codes(codes); }

  // Datagrams to the device's service port from a socket of the PC namespace.
  void SendToDevice(const std::vector<std::vector<uint8_t>>& packets) {
    std::string error;
    ASSERT_TRUE(netns_->RunIn(
        netns_->pcNamespace(),
        [&] {
          platform::SocketHandle s = platform::kInvalidSocket;
          ASSERT_EQ(platform::CreateUdpSocket(&s), 0);
          uint32_t address = 0;
          ASSERT_TRUE(platform::ParseIpv4Address(NetnsRig::kDeviceAddress, &address));
          for (const auto& p : packets)
            EXPECT_EQ(
                platform::SendTo(s, p.data(), p.size(), platform::MakeSocketAddressV4(address, kServicePort)),
                0);
          platform::CloseSocket(s);
        },
        &error))
        << error;
  }

  PcNamespaceOpener opener_;  // gone after the loop the rig stops
  ServoLoopRig servoRig_;
  std::unique_ptr<NetnsRig> netns_;
  std::unique_ptr<testsupport::ConfigRoot> config_;
  std::filesystem::path root_;
  std::unique_ptr<sim::NetDevice> device_;
  Application app_;
};

std::vector<uint8_t> CommandPacket(const std::array<uint8_t, 16>& keyBytes, size_t length = 57,
                                   bool flip = false) {
  PacketKey key{};
  SetPacketKey(key, keyBytes.data(), int32_t(keyBytes.size()));
  PreparedPacketKey prepared;
  EXPECT_TRUE(PreparePacketKey(prepared, key));
  CommandFrames command{{{2047 - 600, 2047, 2047}, 0x0E, 0}, {{2047, 2047, 2047}, 0, 0}};
  std::vector<uint8_t> packet(kPacketCapacity);
  EXPECT_EQ(BuildCommandPacket(packet.data(), command, 1000, 1, 0, prepared), 57);
  packet.resize(length);
  if (flip) packet[33] ^= 0x01;
  return packet;
}

TEST_F(UdpServoLoopNetns, ASpringRunsOverTheLinkAndBadPacketsAreDropped) {
  StartDevice();
  WriteConfig("Lan", kHost);
  app_.handle = OpenInPcNamespace("Lan");
  ASSERT_EQ(app_.handle, 0) << "init_tandrel";
  _TANDREL_INFO_STRUCT info;
  ASSERT_EQ(get_tandrel_info(app_.handle, &info, sizeof info), 0);
  EXPECT_EQ(info.isNetwork, 1);
  EXPECT_EQ(info.isCorvo, 1);
  EXPECT_GE(device_->QueriesAnswered(), 1u) << "found by multicast DNS";
  auto* connection =
      dynamic_cast<CUDPConnection3*>(static_cast<CIOConnection*>(get_connection_data(app_.handle)));
  ASSERT_NE(connection, nullptr) << "the network transport";

  ASSERT_EQ(createServoLoop(), 0);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(WaitTicks(100));
  sim::ServoStats stats = device_->servo()->Stats();
  EXPECT_GE(stats.commandsAccepted, 50u);
  EXPECT_EQ(stats.commandsRefused, 0u);
  EXPECT_EQ(stats.lastRate, 1000);
  EXPECT_EQ(Codes(app_.updateCodes), "") << "update_tandrel";

  // The position follows the arm, which the hand carries at a pace the velocity check allows.
  sim::ArmPlant& arm = *device_->plant();
  const auto poseAt = [](double s) { return sim::Pose{s, 0.6 * s, -0.4 * s, 0, 0, 0}; };
  const std::array<float, 3> centre = Position();
  arm.FollowPath({{1.0, poseAt(0.25)}});
  ASSERT_TRUE(WaitUntil([&] { return !arm.FollowingPath(); }));
  ASSERT_TRUE(WaitTicks(20));
  const std::array<float, 3> away = Position();
  EXPECT_GT(Distance(away.data(), centre.data()), 20.0) << "the library sees the arm move";

  // Forces on with the hand holding the stylus off centre, then the hand lets go.
  app_.With([&] { std::memcpy(app_.centre, centre.data(), sizeof app_.centre); });
  SetPhase(Phase::kEnable);
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.phase != Phase::kEnable; }); }));
  ASSERT_EQ(app_.With([&] { return app_.enableResult; }), 0) << "enable_tandrel_forces";
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 1);
  ASSERT_TRUE(app_.WaitTimeAndTicks(1s, 1000));  // the force ramps up after the enable
  EXPECT_TRUE(arm.AmplifiersActive(0)) << "the amplifier bit reached the device";
  const sim::OutputFrame held = arm.LastCommand(0);
  EXPECT_GT(std::abs(held.dac[0] - 2047) + std::abs(held.dac[1] - 2047) + std::abs(held.dac[2] - 2047), 20)
      << "the spring's force shows in the words the device received";
  arm.SetHandHolding(false);
  ASSERT_TRUE(app_.WaitTimeAndTicks(2s, 2000));
  EXPECT_LT(Distance(Position().data(), centre.data()), 3.0) << "the spring brings the freed stylus back";
  EXPECT_EQ(Codes(app_.updateCodes), "") << "update_tandrel";
  EXPECT_EQ(Codes(app_.sendCodes), "") << "send_tandrel_force";

  // Replies forged, cut short, wrongly keyed or of the wrong kind are dropped: the loop runs on
  // with the last good image, and no forged word reaches the position.
  arm.SetHandHolding(true);
  app_.With([&] { app_.largestStep = 0.0; });
  for (sim::ServoFault fault : {sim::ServoFault::kForged, sim::ServoFault::kShort, sim::ServoFault::kWrongKey,
                                sim::ServoFault::kWrongKind}) {
    device_->servo()->InjectFault(fault, 20);
    ASSERT_TRUE(
        WaitUntil([&] { return device_->servo()->Stats().faultyReplies >= stats.faultyReplies + 20; }));
    stats = device_->servo()->Stats();
    ASSERT_TRUE(WaitTicks(30));
  }
  EXPECT_EQ(Codes(app_.updateCodes), "") << "a dropped reply is a missed one, and 20 in a row are tolerated";
  EXPECT_LT(app_.With([&] { return app_.largestStep; }), 5.0) << "mm between two ticks";
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 1);

  // Commands to the device that are forged, short or wrongly keyed are refused by it.
  std::array<uint8_t, 16> otherKey = kKey;
  otherKey[15] ^= 0x80;
  const uint64_t refused = device_->servo()->Stats().commandsRefused;
  // (A datagram of 28 bytes carries no kind and reaches no service at all.)
  SendToDevice({CommandPacket(otherKey), CommandPacket(kKey, 28), CommandPacket(kKey, 29),
                CommandPacket(kKey, 56), CommandPacket(kKey, 57, /*flip=*/true)});
  EXPECT_TRUE(WaitUntil([&] { return device_->servo()->Stats().commandsRefused >= refused + 4; }));
  ASSERT_TRUE(WaitTicks(20));
  EXPECT_EQ(device_->servo()->Stats().commandsRefused, refused + 4)
      << "the library's own commands are all taken";

  // Forces off: the amplifiers at the device go off.
  SetPhase(Phase::kDisable);
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.phase == Phase::kRead; }); }));
  EXPECT_EQ(app_.With([&] { return app_.disableResult; }), 0);
  ASSERT_TRUE(WaitTicks(20));
  EXPECT_FALSE(arm.AmplifiersActive(0));

  // A device that stops answering: after 100 transfers without a reply the next one fails, and
  // the flat API reports -28 (cannot communicate, network card).
  const int silentFrom = app_.With([&] { return app_.ticks; });
  device_->servo()->InjectFault(sim::ServoFault::kSilent);
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.firstFailureTick >= 0; }); }));
  EXPECT_EQ(Codes(app_.updateCodes), "-28");
  EXPECT_GT(connection->missCount.load(), kMaxMissedReplies);
  // Each tick makes two transfers (update and command), so the 101st miss comes about 51 ticks
  // into the silence: the failure is neither early nor late by much.
  const int ticksToFail = app_.With([&] { return app_.firstFailureTick; }) - silentFrom;
  EXPECT_GE(ticksToFail, 30) << "too early";
  EXPECT_LE(ticksToFail, 120) << "too late";

  stopServoLoop();
  EXPECT_EQ(unfiltered_device_fault(app_.handle), -28);
  int status = 0;
  for (int i = 0; i < 20; ++i) status = tandrel_status(app_.handle);
  EXPECT_EQ(status, -28) << "the status, once its tolerance of single bad readings is used up";
  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_EQ(disable_tandrel(app_.handle), 0);
  app_.handle = -1;
}

// A null device opened first, then a network Corvo that reports its own velocities, filtered
// (ConfigOption 6). The Corvo, which has a tick, times the loop; replies whose velocities are not
// numbers are dropped as missing ones, so that the velocity limit still stops a hand that pushes
// the arm too fast: the device gets the forces-off command.
TEST_F(UdpServoLoopNetns, NeitherANullDeviceOpenedFirstNorVelocitiesThatAreNotNumbersSwitchAGuardOff) {
  StartDevice();
  config_->environment().Set("KVX_ALLOW_NULL_TANDREL", "1");
  std::ofstream(root_ / "config" / "Null.config") << "ModelType=NULL\nCardType=NULL\n";
  std::ofstream(root_ / "config" / "Lan.config") << "ModelType=CORVO\nCardType=LAN\nHostName=" << kHost
                                                 << "\nSafetyKey=" << KeyText(kKey) << "\nConfigOption=6\n";
  ASSERT_EQ(OpenInPcNamespace("Null"), 0);
  app_.handle = OpenInPcNamespace("Lan");
  ASSERT_EQ(app_.handle, 1) << "init_tandrel";

  static std::atomic<int> missedTicks{0};
  missedTicks = 0;
  setServoErrorCallback(
      [](int code, void*) {
        if (code == -5) ++missedTicks;
      },
      nullptr);
  ASSERT_EQ(createServoLoop(), 0);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  // With the null device's missed waits of 100 ms these would take half a minute.
  ASSERT_TRUE(WaitTicks(300));
  EXPECT_LE(missedTicks, 2) << "the Corvo's connection times the loop";
  EXPECT_EQ(Codes(app_.updateCodes), "") << "update_tandrel";

  // Forces on, the hand holding the stylus; then replies whose velocities are not numbers.
  ASSERT_EQ(set_tandrel_max_velocity(app_.handle, 20.0f), 0);
  app_.With([&] { std::memcpy(app_.centre, app_.position, sizeof app_.centre); });
  SetPhase(Phase::kEnable);
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.phase != Phase::kEnable; }); }));
  ASSERT_EQ(app_.With([&] { return app_.enableResult; }), 0) << "enable_tandrel_forces";
  ASSERT_TRUE(app_.WaitTimeAndTicks(200ms, 200));
  sim::ArmPlant& arm = *device_->plant();
  EXPECT_TRUE(arm.AmplifiersActive(0));
  const uint64_t faulty = device_->servo()->Stats().faultyReplies;
  device_->servo()->InjectFault(sim::ServoFault::kNotANumber, 5);
  ASSERT_TRUE(WaitUntil([&] { return device_->servo()->Stats().faultyReplies >= faulty + 5; }));
  ASSERT_TRUE(WaitTicks(50));
  EXPECT_EQ(Codes(app_.updateCodes), "") << "dropped replies are missed ones";
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 1);
  float velocity[3];
  ASSERT_EQ(get_tandrel_vel(app_.handle, velocity), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(velocity[i])) << i;

  // The hand pushes the arm well past 20 mm/s.
  const auto poseAt = [](double s) { return sim::Pose{s, 0.6 * s, -0.4 * s, 0, 0, 0}; };
  arm.FollowPath({{0.5, poseAt(0.25)}});
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.updateCodes.count(-13) == 1; }); }))
      << "the velocity limit stops the push";
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);
  EXPECT_TRUE(WaitUntil([&] { return !arm.AmplifiersActive(0); }))
      << "the device switched its amplifiers off";
  stopServoLoop();
  EXPECT_EQ(destroyServoLoop(), 0);
}

// The device's link goes down for 2 s while forces push its arm: once the library counts it as
// unreachable, what the device receives carries no torque with the amplifiers on, also after
// its link comes back and it answers again; the library keeps it unreachable until it is opened
// again, and the new open drives the arm once more.
TEST_F(UdpServoLoopNetns, AnArmTheLibraryGaveUpOnGetsNoTorqueUntilItIsOpenedAgain) {
  StartDevice();
  WriteConfig("Lan", kHost);
  sim::ArmPlant& arm = *device_->plant();
  sim::ServoService& servo = *device_->servo();
  const auto ip = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    EXPECT_EQ(testsupport::RunProgram(argv, &output), 0) << output;
    return output;
  };
  const auto setLink = [&](const char* state) {
    ip({"-n", netns_->deviceNamespace(), "link", "set", "dev", NetnsRig::kDeviceInterface, state});
  };
  // The PC's kernel would hold the packets sent while the device's address is being resolved
  // again and deliver them when the link is back, those sent before the library knew with them.
  // With the device's hardware address fixed, a packet sent while the link is down is lost, as
  // on a cable that is pulled, and what arrives afterwards is what the library sends then.
  {
    std::istringstream link(
        ip({"-n", netns_->deviceNamespace(), "-br", "link", "show", "dev", NetnsRig::kDeviceInterface}));
    std::string name, state, mac;
    link >> name >> state >> mac;
    ASSERT_EQ(mac.size(), 17u) << "the device's hardware address";
    ip({"-n", netns_->pcNamespace(), "neigh", "replace", NetnsRig::kDeviceAddress, "lladdr", mac, "dev",
        NetnsRig::kPcInterface, "nud", "permanent"});
    ASSERT_FALSE(HasFailure());
  }
  // Opens the device and switches forces on with the hand holding the stylus at `pose`, away
  // from where it was, so that the spring's torque shows in the words the device receives.
  const auto openAndPush = [&](const sim::Pose& pose) {
    app_.handle = OpenInPcNamespace("Lan");
    ASSERT_EQ(app_.handle, 0) << "init_tandrel";
    app_.With([&] {
      app_.updateCodes.clear();
      app_.sendCodes.clear();
      app_.firstFailureTick = -1;
    });
    SetPhase(Phase::kRead);
    ASSERT_EQ(createServoLoop(), 0);
    ASSERT_EQ(startServoLoop(Tick, &app_), 0);
    ASSERT_TRUE(WaitTicks(100));
    const std::array<float, 3> centre = Position();
    arm.FollowPath({{0.5, pose}});
    ASSERT_TRUE(WaitUntil([&] { return !arm.FollowingPath(); }));
    ASSERT_TRUE(WaitTicks(20));
    app_.With([&] { std::memcpy(app_.centre, centre.data(), sizeof app_.centre); });
    SetPhase(Phase::kEnable);
    ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.phase != Phase::kEnable; }); }));
    ASSERT_EQ(app_.With([&] { return app_.enableResult; }), 0) << "enable_tandrel_forces";
    ASSERT_TRUE(app_.WaitTimeAndTicks(1s, 1000));  // the ramp
    EXPECT_TRUE(arm.AmplifiersActive(0));
    const sim::OutputFrame pushing = arm.LastCommand(0);
    EXPECT_NE(pushing.control & sim::kControlAmplifiers, 0);
    EXPECT_GT(
        std::abs(pushing.dac[0] - 2047) + std::abs(pushing.dac[1] - 2047) + std::abs(pushing.dac[2] - 2047),
        20)
        << "the spring's torque";
    EXPECT_EQ(Codes(app_.updateCodes), "");
    EXPECT_EQ(Codes(app_.sendCodes), "");
  };

  openAndPush(sim::Pose{0.15, 0.09, -0.06, 0, 0, 0});
  if (HasFatalFailure()) return;
  const sim::ServoStats pushed = servo.Stats();
  EXPECT_GT(pushed.amplifierCommands, 500u);

  setLink("down");
  if (HasFatalFailure()) return;
  const auto down = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.firstFailureTick >= 0; }); }));
  EXPECT_EQ(Codes(app_.updateCodes), "-28") << "the library counts the device as unreachable";
  // Nothing reaches the device while its link is down: these are its counts at that report.
  const sim::ServoStats reported = servo.Stats();
  std::this_thread::sleep_until(down + 2s);
  setLink("up");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitUntil([&] { return servo.Stats().repliesSent >= reported.repliesSent + 1000; }))
      << "the device takes commands and answers again";

  const sim::ServoStats after = servo.Stats();
  EXPECT_EQ(after.amplifierCommands, reported.amplifierCommands)
      << "commands with the amplifiers on after the library reported the device unreachable";
  const sim::OutputFrame idle = arm.LastCommand(0);
  for (uint16_t word : idle.dac) EXPECT_EQ(word, 2047) << "no torque";
  EXPECT_FALSE(arm.AmplifiersActive(0));
  EXPECT_EQ(Codes(app_.updateCodes), "-28");
  stopServoLoop();
  EXPECT_EQ(unfiltered_device_fault(app_.handle), -28) << "unreachable until opened again";
  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_EQ(disable_tandrel(app_.handle), 0);
  app_.handle = -1;

  // A new open drives the arm again.
  openAndPush(sim::Pose{});
  if (HasFatalFailure()) return;
  EXPECT_GT(servo.Stats().amplifierCommands, after.amplifierCommands + 500);
  stopServoLoop();
  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_EQ(disable_tandrel(app_.handle), 0);
  app_.handle = -1;
}

// One Corvo, on IEEE 1394 and over the link, whose network device answers only from its 21st
// command on: the calibration takes the inkwell switch and the encoder words from the device's
// own data, never from the image before it. Seated in the inkwell, the offsets are the counts the
// encoders were powered up with; started again out of the inkwell, it reads the true pose and its
// calibration file stays as that calibration left it.
TEST_F(UdpServoLoopNetns, ACorvoReadsAndCalibratesOverTheLinkAsOnIeee1394) {
  const std::array<int32_t, 6> powerUpCounts = {120, -340, 560, 700, -800, 0};
  struct Case {
    const char* what;
    bool seated;
  };
  const Case cases[] = {{"seated in the inkwell", true}, {"out of the inkwell", false}};
  const auto place = [&](sim::ArmPlant& arm, const Case& c) {
    arm.SetEncoderOffsets(powerUpCounts);
    if (c.seated) arm.SeatInInkwell();
  };
  {
    std::ofstream out(root_ / "config" / "Fw.config");
    out << "ModelType=CORVO\nCardType=1394\n1394SerialNumber=4242\n";
  }
  WriteConfig("Lan", kHost);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fwFileBefore = testsupport::ReadText(CalibrationFile("Fw"));
    const std::string lanFileBefore = testsupport::ReadText(CalibrationFile("Lan"));

    sim::Bus1394::Instance().RemoveAllDevices();
    sim::Device1394Options options;
    options.arm.modelType = 5;
    options.serial = 4242;
    place(sim::Bus1394::Instance().AddDevice(options)->Arm(), c);
    const Reading fw = ReadForASecond("Fw");
    sim::Bus1394::Instance().RemoveAllDevices();

    StartDevice();
    place(*device_->plant(), c);
    device_->servo()->InjectFault(sim::ServoFault::kSilent, 20);
    const Reading lan = ReadForASecond("Lan");
    device_.reset();

    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lan.position[i], fw.position[i], 1e-3) << "position " << i;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(lan.angles[i], fw.angles[i], 1e-5) << "joint angle " << i;
    EXPECT_EQ(lan.offsets, fw.offsets);
    EXPECT_FALSE(lan.calibrationFile.empty());
    EXPECT_EQ(lan.calibrationFile, fw.calibrationFile);
    if (c.seated) {
      // Subtracted from 16-bit words, an offset counts modulo 2^16.
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<uint16_t>(lan.offsets[i]), static_cast<uint16_t>(powerUpCounts[i]))
            << "offset " << i;
      }
    } else {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(lan.angles[i], 0.0, 1e-5) << "the rest pose, joint " << i;
      EXPECT_EQ(fw.calibrationFile, fwFileBefore);
      EXPECT_EQ(lan.calibrationFile, lanFileBefore) << "no offset was taken";
    }
  }
}

// The program beside this test's build folder: <build>/sim/tandrel-netsim.
std::string NetsimProgram() {
  char self[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
  const auto path = std::filesystem::path(self).parent_path().parent_path() / "sim" / "tandrel-netsim";
  return std::filesystem::exists(path) ? path.string() : std::string();
}

TEST_F(UdpServoLoopNetns, TheNetsimProgramServesTheSimulationFilesDevice) {
  const std::string program = NetsimProgram();
  if (program.empty()) GTEST_SKIP() << "tandrel-netsim is not built";
  const std::filesystem::path file = root_ / "devices.sim";
  {
    std::ofstream out(file);
    out << "[device]\nbus = lan\nmodel = CORVO\nhost = ET5550002\naddress = " << NetnsRig::kDeviceAddress
        << "\nudpport = 63960\nkey = " << KeyText(kKey) << "\n";
  }
  std::string error;
  pid_t pid = -1;
  {
    testsupport::ScopedEnv simulation("TANDREL_SIMULATION", file.string());
    pid = netns_->Spawn(netns_->deviceNamespace(), {program}, &error);
  }  // the library of this process simulates nothing
  ASSERT_GT(pid, 0) << error;

  WriteConfig("Lan", "ET5550002");
  // The program needs a moment to open its sockets.
  for (int attempt = 0; attempt < 20 && app_.handle < 0; ++attempt) {
    app_.handle = OpenInPcNamespace("Lan");
    if (app_.handle < 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(app_.handle, 0) << "init_tandrel";
  ASSERT_EQ(createServoLoop(), 0);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(WaitTicks(300));
  EXPECT_EQ(Codes(app_.updateCodes), "") << "every tick had the device's replies";
  stopServoLoop();
  EXPECT_EQ(tandrel_status(app_.handle), 0);
  EXPECT_EQ(disable_tandrel(app_.handle), 0);
  app_.handle = -1;

  const int status = netns_->Stop(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
