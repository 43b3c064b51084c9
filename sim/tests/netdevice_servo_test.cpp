// The simulated network device's own hash against the published HMAC-SHA-224 vectors, and its
// servo service on loopback: what it answers, what it refuses and the faults it can put on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/netdevice.h"
#include "sim/netdevice_packet.h"
#include "sim/netdevice_servo.h"
#include "testing/loopback_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

// Takes two digits at a time, so "0b0c" gives 11 and 12. An odd last digit is dropped, and an
// empty string gives no bytes.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The cases cover keys shorter and longer than the hash's 64-byte block, a tag cut to 16 bytes,
// and an empty key with empty data.
TEST(DeviceHmac, MatchesRfc4231Vectors) {
  const struct {
    Bytes key;
    Bytes data;
    std::string tag;
  } cases[] = {
      {Bytes(20, 0x0b), Text("Hi There"), "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {Text("Jefe"), Text("what do ya want for nothing?"),
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
      {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
      {Bytes(20, 0x0c), Text("Test With Truncation"), "0e2aea68a90c8d37c988bcdb9fca6fa8"},
      {Bytes(131, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
      {Bytes(131, 0xaa),
       Text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs "
            "to be hashed before being used by the HMAC algorithm."),
       "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
      {{}, {}, "5ce14f72894662213e2748d2a6ba234b74263910cedde2f5a9271524"},
  };
  for (const auto& c : cases) {
    const sim::DeviceHmac hmac(c.key.data(), c.key.size());
    uint8_t tag[28];
    hmac.Tag(c.data.data(), c.data.size(), tag);
    const Bytes expected = Hex(c.tag);
    // Only as many bytes as the vector lists are compared, which lets the truncated 16-byte tag
    // share the loop with the full 28-byte ones.
    EXPECT_EQ(Bytes(tag, tag + expected.size()), expected) << c.tag;
    // A second run with the same object would differ if Tag changed the state prepared from the
    // key.
    hmac.Tag(c.data.data(), c.data.size(), tag);
    EXPECT_EQ(Bytes(tag, tag + expected.size()), expected) << "the prepared key is reused unchanged";
  }
}

const Key kKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                  0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// The defaults make a command that asks for no motion: 2047 is the centre of a word's range, and
// the first test shows that an offset from it is what gets scaled.
struct Command {
  uint16_t rate = 1000;
  uint16_t words[6] = {2047, 2047, 2047, 2047, 2047, 2047};
  uint8_t control = 0;
  uint32_t counter = 1;
  uint32_t deviceCounter = 0;
};

// Lays the fields out in wire order and tags the packet last. The resize comes before the tagging,
// so a packet made short on purpose still gets a tag computed for its shorter length and is
// refused for its length, not for a stale tag.
Bytes CommandPacket(const Command& c, const Key& key = kKey, size_t length = sim::kServoCommandLength) {
  sim::PacketBuilder p(sim::kServoCommandKind);
  p.Byte(1);
  p.Be16(c.rate);
  for (uint16_t w : c.words) p.Be16(w);
  p.Byte(c.control);
  p.Be32(c.counter);
  p.Be32(c.deviceCounter);
  p.Be32(0);
  Bytes packet = p.bytes();
  packet.resize(length);
  sim::TagPacket(sim::DeviceHmac(key.data(), key.size()), packet.data(), packet.size());
  return packet;
}

// Joins two bytes, high one first: 0xF9, 0xD3 gives 63955. The index is not checked, so callers
// make sure of the reply's length beforehand.
uint16_t Be16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t Be32(const Bytes& b, size_t at) { return uint32_t(Be16(b, at)) << 16 | Be16(b, at + 2); }

// Gives each test its own device on loopback and one UDP socket connected to it. A test calls
// StartDevice first, then exchanges packets through Ask and looks at the device's plant and servo
// objects directly.
class ServoService : public ::testing::Test {
 protected:
  // Passing std::nullopt as the key starts a device that is not paired. The port is asked from the
  // running device, so it has to be up before the address is filled in.
  void StartDevice(int model, std::optional<Key> key = kKey) {
    std::string error;
    device_ = testsupport::StartLoopbackDevice(model, key, &error, "ET1000");
    ASSERT_NE(device_, nullptr) << error;
    ASSERT_NE(device_->ServicePort(), 0);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(device_->ServicePort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a datagram socket sends nothing. It fixes the peer, so send needs no address and
    // recv only delivers datagrams from the device.
    ASSERT_EQ(::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  // Also works when StartDevice stopped early: resetting an empty pointer does nothing, and a
  // socket of -1 is skipped.
  void TearDown() override {
    device_.reset();
    if (socket_ >= 0) ::close(socket_);
  }

  // Sends `packet` and returns the answer within `ms`, empty when none came.
  Bytes Ask(const Bytes& packet, int ms = 1000) {
    EXPECT_EQ(::send(socket_, packet.data(), packet.size(), 0), ssize_t(packet.size()));
    pollfd p{socket_, POLLIN, 0};
    // A timeout returns 0 and an error -1; both count as no answer.
    if (::poll(&p, 1, ms) != 1) return {};
    Bytes answer(2000);
    const ssize_t n = ::recv(socket_, answer.data(), answer.size(), 0);
    // One recv takes one datagram, so the buffer shrinks to that datagram's length, or to nothing
    // when recv failed.
    answer.resize(n > 0 ? size_t(n) : 0);
    return answer;
  }
  bool Good(const Bytes& reply) const {
    return sim::PacketTagGood(sim::DeviceHmac(kKey.data(), kKey.size()), reply.data(), reply.size());
  }

  std::unique_ptr<sim::NetDevice> device_;
  int socket_ = -1;
};

// Sends two commands in a row and follows them through the arm's image, its last output frame and
// the service's counters.
TEST_F(ServoService, ACommandDrivesTheArmAndIsAnsweredWithItsState) {
  StartDevice(5);
  sim::ArmPlant& arm = *device_->plant();
  Command c;
  c.words[0] = 2047 + 100;
  c.control = 0x0E;
  c.counter = 7;
  c.deviceCounter = 0;
  const Bytes reply = Ask(CommandPacket(c));
  ASSERT_EQ(reply.size(), sim::kServoReplyLength);
  EXPECT_TRUE(Good(reply));
  // The tag fills bytes 0 to 27, so the packet kind is the first byte after it.
  EXPECT_EQ(reply[28], 0x69);
  EXPECT_EQ(Be32(reply, 29), 7u) << "the command's counter, for measurements";
  // The image is taken after the reply, so the comparison needs the arm's counts to stay the same
  // in between.
  const sim::InputImage image = arm.Image(0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(int16_t(Be16(reply, 33 + 2 * i)), image.counts[i]) << "E" << i;
    EXPECT_EQ(int16_t(Be16(reply, 69 + 2 * i)), image.counts[3 + i]) << "A" << i;
  }
  EXPECT_EQ(reply[81], image.status);
  EXPECT_EQ(reply[82] & 0x20, 0) << "watchdog good while commands arrive";
  EXPECT_EQ(Be32(reply, 84), 1u) << "the device counter starts at 1";

  const sim::OutputFrame applied = arm.LastCommand(0);
  // An offset of 100 arrives as 270, a factor of 2.7, while a word at 2047 stays there: only the
  // distance from the centre is scaled.
  EXPECT_EQ(applied.dac[0], 2047 + 270) << "the network Corvo's stronger amplifier";
  EXPECT_EQ(applied.dac[1], 2047);
  EXPECT_EQ(applied.control, 0x0E);

  c.counter = 8;
  // Hands back the counter of the first reply, which the service then reports as
  // lastEchoedCounter.
  c.deviceCounter = 1;
  const Bytes second = Ask(CommandPacket(c));
  EXPECT_EQ(Be32(second, 84), 2u);
  const sim::ServoStats stats = device_->servo()->Stats();
  EXPECT_EQ(stats.commandsAccepted, 2u);
  EXPECT_EQ(stats.repliesSent, 2u);
  EXPECT_EQ(stats.lastRate, 1000);
  EXPECT_EQ(stats.lastEchoedCounter, 1u);
}

TEST_F(ServoService, TheSixAxisArmGetsItsWristWordsAndSendsItsOwnOrder) {
  StartDevice(4);
  sim::ArmPlant& arm = *device_->plant();
  // Six different angles give the joints different counts, so a swapped axis or a lost sign shows
  // up in the comparison.
  arm.SetPose({0.1, 0.2, -0.1, 0.3, -0.4, 0.5});
  Command c;
  // Words 2000 to 2005 show where each one lands: 0 to 2 go to the first arm's channels and 3 to 5
  // to the second's, so word 5 is channel 2 of arm 1. They arrive unscaled here.
  for (int i = 0; i < 6; ++i) c.words[i] = uint16_t(2000 + i);
  const Bytes reply = Ask(CommandPacket(c));
  ASSERT_EQ(reply.size(), sim::kServoReplyLength);
  const sim::InputImage a0 = arm.Image(0);
  const sim::InputImage a1 = arm.Image(1);
  const int16_t expected[6] = {int16_t(-a0.counts[1]), int16_t(-a0.counts[0]), a0.counts[2],
                               a1.counts[1],           a1.counts[0],           int16_t(-a1.counts[2])};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(int16_t(Be16(reply, 33 + 2 * i)), expected[i]) << "E" << i;
  EXPECT_EQ(arm.LastCommand(0).dac[2], 2002);
  EXPECT_EQ(arm.LastCommand(1).dac[0], 2003);
  EXPECT_EQ(arm.LastCommand(1).dac[2], 2005);
}

TEST_F(ServoService, RefusesWhatIsNotAGoodCommand) {
  StartDevice(5);
  Bytes flipped = CommandPacket({});
  // Byte 40 lies behind the 28-byte tag, so the body changes and the tag no longer fits it.
  flipped[40] ^= 0x01;
  const Bytes whole = CommandPacket({});
  const struct {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"another key", CommandPacket({}, Key{})},
      {"a body altered after tagging", flipped},
      {"one byte short", CommandPacket({}, kKey, sim::kServoCommandLength - 1)},
      {"the tag and the kind alone", Bytes(whole.begin(), whole.begin() + 29)},
  };
  // Silence can only be shown by waiting, so each refused packet costs 100 ms; Ask's default of a
  // second would make the test ten times slower.
  for (const auto& c : cases) EXPECT_TRUE(Ask(c.packet, 100).empty()) << c.what;
  EXPECT_EQ(device_->servo()->Stats().commandsRefused, 4u);
  EXPECT_EQ(device_->plant()->CommandsReceived(), 0u) << "the arm saw none of them";
  EXPECT_FALSE(Ask(CommandPacket({})).empty()) << "a good one is still answered";
}

// The packet is well formed and tagged with kKey, so the missing pairing is the only reason to
// refuse it.
TEST_F(ServoService, AnUnpairedDeviceRefusesEveryCommand) {
  StartDevice(5, std::nullopt);
  EXPECT_TRUE(Ask(CommandPacket({}), 100).empty());
  EXPECT_EQ(device_->servo()->Stats().commandsRefused, 1u);
}

// Each fault is put on for two commands, and a third must be answered properly again. Apart from
// kHung, the command still reaches the arm and only the reply is spoiled, so a client cannot take
// a missing reply as proof that the arm did nothing.
TEST_F(ServoService, FaultsReplaceTheNextReplies) {
  StartDevice(5);
  const sim::DeviceHmac hmac(kKey.data(), kKey.size());
  const struct {
    sim::ServoFault fault;
    size_t length;  // 0: no answer
    bool tagGood;
    uint8_t kind;
    bool applied;  // the arm took the command
  } cases[] = {
      {sim::ServoFault::kSilent, 0, false, 0, true},
      {sim::ServoFault::kWrongKey, sim::kServoReplyLength, false, 0x69, true},
      {sim::ServoFault::kForged, sim::kServoReplyLength, false, 0x69, true},
      {sim::ServoFault::kShort, 28, false, 0, true},
      {sim::ServoFault::kWrongKind, sim::kServoReplyLength, true, 0x68, true},
      {sim::ServoFault::kNotANumber, sim::kServoReplyLength, true, 0x69, true},
      {sim::ServoFault::kHung, 0, false, 0, false},
  };
  for (const auto& c : cases) {
    device_->servo()->InjectFault(c.fault, 2);
    // The plant's count runs on over all the cases, so each one compares the difference from its
    // own start.
    const uint64_t received = device_->plant()->CommandsReceived();
    for (int i = 0; i < 2; ++i) {
      const Bytes reply = Ask(CommandPacket({}), c.length == 0 ? 100 : 1000);
      ASSERT_EQ(reply.size(), c.length) << int(c.fault);
      // The short reply has exactly 28 bytes, so there is no byte 28 to read a kind from.
      if (c.length > 28) {
        EXPECT_EQ(sim::PacketTagGood(hmac, reply.data(), reply.size()), c.tagGood) << int(c.fault);
        EXPECT_EQ(reply[28], c.kind) << int(c.fault);
      }
      if (c.fault == sim::ServoFault::kNotANumber) {
        // Three little-endian floats start at 45, 49 and 53. The bits are put together by shifts
        // and then copied, which works whatever the host's byte order and the field's alignment.
        for (size_t at = 45; at < 57; at += 4) {
          float velocity;
          const uint32_t bits = uint32_t(reply[at]) | uint32_t(reply[at + 1]) << 8 |
                                uint32_t(reply[at + 2]) << 16 | uint32_t(reply[at + 3]) << 24;
          std::memcpy(&velocity, &bits, sizeof velocity);
          EXPECT_TRUE(std::isnan(velocity)) << "F" << (at - 45) / 4;
        }
      }
    }
    EXPECT_EQ(device_->plant()->CommandsReceived() - received, c.applied ? 2u : 0u) << int(c.fault);
    const Bytes after = Ask(CommandPacket({}));
    EXPECT_TRUE(Good(after)) << "the fault lasts two replies: " << int(c.fault);
  }
  // Seven faults of two replies each make 14, so the silent and hung ones are counted although
  // nothing was sent.
  EXPECT_EQ(device_->servo()->Stats().faultyReplies, 14u);
}

TEST_F(ServoService, TheReportedCurrentIsTheInjectedOne) {
  StartDevice(5);
  device_->servo()->SetMotorCurrent(3.6f);
  const Bytes reply = Ask(CommandPacket({}));
  ASSERT_EQ(reply.size(), sim::kServoReplyLength);
  float current;
  const uint32_t bits =
      uint32_t(reply[92]) | uint32_t(reply[93]) << 8 | uint32_t(reply[94]) << 16 | uint32_t(reply[95]) << 24;
  std::memcpy(&current, &bits, sizeof current);
  // An exact comparison is right here, because the float's bits travel unchanged and no arithmetic
  // touches them.
  EXPECT_EQ(current, 3.6f) << "little-endian";
}

}  // namespace
