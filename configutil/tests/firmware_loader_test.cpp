// The firmware load against the simulated device on loopback, byte for byte: the records and the
// trailer the device assembles and checks, the codes of a refusal (104), of status 99 (105), of a
// device that never acknowledges (102, on a fake clock) and of a wrong key; the image's checks;
// the load socket's connection to the paired host found by a fake resolver.
#include "src/firmware_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/firmware_image.h"
#include "devaccess/packet_codec.h"
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "support/own_loopback.h"
#include "testing/file_text.h"
#include "testing/loopback_device.h"
#include "testing/temp_dir.h"

namespace {

using configutil::FirmwareLoader;
using configutil::StatusLines;
using configutil::testing::OwnLoopbackAddress;

// Given both to the simulated device and to the packet codec; the two must match, or the device
// refuses the packets.
const testsupport::DeviceKey kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                     0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// Advances with every wait by the time waited, so that a 30 s deadline passes at once.
class SteppingClock : public platform::Clock {
 public:
  // Reading leaves the time alone; SteppingChannel moves `now` when a wait finds nothing.
  uint32_t TickCountMs() override { return now; }
  uint32_t now = 0xFFFF0000u;  // near the wrap: elapsed times are differences
};

// Passes datagrams to a real channel but shortens its waits and charges them to the fake clock.
// The loader must be run with the same clock object, or its deadline would not move with these
// waits.
class SteppingChannel : public DatagramChannel {
 public:
  SteppingChannel(DatagramChannel& inner, SteppingClock& clock) : inner_(inner), clock_(clock) {}
  int Send(const uint8_t* data, int32_t length) override {
    // Counts attempts, retries included, whatever the inner channel returns.
    ++sends;
    return inner_.Send(data, length);
  }
  int WaitReadable(uint32_t timeoutMs, bool* readable) override {
    // Up to 5 real milliseconds give a loopback answer the chance to arrive. A wait of 200 ms that
    // finds nothing takes about 5 ms and adds the full 200 to the clock; one that finds a datagram
    // adds nothing.
    const int rc = inner_.WaitReadable(std::min(timeoutMs, 5u), readable);
    if (!*readable) clock_.now += timeoutMs;
    return rc;
  }
  int Receive(uint8_t* buffer, int32_t capacity, int32_t* received) override {
    return inner_.Receive(buffer, capacity, received);
  }
  int sends = 0;

 private:
  // Held by reference, so the inner channel and the clock must outlive this object.
  DatagramChannel& inner_;
  SteppingClock& clock_;
};

// Builds an image of a repeating byte pattern with the signature, the version "R7.3" and a closing
// zero at `signatureAt`. The caller must leave room for all three before `size`, since nothing
// here checks it.
std::vector<uint8_t> Image(size_t size, size_t signatureAt) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
  const std::string version = std::string(kFirmwareSignature) + "R7.3";
  std::copy(version.begin(), version.end(), image.begin() + long(signatureAt));
  image[signatureAt + version.size()] = 0;
  return image;
}

// Holds a simulated device on this test's own loopback address and the socket that loads it. SetUp
// leaves the socket unconnected: a test calls Connect() before a load, and RunLoad() can then be
// repeated with the same loader and image.
class FirmwareLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tandrel::gui_test::EnsureApplication();
    sim::NetDeviceConfig config;
    config.hostName = "ET1000";
    char address[16];
    platform::FormatIpv4Address(OwnLoopbackAddress(), address);
    config.address = address;
    config.udpPort = kDeviceServicePort;
    config.key = kKey;
    std::string error;
    device_ = sim::NetDevice::Start(config, testsupport::LoopbackMdnsListen(), &error);
    ASSERT_NE(device_, nullptr) << error;
    ASSERT_EQ(platform::CreateUdpSocket(&socket_), 0);
    // With a non-blocking socket, a receive that finds nothing returns at once instead of hanging
    // the test.
    ASSERT_EQ(platform::SetNonBlocking(socket_), 0);
    SetPacketKey(kKey.data(), 16);
  }
  void TearDown() override {
    // The codec's key is set through a free function and would outlast the fixture, so it is
    // cleared for the tests that follow.
    SetPacketKey(nullptr, 0);
    platform::CloseSocket(socket_);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to ReadImage.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
  }

  // Connects the load socket through the fake resolver, as the dialog does.
  void Connect() {
    platform::FixedHostLookup lookup({{"ET1000.local", OwnLoopbackAddress()}});
    StatusLines lines;
    // A failed assertion in this helper returns from Connect() alone; the test that called it runs
    // on, marked as failed.
    ASSERT_TRUE(configutil::ConnectLoadSocket(lookup, "ET1000.local", socket_, &state_, &address_, &lines));
    EXPECT_EQ(state_, 0);
  }

  // Runs the load's steps until it ends; the lines of the steps.
  FirmwareLoader::Step RunLoad(FirmwareLoader& loader, platform::Clock& clock, DatagramChannel& channel,
                               StatusLines* lines) {
    // Sets the number the sequence counts on from. Every run starts from the same one, so the
    // final number tells how many packets were numbered.
    loader.Start(0x7FFFFFF0u);
    // The bound turns a load that never finishes into a test failure instead of a hang.
    for (int i = 0; i < 100000; ++i) {
      const FirmwareLoader::Step step = loader.RunStep(clock, channel, lines);
      if (step != FirmwareLoader::Step::kRunning) return step;
    }
    ADD_FAILURE() << "the load never ended";
    return FirmwareLoader::Step::kFailed;
  }

  // Drops the display mode, for the tests that compare wording alone.
  static QStringList Texts(const StatusLines& lines) {
    QStringList texts;
    for (const auto& line : lines) texts << line.text;
    return texts;
  }

  testsupport::TempDir dir_{"firmware-loader"};
  std::unique_ptr<sim::NetDevice> device_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  int state_ = config_load_socket::kCreated;
  platform::SocketAddressV4 address_{};
};

// An image of 2500 bytes goes out as 1024 + 1024 + 452, then an empty record, then the trailer.
// The signature sits at offset 100 to show that it is searched for and need not be at the start of
// the file.
TEST_F(FirmwareLoaderTest, LoadsAnImageRecordByRecordWithItsTrailer) {
  const std::vector<uint8_t> bytes = Image(2500, 100);
  FirmwareLoader loader;
  StatusLines lines;
  ASSERT_TRUE(loader.ReadImage(Write("dspapp.ais", bytes), &lines));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Start the firmware installation: 0ffset = 100");
  EXPECT_EQ(lines[0].mode, 1);
  EXPECT_EQ(lines[1].text, "etandrel firmware R7.3");
  EXPECT_EQ(lines[1].mode, 3);
  EXPECT_EQ(lines[2].text, "Verification of firmware signature done");
  // The checksum covers the whole file as read, the bytes before the signature included.
  EXPECT_EQ(loader.imageChecksum(), FirmwareChecksum(bytes.data(), bytes.size()));
  EXPECT_EQ(loader.imageSize(), 2500);

  Connect();
  SocketChannel channel(socket_, address_);
  lines.clear();
  ASSERT_EQ(RunLoad(loader, platform::SystemClock(), channel, &lines), FirmwareLoader::Step::kDone);
  EXPECT_EQ(Texts(lines), (QStringList{"The erasing takes about 15 seconds...", "Start trailer ...",
                                       "Load firmware done - OK"}));
  const sim::FirmwareStore store = device_->requests().Firmware();
  EXPECT_EQ(store.Image(), bytes);
  EXPECT_TRUE(store.Verified()) << "the device took the trailer: constant, size and byte sum";
  // The empty record is counted here as well, so three records carry bytes and the fourth ends the
  // data.
  EXPECT_EQ(store.DataRecords(), 4u);
  EXPECT_EQ(store.EmptyRecords(), 1u) << "records of 1024, 1024, 452 and 0 bytes";
  EXPECT_EQ(store.Trailers(), 1u);
  // Four records and the trailer each take one number, hence 5 past the start. The device must
  // have seen the same last number.
  EXPECT_EQ(loader.sequence(), 0x7FFFFFF0u + 5);
  EXPECT_EQ(device_->requests().Stats().lastSequence, 0x7FFFFFF0u + 5);
  EXPECT_EQ(loader.state(), FirmwareLoadState::kIdle);
}

TEST_F(FirmwareLoaderTest, ReportsProgressEvery4096BytesAndEndsAtARecordError) {
  FirmwareLoader loader;
  StatusLines lines;
  // 10000 bytes pass 4096 and 8192 but not 12288, so two progress lines are expected, 0x1000 and
  // 0x2000.
  ASSERT_TRUE(loader.ReadImage(Write("big.ais", Image(10000, 0)), &lines));
  Connect();
  SocketChannel channel(socket_, address_);
  lines.clear();
  ASSERT_EQ(RunLoad(loader, platform::SystemClock(), channel, &lines), FirmwareLoader::Step::kDone);
  EXPECT_EQ(Texts(lines), (QStringList{"The erasing takes about 15 seconds...", "0x1000 ", "0x2000 ",
                                       "Start trailer ...", "Load firmware done - OK"}));

  // Status 99 to the third data record, another status to the trailer.
  struct Case {
    std::vector<uint32_t> statuses;
    QString last;
  };
  // The statuses answer the packets in order. The image takes nine full records, one of 784 bytes
  // and an empty one, so eleven zeros let all the data through and the twelfth status meets the
  // trailer. Status 99 gives 105, while the other nonzero ones here give 104.
  const Case cases[] = {
      {{0, 0, 99}, "Error in firmware send function - 105"},
      {{0, 0, 7}, "Error in firmware send function - 104"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, "Error in finishing load firmware - 104"},
  };
  for (const Case& c : cases) {
    device_->requests().ScriptAckStatuses(c.statuses);
    lines.clear();
    EXPECT_EQ(RunLoad(loader, platform::SystemClock(), channel, &lines), FirmwareLoader::Step::kFailed);
    EXPECT_EQ(lines.back().text, c.last);
    // A failed load must return to idle, because the next case starts the same loader again
    // without reading the image anew.
    EXPECT_EQ(loader.state(), FirmwareLoadState::kIdle);
  }
}

TEST_F(FirmwareLoaderTest, ADeviceThatNeverAcknowledgesEndsTheRecordAfter30Seconds) {
  FirmwareLoader loader;
  StatusLines lines;
  ASSERT_TRUE(loader.ReadImage(Write("small.ais", Image(300, 0)), &lines));
  Connect();
  SocketChannel socket(socket_, address_);
  SteppingClock clock;
  SteppingChannel channel(socket, clock);
  device_->requests().SetAckSilence(1000);
  lines.clear();
  EXPECT_EQ(RunLoad(loader, clock, channel, &lines), FirmwareLoader::Step::kFailed);
  EXPECT_EQ(lines.back().text, "Error in firmware send function - 102");
  // Sends at 0, 0.2, 0.6, 1.4, 2.4 ... 29.4 s: 3 + 29 within the 30 s.
  EXPECT_EQ(channel.sends, 32);

  // Under another key than the device's, every write goes unanswered the same way.
  device_->requests().SetAckSilence(0);
  // The first byte already differs from kKey, which begins with 0x10.
  const uint8_t wrong[16] = {9};
  SetPacketKey(wrong, 16);
  channel.sends = 0;
  lines.clear();
  EXPECT_EQ(RunLoad(loader, clock, channel, &lines), FirmwareLoader::Step::kFailed);
  EXPECT_EQ(lines.back().text, "Error in firmware send function - 102");
  // Shows that the packets reached the device and were turned down there, so the 102 does not come
  // from packets lost on the way.
  EXPECT_GT(device_->requests().Stats().refused, 0u);
  EXPECT_EQ(device_->requests().Firmware().Trailers(), 0u);
}

TEST_F(FirmwareLoaderTest, RefusesImagesItCannotUse) {
  FirmwareLoader loader;
  StatusLines lines;
  EXPECT_FALSE(loader.ReadImage(dir_ / "missing.ais", &lines));
  EXPECT_EQ(Texts(lines), QStringList{"Can't open firmware: err = 2."});
  // A folder, a FIFO nobody writes and a file larger than any image are named as what they are.
  const QString noFile = "Can't read firmware: the chosen path is a folder, FIFO or device, not a file.";
  // Opening a FIFO for reading normally blocks until someone writes, so a loader that opened it
  // like a plain file would hang here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.ais").c_str(), 0600), 0);
  const std::string huge = dir_ / "huge.ais";
  ASSERT_TRUE(testsupport::WriteText(huge, "x"));
  // Extends the file to one byte past the limit without writing that much data; the new part is a
  // hole.
  ASSERT_EQ(::truncate(huge.c_str(), off_t(kLargestLoadableFirmwareImage) + 1), 0);
  const std::pair<std::string, QString> unreadable[] = {
      {dir_.path().string(), noFile},
      {dir_ / "fifo.ais", noFile},
      {huge, "Can't read firmware: the file is larger than 67108864 bytes."},
  };
  for (const auto& [path, text] : unreadable) {
    lines.clear();
    EXPECT_FALSE(loader.ReadImage(path, &lines));
    EXPECT_EQ(Texts(lines), QStringList{text}) << path;
    // A refused file must leave no image behind that a later load could send.
    EXPECT_EQ(loader.imageSize(), 0);
  }
  lines.clear();
  EXPECT_FALSE(loader.ReadImage(Write("plain.bin", std::vector<uint8_t>(500, 'x')), &lines));
  EXPECT_EQ(Texts(lines), QStringList{"Cannot find the firmware signature"});
  // The only signature cut off by the file's end.
  std::vector<uint8_t> cut(200, 'x');
  // The first 10 bytes of the signature fill positions 190 to 199, so a search that compared the
  // full signature there would read past the end of the image.
  std::copy(kFirmwareSignature, kFirmwareSignature + 10, cut.end() - 10);
  lines.clear();
  EXPECT_FALSE(loader.ReadImage(Write("cut.ais", cut), &lines));
  EXPECT_EQ(Texts(lines), QStringList{"Cannot find the firmware signature"});
  EXPECT_EQ(loader.imageSize(), 0);

  SocketChannel channel(socket_, address_);
  // One byte more than the 1024 of a full record; the call must answer with its own code instead
  // of cutting the data short.
  const uint8_t data[1025] = {};
  EXPECT_EQ(loader.SendFirmwarePacket(platform::SystemClock(), channel, 0, 2, 0, data, 1025),
            configutil::kRecordTooLong);
}

TEST_F(FirmwareLoaderTest, ConnectsToThePairedHostAgainWhenItsAddressChanges) {
  StatusLines lines;
  platform::FixedHostLookup none({});
  EXPECT_FALSE(configutil::ConnectLoadSocket(none, "ET1000.local", socket_, &state_, &address_, &lines));
  EXPECT_EQ(Texts(lines), QStringList{"Cannot find eTandrel host by name"});
  // A failed lookup leaves the state as it was, so the same socket can be tried again, as the next
  // step does.
  EXPECT_EQ(state_, config_load_socket::kCreated);

  platform::FixedHostLookup first({{"ET1000.local", platform::Ipv4Address(127, 0, 0, 9)}});
  ASSERT_TRUE(configutil::ConnectLoadSocket(first, "ET1000.local", socket_, &state_, &address_, &lines));
  EXPECT_EQ(address_.address, platform::Ipv4Address(127, 0, 0, 9));
  // The port is stored in network byte order and has to be converted before it is compared.
  EXPECT_EQ(platform::NetworkToHost16(address_.port), 63955);
  Connect();
  EXPECT_EQ(address_.address, OwnLoopbackAddress()) << "a new address of the host connects again";

  // A state that is neither kCreated nor 0 is taken as the error of an earlier socket setup. The
  // call fails with that number in its message, although this resolver knows the host.
  int failed = 4;
  lines.clear();
  EXPECT_FALSE(configutil::ConnectLoadSocket(first, "ET1000.local", socket_, &failed, &address_, &lines));
  EXPECT_EQ(Texts(lines), QStringList{"The eTandrel firmware loading socket init failed with error 4"});
}

}  // namespace
