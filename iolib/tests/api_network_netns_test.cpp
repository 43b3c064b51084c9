// Opening a network device found by real multicast DNS: the library runs in the PC namespace on
// the system's adapter list, the simulated device answers from the device namespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "support/api_open_sandbox.h"
#include "testing/netns_rig.h"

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

}  // namespace
