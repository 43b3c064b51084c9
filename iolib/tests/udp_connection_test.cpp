// The Ethernet connection against a device played by the test on loopback: opening, the
// communication thread and its clock, the packets it sends, the replies it takes and refuses,
// the miss count, the status order and the lights.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connections/udp_connection.h"
#include "devaccess/tandrel_device.h"
#include "platform/sync.h"
#include "support/log_sandbox.h"
#include "support/udp_test_peer.h"

namespace {

using udptest::Bytes;
using udptest::Peer;
using udptest::Reply;

// A thread that ends at once without running the connection's loop: the timer counts as
// running while nothing exchanges, so transfers see exactly what the test arranged.
std::unique_ptr<platform::Thread> IdleThread(std::function<void()>) {
  return platform::Thread::Start([] {}, /*suspended=*/true);
}
std::unique_ptr<platform::Thread> NoThread(std::function<void()>) { return nullptr; }

class UdpConnection : public ::testing::Test {
 protected:
  UdpConnection() : data_(std::make_unique<_TANDREL_DEVICE_DATA>()) {
    data_->modelType = kModelCorvo;
    data_->descriptor.cardType = kCardLAN;
    std::memcpy(data_->descriptor.safetyKey, udptest::kKey.data(), 16);
    const platform::SocketAddressV4 address = peer_.address();
    std::memcpy(&data_->descriptor.deviceAddress, &address, sizeof address);
    event_ = platform::CreateEventHandle(true, false);
  }
  ~UdpConnection() override {
    connection_.reset();
    platform::CloseEventHandle(event_);
  }

  CUDPConnection3& Make(int32_t model = kModelCorvo, CommUDPThread::ThreadStarter starter = nullptr) {
    data_->modelType = model;
    connection_ = std::make_unique<CUDPConnection3>(data_.get(), starter);
    connection_->model = model;
    return *connection_;
  }
  CUDPConnection3& Open(int32_t model = kModelCorvo, CommUDPThread::ThreadStarter starter = nullptr) {
    CUDPConnection3& c = Make(model, starter);
    EXPECT_EQ(c.AllocateConnection(), kConnectionOK);
    return c;
  }
  CUDPConnection3& Start(int32_t model = kModelCorvo, CommUDPThread::ThreadStarter starter = nullptr) {
    CUDPConnection3& c = Open(model, starter);
    EXPECT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionOK);
    return c;
  }

  // One servo tick as the device layer does it: wait for the tick, read.
  void Tick(CUDPConnection3& c) {
    platform::WaitForEvent(event_, 100);
    platform::ResetEvent(event_);
    c.ReadWriteTandrelData(0, 0);
  }
  // Pushes the first arm (words 3804, 2047, 0, light pattern 0, amplifiers on) and ticks until a
  // command with that torque goes out; gives the last command seen.
  Bytes PushUntilSent(CUDPConnection3& c) {
    const uint16_t push[3] = {0x1230, 0x8000, 0xFFFF};  // words 3804, 2047, 0
    c.WriteDACValues(push);
    c.SetStatusLight(0);
    c.frame.control |= kControlAmplifiers;
    Bytes command;
    for (int i = 0; i < 100 && (command.size() != 57 || udptest::GetBe16(command, 32) != 3804); ++i) {
      Tick(c);
      command = peer_.Receive();
    }
    return command;
  }
  // Answers the next command with `reply` (commands go out as the servo ticks queue them).
  bool Answer(CUDPConnection3& c, const Bytes& reply) {
    peer_.Drain();
    Tick(c);
    if (peer_.Receive().empty()) return false;
    peer_.Send(reply);
    return true;
  }
  // Answers the next command with `reply` and ticks until the connection has taken it in.
  bool Exchange(CUDPConnection3& c, const Bytes& reply) {
    const int32_t before = c.receivedCount;
    if (!Answer(c, reply)) return false;
    for (int i = 0; i < 500 && c.receivedCount == before; ++i) Tick(c);
    return c.receivedCount > before;
  }

  Peer peer_;
  std::unique_ptr<_TANDREL_DEVICE_DATA> data_;
  std::unique_ptr<CUDPConnection3> connection_;
  platform::EventHandle event_ = 0;
};

TEST_F(UdpConnection, ConstructionDefaults) {
  CUDPConnection3& c = Make();
  EXPECT_EQ(c.GetServoLoopRate(), 1000);
  EXPECT_EQ(c.ReadStatusLight(), 3);
  EXPECT_EQ(c.lightPattern, 3);
  EXPECT_EQ(c.image.speedRevision, 13);
  EXPECT_EQ(c.savedImage.speedRevision, 13);
  EXPECT_EQ(c.key.length, 0) << "no key until the device is opened";
  EXPECT_EQ(std::memcmp(c.keyBytes, udptest::kKey.data(), 16), 0);
  EXPECT_EQ(c.GetHardwareRevNum(), 1);
  EXPECT_TRUE(c.PortTalkTest());
  EXPECT_EQ(c.comm->state, CommUDPThread::kStateStopped);
  EXPECT_EQ(c.comm->socketStatus, kCommNoSocket);
  EXPECT_EQ(c.comm->receiveStatus, kCommNothingReceived);
  for (const CommandFrames& slot : c.comm->frameRing) {
    EXPECT_EQ(slot.frame.dac[0], 2047) << "the ring starts with idle commands";
    EXPECT_EQ(slot.frame2.dac[2], 2047);
    EXPECT_EQ(slot.frame.control, 0) << "amplifiers off";
  }
}

TEST_F(UdpConnection, ServoRateRange) {
  CUDPConnection3& c = Make();
  const struct {
    uint32_t rate;
    int result;
    int kept;
  } cases[] = {{450, 1, 450},     {449, -20, 450}, {5000, 1, 5000},
               {5001, -20, 5000}, {0, -20, 5000},  {2000, 1, 2000}};
  for (const auto& k : cases) {
    EXPECT_EQ(c.SetServoLoopRate(k.rate), k.result) << k.rate;
    EXPECT_EQ(c.GetServoLoopRate(), k.kept) << k.rate;
  }
}

TEST_F(UdpConnection, AnOpenWithoutADeviceAddressFailsAndStartsNoThread) {
  std::memset(&data_->descriptor.deviceAddress, 0, sizeof data_->descriptor.deviceAddress);
  CUDPConnection3& c = Make();
  EXPECT_EQ(c.AllocateConnection(), kConnectionOpenFailed);
  EXPECT_EQ(MapConnectionError(&c, kConnectionOpenFailed), -10);
  EXPECT_TRUE(c.HasCommunicationFailed());
  EXPECT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionNotSupported);
  EXPECT_FALSE(c.timerRunning);
  EXPECT_EQ(c.comm->threadHandle, nullptr);
}

TEST_F(UdpConnection, AChannelAboveOneFailsTheOpen) {
  data_->descriptor.channel = 2;
  CUDPConnection3& c = Make();
  EXPECT_EQ(c.AllocateConnection(), kConnectionBadChannel);
  EXPECT_TRUE(c.HasCommunicationFailed());
}

TEST_F(UdpConnection, AThreadThatCannotStartFailsTheServoTimer) {
  CUDPConnection3& c = Open(kModelCorvo, NoThread);
  EXPECT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionNotSupported);
  EXPECT_EQ(MapConnectionError(&c, kConnectionNotSupported), -26);
  EXPECT_FALSE(c.timerRunning);
  EXPECT_EQ(c.comm->state, CommUDPThread::kStateStopped);
  EXPECT_EQ(c.EnableServoLoopTimer(0, 0), kConnectionOK) << "nothing to stop";
}

TEST_F(UdpConnection, AClosedDeviceRefusesTheServoTimer) {
  CUDPConnection3& c = Open();
  c.DeleteConnection();
  EXPECT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionNotSupported);
  EXPECT_EQ(c.comm->threadHandle, nullptr);
}

TEST_F(UdpConnection, CommandsCarryTheCurrentFramesRateAndCounters) {
  CUDPConnection3& c = Open();
  ASSERT_EQ(c.SetServoLoopRate(2000), 1);
  const uint16_t first[3] = {0x1230, 0x8000, 0xFFFF};   // words 3804, 2047, 0
  const uint16_t second[3] = {0x8000, 0x7FF0, 0x0000};  // words 2047, 2048, 4095
  c.WriteDACValues(first);
  c.WriteSecondDACValues(second);
  c.SetStatusLight(0);
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionOK);

  const Bytes h = peer_.Receive();
  ASSERT_EQ(h.size(), 57u);
  EXPECT_TRUE(udptest::TagVerifies(h, udptest::kKey));
  EXPECT_EQ(h[28], 0x68);
  EXPECT_EQ(h[29], 0x01);
  EXPECT_EQ(udptest::GetBe16(h, 30), 2000) << "the servo rate itself";
  // The words of the current frame. The run's first command repeats a frame no command was made
  // of within the limit for a gap, and a command the thread sends longer than that after it was
  // queued (a loaded machine may start the thread that late) goes out with no torque: the words
  // are those of the next command a tick queues that goes out in time.
  const uint16_t words[6] = {3804, 2047, 0, 2047, 2048, 4095};
  const auto idle = [](const Bytes& command) {
    for (int i = 0; i < 6; ++i)
      if (udptest::GetBe16(command, 32 + 2 * i) != kIdleDacWord) return false;
    return true;
  };
  Bytes current = h;
  for (int i = 0; i < 50 && current.size() == 57 && idle(current); ++i) {
    Tick(c);
    current = peer_.Receive();
  }
  ASSERT_EQ(current.size(), 57u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(udptest::GetBe16(current, 32 + 2 * i), words[i]) << "word " << i;
  EXPECT_EQ(h[44], 0x06) << "pattern 0's light, amplifiers off";
  EXPECT_EQ(udptest::GetBe32(h, 45), 1u) << "the first command is number 1";
  EXPECT_EQ(udptest::GetBe32(h, 49), 0u);
  EXPECT_EQ(udptest::GetBe32(h, 53), 0u);

  // The device counter of a good reply is echoed from then on.
  Reply r;
  r.deviceCounter = 0x00ABCDEF;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  Bytes next;
  for (int i = 0; i < 100 && (next.size() != 57 || udptest::GetBe32(next, 49) != 0x00ABCDEF); ++i) {
    Tick(c);
    next = peer_.Receive();
  }
  ASSERT_EQ(next.size(), 57u);
  EXPECT_EQ(udptest::GetBe32(next, 49), 0x00ABCDEFu);
  EXPECT_GT(udptest::GetBe32(next, 45), 1u);
  EXPECT_LE(udptest::GetBe32(next, 45), 255u) << "an 8-bit counter";

  // Stopping sends the lights-off frame before the thread ends.
  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), kConnectionOK);
  EXPECT_EQ(c.comm->state, CommUDPThread::kStateStopped);
  const std::vector<Bytes> tail = peer_.Drain();
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back()[44] & 0x07, 5) << "pattern 1";
}

TEST_F(UdpConnection, RepliesFillTheImageByModel) {
  Reply r;
  const int16_t e[6] = {100, -200, 300, -400, 500, -32768};
  const int16_t a[6] = {3600, 3700, 3800, 1, 2, 3};
  std::memcpy(r.encoder, e, sizeof e);
  std::memcpy(r.analog, a, sizeof a);
  r.status = 0x5B;
  r.inputs = 0x01;
  const struct {
    int32_t model;
    int16_t counts[6];
    int16_t gimbal[3];
  } cases[] = {
      {kModelCorvo, {100, -200, 300, 3600, 3700, 3800}, {3600, 3700, 3800}},
      {kModelTabla, {100, -200, 300, 3600, 3700, 3800}, {3600, 3700, 3800}},
      // Six-axis and Grandis A: the first three words re-ordered and negated, joints 3..5 in image2.
      {kModelGrandis6DOF, {200, -100, 300, 0, 0, 0}, {-32768, 500, -400}},
      {kModelGrandisA, {200, -100, 300, 0, 0, 0}, {-32768, 500, -400}},
  };
  for (const auto& k : cases) {
    CUDPConnection3& c = Start(k.model);
    ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r))) << k.model;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(c.image.counts[i], k.counts[i]) << "model " << k.model << " word " << i;
    int16_t gimbal[3];
    ASSERT_EQ(c.GetGimbalValues(gimbal), 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(gimbal[i], k.gimbal[i]) << "model " << k.model << " joint " << 3 + i;
    EXPECT_EQ(c.image.counter, 1) << "one per reply";
    EXPECT_EQ(c.image.status, 0x5B);
    EXPECT_EQ(c.image.inputs, 0x01);
    EXPECT_EQ(c.image.speedRevision, 13);
    EXPECT_EQ(std::memcmp(&c.savedImage, &c.image, sizeof c.image), 0);
    EXPECT_EQ(c.GetDigitalInput(4), 1);
    EXPECT_EQ(c.CheckStatus(), 1) << k.model;
    EXPECT_EQ(c.EnableServoLoopTimer(0, 0), 1);
  }
}

TEST_F(UdpConnection, StatusOrderOfTheNetworkDevice) {
  const struct {
    const char* what;
    uint8_t status;
    uint8_t inputs;
    float current;
    int result;
  } cases[] = {
      {"all good", 0x40, 0x00, 0.5f, 1},
      {"watchdog bit of the status byte is not looked at", 0x00, 0x00, 0.0f, 1},
      {"watchdog fault in the inputs byte", 0x60, 0x20, 0.0f, -16},
      {"over-current bit", 0x60, 0x00, 0.0f, -17},
      {"a current of 3.6 A", 0x40, 0x00, 3.6f, -17},
      {"a current just below", 0x40, 0x00, 3.59f, 1},
  };
  CUDPConnection3& c = Start();
  uint32_t counter = 0;
  for (const auto& k : cases) {
    Reply r;
    r.status = k.status;
    r.inputs = k.inputs;
    r.current = k.current;
    r.deviceCounter = ++counter;
    ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r))) << k.what;
    EXPECT_EQ(c.CheckStatus(), k.result) << k.what;
  }
}

TEST_F(UdpConnection, ForgedShortAndForeignRepliesAreDropped) {
  CUDPConnection3& c = Start();
  Reply good;
  good.encoder[0] = 111;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(good)));
  const int32_t taken = c.receivedCount;

  Reply forged = good;
  forged.encoder[0] = 999;
  Bytes shortOne = udptest::ReplyPacket(forged);
  shortOne.resize(28);
  Bytes kindH = udptest::ReplyPacket(forged);
  kindH[28] = 0x68;
  udptest::Tag(kindH, udptest::kKey);
  Bytes flipped = udptest::ReplyPacket(forged);
  flipped[35] ^= 0x40;
  for (const Bytes& bad :
       {udptest::ReplyPacket(forged, udptest::kOtherKey), shortOne, kindH, flipped, Bytes{}})
    ASSERT_TRUE(Answer(c, bad));
  for (int i = 0; i < 20; ++i) Tick(c);
  EXPECT_EQ(c.receivedCount, taken) << "no bad reply was taken";
  EXPECT_EQ(c.image.counts[0], 111);
  EXPECT_FALSE(c.HasCommunicationFailed());

  good.encoder[0] = 222;
  good.deviceCounter = 1;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(good))) << "the stream goes on";
  EXPECT_EQ(c.image.counts[0], 222);
}

// Well-tagged replies whose floats no arm sends (velocities that are not numbers, infinite or
// beyond what the encoders could follow, a current that is not a number) are not taken: the
// image and the velocities the filter gets stay those of the last good reply, each counts as a
// missing reply, and the next good reply is taken.
TEST_F(UdpConnection, RepliesWithFloatsNoArmSendsAreNotTaken) {
  data_->velocityFilter.flags = 3;  // the device's velocities, filtered
  for (int i = 0; i < 3; ++i) data_->radiansPerCount[i] = 0.001;
  CUDPConnection3& c = Start();
  Reply good;
  good.encoder[0] = 111;
  good.value[0] = 1000.0f;
  good.deviceCounter = 1;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(good)));
  ASSERT_DOUBLE_EQ(data_->velocityFilter.deviceVelocity[1], -1.0);

  struct Case {
    const char* what;
    int value;  // 0..2 the velocity F0..F2 is `number`; -1 the current is
    float number;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"F0 not a number", 0, nan},       {"F1 infinite", 1, inf},
      {"F2 minus infinity", 2, -inf},    {"F0 at 1e30 counts/s", 0, 1e30f},
      {"F1 at -2e8 counts/s", 1, -2e8f}, {"a current not a number", -1, nan},
  };
  uint32_t counter = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Reply forged = good;
    forged.encoder[0] = 999;
    forged.deviceCounter = ++counter;
    if (k.value >= 0) {
      forged.value[k.value] = k.number;
    } else {
      forged.current = k.number;
    }
    const int32_t taken = c.receivedCount;
    const uint32_t missed = c.missCount;
    ASSERT_TRUE(Answer(c, udptest::ReplyPacket(forged)));
    for (int i = 0; i < 5; ++i) Tick(c);
    EXPECT_EQ(c.receivedCount, taken);
    EXPECT_EQ(c.image.counts[0], 111);
    EXPECT_GE(c.missCount, missed + 6);
    EXPECT_DOUBLE_EQ(data_->velocityFilter.deviceVelocity[0], 0.0);
    EXPECT_DOUBLE_EQ(data_->velocityFilter.deviceVelocity[1], -1.0);
    EXPECT_DOUBLE_EQ(data_->velocityFilter.deviceVelocity[2], 0.0);
  }

  // The fastest an encoder can be followed is still taken, and so is the next good reply.
  Reply fast = good;
  fast.value[2] = -1.6e8f;
  fast.deviceCounter = ++counter;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(fast)));
  EXPECT_NEAR(data_->velocityFilter.deviceVelocity[0], 1.6e5, 1.0);
  good.encoder[0] = 222;
  good.deviceCounter = ++counter;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(good)));
  EXPECT_EQ(c.image.counts[0], 222);
  EXPECT_FALSE(c.HasCommunicationFailed());
}

TEST_F(UdpConnection, AHundredTransfersWithoutAReplyKeepTheDeviceTheNextFailsIt) {
  CUDPConnection3& c = Start(kModelCorvo, IdleThread);
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(c.ReadWriteTandrelData(0, 0)) << "transfer " << i;
  EXPECT_EQ(c.missCount, 100u);
  EXPECT_EQ(c.CheckStatus(), 1);
  EXPECT_FALSE(c.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(c.CheckStatus(), kConnectionCannotCommunicate);
  EXPECT_EQ(MapConnectionError(&c, c.CheckStatus()), -28);
  EXPECT_EQ(c.ReadWrite(0, 0), kConnectionCannotCommunicate);
  // The count stops at its end rather than wrap back to a few misses.
  c.missCount = UINT32_MAX - 2;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(c.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(c.missCount, UINT32_MAX);
  EXPECT_EQ(c.CheckStatus(), kConnectionCannotCommunicate);

  // Opening again makes the device reachable again.
  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), 1);
  ASSERT_EQ(c.AllocateConnection(), 1);
  EXPECT_FALSE(c.HasCommunicationFailed());
  EXPECT_EQ(c.missCount, 0u);
}

// The device counts its replies, and the counter wraps: a reply whose count is not past the last
// one taken is a replay. It changes nothing and counts as a missing reply, so that a relay
// answering every command with an old reply makes the device unreachable.
TEST_F(UdpConnection, RepliesNotNewerThanTheLastTakenCountAsMissing) {
  CUDPConnection3& c = Start();
  Reply r;
  r.encoder[0] = 111;
  r.deviceCounter = 0xFFFFFFF0u;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  const int32_t taken = c.receivedCount;

  Reply stale = r;
  stale.encoder[0] = 999;
  // The same count, an older one, and one half the counter's range on (as far behind as ahead).
  for (const uint32_t counter : {0xFFFFFFF0u, 0xFFFFFFEFu, 0x7FFFFFF0u}) {
    stale.deviceCounter = counter;
    const uint32_t missed = c.missCount;
    ASSERT_TRUE(Answer(c, udptest::ReplyPacket(stale))) << counter;
    for (int i = 0; i < 5; ++i) Tick(c);
    EXPECT_EQ(c.receivedCount, taken) << counter;
    EXPECT_EQ(c.image.counts[0], 111) << counter;
    EXPECT_GE(c.missCount, missed + 6) << counter;
  }

  r.encoder[0] = 222;
  r.deviceCounter = 3;  // past the wrap
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  EXPECT_EQ(c.image.counts[0], 222);
  EXPECT_EQ(c.missCount, 0u);

  // A relay that answers every command with that reply again.
  for (int i = 0; i < 300 && !c.HasCommunicationFailed(); ++i)
    ASSERT_TRUE(Answer(c, udptest::ReplyPacket(r)));
  EXPECT_TRUE(c.HasCommunicationFailed()) << "the replays kept the device reachable";
  EXPECT_EQ(c.CheckStatus(), kConnectionCannotCommunicate);
  EXPECT_EQ(c.receivedCount, taken + 1);

  // Opened again, the device's counter may start anew.
  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), 1);
  ASSERT_EQ(c.AllocateConnection(), 1);
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), 1);
  r.deviceCounter = 1;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  EXPECT_FALSE(c.HasCommunicationFailed());
}

// Once the device counts as unreachable, whatever the frames hold, what is queued for it carries
// no torque with the amplifiers off (its lights as they were), until it is opened again.
TEST_F(UdpConnection, AnUnreachableDeviceIsQueuedNoTorqueWithTheAmplifiersOff) {
  CUDPConnection3& c = Start(kModelGrandis6DOF, IdleThread);
  const auto pushWithAmplifiersOn = [&] {
    const uint16_t push[3] = {0x1230, 0x8000, 0xFFFF};  // words 3804, 2047, 0
    c.WriteDACValues(push);
    c.WriteSecondDACValues(push);
    c.SetStatusLight(0);
    c.frame.control |= kControlAmplifiers;
    c.frame2.control |= kControlAmplifiers;
  };
  pushWithAmplifiersOn();
  const auto newest = [&] {
    return c.comm->frameRing[(c.comm->frameWrite + kCommRingSize - 1) % kCommRingSize];
  };
  // The lights are in the first arm's control byte only.
  const auto expectQueued = [&](const char* what, uint16_t word0, uint8_t control, uint8_t control2) {
    const CommandFrames queued = newest();
    for (const OutputFrame& f : {queued.frame, queued.frame2}) {
      EXPECT_EQ(f.dac[0], word0) << what;
      EXPECT_EQ(f.dac[1], 2047) << what;
      EXPECT_EQ(f.dac[2], word0 == 2047 ? 2047 : 0) << what;
    }
    EXPECT_EQ(queued.frame.control, control) << what;
    EXPECT_EQ(queued.frame2.control, control2) << what;
  };

  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(c.ReadWriteTandrelData(1, 2)) << "transfer " << i;
  expectQueued("reachable", 3804, 0x0E, 0x08);
  for (int mode : {2, 0, 1}) {
    EXPECT_FALSE(c.ReadWriteTandrelData(1, mode)) << "mode " << mode;
    expectQueued("unreachable", 2047, 0x06, 0x00);
  }

  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), 1);
  expectQueued("stopping", 2047, 0x05, 0x00);
  ASSERT_EQ(c.AllocateConnection(), 1);
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), 1);
  pushWithAmplifiersOn();
  ASSERT_TRUE(c.ReadWriteTandrelData(1, 2));
  expectQueued("opened again", 3804, 0x0E, 0x08);
}

TEST_F(UdpConnection, AMissKeepsTheLastImageAndVelocities) {
  data_->velocityFilter.flags = 1;
  for (int i = 0; i < 3; ++i) data_->radiansPerCount[i] = 0.001 * (i + 1);
  CUDPConnection3& c = Start();
  Reply r;
  r.encoder[1] = 42;
  r.value[0] = 1000.0f;
  r.value[1] = -2000.0f;
  r.value[2] = 3000.0f;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  // Joint 0 from F2, joint 1 from F0, joint 2 from F1, each negated.
  const double expected[3] = {-3000.0 * 0.001, -1000.0 * 0.002, 2000.0 * 0.003};
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(data_->velocityFilter.deviceVelocity[i], expected[i]) << i;

  // The device layer subtracts its offsets from the image; a transfer without a reply brings
  // back the image of the last reply, not the offset one.
  const int32_t offsets[6] = {0, 0, 2, 0, 0, 0};  // axis 2 is word 1
  c.SubtractOffsets(offsets);
  EXPECT_EQ(c.image.counts[1], 40);
  for (int i = 0; i < 3; ++i) data_->velocityFilter.deviceVelocity[i] = 0.0;
  const int32_t taken = c.receivedCount;
  const uint32_t missed = c.missCount;
  ASSERT_TRUE(c.ReadWriteTandrelData(0, 0));
  ASSERT_EQ(c.receivedCount, taken);
  ASSERT_EQ(c.missCount, missed + 1);
  EXPECT_EQ(c.image.counts[1], 42);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(data_->velocityFilter.deviceVelocity[i], expected[i]) << i;
}

TEST_F(UdpConnection, TheThreadTicksOnItsOwnClockAlsoWithoutReplies) {
  CUDPConnection3& c = Start();
  int ticks = 0;
  for (int i = 0; i < 50; ++i) {
    if (platform::WaitForEvent(event_, 100) == platform::WaitResult::Signaled) ++ticks;
    platform::ResetEvent(event_);
  }
  EXPECT_EQ(ticks, 50) << "every wait saw a tick";
  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), 1);
  EXPECT_GE(c.comm->tickCount, 50u);
  EXPECT_EQ(c.comm->missedReads, c.comm->tickCount) << "no reply ever came";
}

TEST_F(UdpConnection, AStopWaitsForTheThreadAndAStartRightAfterRunsAgain) {
  CUDPConnection3& c = Start();
  ASSERT_FALSE(peer_.Receive().empty());
  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), 1);
  EXPECT_EQ(c.comm->state, CommUDPThread::kStateStopped);
  EXPECT_EQ(c.comm->threadHandle, nullptr);
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), 1);
  EXPECT_EQ(c.comm->state, CommUDPThread::kStateRunning);
  peer_.Drain();
  EXPECT_FALSE(peer_.Receive().empty()) << "commands flow again";
  EXPECT_EQ(c.EnableServoLoopTimer(event_, 1), 1) << "already on";
}

TEST_F(UdpConnection, ClosingOrDeletingARunningConnectionStopsItsThread) {
  CUDPConnection3& c = Start();
  ASSERT_FALSE(peer_.Receive().empty());
  c.DeleteConnection();
  EXPECT_FALSE(c.timerRunning);
  EXPECT_EQ(c.comm->state, CommUDPThread::kStateStopped);
  Start();
  peer_.Drain();
  ASSERT_FALSE(peer_.Receive().empty()) << "commands flow again";
  Tick(*connection_);   // a command queued for the thread
  connection_.reset();  // still running: the destructor ends the thread
  peer_.Drain();        // what it sent before it ended
  platform::ResetEvent(event_);
  EXPECT_TRUE(peer_.Receive(200).empty()) << "nothing more reaches the device once the connection is gone";
  EXPECT_NE(platform::WaitForEvent(event_, 100), platform::WaitResult::Signaled)
      << "and its thread ticks no more";
}

TEST_F(UdpConnection, TransfersBeforeTheTimerRunsExchangeNothing) {
  CUDPConnection3& c = Open();
  EXPECT_TRUE(c.ReadWriteTandrelData(0, 0));
  EXPECT_TRUE(c.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(c.sentCount, 0);
  EXPECT_TRUE(peer_.Receive(50).empty());
}

// The off command is the one transfer that goes out before the servo timer runs or after it
// stopped: at once, with no torque, the amplifiers and the encoder reset off, the lights kept.
TEST_F(UdpConnection, TheOffCommandGoesOutAlsoWhileTheTimerIsStopped) {
  CUDPConnection3& c = Open();
  const uint16_t push[3] = {0x1230, 0x8000, 0xFFFF};
  c.WriteDACValues(push);
  c.SetStatusLight(0);
  c.frame.control |= kControlAmplifiers | kControlEncoderReset;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "after a run" : "before any run");
    if (stopped) {
      ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionOK);
      ASSERT_EQ(c.EnableServoLoopTimer(0, 0), kConnectionOK);
      c.WriteDACValues(push);
      c.SetStatusLight(0);
      c.frame.control |= kControlAmplifiers;
      peer_.Drain();
    }
    ASSERT_TRUE(c.ReadWriteTandrelData(1, kTransferOff));
    const Bytes command = peer_.Receive();
    ASSERT_EQ(command.size(), 57u);
    EXPECT_TRUE(udptest::TagVerifies(command, udptest::kKey));
    EXPECT_EQ(command[28], 0x68);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(udptest::GetBe16(command, 32 + 2 * i), 2047) << "word " << i;
    EXPECT_EQ(command[44], 0x06) << "the light of pattern 0 and nothing else";
    EXPECT_TRUE(peer_.Receive(50).empty()) << "one command";
  }
  c.DeleteConnection();
  EXPECT_FALSE(c.ReadWriteTandrelData(1, kTransferOff)) << "a closed device gets nothing";
}

// Stalls the communication thread right after a command it sent, once armed, until released:
// the thread stands still as in a stall of the whole process.
class StallAfterASend final : public CommUDPThread::Observer {
 public:
  void CommandSent(uint8_t, int64_t) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
  }
  void ReplyAccepted(const ReplyRecord&, int64_t) override {}

  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
};

// The process stalls longer than the device's watchdog with a command queued: when it resumes,
// that command goes out with no torque and the amplifiers off (its lights kept), not as the old
// torque with the amplifiers on; a command queued for the next tick goes out as it is.
TEST_F(UdpConnection, ACommandQueuedLongerThanTheWatchdogGoesOutWithNoTorqueAndTheAmplifiersOff) {
  CUDPConnection3& c = Open();
  StallAfterASend stall;
  c.comm->observer = &stall;
  struct Detach {
    CUDPConnection3& c;
    StallAfterASend& stall;
    ~Detach() {
      stall.Release();
      c.EnableServoLoopTimer(0, 0);
      c.comm->observer = nullptr;
    }
  } detach{c, stall};
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionOK);
  Bytes command = PushUntilSent(c);
  ASSERT_EQ(command.size(), 57u);
  EXPECT_EQ(udptest::GetBe16(command, 32), 3804) << "queued for the next tick";
  EXPECT_EQ(command[44], 0x0E) << "pattern 0's light, amplifiers on";

  stall.Arm();
  Tick(c);
  ASSERT_TRUE(stall.WaitHeld()) << "the thread stands still after its next send";
  peer_.Drain();
  EXPECT_TRUE(c.ReadWriteTandrelData(1, 2));  // the servo tick's command before the stall
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stall.Release();
  command = peer_.Receive();
  ASSERT_EQ(command.size(), 57u) << "the command goes out when the thread resumes";
  EXPECT_TRUE(udptest::TagVerifies(command, udptest::kKey));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(udptest::GetBe16(command, 32 + 2 * i), 2047) << "word " << i;
  EXPECT_EQ(command[44], 0x06) << "pattern 0's light, amplifiers off";
}

// A run's first command repeats the frame of the last command made: after a pause longer than the
// device's watchdog (here as long as a suspend makes it) the device, whose amplifiers have dropped,
// gets it with no torque and the amplifiers off rather than the old torque in one step.
TEST_F(UdpConnection, ARunStartedAfterAPauseLongerThanTheWatchdogSendsItsFirstCommandWithoutTorque) {
  CUDPConnection3& c = Start();
  Bytes command = PushUntilSent(c);
  ASSERT_EQ(command.size(), 57u);
  ASSERT_EQ(udptest::GetBe16(command, 32), 3804) << "the torque went out during the run";
  ASSERT_EQ(c.EnableServoLoopTimer(0, 0), kConnectionOK);
  c.SetStatusLight(0);  // the stop showed the amplifiers-off light; the frame still drives
  peer_.Drain();

  platform::AdvanceClocksAsAfterSuspend(1000);
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionOK);
  const Bytes first = peer_.Receive();
  ASSERT_EQ(first.size(), 57u);
  EXPECT_TRUE(udptest::TagVerifies(first, udptest::kKey));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(udptest::GetBe16(first, 32 + 2 * i), 2047) << "word " << i;
  EXPECT_EQ(first[44], 0x06) << "pattern 0's light, amplifiers off";
}

// A transfer reached the device when it took a reply the device sent since the transfer before:
// the device answers each command it gets, and says nothing while the link is down or it hangs.
TEST_F(UdpConnection, OnlyATransferThatTookANewReplyReachedTheDevice) {
  CUDPConnection3& c = Open();
  EXPECT_TRUE(c.ReadWriteTandrelData(0, 0));
  EXPECT_FALSE(c.LastTransferReachedDevice()) << "no exchange before the servo timer runs";
  ASSERT_EQ(c.EnableServoLoopTimer(event_, 1), kConnectionOK);
  Reply r;
  r.deviceCounter = 1;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  EXPECT_TRUE(c.LastTransferReachedDevice()) << "the transfer that took the reply";
  Tick(c);
  EXPECT_FALSE(c.LastTransferReachedDevice()) << "no reply since";
  r.deviceCounter = 2;
  ASSERT_TRUE(Exchange(c, udptest::ReplyPacket(r)));
  EXPECT_TRUE(c.LastTransferReachedDevice());
  EXPECT_TRUE(c.ReadWriteTandrelData(1, kTransferOff));
  EXPECT_FALSE(c.LastTransferReachedDevice()) << "the off command drives nothing";
  c.EnableServoLoopTimer(0, 0);
}

TEST(CommUDPThreadRings, AFullCommandRingKeepsItsNewestEntries) {
  CommUDPThread thread;
  for (int i = 0; i < 20; ++i) {
    CommandFrames command{};
    command.frame.dac[0] = uint16_t(i);
    ASSERT_EQ(thread.QueueCommand(command), 0);
  }
  EXPECT_NE(thread.frameWrite, thread.frameRead) << "a full ring is not an empty one";
  EXPECT_EQ(thread.frameRing[(thread.frameWrite + kCommRingSize - 1) % kCommRingSize].frame.dac[0], 19);
  ReplyRecord reply;
  EXPECT_EQ(thread.TakeLatestReply(reply), kCommNoNewReply);
}

TEST_F(UdpConnection, StatusLights) {
  CUDPConnection3& c = Make();
  const struct {
    int pattern;
    uint8_t bits;
  } patterns[] = {{0, 6}, {1, 5}, {2, 2}, {3, 0}, {-1, 0}};
  for (const auto& p : patterns) {
    c.SetStatusLight(p.pattern);
    EXPECT_EQ(c.frame.control & 7, p.bits) << "pattern " << p.pattern;
  }
  c.frame.control = kControlAmplifiers;
  c.SetStatusLight(1);
  EXPECT_EQ(c.OverrideStatusLight(3), 1);
  EXPECT_TRUE(c.IsStatusLightEnabled());
  EXPECT_EQ(c.ReadStatusLight(), 3);
  EXPECT_EQ(c.frame.control, kControlAmplifiers | 3);
  c.SetStatusLight(0);
  EXPECT_EQ(c.frame.control & 7, 3) << "the override holds";
  EXPECT_EQ(c.RestoreStatusLight(), 1);
  EXPECT_FALSE(c.IsStatusLightEnabled());
  EXPECT_EQ(c.frame.control, kControlAmplifiers | 6) << "the last pattern again";
}

TEST_F(UdpConnection, InkwellSwitchInput) {
  CUDPConnection3& c = Make();
  c.image.inputs = 0x01;
  c.image.counts[5] = 0;
  EXPECT_EQ(c.GetInkwellSwitch(), 1) << "digital input 4";
  CUDPConnection3& u = Make(kModelUlmar);
  u.ulmar = 1;
  u.image.inputs = 0x01;
  u.image.counts[5] = 0;
  EXPECT_EQ(u.GetInkwellSwitch(), 0) << "digital input 3 on an Ulmar arm";
  u.image.counts[5] = 0x1000;
  EXPECT_EQ(u.GetInkwellSwitch(), 1);
}

class UdpTraceFile : public LogSandbox {};

TEST_F(UdpTraceFile, HeaderLineByLogLevel) {
  auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
  const struct {
    int32_t level;
    const char* header;
  } cases[] = {{0x08, "T1, t2, t3, T4\n"},
               {0x18, "T1, t2, t3, T4\n"},
               {0x10, "TempX, TempY, TempZ, Temp4, Temp5, Temp6\n"},
               {0x01, nullptr}};
  const std::filesystem::path trace = configDir() / "TraceLog.txt";
  for (const auto& k : cases) {
    std::filesystem::remove(trace);
    logLevel = k.level;
    { CUDPConnection3 c(data.get()); }
    if (k.header == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(trace)) << k.level;
    } else {
      EXPECT_EQ(ReadText(trace), k.header) << k.level;
    }
  }
}

TEST_F(UdpTraceFile, AFifoOrFolderAtTheTracePathIsLeftAlone) {
  auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
  logLevel = 0x08;
  const std::filesystem::path trace = configDir() / "TraceLog.txt";
  ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
  // With a reader at the other end nothing blocks the opener, so only what reaches the pipe
  // tells: the trace lines would fill it and then block the communication thread.
  const int reader = ::open(trace.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::alarm(30);
  { CUDPConnection3 c(data.get()); }
  ::alarm(0);
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
  ::close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(trace));
  std::filesystem::remove(trace);
  std::filesystem::create_directory(trace);
  { CUDPConnection3 c(data.get()); }
  EXPECT_TRUE(std::filesystem::is_empty(trace));
}

}  // namespace
