// Choosing a firmware image and loading it, step by step, into the simulated device on loopback:
// the records on the wire byte for byte (data records, the zero-length record, the trailer),
// what the device assembled, the progress lines, the acknowledgement statuses that end a load,
// and a silent device on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "devaccess/firmware_image.h"
#include "devaccess/packet_codec.h"
#include "devaccess/request_exchange.h"
#include "sim/netdevice.h"
#include "src/firmware_load.h"
#include "testing/file_text.h"
#include "testing/loopback_device.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
const std::array<uint8_t, 16> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// The text is copied in only when it fits whole, its closing NUL included; otherwise the image is
// just the pattern and carries no signature. "etandrel firmware R7.3" is 22 characters, so with
// the NUL a 23-byte image is the smallest that holds it.
Bytes FirmwareBytes(size_t size, size_t signatureAt = 0, const std::string& version = "R7.3") {
  Bytes image(size);
  // The byte pattern wraps modulo 256: 7, 38, 69 and so on, with byte 8 at 255 and byte 9 at 30.
  for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 31 + 7);
  const std::string text = std::string(kFirmwareSignature) + version + '\0';
  if (size >= signatureAt + text.size()) std::memcpy(image.data() + signatureAt, text.data(), text.size());
  return image;
}

// Records every datagram the exchange sends before it reaches the socket.
class RecordingChannel : public DatagramChannel {
 public:
  // The inner channel is borrowed, so it must outlive this wrapper; RunLoad declares the two in
  // that order.
  explicit RecordingChannel(DatagramChannel& inner) : inner_(inner) {}
  int Send(const uint8_t* data, int32_t length) override {
    // The copy is taken before the inner send, so a datagram whose send fails is listed too, and
    // so is each repeat of a resent one.
    sent.emplace_back(data, data + length);
    return inner_.Send(data, length);
  }
  int WaitReadable(uint32_t timeoutMs, bool* readable) override {
    return inner_.WaitReadable(timeoutMs, readable);
  }
  int Receive(uint8_t* buffer, int32_t capacity, int32_t* received) override {
    return inner_.Receive(buffer, capacity, received);
  }
  std::vector<Bytes> sent;

 private:
  DatagramChannel& inner_;
};

// Every reading of the tick count is a minute later than the one before.
class RushingClock : public platform::Clock {
 public:
  // The first reading is 60000, and five readings already add up to 300 s.
  uint32_t TickCountMs() override { return now_ += 60'000; }
  uint32_t now_ = 0;
};

// Big-endian read; the caller guarantees that bytes at to at + 3 exist. The casts come before the
// shifts because a byte promotes to a signed int, where a shift by 24 could reach the sign bit.
// The bytes 00 00 13 89 give 5001.
uint32_t Be32(const Bytes& p, size_t at) {
  return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
}

class FirmwareLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim::NetDeviceConfig config;
    config.hostName = "ET1";
    config.address = "127.0.0.1";
    // Port 0 lets the system choose a free port, so RunLoad has to ask the device for the real one
    // through ServicePort().
    config.udpPort = 0;
    config.key = kKey;
    device_ = sim::NetDevice::Start(config, testsupport::LoopbackMdnsListen(), &error);
    ASSERT_NE(device_, nullptr) << error;
    ASSERT_EQ(platform::CreateUdpSocket(&socket_), 0);
    ASSERT_EQ(platform::SetNonBlocking(socket_), 0);
    // The packet key is set for the whole process, not for one channel, and has to equal the key
    // in the device's configuration. TearDown clears it so that it does not leak into the next
    // test.
    SetPacketKey(kKey.data(), 16);
  }
  void TearDown() override {
    SetPacketKey(nullptr, 0);
    // TearDown also runs after a failed assertion in SetUp, when the socket may not have been
    // created yet.
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  }

  std::string Write(const Bytes& image, const std::string& name = "dspapp.ais") {
    const std::string path = dir_ / name;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a string. Calls with the default name reuse one path, so a later image replaces the
    // earlier one.
    EXPECT_TRUE(testsupport::WriteText(path, std::string(image.begin(), image.end())));
    return path;
  }

  // Runs the load's ticks until it ends; the lines of every step, the last step's end.
  FirmwareLoad::Step::End RunLoad(FirmwareLoad& load, platform::Clock& clock, Lines* lines,
                                  std::vector<int>* progress = nullptr) {
    SocketChannel socket(
        socket_, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device_->ServicePort()));
    RecordingChannel channel(socket);
    // Incremented before each exchange, so the first record of every run carries 5001. The counter
    // is local: a second RunLoad in the same test starts at 5001 again.
    uint32_t sequence = 5000;
    // The lambda holds references to the clock, the channel and the counter, all valid only during
    // this call, so the load must not keep it after a tick.
    const FirmwareTransfer transfer = [&](uint8_t operation, uint8_t mode, uint32_t offset,
                                          const uint8_t* data, int length) {
      return ExchangeFirmwareWrite(clock, channel, ++sequence, operation, mode, offset, data, length);
    };
    load.Begin();
    // The bound turns a load that never reaches an end into a test failure instead of a hang.
    for (int tick = 0; tick < 10'000; ++tick) {
      const FirmwareLoad::Step step = load.Tick(transfer);
      lines->insert(lines->end(), step.lines.begin(), step.lines.end());
      if (progress) progress->push_back(step.progress);
      if (step.end != FirmwareLoad::Step::End::kNone) {
        // Copied out because the channel dies with this call; each run that ends replaces the list
        // of the run before.
        sent_ = channel.sent;
        return step.end;
      }
    }
    ADD_FAILURE() << "the load never ended";
    return FirmwareLoad::Step::End::kNone;
  }

  testsupport::TempDir dir_{"fwload"};
  std::unique_ptr<sim::NetDevice> device_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::vector<Bytes> sent_;
};

TEST_F(FirmwareLoadTest, SelectingAnImageLogsItsChecks) {
  FirmwareLoad load;
  const Bytes image = FirmwareBytes(300, 100);
  const Lines lines = load.Select(Write(image));
  char sum[80];
  // The size is printed in hex as well: 300 appears as 0x0000012c.
  std::snprintf(sum, sizeof sum, "Firmware: Checksum = 0x%08x, Size = 0x%08x",
                FirmwareChecksum(image.data(), image.size()), 300u);
  EXPECT_EQ(lines, (Lines{sum, "Start install firmware: 0ffset = 100", "etandrel firmware R7.3",
                          "Verify firmware signature done"}));
  EXPECT_TRUE(load.Loadable());
  EXPECT_EQ(load.imageSize(), 300);
  EXPECT_EQ(load.path(), dir_ / "dspapp.ais");

  // A cancelled dialog keeps the image; every failed choice drops it.
  EXPECT_EQ(load.Select(""), Lines{"firmware selection - cancel or no selection."});
  EXPECT_TRUE(load.Loadable());
  Bytes cut = FirmwareBytes(200);
  std::memcpy(cut.data() + 190, kFirmwareSignature, 10);  // the only signature is cut off at the end
  // FirmwareBytes put a complete signature at offset 0. Clearing 30 bytes covers its 23, so just
  // the ten-byte start at offset 190 is left to find.
  std::memset(cut.data(), 0, 30);
  const Lines refused = load.Select(Write(cut, "cut.ais"));
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1], "Can't find firmware signature");
  EXPECT_FALSE(load.Loadable());
  EXPECT_EQ(load.path(), "");
  // Loads a good image again, so that the next failure has something to drop.
  load.Select(Write(image));
  // Error 2 is ENOENT, no such file.
  EXPECT_EQ(load.Select(dir_ / "missing.ais"), Lines{"Can't open firmware: err = 2."});
  EXPECT_FALSE(load.Loadable());
}

TEST_F(FirmwareLoadTest, AFolderAFifoOrAnOversizedFileIsNamedAsWhatItIs) {
  const std::string fifo = dir_ / "fifo.ais";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = Write(FirmwareBytes(300, 100), "huge.ais");
  // Extends the file to one byte past the limit without writing the data. The cast to off_t comes
  // first so that the addition is done in the file-offset type.
  ASSERT_EQ(::truncate(huge.c_str(), off_t(kLargestLoadableFirmwareImage) + 1), 0);
  const std::string notAFile =
      "Can't read firmware: the chosen path is a folder, FIFO or device, not a file.";
  const std::string tooLarge = "Can't read firmware: the file is larger than 67108864 bytes.";
  const struct {
    std::string path;
    std::string line;
  } cases[] = {{dir_.path().string(), notAFile}, {fifo, notAFile}, {huge, tooLarge}};
  FirmwareLoad load;
  for (const auto& c : cases) {
    // Each round starts from a loadable image, so the final check shows that this very choice
    // dropped it.
    load.Select(Write(FirmwareBytes(300, 100)));
    ASSERT_TRUE(load.Loadable());
    ::alarm(60);  // a FIFO without a writer must not block the choice: the alarm only bounds a hang
    EXPECT_EQ(load.Select(c.path), Lines{c.line}) << c.path;
    ::alarm(0);
    EXPECT_FALSE(load.Loadable()) << c.path;
  }
}

TEST_F(FirmwareLoadTest, RecordsOnTheWireAndTheAssembledImage) {
  struct Case {
    size_t size;
    Lines progressLines;
  };
  // (The 1-byte image of the plan's cases can carry no signature; its records are the plan's.)
  const Case cases[] = {{2048, {}}, {10000, {"0x1000 ", "0x2000 "}}, {1024, {}}, {23, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes image = FirmwareBytes(c.size);
    FirmwareLoad load;
    load.Select(Write(image));
    ASSERT_TRUE(load.Loadable());
    Lines lines;
    std::vector<int> progress;
    ASSERT_EQ(RunLoad(load, platform::SystemClock(), &lines, &progress), FirmwareLoad::Step::End::kDone);
    Lines expected = {"The erasing takes few minutes...Please Wait and do not power off the device...."};
    expected.insert(expected.end(), c.progressLines.begin(), c.progressLines.end());
    expected.push_back("Start trailer ...");
    expected.push_back("Load firmware done - OK");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_FALSE(load.Loadable()) << "a new load needs the image chosen again";

    // Byte for byte: the plan, each record's fields and data, sequence numbers counting up.
    const std::vector<FirmwareRecordPlan> plan = PlanFirmwareRecords(uint32_t(c.size));
    // Equal counts also mean that no record was sent twice, which lets record i be compared with
    // plan entry i.
    ASSERT_EQ(sent_.size(), plan.size());
    const auto trailer = FirmwareTrailer(uint32_t(c.size), FirmwareChecksum(image.data(), image.size()));
    for (size_t i = 0; i < plan.size(); ++i) {
      const Bytes& p = sent_[i];
      ASSERT_EQ(p.size(), size_t(kFirmwareWriteLength));
      EXPECT_EQ(p[28], kFirmwareWriteKind);
      EXPECT_EQ(Be32(p, 29), 5001 + i);
      EXPECT_EQ(p[33], plan[i].operation);
      EXPECT_EQ(p[34], 2);
      EXPECT_EQ(Be32(p, 35), plan[i].offset);
      EXPECT_EQ(uint32_t(p[39] << 8 | p[40]), plan[i].length);
      // Operation 1 carries the trailer; other records carry the image from their offset. For the
      // zero-length record the comparison covers no bytes, so its data pointer is never read.
      const uint8_t* expectedData = plan[i].operation == 1 ? trailer.data() : image.data() + plan[i].offset;
      EXPECT_EQ(std::memcmp(p.data() + 41, expectedData, plan[i].length), 0) << "record " << i;
      // Datagrams have a fixed length, so the space after the data must be zero. With the 23-byte
      // image the first record's data ends at byte 63 and everything from byte 64 on is checked.
      EXPECT_TRUE(std::all_of(p.begin() + 41 + plan[i].length, p.end(), [](uint8_t b) { return b == 0; }));
    }
    const sim::FirmwareStore store = device_->requests().Firmware();
    EXPECT_EQ(store.Image(), image);
    EXPECT_TRUE(store.Verified()) << "the device accepted the trailer's size and sum";
    // One device serves all four loads, so a count of 1 in every round shows that the counts start
    // afresh with each load.
    EXPECT_EQ(store.EmptyRecords(), 1u);
    EXPECT_EQ(store.Trailers(), 1u);
  }
}

TEST_F(FirmwareLoadTest, AcknowledgementStatusesEndTheLoad) {
  struct Case {
    // One status per acknowledgement, in sending order. Each list is as long as the number of
    // records sent, so no scripted status is left over for the next case.
    std::vector<uint32_t> statuses;
    std::string line;
    size_t records;  // sent before the end
    // A refused data or zero-length record leaves the load in kData; a refused trailer leaves it
    // in kIdle. Neither leaves a loadable image.
    FirmwareLoadState state;
  };
  const Case cases[] = {
      {{0, 0, 99}, "Send firmware error - -83007", 3, FirmwareLoadState::kData},
      {{1}, "Send firmware error - -83006", 1, FirmwareLoadState::kData},
      // the zero-length record
      {{0, 0, 0, 0, 1}, "Send firmware error - -83006", 5, FirmwareLoadState::kData},
      // the trailer
      {{0, 0, 0, 0, 0, 1}, "Error in finishing load firmware - -83006", 6, FirmwareLoadState::kIdle},
  };
  // 4000 bytes make three records of 1024 and one of 928. The fifth record is then the zero-length
  // one and the sixth the trailer, which is what the case lists count on.
  const Bytes image = FirmwareBytes(4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FirmwareLoad load;
    load.Select(Write(image));
    device_->requests().ScriptAckStatuses(c.statuses);
    Lines lines;
    EXPECT_EQ(RunLoad(load, platform::SystemClock(), &lines), FirmwareLoad::Step::End::kFailed);
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(sent_.size(), c.records);
    EXPECT_EQ(load.state(), c.state);
    EXPECT_FALSE(load.Loadable());
  }
}

TEST_F(FirmwareLoadTest, ASilentDeviceTimesOutOnTheClock) {
  FirmwareLoad load;
  load.Select(Write(FirmwareBytes(3000)));
  device_->requests().SetAckSilence(1000);
  // The deadline is measured on this clock, so the test does not have to sit through five real
  // minutes.
  RushingClock clock;
  Lines lines;
  EXPECT_EQ(RunLoad(load, clock, &lines), FirmwareLoad::Step::End::kFailed);
  EXPECT_EQ(lines.back(), "Send firmware error - -83004");
  EXPECT_GE(clock.now_, 300'000u) << "the firmware write's 300 s deadline";
  // The offset stays at 0 because the first record was never acknowledged.
  EXPECT_EQ(load.offset(), 0);
  EXPECT_EQ(device_->requests().Firmware().DataRecords(), 0u);
}

}  // namespace
