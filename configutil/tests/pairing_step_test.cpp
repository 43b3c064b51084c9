// The pairing attempt and the identity poll: against the simulated device on loopback (paired,
// button up, the poll's identity texts), and against a scripted socket for the replies that must
// not count (wrong echo, status 0, another sender), the errors and the bounds of one read.
#include "src/pairing_step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "testing/loopback_device.h"
#include "testing/scripted_pairing_channel.h"

namespace {

using configutil::FoundDevice;
using configutil::PairDeviceStep;
using configutil::PairingPage;
using configutil::PairingStep;
using testsupport::Bytes;

// The same challenge goes into the request and into the scripted replies' echo, so a reply counts
// only while both sides use this one constant. The device key is what a paired step must hand back
// in its key field.
const auto& kChallenge = testsupport::kPairingChallenge;
const auto& kDeviceKey = testsupport::kPairingDeviceKey;
const platform::SocketAddressV4 kDevice = testsupport::kPairingDevice;
const platform::SocketAddressV4 kOther =
    platform::MakeSocketAddressV4(platform::Ipv4Address(169, 254, 77, 3), 63955);

// With the default flags of 0x02 a step reports the button as not pressed, and with flags 0 as
// pressed. The flags do not decide the pairing: a reply with status 1 and 0x02 still pairs.
Bytes Reply(uint8_t status, const uint8_t (&echo)[16], uint8_t flags = 0x02) {
  return testsupport::PairingReplyBytes(status, echo, flags);
}

using ScriptedSocket = testsupport::ScriptedPairingChannel;

// Both hosts are in the found list, so a reply from kOther is turned down for not being the host
// asked for, not for being unknown.
const std::vector<FoundDevice> kFound = {{"ET1.local", kDevice}, {"ET2.local", kOther}};

TEST(PairingStepTest, OnlyAReplyFromThePairedHostWithStatusOneAndTheEchoCounts) {
  uint8_t wrongEcho[16];
  std::memcpy(wrongEcho, kChallenge, 16);
  // One flipped bit in the last byte: a comparison that stopped before byte 15 would take this
  // echo as right.
  wrongEcho[15] ^= 1;
  struct Case {
    const char* what;
    Bytes reply;
    platform::SocketAddressV4 from;
    int expected;
  };
  // Each row but the first spoils one thing, so a wrong result points at the check that failed.
  // The row from kOther carries a reply that would pair if kDevice had sent it.
  const Case cases[] = {
      {"paired", Reply(1, kChallenge), kDevice, 0},
      {"a wrong echo", Reply(1, wrongEcho), kDevice, -1},
      {"status 0", Reply(0, kChallenge), kDevice, -1},
      {"another found device", Reply(1, kChallenge), kOther, -1},
      {"shorter than the tag", Bytes(27, 0), kDevice, -1},
  };
  for (const Case& c : cases) {
    ScriptedSocket socket;
    socket.Queue(c.reply, c.from);
    const PairingStep step =
        PairDeviceStep(socket, kFound, "ET1.local", kChallenge, 0, PairingPage::kHardware);
    EXPECT_EQ(step.result, c.expected) << c.what;
    ASSERT_EQ(socket.sent.size(), 1u) << c.what << ": one request, to the paired host only";
    EXPECT_EQ(socket.destinations[0].address, kDevice.address) << c.what;
    // The request's first 28 bytes come before this byte. Byte 29 is the version, 1 here and 0 in
    // a poll, and the challenge fills bytes 30 to 45.
    EXPECT_EQ(socket.sent[0][28], 0x66) << c.what;
    EXPECT_EQ(socket.sent[0][29], 1) << c.what;
    EXPECT_EQ(std::memcmp(&socket.sent[0][30], kChallenge, 16), 0) << c.what;
    // Button state and firmware text are filled in even from replies that do not pair, including
    // the one from kOther. The 27-byte datagram is too short to give either.
    if (c.reply.size() >= 28) {
      ASSERT_TRUE(step.buttonPressed.has_value()) << c.what;
      EXPECT_FALSE(*step.buttonPressed) << c.what;
      EXPECT_EQ(*step.firmwareText, "6.2.1") << c.what;
    }
    if (c.expected == 0) {
      EXPECT_EQ(std::memcmp(step.key, kDeviceKey, 16), 0);
      EXPECT_EQ(step.hostName, "ET1.local");
    }
  }
}

TEST(PairingStepTest, APairedStepWritesItsLinesWithoutTheKey) {
  for (const PairingPage page : {PairingPage::kHardware, PairingPage::kNetwork}) {
    ScriptedSocket socket;
    socket.Queue(Reply(1, kChallenge, 0));
    const PairingStep step = PairDeviceStep(socket, kFound, "ET1.local", kChallenge, 0, page);
    ASSERT_EQ(step.result, 0);
    EXPECT_TRUE(*step.buttonPressed);
    // The whole list is compared, so order counts as well as wording. The waiting line comes first
    // even though this reply already reports the button as pressed.
    QStringList expected = {"Waiting for the pairing button to be pushed from [ET1.local]...",
                            "eTANDReL Host Name: ET1.local", "eTANDReL firmware version: 6.2.1",
                            "eTANDReL serial number1: SN-A?fake line", "eTANDReL serial number2: SN-B"};
    // Only the network page gets the MAC address line, as its last, and the random key label; the
    // Hardware page leaves the label empty.
    if (page == PairingPage::kNetwork) {
      expected << "eTANDReL Mac address is:" + QString(32, 'M');
      EXPECT_EQ(step.randomKeyLabel, "Random Key: 112233445566778899aabbccddeef001");
    } else {
      EXPECT_TRUE(step.randomKeyLabel.isEmpty());
    }
    EXPECT_EQ(step.lines, expected);
    // The search ignores case, so the digits would also be found if written as A0A1A2.
    for (const QString& line : step.lines)
      EXPECT_FALSE(line.contains("a0a1a2", Qt::CaseInsensitive)) << line.toStdString();
  }
}

TEST(PairingStepTest, RefusesWithoutAHostOrASocketAndStopsAtAFailedSend) {
  ScriptedSocket socket;
  EXPECT_EQ(PairDeviceStep(socket, kFound, "N/A", kChallenge, 0, PairingPage::kHardware).lines,
            QStringList{"Pairing error: no eTandrel selected from Host name combo box"});
  // The fifth argument is the error from opening the socket; anything but 0 has to end the step
  // before it sends.
  EXPECT_EQ(PairDeviceStep(socket, kFound, "ET1.local", kChallenge, 6, PairingPage::kHardware).lines,
            QStringList{"Pairing socket error: 6"});
  EXPECT_TRUE(socket.sent.empty());
  socket.sendError = 101;
  // A reply that would pair is waiting, so the -1 below can come only from the failed send.
  socket.Queue(Reply(1, kChallenge));
  const PairingStep step = PairDeviceStep(socket, kFound, "ET1.local", kChallenge, 0, PairingPage::kNetwork);
  EXPECT_EQ(step.result, -1);
  EXPECT_EQ(step.lines.back(), "sendto function error, err = 101");
  EXPECT_EQ(socket.reads, 0) << "a failed send ends the attempt";
}

TEST(PairingStepTest, OneStepReadsAtMost64Datagrams) {
  ScriptedSocket socket;
  // 101 datagrams are queued and the only good one is last. The step stops after 64 reads, which
  // leaves 101 - 64 = 37 in the queue, the good one among them, and the result stays -1. Without
  // the bound, a flood of datagrams could hold up a timer tick.
  for (int i = 0; i < 100; ++i) socket.Queue(Reply(0, kChallenge));
  socket.Queue(Reply(1, kChallenge));
  EXPECT_EQ(PairDeviceStep(socket, kFound, "ET1.local", kChallenge, 0, PairingPage::kHardware).result, -1);
  EXPECT_EQ(socket.reads, 64);
  EXPECT_EQ(socket.queue.size(), 37u);
}

TEST(PairingStepTest, PollRefusesWithoutAnAddressAndCountsSkippedDatagrams) {
  ScriptedSocket socket;
  auto poll = configutil::PollDeviceConfig(socket, platform::SocketAddressV4{});
  EXPECT_EQ(poll.result, -1);
  EXPECT_EQ(poll.lines, QStringList{"Cannot find eTandrel specified in the configuration file"});
  EXPECT_TRUE(socket.sent.empty());

  // None of the 120 datagrams comes from the polled address, and each one skipped uses up a read.
  // The poll gives up after 99 reads with 21 still queued, and reports a timeout with -1 rather
  // than a socket error.
  for (int i = 0; i < 120; ++i) socket.Queue(Reply(1, kChallenge), kOther);
  poll = configutil::PollDeviceConfig(socket, kDevice);
  EXPECT_EQ(poll.result, -1);
  EXPECT_EQ(poll.lines, QStringList{"Failed to receive configuration poll response - timeout"});
  EXPECT_EQ(socket.reads, 99);
  // The refused poll above sent nothing and this one does not repeat its request while it skips
  // datagrams, so the total is one.
  ASSERT_EQ(socket.sent.size(), 1u);
  EXPECT_EQ(socket.sent[0][29], 0) << "version 0 only polls";
}

// The simulated device on loopback, found at its service port.
class PairingStepDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tandrel::gui_test::EnsureApplication();
    std::string error;
    device_ = testsupport::StartLoopbackDevice(5, testsupport::DeviceKey{1, 2, 3}, &error, "ET1000");
    ASSERT_NE(device_, nullptr) << error;
    ASSERT_EQ(platform::CreateUdpSocket(&socket_), 0);
    // A step reads on after a reply that does not count. On a blocking socket that next read would
    // hang the test once the queue is empty.
    ASSERT_EQ(platform::SetNonBlocking(socket_), 0);
    found_ = {{"ET1000.local",
               platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device_->ServicePort())}};
  }
  // GoogleTest runs this after a failed assertion in the test body too, so an early return there
  // does not leak the socket.
  void TearDown() override { platform::CloseSocket(socket_); }

  std::unique_ptr<sim::NetDevice> device_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::vector<FoundDevice> found_;
};

TEST_F(PairingStepDeviceTest, PairsWhileTheButtonIsPressed) {
  SocketPairingChannel channel(socket_);
  // The device answers with the button up as well, so the refusal still brings the button state.
  // The second step reuses the channel and the challenge; only the button has changed.
  PairingStep step = PairDeviceStep(channel, found_, "ET1000.local", kChallenge, 0, PairingPage::kNetwork);
  EXPECT_EQ(step.result, -1) << "the button is up";
  ASSERT_TRUE(step.buttonPressed.has_value());
  EXPECT_FALSE(*step.buttonPressed);

  device_->requests().SetButtonPressed(true);
  step = PairDeviceStep(channel, found_, "ET1000.local", kChallenge, 0, PairingPage::kNetwork);
  ASSERT_EQ(step.result, 0);
  EXPECT_TRUE(*step.buttonPressed);
  // The key is checked for presence first, since the comparison below dereferences it.
  ASSERT_TRUE(device_->requests().Key());
  EXPECT_EQ(std::memcmp(step.key, device_->requests().Key()->data(), 16), 0);
  EXPECT_EQ(step.lines.back(), "eTANDReL Mac address is:02:00:00:00:00:01");
}

TEST_F(PairingStepDeviceTest, PollsTheIdentityWithARandomChallenge) {
  SocketPairingChannel channel(socket_);
  const auto poll = configutil::PollDeviceConfig(channel, found_[0].address);
  ASSERT_EQ(poll.result, 0) << poll.lines.join("\n").toStdString();
  EXPECT_EQ(configutil::ReplyText(poll.reply.serialNumber1), "SN-0001");
  EXPECT_EQ(configutil::ReplyText(poll.reply.serialNumber2), "SN-0002");
  EXPECT_EQ(configutil::ReplyText(poll.reply.firmwareVersion), "5.1.9");
  EXPECT_EQ(configutil::ReplyText(poll.reply.macAddress), "02:00:00:00:00:01");
  // The counters show that the device took the request as a poll: reading its identity must not
  // start a pairing or change its key.
  EXPECT_EQ(device_->requests().Stats().polls, 1u);
  EXPECT_EQ(device_->requests().Stats().pairings, 0u);

  // A device that never answers: the read after the wait finds nothing.
  platform::SocketHandle silent = platform::kInvalidSocket;
  ASSERT_EQ(platform::CreateUdpSocket(&silent), 0);
  // Port 0 lets the system choose a free port, and LocalAddress then reads back which one the poll
  // must be sent to.
  ASSERT_EQ(platform::Bind(silent, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), 0)), 0);
  platform::SocketAddressV4 where{};
  ASSERT_EQ(platform::LocalAddress(silent, &where), 0);
  const auto none = configutil::PollDeviceConfig(channel, where);
  // An empty socket gives the socket's own error code, unlike the -1 of a poll that used up its
  // reads on other datagrams.
  EXPECT_EQ(none.result, platform::WouldBlockError());
  EXPECT_EQ(none.lines,
            QStringList{QString("Failed to receive configuration poll response from the eTandrel - %1")
                            .arg(platform::WouldBlockError())});
  platform::CloseSocket(silent);
}

}  // namespace
