// Second peers on the arm's link, in the network-namespace rig, against the library's own
// Ethernet transport: a peer that names the device's host at an address of its own, a relay that
// answers every command with the first reply it captured, and answers that are goodbyes or point
// at this PC itself. Every peer is the test's, in the rig's namespaces.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/key_text.h"
#include "iolib/tandrel.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "sim/realtime.h"
#include "support/log_sandbox.h"
#include "support/netns_open.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"
#include "testing/dns_message.h"
#include "testing/netns_rig.h"
#include "testing/scripted_mdns_responder.h"
#include "testing/servo_application.h"

namespace {

using namespace std::chrono_literals;
using testsupport::NetnsRig;
using testsupport::ScriptedMdnsResponder;

constexpr const char* kHost = "ET5550021";
constexpr const char* kPeerAddress = "169.254.77.3";  // a second address on the device's link
constexpr uint16_t kServicePort = 63955;
const std::array<uint8_t, 16> kKey = {0x3C, 0x91, 0x07, 0xE2, 0x55, 0x18, 0xA4, 0x6B,
                                      0xD0, 0x2F, 0x83, 0x71, 0xC9, 0x0E, 0x46, 0xBA};

struct Application : testsupport::SpringApplication {
  Application() : SpringApplication(/*skipAfterFailedUpdate=*/true) {}
};

int Tick(void* data) { return static_cast<Application*>(data)->RunTick(); }

// The multicast DNS answer of instance `instance` naming `host` at `address`:`port`.
ScriptedMdnsResponder::Datagram Answer(const std::string& instance, const std::string& host,
                                       std::array<uint8_t, 4> address, uint16_t port, uint32_t ttl = 120) {
  testsupport::DeviceAnswer a;
  a.instance = instance;
  a.host = host;
  a.address = address;
  a.port = port;
  a.ttl = a.addressTtl = ttl;
  return a.Build();
}

// A UDP socket made in a namespace of the rig; it counts what reaches it.
class Listener {
 public:
  Listener(const NetnsRig& rig, const std::string& ns, const char* address, uint16_t port) {
    std::string error;
    EXPECT_TRUE(rig.RunIn(
        ns,
        [&] {
          ASSERT_EQ(platform::CreateUdpSocket(&socket_), 0);
          ASSERT_EQ(
              platform::Bind(socket_, platform::MakeSocketAddressV4(testsupport::RigAddress(address), port)),
              0)
              << address << ":" << port;
        },
        &error))
        << error;
  }
  ~Listener() {
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  }
  // The datagrams that arrived so far.
  int Count() {
    bool readable = false;
    while (socket_ != platform::kInvalidSocket && platform::WaitReadable(socket_, 0, &readable) == 0 &&
           readable) {
      uint8_t buffer[2000];
      int32_t n = 0;
      if (platform::ReceiveFrom(socket_, buffer, sizeof buffer, &n) != 0) break;
      ++count_;
    }
    return count_;
  }

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  int count_ = 0;
};

// A relay at kPeerAddress:kServicePort in the device namespace: it passes every command on to the
// device and answers it with the first reply the device gave, again and again.
class ReplayingRelay {
 public:
  explicit ReplayingRelay(const NetnsRig& rig) {
    std::string error;
    EXPECT_TRUE(rig.RunIn(
        rig.deviceNamespace(),
        [&] {
          const uint32_t peer = testsupport::RigAddress(kPeerAddress);
          ASSERT_EQ(platform::CreateUdpSocket(&front_), 0);
          ASSERT_EQ(platform::Bind(front_, platform::MakeSocketAddressV4(peer, kServicePort)), 0);
          ASSERT_EQ(platform::CreateUdpSocket(&back_), 0);
          ASSERT_EQ(platform::Bind(back_, platform::MakeSocketAddressV4(peer, 0)), 0);
          ASSERT_EQ(
              platform::Connect(back_, platform::MakeSocketAddressV4(
                                           testsupport::RigAddress(NetnsRig::kDeviceAddress), kServicePort)),
              0);
        },
        &error))
        << error;
    thread_ = std::thread([this] { Run(); });
  }
  ~ReplayingRelay() {
    stop_ = true;
    thread_.join();
    for (platform::SocketHandle s : {front_, back_})
      if (s != platform::kInvalidSocket) platform::CloseSocket(s);
  }
  int CommandsPassedOn() const { return passed_.load(); }
  int Replays() const { return replays_.load(); }

 private:
  void Run() {
    // Equipment on the link has a processor of its own: like the simulated device, the relay
    // answers at once rather than behind the PC's busy threads (best effort).
    sim::RaiseCurrentThreadToTimeCritical();
    std::vector<uint8_t> first;
    platform::SocketAddressV4 pc{};
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      uint8_t buffer[2000];
      int32_t n = 0;
      if ((fds[0].revents & POLLIN) != 0 &&
          platform::ReceiveFrom(front_, buffer, sizeof buffer, &n, &pc) == 0) {
        platform::Send(back_, buffer, size_t(n));
        ++passed_;
        if (!first.empty()) {
          platform::SendTo(front_, first.data(), first.size(), pc);
          ++replays_;
        }
      }
      if ((fds[1].revents & POLLIN) != 0 && platform::ReceiveFrom(back_, buffer, sizeof buffer, &n) == 0 &&
          first.empty()) {
        first.assign(buffer, buffer + n);
        platform::SendTo(front_, first.data(), first.size(), pc);
      }
    }
  }

  platform::SocketHandle front_ = platform::kInvalidSocket;
  platform::SocketHandle back_ = platform::kInvalidSocket;
  std::atomic<int> passed_{0};
  std::atomic<int> replays_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UdpServoLoopPeersNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    netns_ = testsupport::NetnsRigForTest();
    if (!netns_) return;
    config_ = std::make_unique<testsupport::ConfigRoot>("udp-peers");
    config_->environment().Set("TANDREL_SIMULATION", std::nullopt);
    config_->environment().Set("KVX_HVT_TDP_DEBUG", "1");
    std::string output;
    ASSERT_EQ(testsupport::RunProgram({"ip", "-n", netns_->deviceNamespace(), "address", "add",
                                       std::string(kPeerAddress) + "/16", "dev", NetnsRig::kDeviceInterface},
                                      &output),
              0)
        << output;
  }
  void TearDown() override {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    responder_.reset();
    device_.reset();
    netns_.reset();
    config_.reset();
  }

  void WriteConfig(const std::string& name, const std::string& host) {
    uint8_t key[16];
    std::copy(kKey.begin(), kKey.end(), key);
    testsupport::WriteText(
        config_->configDir() / (name + ".config"),
        "ModelType=CORVO\nCardType=LAN\nHostName=" + host + "\nSafetyKey=" + FormatSafetyKeyText(key) + "\n");
  }
  void StartDevice() {
    std::string error;
    device_ = netns_->StartDevice(kHost, kServicePort, &error, /*model=*/5, kKey);
    ASSERT_NE(device_, nullptr) << error;
  }
  void StartResponder(std::vector<ScriptedMdnsResponder::Datagram> script) {
    std::string error;
    responder_ = ScriptedMdnsResponder::InNamespace(*netns_, netns_->deviceNamespace(), kPeerAddress,
                                                    std::move(script), 25ms, &error);
    ASSERT_NE(responder_, nullptr) << error;
  }
  int OpenInPcNamespace(const char* name) { return opener_.Open(*netns_, name); }
  // Runs the servo loop on the open device for `ticks` ticks and closes the device.
  void Drive(int ticks) {
    ASSERT_EQ(createServoLoop(), 0);
    ASSERT_EQ(startServoLoop(Tick, &app_), 0);
    EXPECT_TRUE(app_.WaitTicks(ticks));
    stopServoLoop();
    EXPECT_EQ(destroyServoLoop(), 0);
    EXPECT_EQ(disable_tandrel(app_.handle), 0);
    app_.handle = -1;
  }
  // The debug logs of configuration `name`, written out (a failed open closes its log).
  std::string Log(const std::string& name) const { return DebugLogText(config_->configDir(), name); }

  PcNamespaceOpener opener_;  // gone after the loop the rig stops
  ServoLoopRig servoRig_;
  std::unique_ptr<NetnsRig> netns_;
  std::unique_ptr<testsupport::ConfigRoot> config_;
  std::unique_ptr<sim::NetDevice> device_;
  std::unique_ptr<ScriptedMdnsResponder> responder_;
  Application app_;
};

// A peer answering 25 ms after the device, as another instance that names the device's host at
// its own address: the library cannot tell which is the device and opens neither. Alone, the
// device opens as before.
TEST_F(UdpServoLoopPeersNetns, ASecondInstanceNamingTheDevicesHostGetsNoServoPacket) {
  StartDevice();
  Listener peer(*netns_, netns_->deviceNamespace(), kPeerAddress, kServicePort);
  StartResponder({Answer("Evil", kHost, {169, 254, 77, 3}, kServicePort)});
  WriteConfig("Lan", kHost);

  app_.handle = OpenInPcNamespace("Lan");
  EXPECT_EQ(app_.handle, -5) << "init_tandrel";
  EXPECT_GE(responder_->QueriesAnswered(), 1u);
  EXPECT_NE(Log("Lan").find("The eTandrel [" + std::string(kHost) + "] is announced at two addresses, "),
            std::string::npos)
      << Log("Lan");
  if (app_.handle >= 0) Drive(200);
  EXPECT_EQ(peer.Count(), 0) << "servo packets reached the peer";
  EXPECT_EQ(device_->servo()->Stats().commandsAccepted, 0u);

  responder_.reset();
  app_.handle = OpenInPcNamespace("Lan");
  ASSERT_EQ(app_.handle, 0) << "the device alone";
  Drive(200);
  EXPECT_GE(device_->servo()->Stats().commandsAccepted, 100u);
  EXPECT_EQ(app_.Codes(app_.updateCodes), "");
  EXPECT_EQ(peer.Count(), 0);
}

// The library reaches the device through a relay that passes the commands on but answers each
// with the first reply again: the replies are stale, so the device counts as missing (-28) while
// the relay still drives it, instead of a frozen position with update_tandrel 0.
TEST_F(UdpServoLoopPeersNetns, AReplayingRelayMakesTheDeviceMissing) {
  StartDevice();
  ReplayingRelay relay(*netns_);
  StartResponder({Answer("ET5550022", "ET5550022", {169, 254, 77, 3}, kServicePort)});
  WriteConfig("Relayed", "ET5550022");

  app_.handle = OpenInPcNamespace("Relayed");
  ASSERT_EQ(app_.handle, 0) << "init_tandrel";
  ASSERT_EQ(createServoLoop(), 0);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(WaitUntil([&] { return app_.With([&] { return app_.firstFailureTick >= 0; }); }, 20s))
      << "update_tandrel stayed 0 on replayed replies";
  EXPECT_EQ(app_.Codes(app_.updateCodes), "-28");
  // A transfer without a fresh reply counts as missed whether a replay came or nothing did yet,
  // so how many replays went out before the device counted as missing depends on the machine.
  // The loop runs on: more replays than the limit, and the device driven all the while, leave
  // the device missing on every tick.
  EXPECT_TRUE(WaitUntil(
      [&] { return relay.Replays() > 100 && device_->servo()->Stats().commandsAccepted > 100u; }, 20s))
      << relay.Replays() << " replays, " << device_->servo()->Stats().commandsAccepted
      << " commands the device itself accepted";
  EXPECT_TRUE(app_.WaitTicks(100));
  app_.With([&] {
    EXPECT_EQ(app_.failedUpdates, app_.ticks - app_.firstFailureTick + 1)
        << "a tick since the first failure found the device";
  });
  EXPECT_EQ(app_.Codes(app_.updateCodes), "-28");
  stopServoLoop();
  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_EQ(disable_tandrel(app_.handle), 0);
  app_.handle = -1;
}

// Answers that name no device: a goodbye (time-to-live 0), and addresses of this PC (loopback,
// and the PC's own address on the adapter). The open fails and nothing is sent there.
TEST_F(UdpServoLoopPeersNetns, GoodbyesAndAnswersPointingAtThisPcDrawNoPacket) {
  WriteConfig("Lan", kHost);
  struct Case {
    const char* what;
    std::string ns;
    const char* address;
    std::array<uint8_t, 4> announced;
    uint32_t ttl;
  };
  const Case cases[] = {
      {"a goodbye", netns_->deviceNamespace(), kPeerAddress, {169, 254, 77, 3}, 0},
      {"loopback", netns_->pcNamespace(), "127.0.0.1", {127, 0, 0, 1}, 120},
      {"the PC's own address", netns_->pcNamespace(), NetnsRig::kPcAddress, {169, 254, 77, 1}, 120},
  };
  uint16_t port = 63970;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listener target(*netns_, c.ns, c.address, ++port);
    StartResponder({Answer(kHost, kHost, c.announced, port, c.ttl)});
    app_.handle = OpenInPcNamespace("Lan");
    EXPECT_EQ(app_.handle, -5) << "init_tandrel";
    EXPECT_GE(responder_->QueriesAnswered(), 1u);
    if (app_.handle >= 0) Drive(200);
    EXPECT_EQ(target.Count(), 0) << "packets went there";
    responder_.reset();
  }
}

}  // namespace
