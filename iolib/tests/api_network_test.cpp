// The PC's Ethernet adapters and the search for a network device by multicast DNS, against a
// simulated device that answers on loopback (the multicast search itself runs in the namespace
// rig: api_network_netns_test).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/configure_tandrel.h"
#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "support/api_open_sandbox.h"
#include "testing/dns_message.h"
#include "testing/loopback_device.h"
#include "testing/scripted_mdns_responder.h"

namespace {

// Checks adapter classification, the listing of adapters and the multicast DNS search of an open,
// with a fixed adapter list and a responder on loopback in place of a real network. The lookup
// tests write a configuration, point a system record at the list and the responder, open by
// configuration name, and then read the result and the address left in the object. The result -5
// means that no device was found and has to stay distinct from other failures. Lists and
// responders are used through pointers and addresses, so they have to outlive the opens that use
// them.
constexpr int kNotFound = -5;

using platform::AdapterInfo;
using platform::FixedAdapterList;
using platform::MakeAdapterInfo;

// Re-exports two steps of an open as public, so that a test can list the adapters without
// configuring, or configure before an adapter has been listed.
class AdapterApi : public CIOLibAPI {
 public:
  using CIOLibAPI::CIOLibAPI;
  using CIOLibAPI::ConfigureTandrel;
  using CIOLibAPI::InitAdaptorInfo;
};

// After the configured name the announced one may end or go on with a dot. ET1234567 therefore
// matches ET1234567.lab.example, while ET123456 fails against ET1234567.local because the next
// character is a 7. Letter case counts, and the N/A of a fresh record matches no device here.
TEST(HostNames, AConfiguredNameMatchesItselfOrItsDomains) {
  struct Case {
    const char* configured;
    const char* announced;
    bool match;
  };
  const Case cases[] = {
      {"ET1234567", "ET1234567.local", true},
      {"ET1234567", "ET1234567", true},
      {"ET1234567", "ET1234567.lab.example", true},
      {"ET123456", "ET1234567.local", false},
      {"ET1234567", "ET123456.local", false},
      {"ET1234567", "et1234567.local", false},
      {"ET1234567.local", "ET1234567.local", true},
      {"", "ET1234567.local", false},
      {"N/A", "ET1234567.local", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNameMatches(c.configured, c.announced), c.match) << c.configured << " / " << c.announced;
  }
}

TEST(Adapters, KindsByAddressAndDhcpServer) {
  struct Case {
    const char* address;
    const char* dhcp;
    int32_t kind;
  };
  const Case cases[] = {
      {"169.254.10.3", "255.255.255.255", kAdapterLinkLocal},
      {"169.254.10.3", "", kAdapterUsable},
      {"192.168.1.20", "", kAdapterUsable},
      {"192.168.1.20", "192.168.1.1", kAdapterUsable},
      {"192.168.1.20", "0.0.0.0", kAdapterNotUsed},
      {"192.168.1.20", "255.255.255.255", kAdapterNotUsed},
      {"0.0.0.0", "", kAdapterNotUsed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyAdapter(MakeAdapterInfo("eth0", c.address, "255.255.0.0", c.dhcp)), c.kind)
        << c.address << " / " << c.dhcp;
  }
}

// One wireless entry comes first, then twelve Ethernet ones. The wireless entry is dropped before
// indexes are given out, so eth0 has index 0. Entries beyond kMaxNetworkAdapters are left out, and
// the call still returns 0.
TEST(Adapters, OnlyEthernetAdaptersAndAtMostTen) {
  std::vector<AdapterInfo> list;
  AdapterInfo wireless = MakeAdapterInfo("wlan0", "10.0.0.2", "255.0.0.0");
  // Replaces the type that MakeAdapterInfo gives the eth entries below, which the listing accepts.
  wireless.type = 71;
  list.push_back(wireless);
  for (int i = 0; i < 12; ++i) {
    // eth1 alone gets the server 0.0.0.0. It keeps its place in the table with the kind "not
    // used", so an unusable Ethernet adapter does not shift the indexes of those after it.
    list.push_back(MakeAdapterInfo(("eth" + std::to_string(i)).c_str(),
                                   ("10.1.0." + std::to_string(i + 1)).c_str(), "255.255.0.0",
                                   i == 1 ? "0.0.0.0" : ""));
  }
  FixedAdapterList adapters(list);
  CIOLibAPISystem system;
  system.adapters = &adapters;
  AdapterApi api(system);
  ASSERT_EQ(api.InitAdaptorInfo(), 0);
  ASSERT_EQ(api.m_NumAdapters, kMaxNetworkAdapters);
  for (int i = 0; i < kMaxNetworkAdapters; ++i) {
    EXPECT_EQ(api.m_Adapters[i].index, i);
    EXPECT_STREQ(api.m_Adapters[i].info.adapterName, ("eth" + std::to_string(i)).c_str());
    EXPECT_EQ(api.m_Adapters[i].kind, i == 1 ? kAdapterNotUsed : kAdapterUsable);
  }

  FixedAdapterList fewer({MakeAdapterInfo("eth0", "169.254.1.1", "255.255.0.0", "255.255.255.255")});
  // The listing reads the adapter list through m_System at the time of the call, so a swapped
  // pointer takes effect with the next InitAdaptorInfo and the count falls to 1.
  api.m_System.adapters = &fewer;
  ASSERT_EQ(api.InitAdaptorInfo(), 0);
  EXPECT_EQ(api.m_NumAdapters, 1);
  EXPECT_EQ(api.m_Adapters[0].kind, kAdapterLinkLocal);
  EXPECT_EQ(api.m_Adapters[1].kind, kAdapterNotUsed) << "every entry is reset";
}

// The second constructor argument makes reading the list fail. The listing then returns -18 rather
// than -5, so a failed read is not mistaken for an absent device, and the count stays 0.
TEST(Adapters, AListThatCannotBeReadFails) {
  FixedAdapterList broken({}, 19);
  CIOLibAPISystem system;
  system.adapters = &broken;
  AdapterApi api(system);
  EXPECT_EQ(api.InitAdaptorInfo(), -18);
  EXPECT_EQ(api.m_NumAdapters, 0);
}

// ---------------------------------------------------------------------------------------------
// The lookup against a device that answers on loopback.

class NetworkLookup : public ApiOpenSandbox {
 protected:
  void SetUp() override {
    std::string error;
    device_ = testsupport::StartLoopbackResponder("ET1234567", "169.254.77.2", 63960, &error);
    ASSERT_NE(device_, nullptr) << error;
    responder_ = platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device_->MdnsPort());
  }

  // Keeps the address of `adapters`, not a copy, so a list made inside a test must live through
  // the open. Queries go to the one loopback address in responder_ instead of a multicast group.
  CIOLibAPISystem System(FixedAdapterList& adapters) const {
    CIOLibAPISystem system = FakeTransportSystem();
    system.adapters = &adapters;
    system.mdnsDestination = responder_;
    system.discoverySeconds = 2.0;
    return system;
  }

  std::string Log() const { return DebugLog("Lan"); }

  std::unique_ptr<sim::NetDevice> device_;
  // Zero until SetUp has started the device, so System must not be called before that.
  platform::SocketAddressV4 responder_{};
  FixedAdapterList loopback_{{MakeAdapterInfo("lo-fake", "127.0.0.1", "255.0.0.0", "", 1)}};
};

// InitTandrel lists the adapters itself before it searches, which is why no InitAdaptorInfo call
// is needed here, unlike in the tests that call ConfigureTandrel directly.
TEST_F(NetworkLookup, TheDeviceAnnouncingTheHostNameIsUsed) {
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET1234567"});
  CIOLibAPI& api = NewApi(System(loopback_));
  ASSERT_EQ(api.InitTandrel("Lan"), 0);
  EXPECT_EQ(api.m_NumAdapters, 1);
  const Ipv4SocketAddress& address = api.m_DeviceData.descriptor.deviceAddress;
  EXPECT_EQ(address.family, platform::kAddressFamilyIpv4);
  EXPECT_EQ(address.address, platform::Ipv4Address(169, 254, 77, 2)) << "the address the device announces";
  // The port is stored in network byte order, so 63960 shows only after the conversion.
  EXPECT_EQ(platform::NetworkToHost16(address.port), 63960);
  EXPECT_EQ(api.m_DeviceData.descriptor.cardType, kCardLAN);
  EXPECT_GE(device_->QueriesAnswered(), 1u);
  EXPECT_EQ(api.m_Connection, static_cast<CHapticConnection*>(LastFakeConnection()));
}

// The responder is running and announces a name that begins with ET123456, so the failure comes
// from the comparison of names and not from silence on the network.
TEST_F(NetworkLookup, AShorterConfiguredNameIsAnotherDevice) {
  Environment("KVX_HVT_TDP_DEBUG", "1");
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET123456"});
  CIOLibAPI& api = NewApi(System(loopback_));
  EXPECT_EQ(api.InitTandrel("Lan"), kNotFound);
  // The text is compared exactly as it is logged, spelling included.
  EXPECT_NE(Log().find("Faile to read the eTandrel IP address. The eTandrel [ET123456] is not connected.\n"),
            std::string::npos)
      << Log();
}

// Another service instance that names the configured host at another address: which of the two
// is the device cannot be told, so neither is opened. The same host at one address, under any
// number of instances, is one device.
TEST_F(NetworkLookup, AHostNameAnnouncedAtTwoAddressesOpensNeither) {
  Environment("KVX_HVT_TDP_DEBUG", "1");
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET7654321"});
  // The host name is the same in every answer; just instance, address and port vary, so these
  // three decide the cases below.
  const auto answer = [](const char* instance, std::array<uint8_t, 4> address, uint16_t port) {
    testsupport::DeviceAnswer a;
    a.instance = instance;
    a.host = "ET7654321";
    a.address = address;
    a.port = port;
    return a.Build();
  };
  struct Case {
    const char* what;
    std::vector<testsupport::ScriptedMdnsResponder::Datagram> script;
    bool opens;
  };
  const Case cases[] = {
      {"a second instance at another address",
       {answer("ET7654321", {169, 254, 77, 2}, 63955), answer("Evil", {169, 254, 77, 3}, 63955)},
       false},
      {"the device's own instance at another address",
       {answer("ET7654321", {169, 254, 77, 2}, 63955), answer("ET7654321", {169, 254, 77, 3}, 63955)},
       false},
      {"a second instance at another port",
       {answer("ET7654321", {169, 254, 77, 2}, 63955), answer("Evil", {169, 254, 77, 2}, 63956)},
       false},
      {"two instances at the device's address",
       {answer("ET7654321", {169, 254, 77, 2}, 63955), answer("Twin", {169, 254, 77, 2}, 63955)},
       true},
      {"the device alone", {answer("ET7654321", {169, 254, 77, 2}, 63955)}, true},
  };
  for (const Case& c : cases) {
    std::string error;
    auto responder = testsupport::ScriptedMdnsResponder::OnLoopback(c.script, &error);
    ASSERT_NE(responder, nullptr) << error;
    CIOLibAPISystem system = System(loopback_);
    // Replaces the fixture's device for this case. The responder is a local of the loop and stays
    // alive until the case has closed its object.
    system.mdnsDestination = responder->address();
    CIOLibAPI& api = NewApi(system);
    const int result = api.InitTandrel("Lan");
    // Read before the log files are removed at the end of the case.
    const std::string log = Log();
    if (c.opens) {
      EXPECT_GE(result, 0) << c.what << ": a handle";
      EXPECT_EQ(api.m_DeviceData.descriptor.deviceAddress.address, platform::Ipv4Address(169, 254, 77, 2))
          << c.what;
    } else {
      EXPECT_EQ(result, kNotFound) << c.what;
      EXPECT_NE(log.find("The eTandrel [ET7654321] is announced at two addresses, "), std::string::npos)
          << c.what << log;
      EXPECT_EQ(api.m_Connection, nullptr) << c.what << ": a connection was made";
    }
    // Closed for the next case: a second opening of one device is refused.
    api.DisableTandrel();
    // Removes the log of this case, since a message left by an earlier case would satisfy the
    // search for it in the next one.
    for (const auto& entry : std::filesystem::directory_iterator(configDir())) {
      if (entry.path().filename().string().starts_with("TANDReL Log (Lan) ")) std::filesystem::remove(entry);
    }
  }
}

// A second configuration of an open network device, by its host name or by the address it
// announces under another name, is refused; the first object keeps its connection.
TEST_F(NetworkLookup, ASecondOpeningOfAnOpenDeviceIsRefused) {
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET1234567"});
  // The model differs from that of "Lan", so the refusal cannot depend on the two configurations
  // being equal.
  WriteConfig("LanAgain", {"ModelType=P", "CardType=LAN", "HostName=ET1234567"});
  WriteConfig("Alias", {"ModelType=CORVO", "CardType=LAN", "HostName=ET7654321"});
  std::string error;
  testsupport::DeviceAnswer alias;
  alias.instance = "ET7654321";
  alias.host = "ET7654321";
  alias.address = {169, 254, 77, 2};  // where ET1234567 is announced
  alias.port = 63960;
  auto aliasResponder = testsupport::ScriptedMdnsResponder::OnLoopback({alias.Build()}, &error);
  ASSERT_NE(aliasResponder, nullptr) << error;

  CIOLibAPI& first = NewApi(System(loopback_));
  ASSERT_EQ(first.InitTandrel("Lan"), 0);
  FakeConnection* connection = LastFakeConnection();
  ASSERT_NE(connection, nullptr);
  bool closed = false;
  // The fake connection sets this flag when it is destroyed, so the close can be seen without
  // touching a freed object. The flag is on this stack, so the connection has to be gone before
  // the test returns.
  connection->destroyedFlag = &closed;

  CIOLibAPI& again = NewApi(System(loopback_));
  EXPECT_EQ(again.InitTandrel("LanAgain"), kNotFound) << "the host name of the open device";
  EXPECT_EQ(again.m_Connection, nullptr);
  CIOLibAPI& same = NewApi(System(loopback_));
  EXPECT_EQ(same.InitTandrel("Lan"), kNotFound) << "a second object on the name";
  CIOLibAPISystem aliasSystem = System(loopback_);
  aliasSystem.mdnsDestination = aliasResponder->address();
  CIOLibAPI& aliased = NewApi(aliasSystem);
  EXPECT_EQ(aliased.InitTandrel("Alias"), kNotFound) << "another name announced at the device's address";
  EXPECT_EQ(aliased.m_Connection, nullptr);

  EXPECT_FALSE(closed);
  EXPECT_EQ(first.m_Connection, static_cast<CHapticConnection*>(connection));
  // The refused opens left no entry in the registry.
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
  first.DisableTandrel();
  EXPECT_TRUE(closed);
  // Uses the object that was refused before: a refusal leaves it able to open once the device is
  // free.
  EXPECT_EQ(again.InitTandrel("LanAgain"), 0) << "once the first is closed";
  again.DisableTandrel();
}

// The adapter has the loopback address that would reach the device, and just its DHCP server rules
// it out. The count of 0 queries shows that it was skipped, not that an answer was missed.
TEST_F(NetworkLookup, UnusedAdaptersAreNotSearched) {
  FixedAdapterList unused({MakeAdapterInfo("eth0", "127.0.0.1", "255.0.0.0", "0.0.0.0", 1)});
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET1234567"});
  CIOLibAPI& api = NewApi(System(unused));
  EXPECT_EQ(api.InitTandrel("Lan"), kNotFound);
  EXPECT_EQ(device_->QueriesAnswered(), 0u);

  FixedAdapterList none({});
  CIOLibAPI& bare = NewApi(System(none));
  EXPECT_EQ(bare.InitTandrel("Lan"), kNotFound) << "no adapter at all";
}

// The second adapter would reach the device, yet the failure on the first ends the open as a
// whole. The result must be negative but not -5, so that a failed socket call is not reported as a
// missing device.
TEST_F(NetworkLookup, AnAdapterWhoseInterfaceCannotBeChosenFailsTheOpen) {
  Environment("KVX_HVT_TDP_DEBUG", "1");
  // Not an address of this machine: the multicast interface cannot be set to it.
  FixedAdapterList foreign({MakeAdapterInfo("eth9", "203.0.113.77", "255.255.255.0", "", 1),
                            MakeAdapterInfo("lo-fake", "127.0.0.1", "255.0.0.0", "", 2)});
  WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET1234567"});
  CIOLibAPI& api = NewApi(System(foreign));
  const int result = api.InitTandrel("Lan");
  EXPECT_LT(result, 0);
  EXPECT_NE(result, kNotFound);
  EXPECT_NE(Log().find("Faile to setsockopt, error = "), std::string::npos) << Log();
}

TEST_F(NetworkLookup, NetworkOptionsAndThermalSettings) {
  struct Case {
    uint32_t option;
    int32_t updateType;
    int32_t flags;
  };
  // Bit 0 of the option sets updateType, and bit 1 sets flag 1. Bit 2 adds flag 2 only together
  // with bit 1: option 6 (4 + 2) gives flags 3, while option 4 alone gives 0. Option 7 has all
  // three bits and gives 1 and 3.
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {6, 0, 3}, {4, 0, 0}, {7, 1, 3}};
  for (const Case& c : cases) {
    WriteConfig("Lan", {"ModelType=CORVO", "CardType=LAN", "HostName=ET1234567",
                        "ConfigOption=" + std::to_string(c.option)});
    AdapterApi api(System(loopback_));
    // Configuring searches just the adapters already listed in the object, and a fresh object has
    // none. The same call succeeds after InitAdaptorInfo, so the listing must come first in an
    // open.
    ASSERT_EQ(api.ConfigureTandrel("Lan"), kNotFound) << "no adapters listed yet";
    ASSERT_EQ(api.InitAdaptorInfo(), 0);
    ASSERT_EQ(api.ConfigureTandrel("Lan"), 0) << c.option;
    const _TANDREL_DEVICE_DATA& d = api.m_DeviceData;
    EXPECT_EQ(d.thermal.updateType, c.updateType) << c.option;
    EXPECT_EQ(d.velocityFilter.flags, c.flags) << c.option;
    for (int motor = 0; motor < 6; ++motor) {
      EXPECT_EQ(d.thermal.idleCurrent[motor], 0.0);
      EXPECT_EQ(d.thermal.dacOffset[motor], 0.0);
      EXPECT_EQ(d.thermal.conductionLength[motor], 0.0065);
      // Both divisors are the conduction length over a factor times the same constant. The factor
      // 80 gives about 0.0000065 and the factor 0.024 about 0.0216.
      EXPECT_DOUBLE_EQ(d.thermal.copperIronDivisor[motor], 0.0065 / (80 * 12.566370614359));
      EXPECT_DOUBLE_EQ(d.thermal.ironAirDivisor[motor], 0.0065 / (0.024 * 12.566370614359));
    }
    for (int axis = 0; axis < 3; ++axis) {
      // About 190.26. The 2.7 that divides this scale multiplies the amperes per count in the next
      // line, which come to 0.0001318359375, the value the Tabla test below expects too.
      EXPECT_DOUBLE_EQ(d.dacPerUnit[axis], 513.708 / 2.7) << "the network Corvo's amplifier";
      EXPECT_DOUBLE_EQ(d.thermal.ampsPerCount[axis], 0.000048828125 * 2.7);
    }
    // A fresh record holds -1 here, so the value shows that configuring filled it in.
    EXPECT_EQ(d.dacBudget, 0xB000);
    EXPECT_EQ(api.m_Info.isNetwork, 1);
  }
}

// The scale depends on the model as well as on the card: with the same LAN card the Tabla has 340
// where the Corvo has about 190.26, although their amperes per count are equal.
TEST_F(NetworkLookup, TheTablaOnTheNetworkKeepsItsAmplifierScale) {
  WriteConfig("Lan", {"ModelType=P", "CardType=LAN", "HostName=ET1234567"});
  AdapterApi api(System(loopback_));
  ASSERT_EQ(api.InitAdaptorInfo(), 0);
  ASSERT_EQ(api.ConfigureTandrel("Lan"), 0);
  EXPECT_EQ(api.m_DeviceData.dacPerUnit[0], 340.0);
  EXPECT_EQ(api.m_DeviceData.thermal.ampsPerCount[0], 0.0001318359375);
  EXPECT_EQ(api.m_DeviceData.thermal.conductionLength[0], 0.0065);
}

}  // namespace
