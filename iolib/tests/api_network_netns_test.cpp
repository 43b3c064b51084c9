// Opening a network device found by real multicast DNS: the library runs in the PC namespace on
// the system's adapter list, the simulated device answers from the device namespace.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "support/api_open_sandbox.h"
#include "testing/dns_message.h"
#include "testing/netns_rig.h"
#include "testing/scripted_mdns_responder.h"

namespace {

using testsupport::NetnsRig;

class NetworkNetns : public ApiOpenSandbox {
 protected:
  void SetUp() override {
    rig_ = testsupport::NetnsRigForTest();
    if (!rig_) return;
    std::string error;
    device_ = rig_->StartDevice("ET1234567", 63955, &error);
    ASSERT_NE(device_, nullptr) << error;
  }
  void TearDown() override {
    device_.reset();
    rig_.reset();
  }

  // InitTandrel of `name` on an object with fake transports, run in the PC namespace.
  int OpenInPcNamespace(CIOLibAPI& api, const char* name) {
    int result = 1;
    std::string error;
    EXPECT_TRUE(rig_->RunIn(
        rig_->pcNamespace(), [&] { result = api.InitTandrel(name); }, &error))
        << error;
    return result;
  }

  // Fake transports, and a search long enough that a loaded machine's late answer still counts.
  static CIOLibAPISystem System() {
    CIOLibAPISystem system = FakeTransportSystem();
    system.discoverySeconds = 2.0;
    return system;
  }

  std::string Log() const { return DebugLog("Lan"); }

  std::unique_ptr<NetnsRig> rig_;
  std::unique_ptr<sim::NetDevice> device_;
};

TEST_F(NetworkNetns, TheConfiguredDeviceIsFoundOnTheAdapter) {
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET1234567"});
  CIOLibAPI& api = NewApi(System());
  ASSERT_EQ(OpenInPcNamespace(api, "Lan"), 0);
  ASSERT_EQ(api.m_NumAdapters, 1);
  EXPECT_STREQ(api.m_Adapters[0].info.ipAddress, NetnsRig::kPcAddress);
  EXPECT_EQ(api.m_Adapters[0].kind, kAdapterUsable) << "no DHCP server on Linux: a fixed address";
  const Ipv4SocketAddress& address = api.m_DeviceData.descriptor.deviceAddress;
  char text[16];
  platform::FormatIpv4Address(address.address, text);
  EXPECT_STREQ(text, NetnsRig::kDeviceAddress);
  EXPECT_EQ(platform::NetworkToHost16(address.port), 63955);
  EXPECT_EQ(address.family, platform::kAddressFamilyIpv4);
  EXPECT_GE(device_->QueriesAnswered(), 1u);
  EXPECT_EQ(api.m_Info.isNetwork, 1);
}

TEST_F(NetworkNetns, APrefixOfTheAnnouncedNameIsAnotherDevice) {
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET123456"});
  CIOLibAPI& api = NewApi(System());
  EXPECT_EQ(OpenInPcNamespace(api, "Lan"), -5);
  EXPECT_GE(device_->QueriesAnswered(), 1u) << "the device did answer";
}

// The configured device answers on the first adapter, later than that adapter's search lasts,
// while a peer behind the second adapter claims its host name at once: each adapter heard the
// name at one address, so the first adapter's device is opened (the late answer counts for the
// adapter it arrived through), not refused as a name announced at two addresses.
TEST_F(NetworkNetns, ALateAnswerCountsForTheAdapterItArrivedThrough) {
  if (!rig_) return;
  std::string error;
  ASSERT_TRUE(rig_->AddSecondAdapter(&error)) << error;
  const auto answer = [](std::array<uint8_t, 4> address) {
    testsupport::DeviceAnswer a;
    a.instance = a.host = "ETLATE";
    a.address = address;
    a.port = 63957;
    return a.Build();
  };
  // Each search lasts 2 s; the device answers 2.5 s after each query, within the second search.
  auto device = testsupport::ScriptedMdnsResponder::InNamespace(
      *rig_, rig_->deviceNamespace(), NetnsRig::kDeviceAddress, {answer({169, 254, 77, 2})},
      std::chrono::milliseconds(2500), &error);
  ASSERT_NE(device, nullptr) << error;
  auto peer = testsupport::ScriptedMdnsResponder::InNamespace(
      *rig_, rig_->secondDeviceNamespace(), NetnsRig::kSecondDeviceAddress, {answer({10, 79, 0, 2})},
      std::chrono::milliseconds(0), &error);
  ASSERT_NE(peer, nullptr) << error;
  Environment("KVX_HVT_TDP_DEBUG", "1");
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ETLATE"});
  CIOLibAPI& api = NewApi(System());
  ASSERT_EQ(OpenInPcNamespace(api, "Lan"), 0) << Log();
  ASSERT_EQ(api.m_NumAdapters, 2);
  const Ipv4SocketAddress& address = api.m_DeviceData.descriptor.deviceAddress;
  char text[16];
  platform::FormatIpv4Address(address.address, text);
  EXPECT_STREQ(text, NetnsRig::kDeviceAddress);
  EXPECT_EQ(platform::NetworkToHost16(address.port), 63957);
  EXPECT_EQ(Log().find("announced at two addresses"), std::string::npos) << Log();
  EXPECT_GE(device->QueriesAnswered(), 1u);
  EXPECT_GE(peer->QueriesAnswered(), 1u);
}

}  // namespace
