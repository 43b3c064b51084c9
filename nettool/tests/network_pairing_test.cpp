// The pairing ticks against a scripted pairing socket: the timeline of a silent device, which
// replies count, the button, the key, send failures and the bounds of one tick's reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devaccess/key_text.h"
#include "devaccess/packet_codec.h"
#include "src/network_pairing.h"
#include "testing/scripted_pairing_channel.h"

namespace {

using testsupport::Bytes;
using testsupport::PairingReplyBytes;

const auto& kChallenge = testsupport::kPairingChallenge;
const auto& kDeviceKey = testsupport::kPairingDeviceKey;
const platform::SocketAddressV4 kDevice = testsupport::kPairingDevice;

// Every request goes to the device.
class FakePairingSocket : public testsupport::ScriptedPairingChannel {
 public:
  // Only the address is checked here; the base class does the recording and supplies the result.
  // EXPECT is used because the function returns an int.
  int SendTo(const uint8_t* data, int32_t length, const platform::SocketAddressV4& to) override {
    EXPECT_EQ(to.address, kDevice.address);
    return ScriptedPairingChannel::SendTo(data, length, to);
  }
};

// The pairing allows twenty ticks that send. The twenty-first sends nothing, reports the timeout
// and makes the pairing inactive.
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
  // Twenty values from 95 down to 0 match a bar that loses 5 per tick: 95 - 19 * 5 = 0.
  EXPECT_EQ(bar.front(), 95);
  EXPECT_EQ(bar.back(), 0);
  ASSERT_EQ(socket.sent.size(), 20u);
  for (const Bytes& request : socket.sent) {
    // The 46 bytes are 28 ahead of the kind byte, the kind, one more byte and the 16-byte
    // challenge.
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
  // Flips one bit of the last byte, so an echo compared only in its leading bytes would wrongly
  // match.
  wrongEcho[15] ^= 1;
  platform::SocketAddressV4 otherHost =
      platform::MakeSocketAddressV4(platform::Ipv4Address(169, 254, 77, 9), 63955);
  // Same address as the device with a different port, the opposite of otherHost, whose address
  // differs.
  platform::SocketAddressV4 otherPort = platform::MakeSocketAddressV4(kDevice.address, 40000);

  socket.Queue(PairingReplyBytes(1, kChallenge, 0x00), otherHost);  // another device
  socket.Queue(PairingReplyBytes(1, wrongEcho, 0x00));              // another challenge
  socket.Queue(PairingReplyBytes(0, kChallenge, 0x00));             // button pressed, not paired yet
  // One tick reads all three replies. The first two have status 1 and would pair if the sender or
  // the echo were ignored, so kNone shows that both are checked.
  PairingTick t = pairing.Tick(socket);
  EXPECT_EQ(t.end, PairingTick::End::kNone);
  // The field is empty when a tick learned nothing about the button, so it is asserted before it
  // is dereferenced.
  ASSERT_TRUE(t.buttonPressed);
  EXPECT_TRUE(*t.buttonPressed) << "flags bit 0x02 clear ticks the box, whatever the status";

  socket.Queue(PairingReplyBytes(0, kChallenge, 0x02));
  t = pairing.Tick(socket);
  ASSERT_TRUE(t.buttonPressed);
  EXPECT_FALSE(*t.buttonPressed);

  socket.Queue(PairingReplyBytes(1, kChallenge, 0x00), otherPort);  // the port is not compared
  t = pairing.Tick(socket);
  ASSERT_EQ(t.end, PairingTick::End::kPaired);
  EXPECT_EQ(std::memcmp(t.key, kDeviceKey, 16), 0);
  // The whole list is compared, so the "fake line" text inside the first serial number must stay
  // within that line and not become a status line of its own.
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
    // Looks for a short lower-case fragment too, which would catch a key printed in part or in
    // another format than FormatSafetyKeyText uses.
    EXPECT_EQ(line.find("a0a1"), std::string::npos) << "no key digit in a status line";
  }
}

TEST(NetworkPairingTest, SendFailureEndsAndReadingIsBounded) {
  {
    NetworkPairing pairing;
    pairing.Start("ET1.local", kChallenge, kDevice);
    FakePairingSocket socket;
    // The failing send ends the pairing within the same tick, and the error number appears in the
    // second line.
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
    // None of these replies pairs or ends the tick, so only the limit stops the reading; 36 of the
    // 100 stay queued.
    for (int i = 0; i < 100; ++i) socket.Queue(PairingReplyBytes(0, kChallenge, 0x02));
    pairing.Tick(socket);
    EXPECT_EQ(socket.reads, 64) << "one tick reads at most 64 datagrams";
  }
  {
    NetworkPairing pairing;
    pairing.Start("ET1.local", kChallenge, kDevice);
    FakePairingSocket socket;
    // 27 bytes do not even reach the kind byte at index 28.
    for (int i = 0; i < 20; ++i) socket.Queue(Bytes(27, 0));  // too short to decode
    socket.Queue(PairingReplyBytes(1, kChallenge, 0x00));
    const PairingTick t = pairing.Tick(socket);
    EXPECT_EQ(socket.reads, 11) << "11 failed decodes end the tick's reading";
    EXPECT_EQ(t.end, PairingTick::End::kNone);
    // The first tick used up 11 of the 20 short datagrams. The second meets the other 9, which
    // stays under the limit, and then reads the valid reply as its tenth.
    EXPECT_EQ(pairing.Tick(socket).end, PairingTick::End::kPaired) << "the next tick reads the rest";
  }
}

}  // namespace
