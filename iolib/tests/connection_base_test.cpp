// The connection base: construction, DAC words, button windows, status order, input decoding,
// offsets, the encoder-reset pulse, the amplifier loop and the status map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "connections/haptic_connection.h"
#include "support/fake_connection.h"
#include "support/fake_library_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConnectionBaseTest : public testing::Test {
 protected:
  ConnectionBaseTest() : connection(&descriptor) {}

  // Sets the received image directly, without a transfer. The low nibble of speedRevision is the
  // hardware revision; velocity errors sit in the bits above it.
  void SetImage(uint8_t status, uint8_t speedRevision = 0) {
    connection.image.status = status;
    connection.image.speedRevision = speedRevision;
  }

  // Declared before connection, which is built from its address and reads it later, so a test may
  // still change the channel after construction.
  ConnectionDescriptor descriptor{};
  FakeConnection connection;
};

// 2047 is the idle word, the middle of the 12-bit range. Both arms' frames must start there, since
// a zero word would be full torque in one direction.
TEST_F(ConnectionBaseTest, NewConnectionSendsNoForce) {
  for (const OutputFrame* frame : {&connection.frame, &connection.frame2}) {
    for (uint16_t word : frame->dac) EXPECT_EQ(word, 2047);
    EXPECT_EQ(frame->control, 0);
    EXPECT_EQ(frame->sequence, 0);
  }
  EXPECT_EQ(connection.descriptor, &descriptor);
  EXPECT_EQ(connection.model, 0);
  EXPECT_EQ(connection.ulmar, 0);
  EXPECT_EQ(connection.armOption, 0);
  EXPECT_EQ(connection.request, 0);
  EXPECT_EQ(connection.GetIOConnection(), &connection);
}

TEST_F(ConnectionBaseTest, MotorValuesBecomeTwelveBitWords) {
  // The scale is inverted and cut to 12 bits. The three results fit 4095 - (value >> 4): 32768 >>
  // 4 is 2048, which leaves 2047, the idle word.
  const uint16_t values[3] = {0, 32768, 65535};
  EXPECT_EQ(connection.WriteDACValues(values), 1);
  EXPECT_EQ(connection.frame.dac[0], 4095);
  EXPECT_EQ(connection.frame.dac[1], 2047);
  EXPECT_EQ(connection.frame.dac[2], 0);
  EXPECT_TRUE(connection.frames.empty()) << "WriteDACValues sends nothing";
  // A one-arm transport ignores the second arm.
  EXPECT_EQ(connection.WriteSecondDACValues(values), 1);
  EXPECT_EQ(connection.frame2.dac[0], 2047);
}

TEST_F(ConnectionBaseTest, ButtonWindowsAreInclusive) {
  struct Case {
    int button;
    int value;
    int pressed;
  };
  // One analog value can press two buttons: 715 and 907 count for buttons 0 and 1, 1501 and 1690
  // for buttons 1 and 2. The neighbours just outside a window, such as 190 and 391, pin its edges.
  // Unknown button numbers and negative values read as not pressed.
  const Case cases[] = {
      {0, 190, 0},  {0, 191, 1},  {0, 390, 1},  {0, 391, 0},  {0, 715, 1},  {0, 907, 1},
      {0, 908, 0},  {0, 1000, 0}, {1, 452, 0},  {1, 453, 1},  {1, 605, 1},  {1, 606, 0},
      {1, 715, 1},  {1, 907, 1},  {1, 1501, 1}, {1, 1690, 1}, {1, 1691, 0}, {1, 300, 0},
      {2, 976, 0},  {2, 977, 1},  {2, 1129, 1}, {2, 1130, 0}, {2, 1500, 0}, {2, 1501, 1},
      {2, 1690, 1}, {2, 800, 0},  {3, 300, 0},  {3, 1600, 0}, {-1, 300, 0}, {0, -300, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection.CheckButtonWindow(c.button, c.value), c.pressed)
        << "button " << c.button << " value " << c.value;
  }
}

// A failed transfer gives -15 whatever the image holds, because the image is then stale. Next a
// missing watchdog bit (0x40) gives -16, and only after that do over-current (0x20, -17) and
// velocity errors (-18) count.
TEST_F(ConnectionBaseTest, StatusOrderWatchdogBeforeFaults) {
  struct Case {
    uint8_t status;
    uint8_t speedRevision;
    bool failed;
    int expected;
  };
  const Case cases[] = {
      {0x60, 0x00, false, -17},                            // watchdog good, over-current
      {0x20, 0x00, false, -16},                            // the watchdog comes first
      {0x00, 0x70, false, -16}, {0x40, 0x1F, false, -18},  // velocity error bit 4
      {0x40, 0x4F, false, -18},                            // velocity error bit 6
      {0x40, 0x0F, false, 1},                              // revision bits are no fault
      {0xDF, 0x00, false, 1},                              // every input active, bit 7 unused
      {0x40, 0x00, true, -15},                             // a failed transfer hides the image
  };
  for (const Case& c : cases) {
    SetImage(c.status, c.speedRevision);
    connection.communicationFailed = c.failed;
    // The casts to int are needed because a uint8_t would be streamed as a character.
    EXPECT_EQ(connection.CheckStatus(), c.expected)
        << "status 0x" << std::hex << int(c.status) << " speed 0x" << int(c.speedRevision);
  }
}

TEST_F(ConnectionBaseTest, HardwareRevisionIsTheLowNibble) {
  // The velocity error bits are set as well, so a result of 13 (0xD) shows that the upper nibble
  // is masked off.
  SetImage(0x40, 0x7D);
  EXPECT_EQ(connection.GetHardwareRevNum(), 13);
}

TEST_F(ConnectionBaseTest, InputsAreActiveLow) {
  struct Case {
    uint8_t status;
    int button, presence, input0, input1, input2;
  };
  // After the all-inactive and all-active rows, each row clears a single bit, which ties that bit
  // to one input and shows that it disturbs none of the others.
  const Case cases[] = {
      {0xFF, 0, 0, 0, 0, 0},
      {0x00, 1, 1, 1, 1, 1},
      {static_cast<uint8_t>(0xFF & ~0x02), 1, 0, 0, 0, 0},
      {static_cast<uint8_t>(0xFF & ~0x01), 0, 1, 0, 0, 0},
      {static_cast<uint8_t>(0xFF & ~0x04), 0, 0, 1, 0, 0},
      {static_cast<uint8_t>(0xFF & ~0x08), 0, 0, 0, 1, 0},
      {static_cast<uint8_t>(0xFF & ~0x10), 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SetImage(c.status);
    SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int(c.status));
    EXPECT_EQ(connection.GetSwitch(0), c.button);
    EXPECT_EQ(connection.GetSwitch(1), c.presence);
    // An index out of range reads 0, even in the 0x00 row where all the real inputs are active.
    EXPECT_EQ(connection.GetSwitch(2), 0);
    EXPECT_EQ(connection.GetPresence(), c.presence);
    EXPECT_EQ(connection.GetDigitalInput(0), c.input0);
    EXPECT_EQ(connection.GetDigitalInput(1), c.input1);
    EXPECT_EQ(connection.GetDigitalInput(2), c.input2);
    EXPECT_EQ(connection.GetDigitalInput(5), 0);
    EXPECT_EQ(connection.GetDigitalInput(-1), 0);
  }
  // Inputs 3 and 4 do not come from the status byte and are active high: input 3 is bit 12 of the
  // sixth word, input 4 is bit 0 of the inputs byte.
  connection.image.counts[5] = static_cast<int16_t>(0x1000);
  connection.image.inputs = 0x01;
  EXPECT_EQ(connection.GetDigitalInput(3), 1);
  EXPECT_EQ(connection.GetDigitalInput(4), 1);
  // The complement patterns set every bit except the one that matters, so a test of the wrong bit
  // would read 1 here.
  connection.image.counts[5] = static_cast<int16_t>(0xEFFF);
  connection.image.inputs = 0xFE;
  EXPECT_EQ(connection.GetDigitalInput(3), 0);
  EXPECT_EQ(connection.GetDigitalInput(4), 0);
}

// The image holds the arm words as axis 1, axis 2, axis 0, and GetEncoders puts them in axis
// order. The gimbal words already stand in order.
TEST_F(ConnectionBaseTest, WordsComeOutInAxisOrder) {
  const int16_t words[6] = {11, 22, 33, -1, -2, 0x7123};
  for (int i = 0; i < 6; ++i) connection.image.counts[i] = words[i];
  int16_t encoders[3];
  EXPECT_EQ(connection.GetEncoders(encoders), 1);
  EXPECT_EQ(encoders[0], 33);  // axis 0 is the third word of the image
  EXPECT_EQ(encoders[1], 11);
  EXPECT_EQ(encoders[2], 22);
  int16_t gimbal[3];
  EXPECT_EQ(connection.GetGimbalValues(gimbal), 1);
  EXPECT_EQ(gimbal[0], -1);
  EXPECT_EQ(gimbal[1], -2);
  EXPECT_EQ(gimbal[2], 0x7123);
  // The analog value is the fourth word of the image, the same one GetGimbalValues returns first;
  // there it reads -1, here 0xFFFF.
  uint16_t analog = 0;
  EXPECT_EQ(connection.GetAnalogValue(&analog), 1);
  EXPECT_EQ(analog, 0xFFFF) << "the analog word is unsigned";
}

TEST_F(ConnectionBaseTest, OffsetsSubtractInAxisOrderAndWrap) {
  const int16_t words[6] = {100, 200, 300, -32768, 0, 7};
  for (int i = 0; i < 6; ++i) connection.image.counts[i] = words[i];
  // Offsets are in axis order, unlike the image. 0x10001 is 65537, and 100 - 65537 keeps 99 in its
  // low 16 bits; -32768 - 1 wraps to 32767.
  const int32_t offsets[6] = {3, 0x10001, -5, 1, -1, 7};
  connection.SubtractOffsets(offsets);
  EXPECT_EQ(connection.image.counts[2], 297);    // axis 0
  EXPECT_EQ(connection.image.counts[0], 99);     // axis 1: only the low 16 bits count
  EXPECT_EQ(connection.image.counts[1], 205);    // axis 2
  EXPECT_EQ(connection.image.counts[3], 32767);  // wraps as a 16-bit word
  EXPECT_EQ(connection.image.counts[4], 1);
  EXPECT_EQ(connection.image.counts[5], 0);
}

TEST_F(ConnectionBaseTest, ImageCopiesAreWhole) {
  InputImage source = FakeConnection::Image({1, -2, 3}, {4, -5, 6}, 0x5A, 0x3C);
  // The helper does not take these two fields, so they are set by hand; with nonzero values, a
  // field left out of the copy would show in the comparison.
  source.counter = 9;
  source.inputs = 1;
  StoreImage(connection.image, source);
  const InputImage copy = LoadImage(connection.image);
  EXPECT_EQ(std::memcmp(&copy, &source, sizeof copy), 0);
  OutputFrame frame{{1, 2, 3}, 0x18, 7};
  StoreFrame(connection.frame, frame);
  const OutputFrame back = LoadFrame(connection.frame);
  EXPECT_EQ(std::memcmp(&back, &frame, sizeof back), 0);
}

TEST_F(ConnectionBaseTest, AllocateChecksDescriptorAndChannel) {
  struct Case {
    int32_t channel;
    int status;
    int result;
  };
  // Only channels 0 and 1 are accepted. The others give -6, which the map turns into -3.
  const Case cases[] = {{0, 1, 0}, {1, 1, 0}, {2, -6, -3}, {3, -6, -3}, {-1, -6, -3}};
  for (const Case& c : cases) {
    descriptor.channel = c.channel;
    const uint16_t torque[3] = {0, 0, 0};
    // A torque of 0 becomes the word 4095, so the frame is not idle before the call and the 2047
    // checked below must come from AllocateConnection.
    connection.WriteDACValues(torque);
    const int status = connection.AllocateConnection();
    EXPECT_EQ(status, c.status) << "channel " << c.channel;
    EXPECT_EQ(MapConnectionError(&connection, status), c.result) << "channel " << c.channel;
    if (status == 1) {
      for (uint16_t word : connection.frame.dac) EXPECT_EQ(word, 2047) << "opening idles the motors";
    }
  }
  // A missing descriptor is reported as status -11 rather than dereferenced, and the map must cope
  // with such a connection too.
  FakeConnection orphan(nullptr);
  EXPECT_EQ(orphan.AllocateConnection(), -11);
  EXPECT_EQ(MapConnectionError(&orphan, -11), -10);
}

TEST_F(ConnectionBaseTest, EncoderResetPulse) {
  const auto start = Clock::now();
  EXPECT_EQ(connection.ResetEncoders(), 1);
  // Only a lower bound is checked, since the pulse has a minimum length and a loaded machine can
  // only stretch it.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
  ASSERT_EQ(connection.frames.size(), 1u);
  EXPECT_EQ(connection.frames[0].control & kControlEncoderReset, kControlEncoderReset);
  // ResetEncoders sends a single frame, with the bit set, and then clears the bit in the stored
  // frame without sending it.
  EXPECT_EQ(connection.frame.control & kControlEncoderReset, 0) << "the next write carries the cleared bit";

  // The bit must be cleared after a failed write as well, or the next successful write would reset
  // the encoders unexpectedly.
  connection.failWrites = 1;
  EXPECT_EQ(connection.ResetEncoders(), -15);
  EXPECT_EQ(connection.frame.control & kControlEncoderReset, 0);
}

TEST_F(ConnectionBaseTest, AmplifiersOnGoodDevice) {
  SetImage(FakeConnection::kDefaultStatus);
  EXPECT_EQ(connection.EnableAmplifiers(true), 1);
  // The light pattern follows the requested state: 0 when switching on, 1 when switching off.
  EXPECT_EQ(connection.lightPattern, 0);
  ASSERT_FALSE(connection.frames.empty());
  EXPECT_LE(connection.frames.size(), 3u) << "a good status ends the loop at once";
  for (const OutputFrame& frame : connection.frames) EXPECT_TRUE(frame.control & kControlAmplifiers);
  EXPECT_TRUE(connection.AreAmplifiersEnabled());
}

// A connection each of whose exchanges takes one millisecond of the library's clock, however
// long the machine takes for it: a loop that runs to the library's deadline then makes the same
// number of rounds on a loaded machine as on an idle one.
class PacedConnection : public FakeConnection {
 public:
  // Keeps a reference to the clock, so the clock must outlive the connection; the test declares it
  // first.
  PacedConnection(ConnectionDescriptor* descriptor, FakeLibraryClock& clock)
      : FakeConnection(descriptor), clock_(clock) {}
  bool ReadWriteTandrelData(int type, int mode) override {
    // Time advances before the exchange is forwarded, so a failing exchange costs its millisecond
    // too and a loop against the deadline still ends.
    clock_.microseconds += kExchangeUs;
    return FakeConnection::ReadWriteTandrelData(type, mode);
  }
  static constexpr int64_t kExchangeUs = 1000;

 private:
  FakeLibraryClock& clock_;
};

TEST_F(ConnectionBaseTest, AmplifiersPulseWhileOverCurrentPersists) {
  FakeLibraryClock clock;
  PacedConnection paced(&descriptor, clock);
  // Nothing in the test clears this fault, so the loop cannot end early on a good status and has
  // to run to its deadline.
  paced.image.status = kStatusWatchdogGood | kStatusOverCurrent;
  const auto start = Clock::now();
  EXPECT_EQ(paced.EnableAmplifiers(true), 1) << "the caller checks the status itself";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "a bound against a hang only";
  // The loop ran until its 20 ms had passed on the library's clock, and not a round longer.
  // Each round is an enable and a short disable that clears the latched fault (two exchanges);
  // then the final enable.
  constexpr int64_t kRoundUs = 2 * PacedConnection::kExchangeUs;
  // The final enable comes after the loop, so its one exchange is taken off.
  const int64_t loopUs = clock.microseconds - PacedConnection::kExchangeUs;
  EXPECT_GT(loopUs, 20'000);
  // The deadline is tested between rounds, so the loop may overshoot by one round at most. At
  // 2'000 us a round, 20'000 is not yet past the limit and 22'000 is: 11 rounds, and 2 * 11 + 1 =
  // 23 frames.
  EXPECT_LE(loopUs, 20'000 + kRoundUs);
  const size_t rounds = static_cast<size_t>(loopUs / kRoundUs);
  ASSERT_EQ(paced.frames.size(), 2 * rounds + 1);
  // Even frames enable and odd ones disable. The last frame belongs to no round and is checked on
  // its own below.
  for (size_t i = 0; i + 1 < paced.frames.size(); ++i) {
    EXPECT_EQ((paced.frames[i].control & kControlAmplifiers) != 0, i % 2 == 0) << "frame " << i;
  }
  EXPECT_TRUE(paced.frames.back().control & kControlAmplifiers);
}

TEST_F(ConnectionBaseTest, SwitchingOffIdlesTheMotorsBeforeAnyPulse) {
  // These values store the words 4095, 0 and 4095, so a frame sent before the motors are idled
  // would be noticed.
  const uint16_t torque[3] = {0, 65535, 0};
  connection.WriteDACValues(torque);
  SetImage(kStatusWatchdogGood, 0x10);  // velocity error: the loop pulses
  EXPECT_EQ(connection.EnableAmplifiers(false), 1);
  EXPECT_EQ(connection.lightPattern, 1);
  // At least one pulse, an enable and a disable, and then the final disable. The exact number is
  // left open because this connection is not paced by the fake clock.
  ASSERT_GE(connection.frames.size(), 3u);
  bool pulsed = false;
  // Idle words are demanded of every frame, not just the last, because a pulse briefly enables the
  // amplifiers and any torque left in the frame would then drive the arm.
  for (const OutputFrame& frame : connection.frames) {
    for (uint16_t word : frame.dac) EXPECT_EQ(word, 2047);
    pulsed = pulsed || (frame.control & kControlAmplifiers);
  }
  EXPECT_TRUE(pulsed) << "the fault-clearing pulse is kept";
  EXPECT_FALSE(connection.frames.back().control & kControlAmplifiers);
  EXPECT_FALSE(connection.AreAmplifiersEnabled());
}

TEST(ConnectionStatusMap, EveryStatus) {
  struct Case {
    int status;
    int32_t cardType;
    int result;
  };
  // Only -15 and -19 depend on the card. For -15, card 3 gives -31 and the others -28; for -19,
  // cards 1 and 2 give -29, card 3 gives -32 and card 5 gives -30. Values outside the known
  // statuses, such as 0, 5 and -21, fall back to -10.
  const Case cases[] = {
      {1, 3, 0},     {0, 3, -10},     {-1, 3, -10},  {-2, 3, -18},  {-3, 3, -19},  {-4, 3, -20},
      {-5, 3, -21},  {-6, 3, -3},     {-7, 3, -22},  {-8, 3, -8},   {-9, 3, -25},  {-10, 3, -23},
      {-11, 3, -10}, {-12, 3, -24},   {-13, 3, -26}, {-14, 3, -27}, {-16, 3, -4},  {-17, 3, -2},
      {-18, 3, -13}, {-20, 3, -14},   {-15, 3, -31}, {-15, 5, -28}, {-15, 1, -28}, {-15, 2, -28},
      {-19, 1, -29}, {-19, 2, -29},   {-19, 3, -32}, {-19, 5, -30}, {5, 3, -10},   {-21, 3, -10},
      {2, 1, -10},   {-1000, 5, -10},
  };
  for (const Case& c : cases) {
    ConnectionDescriptor descriptor{};
    descriptor.cardType = c.cardType;
    FakeConnection connection(&descriptor);
    EXPECT_EQ(MapConnectionError(&connection, c.status), c.result)
        << "status " << c.status << " card " << c.cardType;
    // Both entry points must agree: this one takes the card type directly, while
    // MapConnectionError finds it through the connection's descriptor.
    EXPECT_EQ(MapConnectionStatus(c.cardType, c.status), c.result);
  }
  // Without a connection no card is known.
  EXPECT_EQ(MapConnectionError(nullptr, -15), -28);
  // Without a connection the results equal those of card 5 in the table above, -28 and -30.
  EXPECT_EQ(MapConnectionError(nullptr, -19), -30);
}

}  // namespace
