// The control channel: each line's effect on a running device, its refusals, and the socket
// that serves the lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/netdevice.h"
#include "sim/netdevice_control.h"
#include "testing/loopback_device.h"
#include "testing/temp_dir.h"

namespace {

// Starts devices on the loopback address and drives them with control lines, first through
// ApplyControlLine and then through the socket of a ControlChannel. A line begins with a host name
// that picks the device, and the answer starts with "ok" or with "error: ". UDP port 0 lets the
// system choose a free port, so two devices can run side by side. The channel's socket exists only
// as long as the channel does.
std::unique_ptr<sim::NetDevice> LoopbackDevice(const std::string& host) {
  sim::NetDeviceConfig config;
  config.hostName = host;
  config.address = "127.0.0.1";
  config.udpPort = 0;
  std::string error;
  auto device = sim::NetDevice::Start(config, testsupport::LoopbackMdnsListen(), &error);
  EXPECT_NE(device, nullptr) << error;
  return device;
}

TEST(NetDeviceControl, LinesSetTheButtonIdentityAndFaults) {
  auto a = LoopbackDevice("ET1");
  auto b = LoopbackDevice("ET2");
  ASSERT_TRUE(a && b);
  // The list only borrows the devices; a and b must outlive each call to apply.
  const std::vector<sim::NetDevice*> devices = {a.get(), b.get()};
  auto apply = [&](const char* line) { return sim::ApplyControlLine(devices, line); };

  EXPECT_EQ(apply("ET2 button pressed"), "ok");
  EXPECT_TRUE(b->requests().ButtonPressed());
  EXPECT_FALSE(a->requests().ButtonPressed());
  EXPECT_EQ(apply("ET2 status"), "ok button=pressed paired=no pairings=0 writes=0");
  EXPECT_EQ(apply("ET2 button released"), "ok");
  EXPECT_FALSE(b->requests().ButtonPressed());

  EXPECT_EQ(apply("ET1 serial1 SN-99"), "ok");
  EXPECT_EQ(apply("ET1 mac 02:00:00:00:00:07"), "ok");
  EXPECT_EQ(a->requests().Identity().serialNumber1, "SN-99");
  EXPECT_EQ(a->requests().Identity().macAddress, "02:00:00:00:00:07");
  EXPECT_EQ(apply("ET1 ack-status 99 1"), "ok");
  EXPECT_EQ(apply("ET1 ack-silence 2"), "ok");
  EXPECT_EQ(apply("ET1 ack-delay 50"), "ok");
  EXPECT_EQ(apply("ET1 variable-status 5"), "ok");
  EXPECT_EQ(apply("ET1 command-reply  all good  "), "ok");

  // The rows cover missing words, an unknown device or command, and bad values, such as 256, one
  // more than a byte holds, and a serial number of 33 characters.
  for (const char* bad :
       {"", "ET1", "ET3 button pressed", "ET1 button down", "ET1 ack-status x", "ET1 ack-delay -1",
        "ET1 variable-status 256", "ET1 fly", "ET1 serial2 0123456789abcdef0123456789abcdef0"})
    EXPECT_EQ(apply(bad).rfind("error: ", 0), 0u) << bad;
}

TEST(NetDeviceControl, TheSocketServesLinesAndIsTheUsersOwn) {
  auto device = LoopbackDevice("ET1");
  ASSERT_TRUE(device);
  const testsupport::TempDir dir("control");
  const std::string path = dir / "control";
  std::string error;
  {
    auto channel = sim::ControlChannel::Open(path, {device.get()}, &error);
    ASSERT_NE(channel, nullptr) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "no access for group or others";
    // The refused second channel must leave the first one's socket in place, since the lines below
    // still go through it.
    EXPECT_EQ(sim::ControlChannel::Open(path, {device.get()}, &error), nullptr) << "the path is taken";

    std::string answer;
    ASSERT_TRUE(sim::SendControlLine(path, "ET1 button pressed", &answer, &error)) << error;
    EXPECT_EQ(answer, "ok");
    EXPECT_TRUE(device->requests().ButtonPressed());
    // Sending succeeds although the line is refused: the result reports the transport, the answer
    // the device's verdict.
    ASSERT_TRUE(sim::SendControlLine(path, "ET9 status", &answer, &error)) << error;
    EXPECT_EQ(answer, "error: no device ET9");
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the channel removes its socket";
  std::string answer;
  EXPECT_FALSE(sim::SendControlLine(path, "ET1 status", &answer, &error));
}

}  // namespace
