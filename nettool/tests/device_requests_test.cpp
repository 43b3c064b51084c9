// The tool's side of the exchanges: the load socket's connection rule, the command outcome's
// status lines and the variable exchange's result codes and lines, against the simulated
// device on loopback (and a silent channel on a fake clock for the deadline).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/packet_codec.h"
#include "sim/netdevice.h"
#include "src/device_requests.h"
#include "testing/loopback_device.h"

namespace {

using Lines = std::vector<std::string>;
// The simulated device is configured with this key and SetPacketKey installs the same one on the
// tool's side; the two must agree for the exchanges.
const std::array<uint8_t, 16> kKey = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Port 0 lets the system pick a free port, so two devices can run side by side; callers ask
// ServicePort() for the result. A failed start is recorded here and gives null, which the caller
// must still check before use.
std::unique_ptr<sim::NetDevice> LoopbackDevice() {
  sim::NetDeviceConfig config;
  config.hostName = "ET1";
  config.address = "127.0.0.1";
  config.udpPort = 0;
  config.key = kKey;
  std::string error;
  auto device = sim::NetDevice::Start(config, testsupport::LoopbackMdnsListen(), &error);
  EXPECT_NE(device, nullptr) << error;
  return device;
}

TEST(LoadSocketTest, ConnectsOnFirstUseAgainAfterARescanAndForAnotherDevice) {
  auto a = LoopbackDevice();
  auto b = LoopbackDevice();
  ASSERT_TRUE(a && b);
  const auto at = [](const sim::NetDevice& d) {
    return platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), d.ServicePort());
  };
  LoadSocket load;
  EXPECT_EQ(load.state(), tool_load_socket::kNotCreated);
  EXPECT_FALSE(load.Connect(at(*a))) << "no socket yet";
  ASSERT_EQ(load.Init(), 0);
  EXPECT_EQ(load.state(), tool_load_socket::kReady);
  ASSERT_TRUE(load.Connect(at(*a)));
  EXPECT_EQ(load.state(), tool_load_socket::kConnected);
  // Reset drops the connection but keeps the socket: the state goes back to ready, not to "not
  // created".
  load.Reset();
  EXPECT_EQ(load.state(), tool_load_socket::kReady);

  // Connected to b, a command reaches b and not a.
  ASSERT_TRUE(load.Connect(at(*a)));
  // Connects straight from a to b with no Reset between them. The command counters below show
  // which device the datagrams really reach.
  ASSERT_TRUE(load.Connect(at(*b)));
  // The key is set for the packet code as a whole, not for this channel, so the test clears it at
  // its end to keep it from later tests.
  SetPacketKey(kKey.data(), 16);
  SocketChannel channel(load.handle());
  CommandTextRecord reply{};
  EXPECT_EQ(ExchangeCommand(platform::SystemClock(), channel, 5, "which", &reply), 0);
  EXPECT_EQ(b->requests().Stats().commands, 1u);
  EXPECT_EQ(a->requests().Stats().commands, 0u);

  char output[kConfigVariableTextCapacity];
  int32_t length = 0;
  Lines log;
  RequestIds ids;
  auto sink = [&](const std::string& l) { log.push_back(l); };
  // A read passes no value, and 9 is the length of "ServoRate". The reply's length, 4 for "1000",
  // leaves out the NUL.
  EXPECT_EQ(ExchangeVariablePacket(platform::SystemClock(), channel, ids, "ServoRate", 9, nullptr, 0, output,
                                   &length, kVariableRead, sink),
            0);
  EXPECT_STREQ(output, "1000");
  EXPECT_EQ(length, 4);
  b->requests().SetVariableStatus(5);
  EXPECT_EQ(ExchangeVariablePacket(platform::SystemClock(), channel, ids, "ServoRate", 9, nullptr, 0, output,
                                   &length, kVariableRead, sink),
            kExchangeDeviceError);
  // Exactly one line: the successful read before it logged nothing.
  EXPECT_EQ(log, Lines{"Receive packet error: 5"});
  EXPECT_EQ(
      ExchangeVariablePacket(platform::SystemClock(), channel, ids, "a", 1, "1", 1, output, &length, 3, sink),
      kExchangeBadMode);
  SetPacketKey(nullptr, 0);
}

TEST(CommandOutcome, Lines) {
  CommandTextRecord reply{};
  std::strcpy(reply.text, "pong");
  reply.length = 4;
  EXPECT_EQ(CommandOutcomeLines(0, reply), (Lines{"Received data - begin", "pong", "Received data - end"}));
  // 1024 is the last length accepted and 1025 the first refused, although the text in the record
  // stays the same.
  reply.length = 1024;
  EXPECT_EQ(CommandOutcomeLines(0, reply).size(), 3u);
  reply.length = 1025;
  EXPECT_EQ(CommandOutcomeLines(0, reply), Lines{"Can not receive data - invalid size."});
  EXPECT_EQ(CommandOutcomeLines(kExchangeTimeout, reply), Lines{"Can not receive data - timeout error"});
  EXPECT_EQ(CommandOutcomeLines(kExchangeWaitError, reply),
            Lines{"Can not receive data - select function error"});
}

// A channel on which nothing arrives. Each wait moves the shared clock on by the time asked for,
// so a deadline passes without the test really sleeping. `now_` is a reference, so the clock must
// outlive the channel.
class SilentChannel : public DatagramChannel {
 public:
  explicit SilentChannel(uint32_t& now) : now_(now) {}
  int Send(const uint8_t*, int32_t) override { return 0; }
  int WaitReadable(uint32_t ms, bool* readable) override {
    now_ += ms;
    *readable = false;
    return failWait ? 5 : 0;
  }
  int Receive(uint8_t*, int32_t, int32_t*) override { return 11; }
  bool failWait = false;

 private:
  uint32_t& now_;
};

TEST(VariableExchange, TimeoutAndWaitErrorLines) {
  struct Clock : platform::Clock {
    // The tick count wraps to zero 65,536 ms after this start, so a deadline further away than
    // that crosses the wrap.
    uint32_t now = 0xFFFF0000u;
    uint32_t TickCountMs() override { return now; }
  } clock;
  SilentChannel channel(clock.now);
  RequestIds ids;
  Lines log;
  char output[kConfigVariableTextCapacity];
  int32_t length = 0;
  auto sink = [&](const std::string& l) { log.push_back(l); };
  EXPECT_EQ(
      ExchangeVariablePacket(clock, channel, ids, "x", 1, nullptr, 0, output, &length, kVariableRead, sink),
      kExchangeTimeout);
  EXPECT_EQ(log, Lines{"Can not receive data - timeout error in variable set/get"});
  channel.failWait = true;
  // Emptied so that the second comparison sees only the wait error's line.
  log.clear();
  EXPECT_EQ(
      ExchangeVariablePacket(clock, channel, ids, "x", 1, nullptr, 0, output, &length, kVariableRead, sink),
      kExchangeWaitError);
  EXPECT_EQ(log, Lines{"Can not receive data - select function error in variable set/get"});
}

}  // namespace
