// The pairing ticks against a scripted pairing socket: the timeline of a silent device, which
// replies count, the button, the key, send failures and the bounds of one tick's reading.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devaccess/key_text.h"
#include "devaccess/packet_codec.h"
#include "src/network_pairing.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kChallenge[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
const uint8_t kDeviceKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const platform::SocketAddressV4 kDevice =
    platform::MakeSocketAddressV4(platform::Ipv4Address(169, 254, 77, 2), 63955);

// A 193-byte pairing reply; its tag is garbage, as the tool never checks it.
Bytes Reply(uint8_t status, const uint8_t (&echo)[16], uint8_t flags) {
  Bytes r(193, 0);
  std::memset(r.data(), 0x5A, 28);
  r[28] = 0x67;
  r[30] = status;
  std::memcpy(&r[31], echo, 16);
  for (int i = 0; i < 16; ++i) r[47 + i] = uint8_t(kDeviceKey[i] ^ echo[i]);
  r[64] = flags;
  std::memcpy(&r[65], "6.2.1", 5);
  std::memcpy(&r[97], "SN-A\nfake line", 14);
  std::memcpy(&r[129], "SN-B", 4);
  std::memset(&r[161], 'M', 32);  // a full text without a NUL
  return r;
}

class FakePairingSocket : public PairingChannel {
 public:
  int SendTo(const uint8_t* data, int32_t length, const platform::SocketAddressV4& to) override {
    sent.emplace_back(data, data + length);
    EXPECT_EQ(to.address, kDevice.address);
    return sendError;
  }
  int WaitReadable(uint32_t timeoutMs, bool* readable) override {
    EXPECT_EQ(timeoutMs, 100u);
    *readable = !queue.empty();
    return 0;
  }
  int ReceiveFrom(uint8_t* buffer, int32_t capacity, int32_t* received,
                  platform::SocketAddressV4* from) override {
    ++reads;
    if (queue.empty()) return platform::WouldBlockError();
    auto [bytes, sender] = queue.front();
    queue.pop_front();
    if (int32_t(bytes.size()) > capacity) return platform::MessageTooLongError();
    std::memcpy(buffer, bytes.data(), bytes.size());
    *received = int32_t(bytes.size());
    *from = sender;
    return 0;
  }
  void Queue(Bytes b, platform::SocketAddressV4 from = kDevice) { queue.push_back({std::move(b), from}); }

  std::vector<Bytes> sent;
  std::deque<std::pair<Bytes, platform::SocketAddressV4>> queue;
  int sendError = 0;
  int reads = 0;
};

TEST(NetworkPairingTest, ASilentDeviceGetsTwentyRequestsThenTheTimeout) {
  NetworkPairing pairing;
  pairing.Start("ET1.local", kChallenge, kDevice);
  FakePairingSocket socket;
  std::vector<int32_t> bar;
  for (int i = 0; i < 20; ++i) {
    const PairingTick t = pairing.Tick(socket);
    ASSERT_EQ(t.end, PairingTick::End::kNone);
    bar.push_back(t.progress);
    EXPECT_EQ(t.lines, std::vector<std::string>{"Waiting for a pairing button to be pushed from: ET1.local"});
  }
  EXPECT_EQ(bar.front(), 95);
  EXPECT_EQ(bar.back(), 0);
  ASSERT_EQ(socket.sent.size(), 20u);
  for (const Bytes& request : socket.sent) {
    ASSERT_EQ(request.size(), 46u);
    EXPECT_EQ(request[28], 0x66);
    EXPECT_EQ(request[29], 1);
    EXPECT_EQ(std::memcmp(&request[30], kChallenge, 16), 0) << "the same challenge every tick";
  }
  const PairingTick last = pairing.Tick(socket);
  EXPECT_EQ(last.end, PairingTick::End::kTimeout);
  EXPECT_EQ(last.lines, std::vector<std::string>{"End pairing - timeout error"});
  EXPECT_EQ(socket.sent.size(), 20u);
  EXPECT_FALSE(pairing.active());
}

TEST(NetworkPairingTest, OnlyTheDevicesReplyWithStatusOneAndTheEchoPairs) {
  NetworkPairing pairing;
  pairing.Start("ET1.local", kChallenge, kDevice);
  FakePairingSocket socket;
  uint8_t wrongEcho[16];
  std::memcpy(wrongEcho, kChallenge, 16);
  wrongEcho[15] ^= 1;
  platform::SocketAddressV4 otherHost =
      platform::MakeSocketAddressV4(platform::Ipv4Address(169, 254, 77, 9), 63955);
  platform::SocketAddressV4 otherPort = platform::MakeSocketAddressV4(kDevice.address, 40000);

  socket.Queue(Reply(1, kChallenge, 0x00), otherHost);  // another device
  socket.Queue(Reply(1, wrongEcho, 0x00));              // another challenge
  socket.Queue(Reply(0, kChallenge, 0x00));             // button pressed, not paired yet
  PairingTick t = pairing.Tick(socket);
  EXPECT_EQ(t.end, PairingTick::End::kNone);
  ASSERT_TRUE(t.buttonPressed);
  EXPECT_TRUE(*t.buttonPressed) << "flags bit 0x02 clear ticks the box, whatever the status";

  socket.Queue(Reply(0, kChallenge, 0x02));
  t = pairing.Tick(socket);
  ASSERT_TRUE(t.buttonPressed);
  EXPECT_FALSE(*t.buttonPressed);

  socket.Queue(Reply(1, kChallenge, 0x00), otherPort);  // the port is not compared
  t = pairing.Tick(socket);
  ASSERT_EQ(t.end, PairingTick::End::kPaired);
  EXPECT_EQ(std::memcmp(t.key, kDeviceKey, 16), 0);
  EXPECT_EQ(t.lines, (std::vector<std::string>{
                         "Waiting for a pairing button to be pushed from: ET1.local",
                         "eTANDReL Host Name: ET1.local",
                         "A pairing key was received from the device.",
                         "eTANDReL firmware version: 6.2.1",
                         "eTANDReL serial number1: SN-A?fake line",
                         "eTANDReL serial number2: SN-B",
                         "eTANDReL mac address: " + std::string(32, 'M'),
                         "End pairing - paired OK",
                     }));
  const std::string digits = FormatSafetyKeyText(kDeviceKey);
  for (const std::string& line : t.lines) {
    EXPECT_EQ(line.find(digits), std::string::npos);
    EXPECT_EQ(line.find("a0a1"), std::string::npos) << "no key digit in a status line";
  }
}

TEST(NetworkPairingTest, SendFailureEndsAndReadingIsBounded) {
  {
    NetworkPairing pairing;
    pairing.Start("ET1.local", kChallenge, kDevice);
    FakePairingSocket socket;
    socket.sendError = 9;
    const PairingTick t = pairing.Tick(socket);
    EXPECT_EQ(t.end, PairingTick::End::kSendError);
    EXPECT_EQ(t.lines, (std::vector<std::string>{"Waiting for a pairing button to be pushed from: ET1.local",
                                                 "sendto function error, err = 9", "End pairing - error"}));
  }
  {
    NetworkPairing pairing;
    pairing.Start("ET1.local", kChallenge, kDevice);
    FakePairingSocket socket;
    for (int i = 0; i < 100; ++i) socket.Queue(Reply(0, kChallenge, 0x02));
    pairing.Tick(socket);
    EXPECT_EQ(socket.reads, 64) << "one tick reads at most 64 datagrams";
  }
  {
    NetworkPairing pairing;
    pairing.Start("ET1.local", kChallenge, kDevice);
    FakePairingSocket socket;
    for (int i = 0; i < 20; ++i) socket.Queue(Bytes(27, 0));  // too short to decode
    socket.Queue(Reply(1, kChallenge, 0x00));
    const PairingTick t = pairing.Tick(socket);
    EXPECT_EQ(socket.reads, 11) << "11 failed decodes end the tick's reading";
    EXPECT_EQ(t.end, PairingTick::End::kNone);
    EXPECT_EQ(pairing.Tick(socket).end, PairingTick::End::kPaired) << "the next tick reads the rest";
  }
}

}  // namespace
