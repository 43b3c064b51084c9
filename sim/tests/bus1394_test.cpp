/*
 * Exercises the simulated 1394 bus from the PC's side: asynchronous reads and writes of registers
 * and configuration ROM, the frames a device streams, and the command packets it takes. The bus is
 * one object for the whole process, so the fixture empties it around each test. Start connects the
 * recorder to a channel and programs the device; frames then arrive in real time while the test
 * waits for a frame count, stops the stream and examines the recorded packets. Frames are parsed
 * by the support library and compared with the images of the device's arm. Timing checks are loose
 * because the machine may be busy.
 */
#include "sim/bus1394.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/realtime.h"
#include "support/library_view.h"

namespace sim {
namespace {

// Milliseconds, the unit of the timeout argument of AsyncRead and AsyncWrite.
constexpr uint32_t kTimeout = 250;

// The PC's side of a listen, without the class library: every packet with its arrival time.
class Recorder final : public IsoReceiver {
 public:
  struct Packet {
    std::vector<uint8_t> bytes;
    int64_t at;
  };
  // Copies the bytes, so the record does not depend on the sender's buffer. A packet of length 0
  // is kept as an empty entry, which the frame fault test relies on.
  void OnIsoPacket(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back({std::vector<uint8_t>(data, data + length), MonotonicNanoseconds()});
  }
  // Returns a copy, so a test can walk through the packets while the stream goes on adding more. A
  // pointer into an unnamed result is valid only within the same full expression; keep the vector
  // to use it longer.
  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.clear();
  }

 private:
  // Guards packets_, which the stream fills while the test's thread reads or clears it.
  std::mutex mutex_;
  std::vector<Packet> packets_;
};

class Bus1394Test : public ::testing::Test {
 protected:
  // Devices left on the shared bus by earlier code in the process would otherwise take part in
  // this test.
  void SetUp() override { Bus1394::Instance().RemoveAllDevices(); }
  void TearDown() override {
    // The bus outlives the fixture, so it has to let go of the recorder before the recorder is
    // destroyed.
    Bus1394::Instance().RemoveReceiver(&recorder_);
    Bus1394::Instance().RemoveAllDevices();
  }

  // The default firmware, 190, is the first with a beacon-rate register. Tests that need two
  // devices give the second its own serial.
  std::shared_ptr<Device1394> Add(int model, uint16_t firmware = 190, uint32_t serial = 1000) {
    Device1394Options options;
    options.arm.modelType = model;
    options.firmware = firmware;
    options.serial = serial;
    std::string error;
    auto device = Bus1394::Instance().AddDevice(options, &error);
    EXPECT_NE(device, nullptr) << error;
    return device;
  }

  static uint32_t WriteRegister(Device1394& device, uint8_t reg, uint8_t value) {
    return device.AsyncWrite(kRegisterBase + reg, &value, 1, kTimeout);
  }
  static uint32_t ReadRegister(Device1394& device, uint8_t reg, uint8_t* value) {
    return device.AsyncRead(kRegisterBase + reg, value, 1, kTimeout);
  }

  // Starts the device's stream on `channel` the way the 1394 connection does.
  void Start(Device1394& device, uint8_t channel, uint8_t beacon) {
    // The receiver is connected before the device is told to stream, so the first frame is
    // recorded; tests count on packet 0 being the first one sent. The ASSERTs return from this
    // helper only, not from the test that called it.
    Bus1394::Instance().AddReceiver(channel, &recorder_);
    ASSERT_EQ(WriteRegister(device, kRegDeviceChannel, channel), completion::kSuccess);
    // Older firmware has no beacon-rate register and is started through the start/stop register
    // instead; beacon is then ignored.
    if (device.Firmware() >= kBeaconRateFirmware) {
      ASSERT_EQ(WriteRegister(device, kRegBeaconRate, beacon), completion::kSuccess);
    } else {
      ASSERT_EQ(WriteRegister(device, kRegStartStop, kStartHapticsLoop), completion::kSuccess);
    }
  }

  Recorder recorder_;
};

TEST_F(Bus1394Test, ConfigurationRomHoldsTheSerialAndTheTextDescriptor) {
  auto device = Add(5, 190, 0x81E7EFFE);
  uint8_t serial[4];
  ASSERT_EQ(device->AsyncRead(kSerialAddress, serial, 4, kTimeout), completion::kSuccess);
  // The serial is stored with its most significant byte first: 0x81E7EFFE reads as 81 E7 EF FE.
  EXPECT_EQ(serial[0], 0x81);
  EXPECT_EQ(serial[1], 0xE7);
  EXPECT_EQ(serial[2], 0xEF);
  EXPECT_EQ(serial[3], 0xFE);
  uint8_t one = 0;
  // A single byte at offset 3 can be read by itself, so reads need not start on a four-byte
  // boundary.
  ASSERT_EQ(device->AsyncRead(kSerialAddress + 3, &one, 1, kTimeout), completion::kSuccess);
  EXPECT_EQ(one, 0xFE);
  uint8_t magic[4];
  // The bus name in the second quadlet of an IEEE 1394 configuration ROM is the ASCII text 1394.
  ASSERT_EQ(device->AsyncRead(kConfigRomBase + 4, magic, 4, kTimeout), completion::kSuccess);
  EXPECT_EQ(std::memcmp(magic, "1394", 4), 0);
  const auto& rom = device->ConfigRom();
  EXPECT_NE(std::search(rom.begin(), rom.end(), std::begin("Corvo"), std::end("Corvo") - 1), rom.end());
  EXPECT_EQ(device->Descriptor(), "Corvo");
  // Two of the four bytes lie beyond the end of the ROM, and that is enough to refuse the whole
  // read.
  EXPECT_EQ(device->AsyncRead(kConfigRomBase + kConfigRomBytes - 2, magic, 4, kTimeout),
            completion::kAddressError);
  EXPECT_EQ(device->AsyncWrite(kSerialAddress, serial, 1, kTimeout), completion::kAddressError);
}

TEST_F(Bus1394Test, RegistersAnswerAsTheFirmwareDoes) {
  // The revision is split over two registers: 0x01BE gives 0x01 in the high one and 0xBE in the
  // low one.
  auto device = Add(3, 0x01BE);  // revision 446
  uint8_t value = 0xFF;
  ASSERT_EQ(ReadRegister(*device, kRegFirmwareHigh, &value), completion::kSuccess);
  EXPECT_EQ(value, 0x01);
  ASSERT_EQ(ReadRegister(*device, kRegFirmwareLow, &value), completion::kSuccess);
  EXPECT_EQ(value, 0xBE);
  ASSERT_EQ(ReadRegister(*device, kRegBoardStatus, &value), completion::kSuccess);
  EXPECT_NE(value, 0);
  ASSERT_EQ(ReadRegister(*device, kRegComputerChannel, &value), completion::kSuccess);
  // Until the host writes a channel here the device listens on none.
  EXPECT_EQ(value, kNoChannel);
  EXPECT_EQ(WriteRegister(*device, kRegComputerChannel, 5), completion::kSuccess);
  EXPECT_EQ(device->Register(kRegComputerChannel), 5);
  EXPECT_EQ(WriteRegister(*device, kRegBoardStatus, 1), completion::kAddressError) << "read-only";
  EXPECT_EQ(WriteRegister(*device, 0x40, 1), completion::kAddressError) << "no such register";
  EXPECT_EQ(device->AsyncRead(0x0001'0000'2000, &value, 1, kTimeout), completion::kAddressError);

  device->SetHung(true);
  // The read itself still succeeds on a hung board; the zero status is what gives the hang away,
  // not the completion code.
  ASSERT_EQ(ReadRegister(*device, kRegBoardStatus, &value), completion::kSuccess);
  EXPECT_EQ(value, 0) << "a hung board reports 0";

  auto old = Add(3, 189, 1001);
  EXPECT_EQ(WriteRegister(*old, kRegBeaconRate, 8), completion::kAddressError)
      << "firmware below 190 has no beacon-rate register";
}

TEST_F(Bus1394Test, QueuedCompletionCodesAnswerTheNextTransactions) {
  auto device = Add(5);
  // Each transaction takes the next code in order, read or write alike. The first read gets busy,
  // the write gets retry and the second read gets success.
  device->QueueAsyncResults({completion::kBusy, completion::kRetry, completion::kSuccess});
  uint8_t value = 0;
  EXPECT_EQ(ReadRegister(*device, kRegFirmwareLow, &value), completion::kBusy);
  EXPECT_EQ(WriteRegister(*device, kRegComputerChannel, 3), completion::kRetry);
  EXPECT_EQ(device->Register(kRegComputerChannel), kNoChannel) << "a refused write takes no effect";
  EXPECT_EQ(ReadRegister(*device, kRegFirmwareLow, &value), completion::kSuccess);
  // The version 190 fits in one byte, so the low register holds all of it.
  EXPECT_EQ(value, 190);
}

TEST_F(Bus1394Test, AnUnresponsiveDeviceTimesOut) {
  auto device = Add(5);
  device->SetUnresponsive(true);
  uint8_t value = 0;
  const auto start = std::chrono::steady_clock::now();
  // The device gives no answer, so the call blocks for its timeout. The elapsed time is checked
  // only from below, as a busy machine may take longer.
  EXPECT_EQ(device->AsyncRead(kSerialAddress, &value, 1, 20), completion::kTimeout);
  EXPECT_EQ(WriteRegister(*device, kRegComputerChannel, 1), completion::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  Bus1394::Instance().RemoveDevice(device);
  // The shared pointer keeps the object usable after its removal. It is still set unresponsive,
  // but removal is reported ahead of the timeout.
  EXPECT_EQ(device->AsyncRead(kSerialAddress, &value, 1, 20), completion::kDeviceRemoved);
}

struct StreamCase {
  int model;
  uint16_t firmware;
  // Counts bus cycles of 125 microseconds: 8 gives 1,000,000 ns and 5 gives 625,000 ns. The case
  // with firmware 189 has no such setting and runs at 1,000,000 ns.
  uint8_t beacon;
  int64_t periodNs;
};

// The fixture is a plain gtest Test, so the parameter is added through WithParamInterface.
class Stream : public Bus1394Test, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Stream, FramesComeAtTheProgrammedRateWithTheModelsLayout) {
  const StreamCase& c = GetParam();
  auto device = Add(c.model, c.firmware);
  Start(*device, 7, c.beacon);
  EXPECT_TRUE(device->Streaming());
  EXPECT_EQ(device->FramePeriodNs(), c.periodNs);
  constexpr uint64_t kFrames = 100;
  ASSERT_TRUE(device->WaitForFrames(kFrames, 10000)) << "no frames";
  // The stream is stopped through the register that started it, so the packets examined below are
  // a finished set.
  ASSERT_EQ(WriteRegister(*device, c.firmware >= 190 ? kRegBeaconRate : kRegStartStop, 0),
            completion::kSuccess);
  EXPECT_FALSE(device->Streaming());
  const auto packets = recorder_.Packets();
  ASSERT_GE(packets.size(), kFrames);
  // The mean is taken over the gaps, one fewer than the packets: 100 packets have 99 gaps.
  const double meanNs = static_cast<double>(packets.back().at - packets.front().at) / (packets.size() - 1);
  // Only a bound against a wrong rate or a hang: the machine may be busy.
  EXPECT_GT(meanNs, 0.5 * c.periodNs);
  EXPECT_LT(meanNs, 3.0 * c.periodNs);

  // Models 5 and 8 send the FW layout, the other models in the list the F layout.
  const bool fw = c.model == 5 || c.model == 8;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].bytes.size(), kFrameBytes);
    const uint8_t* frame = packets[i].bytes.data();
    if (fw) {
      const auto image = simtest::ParseFW(frame, kFrameBytes);
      ASSERT_TRUE(image) << "frame " << i;
      // The counter starts at 0 and goes up by one per frame. It is a single byte, so packet 256
      // would carry 0 again, which the cast allows for.
      EXPECT_EQ(image->counter, static_cast<uint8_t>(i));
    } else {
      const auto parsed = simtest::ParseF(frame, kFrameBytes);
      ASSERT_TRUE(parsed) << "frame " << i;
      // An F frame tells how many arms it carries: two for model 4, one for the others in the
      // list.
      EXPECT_EQ(parsed->arms, c.model == 4 ? 2 : 1);
      EXPECT_EQ(parsed->first.counter, static_cast<uint8_t>(i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bus1394, Stream,
                         ::testing::Values(StreamCase{5, 190, 8, 1'000'000}, StreamCase{3, 190, 5, 625'000},
                                           StreamCase{4, 200, 16, 2'000'000},
                                           StreamCase{1, 189, 0, 1'000'000},
                                           StreamCase{8, 190, 10, 1'250'000}));

TEST_F(Bus1394Test, FFrameCarriesBothArmsImages) {
  auto device = Add(4);
  device->Arm().SetPose({0.1, 0.2, -0.1, 0.3, 0.4, 0.5});
  device->Arm().SetAnalogValue(1234);
  // The expected images are taken before the stream starts. The frame counter is left out of the
  // comparison below, since it belongs to the stream.
  const InputImage first = device->Arm().Image(0);
  const InputImage second = device->Arm().Image(1);
  Start(*device, 9, 8);
  ASSERT_TRUE(device->WaitForFrames(1, 10000));
  WriteRegister(*device, kRegBeaconRate, 0);
  const auto parsed = simtest::ParseF(recorder_.Packets().front().bytes.data(), kFrameBytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::memcmp(parsed->first.counts, first.counts, sizeof first.counts), 0);
  EXPECT_EQ(std::memcmp(parsed->second.counts, second.counts, sizeof second.counts), 0);
  EXPECT_EQ(parsed->first.status, first.status);
  EXPECT_EQ(parsed->second.speedRevision, second.speedRevision);
}

TEST_F(Bus1394Test, FWFrameCarriesEncodersGimbalAndStatus) {
  auto device = Add(5);
  device->Arm().SetPose({0.1, -0.2, 0.3, 0.2, 0.1, -0.3});
  device->Arm().PressButton(0, true);
  // Taken after the pose and button are set and before streaming, so the frame can be compared
  // word for word.
  const InputImage expected = device->Arm().Image(0);
  Start(*device, 2, 8);
  ASSERT_TRUE(device->WaitForFrames(1, 10000));
  WriteRegister(*device, kRegBeaconRate, 0);
  const auto image = simtest::ParseFW(recorder_.Packets().front().bytes.data(), kFrameBytes);
  ASSERT_TRUE(image);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(image->counts[i], expected.counts[i]) << i;
  // No command yet: watchdog not good; button 0 pressed, the second button up (bit 0), not in
  // the inkwell.
  EXPECT_EQ(image->status, 0x01);
  // Zero in the whole byte means revision 0 and no overspeed flag on any axis.
  EXPECT_EQ(image->speedRevision, 0);
}

// The Corvo's stylus has two buttons and no presence sensor: at rest both read released, and
// the second one pressed clears status bit 0 (the library's button 1).
TEST_F(Bus1394Test, FWFrameOfTheCorvoAtRestHasBothButtonsReleased) {
  auto device = Add(5);
  Start(*device, 2, 8);
  ASSERT_TRUE(device->WaitForFrames(1, 10000));
  const auto rest = simtest::ParseFW(recorder_.Packets().back().bytes.data(), kFrameBytes);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status & 0x03, 0x03) << "both buttons released";
  device->Arm().PressButton(1, true);
  recorder_.Clear();
  // WaitForFrames takes a total count, so the target is set from the frames already sent. A frame
  // under way during the press may still hold the old state; waiting for two more and reading the
  // last one avoids it.
  ASSERT_TRUE(device->WaitForFrames(device->Stats().framesSent + 2, 10000));
  WriteRegister(*device, kRegBeaconRate, 0);
  const auto packets = recorder_.Packets();
  ASSERT_FALSE(packets.empty());
  const auto pressed = simtest::ParseFW(packets.back().bytes.data(), kFrameBytes);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->status & 0x03, 0x02) << "the second button pressed, the first released";
}

TEST_F(Bus1394Test, CommandPacketsMoveTheArmsOfTheDeviceListeningOnTheirChannel) {
  auto device = Add(4);
  auto other = Add(4, 190, 1001);
  ASSERT_EQ(WriteRegister(*device, kRegComputerChannel, 12), completion::kSuccess);
  // A packet for a two-arm device is two output frames of 8 bytes, the first for arm 0 and the
  // second for arm 1.
  OutputFrame frames[2] = {simtest::CommandWith(1, 100, true), simtest::CommandWith(2, 4000, true)};
  frames[0].sequence = 9;
  uint8_t packet[16];
  std::memcpy(packet, frames, sizeof packet);
  Bus1394::Instance().Transmit(nullptr, 12, packet, 16);
  EXPECT_EQ(device->CommandPackets(), 1u);
  // The second device was never given a computer channel, so the packet on channel 12 passes it
  // by.
  EXPECT_EQ(other->CommandPackets(), 0u);
  EXPECT_EQ(device->LastCommandPacket(), std::vector<uint8_t>(packet, packet + 16));
  EXPECT_EQ(device->Arm().LastCommand(0).dac[1], 100);
  EXPECT_EQ(device->Arm().LastCommand(0).sequence, 9);
  EXPECT_EQ(device->Arm().LastCommand(1).dac[2], 4000);
  EXPECT_TRUE(device->Arm().AmplifiersActive(1));

  // 7 bytes are less than one output frame. The packet goes into the malformed count and not into
  // CommandPackets, which therefore still reads 1 at the end of the test.
  Bus1394::Instance().Transmit(nullptr, 12, packet, 7);
  EXPECT_EQ(device->MalformedCommandPackets(), 1u);
  device->SetHung(true);
  Bus1394::Instance().Transmit(nullptr, 12, packet, 16);
  EXPECT_EQ(device->CommandPackets(), 1u) << "a hung board takes no commands";
}

// Paced by commands, the arm's time moves one frame period at a frame that a command packet came
// before, and not at all at frames the host let pass; unpaced, it moves with every frame.
TEST_F(Bus1394Test, AnArmPacedByCommandsMovesOnOnlyInPeriodsTheHostCommanded) {
  for (const bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    // SetUp runs once per test and not once per round, so the loop clears the bus itself. The
    // recorder is not cleared: the paced round has to come first, or its counter check would also
    // see the unpaced frames.
    Bus1394::Instance().RemoveReceiver(&recorder_);
    Bus1394::Instance().RemoveAllDevices();
    Device1394Options options;
    options.arm.modelType = 5;
    options.armPacedByCommands = paced;
    auto device = Bus1394::Instance().AddDevice(options);
    ASSERT_NE(device, nullptr);
    // Channel 12 carries commands to the device and channel 3 its frames back; the two are
    // independent.
    ASSERT_EQ(WriteRegister(*device, kRegComputerChannel, 12), completion::kSuccess);
    Start(*device, 3, 8);
    ASSERT_TRUE(device->WaitForFrames(20, 10000));
    const double period = static_cast<double>(device->FramePeriodNs()) * 1e-9;
    if (!paced) {
      // One period less than the 20 frames waited for, as the arm's step for the last frame need
      // not be done when the wait returns.
      EXPECT_GE(device->Arm().Time(), 19 * period);
      continue;
    }
    EXPECT_EQ(device->Arm().Time(), 0.0) << "no command came";
    OutputFrame frames[1] = {simtest::CommandWith(0, 0, true)};
    uint8_t packet[sizeof frames];
    std::memcpy(packet, frames, sizeof packet);
    Bus1394::Instance().Transmit(nullptr, 12, packet, sizeof packet);
    // Ten further frames go by after a single command, yet the arm may move on by one period only.
    ASSERT_TRUE(device->WaitForFrames(device->Stats().framesSent + 10, 10000));
    EXPECT_DOUBLE_EQ(device->Arm().Time(), period);
    Bus1394::Instance().Transmit(nullptr, 12, packet, sizeof packet);
    ASSERT_TRUE(device->WaitForFrames(device->Stats().framesSent + 10, 10000));
    EXPECT_DOUBLE_EQ(device->Arm().Time(), 2 * period);
    // The frames' counter moved on with the arm only: twice, one step each time.
    std::vector<int> counters;
    // Runs of frames with the same counter collapse into one entry. That leaves three values:
    // before any command, after the first and after the second.
    for (const Recorder::Packet& p : recorder_.Packets()) {
      const auto image = simtest::ParseFW(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
      ASSERT_TRUE(image);
      if (counters.empty() || counters.back() != image->counter) counters.push_back(image->counter);
    }
    ASSERT_EQ(counters.size(), 3u);
    // The modulo covers a counter that wraps from 255 to 0 between two steps.
    EXPECT_EQ(counters[1], (counters[0] + 1) % 256);
    EXPECT_EQ(counters[2], (counters[0] + 2) % 256);
  }
}

TEST_F(Bus1394Test, InjectedFrameFaultsThenGoodFramesAgain) {
  auto device = Add(3);
  // The faults are queued before the stream starts and are used up one per frame in this order, so
  // packets 0 to 3 are faulty and packet 4 is good.
  device->InjectFrameFault(FrameFault::kBadTag);
  device->InjectFrameFault(FrameFault::kBadArmCount);
  device->InjectFrameFault(FrameFault::kShort);
  device->InjectFrameFault(FrameFault::kEmpty);
  Start(*device, 4, 8);
  ASSERT_TRUE(device->WaitForFrames(5, 10000));
  WriteRegister(*device, kRegBeaconRate, 0);
  const auto packets = recorder_.Packets();
  ASSERT_GE(packets.size(), 5u);
  // In an F frame the tag is at byte 68 and the number of arms follows at byte 69 as an ASCII
  // digit.
  EXPECT_EQ(packets[0].bytes[68], 'X');
  EXPECT_EQ(packets[1].bytes[69], '3');
  EXPECT_EQ(packets[2].bytes.size(), 40u);
  EXPECT_TRUE(packets[3].bytes.empty());
  EXPECT_TRUE(simtest::ParseF(packets[4].bytes.data(), static_cast<uint32_t>(packets[4].bytes.size())));
}

TEST_F(Bus1394Test, AHaltedOrHungStreamSendsNothing) {
  auto device = Add(5);
  Start(*device, 3, 8);
  ASSERT_TRUE(device->WaitForFrames(3, 10000));
  for (bool hung : {false, true}) {
    if (hung)
      device->SetHung(true);
    else
      device->SetStreamHalted(true);
    // Lets a frame already under way go out before the count is taken. The 30 ms that follow would
    // hold about 30 frames at the 1 ms period.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t before = device->Stats().framesSent;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(device->Stats().framesSent, before);
    EXPECT_TRUE(device->Streaming()) << "the device still thinks it streams";
    // Both states are cleared whichever was set, so each round leaves a running stream. Frames
    // then resume without the registers being written again.
    device->SetStreamHalted(false);
    device->SetHung(false);
    ASSERT_TRUE(device->WaitForFrames(before + 3, 10000));
  }
}

TEST_F(Bus1394Test, ChannelsAndBandwidthAreShared) {
  Bus1394& bus = Bus1394::Instance();
  uint32_t a = 99;
  uint32_t b = 99;
  // With kAnyChannel the bus picks a free channel and returns it through the pointer. A caller
  // that names a channel may pass null, as the next requests do.
  ASSERT_TRUE(bus.AllocateChannel(kAnyChannel, &a));
  ASSERT_TRUE(bus.AllocateChannel(kAnyChannel, &b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(bus.AllocateChannel(a, nullptr)) << "taken";
  EXPECT_FALSE(bus.AllocateChannel(kNoChannel, nullptr)) << "63 is no channel";
  EXPECT_TRUE(bus.FreeChannel(a));
  // A channel that is already free cannot be freed again, so a false result tells the caller it
  // did not hold it.
  EXPECT_FALSE(bus.FreeChannel(a));
  EXPECT_TRUE(bus.FreeChannel(b));
  const uint32_t before = bus.BandwidthAvailable();
  EXPECT_TRUE(bus.AllocateBandwidth(1000));
  // Asks for the full bandwidth while 1000 units are out. The request must fail without taking
  // part of it, or the final comparison with the starting amount would not hold.
  EXPECT_FALSE(bus.AllocateBandwidth(kBandwidthUnits));
  bus.FreeBandwidth(1000);
  EXPECT_EQ(bus.BandwidthAvailable(), before);
}

}  // namespace
}  // namespace sim
