// Discovery over real multicast: the browser runs in the PC namespace on the system's adapter
// list and finds the simulated device, which answers from the device namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/config_list.h"
#include "devaccess/mdns_discovery.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "testing/dns_message.h"
#include "testing/netns_rig.h"
#include "testing/scripted_mdns_responder.h"

namespace {

using testsupport::NetnsRig;

class MdnsNetns : public ::testing::Test {
 protected:
  void SetUp() override { rig_ = testsupport::NetnsRigForTest(); }

  // Discovery as the I/O library does it: on every adapter of the list, the multicast
  // interface set to the adapter's address, then Discover. Runs in the PC namespace.
  std::vector<DiscoveredDevice> DiscoverOnEveryAdapter(double timeout) {
    std::vector<DiscoveredDevice> found;
    std::string error;
    const bool entered = rig_->RunIn(
        rig_->pcNamespace(),
        [&] {
          std::vector<platform::AdapterInfo> adapters;
          ASSERT_EQ(platform::SystemAdapterList().List(adapters), 0);
          CDeviceConfigList list;
          ASSERT_EQ(list.GetDiscoveryError(0), 0);
          for (const platform::AdapterInfo& adapter : adapters) {
            uint32_t address = 0;
            ASSERT_TRUE(platform::ParseIpv4Address(adapter.ipAddress, &address));
            ASSERT_EQ(platform::SetMulticastInterface(list.GetDiscoverySocket(), address), 0);
            DiscoveredDevice* head = list.DiscoverDevices(timeout);
            for (const DiscoveredDevice* d = head; d != nullptr; d = d->next) found.push_back(*d);
            FreeDiscoveredDevices(head);
          }
          EXPECT_EQ(list.GetDiscoveryError(1), 0) << "a send or receive failed";
        },
        &error);
    EXPECT_TRUE(entered) << error;
    return found;
  }

  std::unique_ptr<NetnsRig> rig_;
};

TEST_F(MdnsNetns, AdapterListHoldsTheVethAndLeavesOutLoopback) {
  std::string error;
  ASSERT_TRUE(rig_->RunIn(
      rig_->pcNamespace(),
      [&] {
        std::vector<platform::AdapterInfo> adapters;
        ASSERT_EQ(platform::SystemAdapterList().List(adapters), 0);
        ASSERT_EQ(adapters.size(), 1u) << "loopback is up as well, and must not be listed";
        const platform::AdapterInfo& a = adapters[0];
        EXPECT_STREQ(a.adapterName, NetnsRig::kPcInterface);
        EXPECT_STREQ(a.description, NetnsRig::kPcInterface);
        EXPECT_STREQ(a.ipAddress, NetnsRig::kPcAddress);
        EXPECT_STREQ(a.ipMask, "255.255.0.0");
        EXPECT_STREQ(a.dhcpServer, "");
        EXPECT_EQ(a.type, platform::kAdapterTypeEthernet);
        EXPECT_EQ(a.hardwareAddressLength, 6u);
        EXPECT_GT(a.index, 0u);
      },
      &error))
      << error;
}

TEST_F(MdnsNetns, FindsTheSimulatedDeviceByMulticast) {
  std::string error;
  std::unique_ptr<sim::NetDevice> device = rig_->StartDevice("ET1234567", 63955, &error);
  ASSERT_NE(device, nullptr) << error;

  const std::vector<DiscoveredDevice> found = DiscoverOnEveryAdapter(0.25);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].instanceName, "ET1234567._etandrel._udp.local");
  EXPECT_STREQ(found[0].hostName, "ET1234567.local");
  char address[16];
  platform::FormatIpv4Address(found[0].address.address, address);
  EXPECT_STREQ(address, NetnsRig::kDeviceAddress);
  EXPECT_EQ(platform::NetworkToHost16(found[0].address.port), 63955);
  EXPECT_GE(device->QueriesAnswered(), 1u);
}

// A peer on the link whose answers point at this PC itself: loopback, or the PC's own address
// on the adapter. Neither is a device's; the answer beside them that names a device is.
TEST_F(MdnsNetns, AnswersPointingAtThisPcNameNoDevice) {
  const auto answer = [](const char* name, std::array<uint8_t, 4> address) {
    testsupport::DeviceAnswer a;
    a.instance = a.host = name;
    a.address = address;
    return a.Build();
  };
  std::string error;
  auto responder = testsupport::ScriptedMdnsResponder::InNamespace(
      *rig_, rig_->deviceNamespace(), NetnsRig::kDeviceAddress,
      {answer("ETLOOP", {127, 0, 0, 1}), answer("ETSELF", {169, 254, 77, 1}),
       answer("ETLOOP2", {127, 9, 8, 7}), answer("ETDEV", {169, 254, 77, 2})},
      std::chrono::milliseconds(0), &error);
  ASSERT_NE(responder, nullptr) << error;

  const std::vector<DiscoveredDevice> found = DiscoverOnEveryAdapter(0.25);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].hostName, "ETDEV.local");
  EXPECT_GE(responder->QueriesAnswered(), 1u);
}

// With a device behind each of two adapters, the first one's answers coming 0.3 s after each
// query: asked on the first adapter for 0.25 s, then on the second, the browser hears the first
// device while it asks the second, and each answer names the adapter it arrived through.
TEST_F(MdnsNetns, ALateAnswerNamesTheAdapterItArrivedThrough) {
  std::string error;
  ASSERT_TRUE(rig_->AddSecondAdapter(&error)) << error;
  testsupport::LateAnsweringDevice late = testsupport::StartLateAnsweringDevice(
      *rig_, false, "ETA", 63955, std::chrono::milliseconds(300), &error);
  ASSERT_NE(late.responder, nullptr) << error;
  std::unique_ptr<sim::NetDevice> second = rig_->StartSecondDevice("ETB", 63955, &error);
  ASSERT_NE(second, nullptr) << error;
  const uint32_t first = testsupport::RigAddress(NetnsRig::kPcAddress);
  const uint32_t other = testsupport::RigAddress(NetnsRig::kSecondPcAddress);

  std::vector<DiscoveredDevice> onFirst, onSecond;
  ASSERT_TRUE(rig_->RunIn(
      rig_->pcNamespace(),
      [&] {
        CMdnsDiscovery discovery;
        ASSERT_EQ(discovery.status, 0);
        const auto discover = [&](uint32_t adapter, double seconds, std::vector<DiscoveredDevice>& found) {
          ASSERT_EQ(platform::SetMulticastInterface(discovery.socket, adapter), 0);
          DiscoveredDevice* head = discovery.Discover(seconds);
          for (const DiscoveredDevice* d = head; d != nullptr; d = d->next) found.push_back(*d);
          FreeDiscoveredDevices(head);
        };
        discover(first, 0.25, onFirst);
        // Long enough for the late answer on a loaded machine.
        discover(other, 3.0, onSecond);
      },
      &error))
      << error;
  EXPECT_TRUE(onFirst.empty()) << "answered within 0.25 s: " << onFirst[0].hostName;
  int eta = 0, etb = 0;
  for (const DiscoveredDevice& d : onSecond) {
    char address[16];
    platform::FormatIpv4Address(d.address.address, address);
    if (std::string(d.hostName) == "ETA.local") {
      ++eta;
      EXPECT_STREQ(address, NetnsRig::kDeviceAddress);
      EXPECT_EQ(d.arrivedAt, first) << "arrived through the first adapter";
      EXPECT_TRUE(ArrivedThrough(d, NetnsRig::kPcAddress));
      EXPECT_FALSE(ArrivedThrough(d, NetnsRig::kSecondPcAddress));
    } else {
      ++etb;
      EXPECT_STREQ(d.hostName, "ETB.local");
      EXPECT_STREQ(address, NetnsRig::kSecondDeviceAddress);
      EXPECT_EQ(d.arrivedAt, other);
    }
  }
  EXPECT_GE(eta, 1) << "the late answer was heard";
  EXPECT_EQ(etb, 1);
  EXPECT_GE(late.responder->QueriesAnswered(), 1u);
}

// The program beside this test's build folder: <build>/sim/tandrel-netsim.
std::string NetsimProgram() {
  char self[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
  const auto path = std::filesystem::path(self).parent_path().parent_path() / "sim" / "tandrel-netsim";
  return std::filesystem::exists(path) ? path.string() : std::string();
}

TEST_F(MdnsNetns, FindsTheNetsimProgram) {
  const std::string program = NetsimProgram();
  if (program.empty()) GTEST_SKIP() << "tandrel-netsim is not built";
  std::string error;
  const pid_t pid =
      rig_->Spawn(rig_->deviceNamespace(), {program, "ET7654321", NetnsRig::kDeviceAddress, "63960"}, &error);
  ASSERT_GT(pid, 0) << error;

  // The program needs a moment to open its socket; ask a few times.
  std::vector<DiscoveredDevice> found;
  for (int attempt = 0; attempt < 20 && found.empty(); ++attempt) found = DiscoverOnEveryAdapter(0.25);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_STREQ(found[0].hostName, "ET7654321.local");
  EXPECT_EQ(platform::NetworkToHost16(found[0].address.port), 63960);

  const int status = rig_->Stop(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
