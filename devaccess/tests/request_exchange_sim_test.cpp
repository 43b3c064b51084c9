// The exchanges and the pairing packets against the simulated network device on loopback: the
// project's codec on this side, the device's own packet code on the other, so a framing
// mistake on either side shows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "devaccess/packet_codec.h"
#include "devaccess/request_exchange.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "testing/loopback_device.h"

namespace {

// The simulator sits below devaccess in the link order and keeps its own name for the port.
static_assert(sim::kDeviceUdpPort == kDeviceServicePort,
              "the simulated device serves where the programs look");

// The bytes all differ, so a key that was shifted or reversed on one side would give other tags.
const std::array<uint8_t, 16> kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                      0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

class DeviceOnLoopback : public ::testing::Test {
 protected:
  // Brings up a device, connects the socket to it and sets the same key on this side. A failed
  // ASSERT leaves only Start, not the test that called it. A second call replaces device_ but
  // overwrites socket_ without closing it, so the caller closes the old handle first.
  void Start(std::optional<std::array<uint8_t, 16>> key, bool arm = false) {
    sim::NetDeviceConfig config;
    config.hostName = "ET7654321";
    config.address = "127.0.0.1";
    // Port 0 lets the system choose a free port, so runs side by side do not collide; the chosen
    // one is read back through ServicePort().
    config.udpPort = 0;
    config.key = key;
    if (arm) config.arm = sim::ArmOptions{};
    config.identity = {"6.2.1", "SN-A-100", "SN-B-200", "02:11:22:33:44:55"};
    std::string error;
    device_ = sim::NetDevice::Start(config, testsupport::LoopbackMdnsListen(), &error);
    ASSERT_NE(device_, nullptr) << error;
    ASSERT_NE(device_->ServicePort(), 0) << "the service socket is there also without an arm";
    service_ = platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device_->ServicePort());
    ASSERT_EQ(platform::CreateUdpSocket(&socket_), 0);
    ASSERT_EQ(platform::SetNonBlocking(socket_), 0);
    // Connecting fixes the peer, which is why Pair can send without naming an address.
    ASSERT_EQ(platform::Connect(socket_, service_), 0);
    // The packet key belongs to the process and not to the fixture. With no key passed it is left
    // as it was.
    if (key) SetPacketKey(key->data(), 16);
  }
  // Also runs after a Start that failed halfway, so the handle is checked before it is closed. The
  // key is cleared so that the next test does not inherit it.
  void TearDown() override {
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
    SetPacketKey(nullptr, 0);
  }

  // One pairing request of `version`, and the device's reply.
  PairingReply Pair(uint8_t version, const uint8_t (&challenge)[16]) {
    PairingRequest request{kPairingRequestKind, version, {}};
    std::memcpy(request.challenge, challenge, 16);
    uint8_t packet[kPacketCapacity];
    // The checks here are EXPECT because ASSERT returns without a value, which does not compile in
    // a function returning a PairingReply.
    EXPECT_EQ(BuildPairingRequest(request, packet), kPairingRequestLength);
    EXPECT_EQ(platform::Send(socket_, packet, kPairingRequestLength), 0);
    bool readable = false;
    EXPECT_EQ(platform::WaitReadable(socket_, 2'000'000, &readable), 0);
    // Larger than a pairing reply, so a reply that is too long shows up in n instead of being cut
    // to the right size.
    uint8_t reply[2000];
    int32_t n = 0;
    // The socket is non-blocking, so if the wait ran out this returns instead of hanging the test.
    EXPECT_EQ(platform::ReceiveFrom(socket_, reply, sizeof reply, &n), 0);
    EXPECT_EQ(n, kPairingReplyLength);
    PairingReply parsed{};
    EXPECT_EQ(ParsePairingReply(parsed, reply, n), 0);
    return parsed;
  }

  std::unique_ptr<sim::NetDevice> device_;
  // Starts invalid, so that TearDown can tell whether Start got as far as making a socket.
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  platform::SocketAddressV4 service_{};
  RequestIds ids_;
};

TEST_F(DeviceOnLoopback, CommandAndVariableExchanges) {
  Start(kKey);
  SocketChannel channel(socket_);
  CommandTextRecord reply{};
  ASSERT_EQ(ExchangeCommand(platform::SystemClock(), channel, ids_.Next(), "status all", &reply), 0);
  EXPECT_STREQ(reply.text, "ok status all");
  // "ok " is 3 characters and "status all" 10, which makes 13; the terminator is not counted.
  EXPECT_EQ(reply.length, 13u);
  EXPECT_EQ(device_->requests().Stats().lastCommand, "status all");

  struct Case {
    const char* name;
    const char* value;
    int32_t mode;
    uint8_t status;
    const char* reply;
  };
  // The order matters: the write of "5" to TraceMask comes before the empty write that reads it
  // back. A name made of digits is an index into the device's names, so "0" gives the first one
  // and "4" is past the last.
  const Case cases[] = {
      {"ServoRate", "", kVariableRead, 0, "1000"},
      {"TraceMask", "5", kVariableWrite, 0, "5"},
      {"TraceMask", "", kVariableWrite, 0, "5"},  // an empty write reads
      {"0", "", kVariableRead, 0, "ServoRate"},
      {"3", "", kVariableRead, 0, "Gain_P"},
      {"4", "", kVariableRead, 0, ""},  // past the end of the names
      {"NoSuchName", "", kVariableRead, sim::kVariableUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[kConfigVariableTextCapacity];
    ASSERT_EQ(
        BuildVariableText(c.name, int32_t(strlen(c.name)), c.value, int32_t(strlen(c.value)), c.mode, text),
        0);
    ConfigVariableRecord vr{};
    // The exchange returns 0 even for NoSuchName: a refusal by the device arrives in the record's
    // status, not in the return value. Callers have to look at both.
    ASSERT_EQ(ExchangeVariable(platform::SystemClock(), channel, ids_.Next(), text, &vr), 0);
    EXPECT_EQ(vr.status, c.status);
    EXPECT_STREQ(vr.text, c.reply);
  }
  // The empty write reached the device after the "5" and left the stored value alone.
  EXPECT_EQ(device_->requests().Variable("TraceMask"), "5");

  device_->requests().SetVariableStatus(5);
  char text[kConfigVariableTextCapacity];
  ASSERT_EQ(BuildVariableText("ServoRate", 9, nullptr, 0, kVariableRead, text), 0);
  ConfigVariableRecord vr{};
  ASSERT_EQ(ExchangeVariable(platform::SystemClock(), channel, ids_.Next(), text, &vr), 0);
  EXPECT_EQ(vr.status, 5);
}

TEST_F(DeviceOnLoopback, FirmwareWritesWithScriptedAcknowledgements) {
  Start(kKey);
  SocketChannel channel(socket_, service_);  // firmware writes name their destination
  uint8_t data[1024];
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats; a block that
  // arrived shifted by a few bytes would not compare equal.
  for (int i = 0; i < 1024; ++i) data[i] = uint8_t(i * 7);
  platform::Clock& clock = platform::SystemClock();
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 100, 0, 2, 0, data, 1024), 0);
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 101, 0, 2, 1024, data, 16), 0);
  // One byte over the limit is refused on this side, before anything is sent, so the image below
  // stays at 1024 + 16 = 1040 bytes.
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 102, 0, 2, 0, data, 1025), kExchangeDataTooLong);
  const std::vector<uint8_t> image = device_->requests().FirmwareImage();
  ASSERT_EQ(image.size(), 1040u);
  EXPECT_EQ(std::memcmp(image.data(), data, 1024), 0);
  EXPECT_EQ(std::memcmp(image.data() + 1024, data, 16), 0);

  // The scripted statuses are used up one per write: 99 becomes kExchangeWriteRefused and 1
  // becomes kExchangeDeviceError. Later writes are acknowledged normally again.
  device_->requests().ScriptAckStatuses({99, 1});
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 103, 0, 2, 0, data, 4), kExchangeWriteRefused);
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 104, 0, 2, 0, data, 4), kExchangeDeviceError);

  // A lost acknowledgement: the write goes out again 200 ms later and that one is answered.
  device_->requests().SetAckSilence(1);
  const uint32_t before = clock.TickCountMs();
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 105, 0, 2, 0, data, 4), 0);
  // The bound lies below the 200 ms interval to leave room for the grain of the real clock.
  EXPECT_GE(clock.TickCountMs() - before, 150u);
  EXPECT_EQ(device_->requests().Stats().firmwareWrites, 6u)
      << "100, 101, 103, 104 and 105 twice; 102 never left";
  EXPECT_EQ(device_->requests().Stats().lastSequence, 105u);

  // The delay outlasts the first 200 ms interval, so the write goes out again before its first
  // acknowledgement arrives, and the late one still completes the exchange.
  device_->requests().SetAckDelayMs(300);
  EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, 106, 0, 2, 0, data, 4), 0);
}

TEST_F(DeviceOnLoopback, AnUnpairedDeviceAndAForeignKeyGetNoAnswer) {
  for (const bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "paired with another key" : "unpaired");
    // The second pass starts a new device and socket, so the handle of the first pass is closed
    // here. On the first pass it is still invalid.
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
    std::array<uint8_t, 16> other = kKey;
    // One flipped bit is enough to make every tag differ.
    other[0] ^= 1;
    Start(paired ? std::optional(other) : std::nullopt);
    // Has to follow Start, which on the paired pass has just set the device's own key on this side
    // as well.
    SetPacketKey(kKey.data(), 16);
    SocketChannel channel(socket_);
    CommandTextRecord request{kCommandTextKind, 1, 1, 1, 2, "hi"};
    uint8_t packet[kPacketCapacity];
    const int32_t n = BuildCommandRequest(&request, packet);
    // Accepts whatever arrives, so a timeout means that the device stayed silent and not that its
    // reply was rejected.
    auto any = [](const uint8_t*, int32_t) { return true; };
    EXPECT_EQ(RunRequestExchange(platform::SystemClock(), channel, packet, n, 700, any),
              ExchangeOutcome::kTimeout);
    // Within 700 ms the request goes out at 0, 200 and 600 ms; asking for two leaves room for a
    // last one not yet counted.
    EXPECT_GE(device_->requests().Stats().refused, 2u);
    EXPECT_EQ(device_->requests().Stats().commands, 0u);
  }
}

TEST_F(DeviceOnLoopback, PairingPollAndTheKeyTheServoServiceThenUses) {
  Start(std::nullopt, /*arm=*/true);
  const uint8_t challenge[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  PairingReply released = Pair(1, challenge);
  EXPECT_EQ(released.status, 0);
  EXPECT_EQ(released.flags & 0x02, 0x02) << "the bit is set while the button is up";
  EXPECT_STREQ(released.firmwareVersion, "6.2.1");
  // Taken by length, six digit pairs and five colons, so the check does not depend on a terminator
  // after the address.
  EXPECT_EQ(std::string(released.macAddress, 17), "02:11:22:33:44:55");
  EXPECT_FALSE(device_->requests().Key());

  device_->requests().SetButtonPressed(true);
  // Sent with the button down on purpose: of the two conditions for pairing only the version is
  // missing, and the device still makes no key.
  const PairingReply poll = Pair(0, challenge);
  EXPECT_EQ(poll.status, 0) << "version 0 only polls";
  EXPECT_EQ(poll.flags & 0x02, 0);
  EXPECT_STREQ(poll.serialNumber1, "SN-A-100");
  EXPECT_FALSE(device_->requests().Key());

  const PairingReply paired = Pair(1, challenge);
  EXPECT_EQ(paired.status, 1);
  EXPECT_EQ(paired.flags & 0x02, 0);
  EXPECT_EQ(std::memcmp(paired.challengeEcho, challenge, 16), 0);
  std::array<uint8_t, 16> key{};
  // The key travels masked with the challenge, and the same XOR takes the mask off: a key byte
  // 0x40 under challenge byte 1 is sent as 0x41, and 0x41 ^ 1 is 0x40 again.
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(paired.maskedKey[i] ^ challenge[i]);
  ASSERT_TRUE(device_->requests().Key());
  EXPECT_EQ(*device_->requests().Key(), key);
  EXPECT_EQ(Pair(1, challenge).status, 1);
  EXPECT_EQ(*device_->requests().Key(), key) << "the same pairing repeated keeps its key";

  // The servo service now takes commands tagged with the new key.
  PacketKey servoKey{};
  // A key object of its own, passed to FinishPacket below; the process-wide key is not used for
  // this packet.
  SetPacketKey(servoKey, key.data(), 16);
  uint8_t command[kPacketCapacity] = {};
  PacketWriter w;
  BeginPacket(w, command, 0x68);
  // The tag takes 28 bytes and the kind one, so 57 - 29 = 28 zero bytes fill the packet up to 57.
  for (int i = 0; i < 57 - 29; ++i) PutByte(w, 0);
  const int32_t n = FinishPacket(w, servoKey);
  ASSERT_EQ(n, 57);
  // Goes through the socket used for pairing, so one port serves both kinds of packet.
  ASSERT_EQ(platform::Send(socket_, command, size_t(n)), 0);
  bool readable = false;
  ASSERT_EQ(platform::WaitReadable(socket_, 2'000'000, &readable), 0);
  EXPECT_TRUE(readable) << "a reply to the servo command";
  EXPECT_EQ(device_->servo()->Stats().commandsAccepted, 1u);
}

}  // namespace
