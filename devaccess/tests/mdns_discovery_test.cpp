// The multicast DNS browser on loopback: its query and schedule, answers from the simulated
// device reached through a fixed adapter list, de-duplication and the errors it keeps.
// Nothing here sends to the multicast group; every destination is 127.0.0.1.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/config_list.h"
#include "devaccess/mdns_discovery.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "testing/dns_message.h"
#include "testing/loopback_device.h"
#include "testing/scripted_mdns_responder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compared byte for byte with what is sent. Each label follows its own length, 9 for _etandrel, 4
// for _udp and 5 for local, so a changed name needs its length byte and the array size changed
// too.
const uint8_t kExpectedQuery[38] = {0,   0,   0,   0,   0,   1,   0,   0,   0,    0,    0,    0,   9,
                                    '_', 'e', 't', 'a', 'n', 'd', 'r', 'e', 'l',  4,    '_',  'u', 'd',
                                    'p', 5,   'l', 'o', 'c', 'a', 'l', 0,   0x00, 0x0C, 0x80, 0x01};

// A UDP socket on 127.0.0.1 at a free port.
class LoopbackSocket {
 public:
  LoopbackSocket() {
    EXPECT_EQ(platform::CreateUdpSocket(&fd_), 0);
    // Port 0 lets the system choose a free port, so the real address can be read back only after
    // the bind.
    EXPECT_EQ(platform::Bind(fd_, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), 0)), 0);
    EXPECT_EQ(platform::LocalAddress(fd_, &address_), 0);
  }
  ~LoopbackSocket() { platform::CloseSocket(fd_); }
  platform::SocketHandle fd() const { return fd_; }
  const platform::SocketAddressV4& address() const { return address_; }

  // Every datagram queued now.
  std::vector<std::vector<uint8_t>> Drain() {
    std::vector<std::vector<uint8_t>> out;
    bool readable = true;
    // The zero wait only polls, so the loop ends as soon as the queue is empty, and also on a
    // failed wait or receive.
    while (platform::WaitReadable(fd_, 0, &readable) == 0 && readable) {
      std::vector<uint8_t> b(4000);
      int32_t n = 0;
      if (platform::ReceiveFrom(fd_, b.data(), b.size(), &n) != 0) break;
      // Cuts the buffer to the received length, so that a comparison covers the datagram's exact
      // size.
      b.resize(size_t(n));
      out.push_back(b);
    }
    return out;
  }

 private:
  platform::SocketHandle fd_ = platform::kInvalidSocket;
  platform::SocketAddressV4 address_{};
};

// Owns the linked list that Discover returns and frees it at the end of the scope, also when an
// ASSERT leaves the test early. Keep one wrapper per list, since the destructor frees the whole
// chain from head. An empty result is a null head with size 0.
struct DeviceList {
  explicit DeviceList(DiscoveredDevice* d) : head(d) {}
  ~DeviceList() { FreeDiscoveredDevices(head); }
  size_t size() const {
    size_t n = 0;
    for (auto* d = head; d != nullptr; d = d->next) ++n;
    return n;
  }
  DiscoveredDevice* head;
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(MdnsDiscovery, PreparesItsQueryForTheGroup) {
  CMdnsDiscovery d;
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.lastError, 0);
  EXPECT_NE(d.socket, platform::kInvalidSocket);
  EXPECT_EQ(d.queryLength, 38);
  EXPECT_EQ(std::memcmp(d.query, kExpectedQuery, 38), 0);
  EXPECT_EQ(d.destination.address, platform::Ipv4Address(224, 0, 0, 251));
  // The port is held in network byte order and must be converted before it is compared.
  EXPECT_EQ(platform::NetworkToHost16(d.destination.port), 5353);
  EXPECT_EQ(d.counterFrequency, 10'000'000);
}

TEST(MdnsDiscovery, SendsTwoQueriesInTwoTenthsAndEndsAtTheDeadline) {
  LoopbackSocket listener;
  // The listener's address replaces the multicast group as destination, so the queries land in a
  // socket the test can read.
  CMdnsDiscovery d(listener.address());
  const auto start = Clock::now();
  DeviceList found(d.Discover(0.2));
  const double elapsed = Seconds(start);
  EXPECT_EQ(found.head, nullptr);
  // Slightly under the 0.2 s asked for, to leave room for timer rounding.
  EXPECT_GE(elapsed, 0.19);
  EXPECT_LT(elapsed, 20.0) << "the wait did not end at the deadline";  // a bound against a hang

  // The listener is not read while Discover runs; the queries wait in its socket until now.
  const auto queries = listener.Drain();
  EXPECT_EQ(queries.size(), 2u) << "queries at 0.05 s and 0.15 s after construction";
  for (const auto& q : queries) EXPECT_EQ(q, std::vector<uint8_t>(kExpectedQuery, kExpectedQuery + 38));
  EXPECT_EQ(d.lastError, 0);
}

TEST(MdnsDiscovery, FindsTheSimulatedDeviceOnEachAdapterOfTheList) {
  std::string error;
  auto device = testsupport::StartLoopbackResponder("ET1234567", "169.254.77.2", 63955, &error);
  ASSERT_NE(device, nullptr) << error;

  platform::FixedAdapterList adapters({platform::MakeAdapterInfo("fake0", "127.0.0.1", "255.0.0.0", "", 1)});
  std::vector<platform::AdapterInfo> list;
  ASSERT_EQ(adapters.List(list), 0);

  CMdnsDiscovery d(platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device->MdnsPort()));
  for (const platform::AdapterInfo& adapter : list) {
    uint32_t address = 0;
    ASSERT_TRUE(platform::ParseIpv4Address(adapter.ipAddress, &address));
    // Chooses the outgoing interface on the browser's own socket before each search, so one
    // browser can serve the adapters in turn.
    ASSERT_EQ(platform::SetMulticastInterface(d.socket, address), 0);
    DeviceList found(d.Discover(0.2));
    // Both queries were answered; the second answer is the same device and adds no node.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(device->QueriesAnswered(), 2u);
    EXPECT_STREQ(found.head->instanceName, "ET1234567._etandrel._udp.local");
    EXPECT_STREQ(found.head->hostName, "ET1234567.local");
    EXPECT_EQ(found.head->address.address, platform::Ipv4Address(169, 254, 77, 2));
    EXPECT_EQ(platform::NetworkToHost16(found.head->address.port), 63955);
    // The answer's sender is kept.
    EXPECT_EQ(platform::NetworkToHost16(d.destination.port), device->MdnsPort());
  }
}

// A responder on loopback with a fixed series of answer datagrams.
std::unique_ptr<testsupport::ScriptedMdnsResponder> Responder(
    std::vector<testsupport::ScriptedMdnsResponder::Datagram> script) {
  std::string error;
  auto responder = testsupport::ScriptedMdnsResponder::OnLoopback(std::move(script), &error);
  // A failure here still returns null, so callers must ASSERT on the result before they use its
  // address.
  EXPECT_NE(responder, nullptr) << error;
  return responder;
}

TEST(MdnsDiscovery, ListsEachDeviceOnceNewestFirstAndSkipsBadDatagrams) {
  testsupport::DeviceAnswer a;
  a.instance = a.host = "ETA";
  a.address = {169, 254, 1, 1};
  testsupport::DeviceAnswer b;
  b.instance = b.host = "ETB";
  b.address = {169, 254, 1, 2};
  testsupport::DeviceAnswer foreign;
  // The address record now names a host other than the one the instance points to, so the answer
  // yields no usable address and must not be listed.
  foreign.aHost = "ETC";
  std::vector<uint8_t> oversized = b.Build();
  // One byte over the limit, built from a valid answer so that its length is the only thing wrong
  // with it.
  oversized.resize(kMdnsMaxDatagram + 1, 0);
  auto responder =
      Responder({a.Build(), std::vector<uint8_t>(7, 0xFF), foreign.Build(), a.Build(), oversized, b.Build()});
  ASSERT_NE(responder, nullptr);

  CMdnsDiscovery d(responder->address());
  DeviceList found(d.Discover(0.2));
  // Of six datagrams two devices remain. The first answer lists ETA, the seven stray bytes and the
  // foreign answer add nothing, the repeated ETA is dropped, the oversized one is refused, and ETB
  // is then put in front of ETA.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found.head->instanceName, "ETB._etandrel._udp.local");
  EXPECT_STREQ(found.head->next->instanceName, "ETA._etandrel._udp.local");
  // The valid ETB answer that follows does not clear the error, so it can still be read after a
  // search that found devices.
  EXPECT_EQ(d.lastError, platform::MessageTooLongError()) << "the oversized datagram is refused";
}

// Loopback answers count here (the responder is on loopback too); goodbyes come from 127.0.0.1.
TEST(MdnsDiscovery, AGoodbyeTakesOnlyTheDeviceAtItsSendersAddressOffTheList) {
  // A time-to-live of 0 on the records turns the same answer into a goodbye.
  const auto answer = [](const char* name, std::array<uint8_t, 4> address, uint32_t ttl) {
    testsupport::DeviceAnswer a;
    a.instance = a.host = name;
    a.address = address;
    a.ttl = a.addressTtl = ttl;
    return a.Build();
  };
  testsupport::DnsMessage ptrGoodbye;  // the service's PTR to ETA at time-to-live 0, alone
  ptrGoodbye.Header(0x8400, 0, 1, 0, 0);
  // Keeps the offset of the service name so that the record's data can point back to it. The data
  // then takes 6 bytes: a length byte, the three letters of ETA and a two-byte pointer.
  const size_t service = ptrGoodbye.Name(testsupport::kServiceLabels);
  ptrGoodbye.RecordFields(12, 6, 1, 0);
  ptrGoodbye.Name({"ETA"}, int(service));
  auto responder = Responder({
      answer("ETA", {127, 0, 0, 1}, 120),
      answer("ETB", {169, 254, 1, 2}, 120),
      answer("ETD", {127, 0, 0, 1}, 120),
      ptrGoodbye.bytes,
      answer("ETB", {169, 254, 1, 2}, 0),  // from 127.0.0.1: not ETB's own
      answer("ETD", {127, 0, 0, 1}, 0),
      answer("ETC", {127, 0, 0, 1}, 0),
  });
  ASSERT_NE(responder, nullptr);
  CMdnsDiscovery d(responder->address());
  DeviceList found(d.Discover(0.2));
  ASSERT_EQ(found.size(), 1u) << "a goodbye lists nothing and takes its own device away";
  EXPECT_STREQ(found.head->instanceName, "ETB._etandrel._udp.local");
  EXPECT_GE(responder->QueriesAnswered(), 1u);
}

TEST(MdnsDiscovery, TheSameInstanceAtAnotherAddressIsASecondAnswer) {
  testsupport::DeviceAnswer device;
  device.address = {169, 254, 1, 1};
  testsupport::DeviceAnswer other = device;
  other.address = {169, 254, 1, 9};
  auto responder = Responder({device.Build(), other.Build(), device.Build()});
  ASSERT_NE(responder, nullptr);
  CMdnsDiscovery d(responder->address());
  DeviceList found(d.Discover(0.2));
  ASSERT_EQ(found.size(), 2u) << "both peers claiming the name are heard";
  EXPECT_EQ(found.head->address.address, platform::Ipv4Address(169, 254, 1, 9));
  EXPECT_EQ(found.head->next->address.address, platform::Ipv4Address(169, 254, 1, 1));
}

TEST(MdnsDiscovery, ReturnsAtOnceWhenTheSocketIsNotReady) {
  LoopbackSocket listener;
  CMdnsDiscovery d(listener.address());
  // Set after construction, which succeeded: any status but 0 must make Discover return null
  // before it sends or waits.
  d.status = 24;  // as a failed socket creation leaves it
  const auto start = Clock::now();
  // Far less than the timeout, with room for a loaded machine.
  EXPECT_EQ(d.Discover(60.0), nullptr);
  EXPECT_LT(Seconds(start), 20.0);
  // No query may have gone out either, which a quick return alone would not show.
  EXPECT_TRUE(listener.Drain().empty());
}

TEST(MdnsDiscovery, ConfigListOwnsOneBrowser) {
  CDeviceConfigList list;
  ASSERT_NE(list.discovery, nullptr);
  EXPECT_EQ(list.GetDiscoverySocket(), list.discovery->socket);
  EXPECT_GE(list.GetDiscoverySocket(), 0);
  EXPECT_EQ(list.GetDiscoveryError(0), 0);
  EXPECT_EQ(list.GetDiscoveryError(1), 0);
  // The two fields get different values, so the 11 read through selector 1 can only come from
  // lastError. Selector 2 is outside the known ones and gives 0 even while an error is stored.
  list.discovery->lastError = 11;
  list.discovery->status = 0;
  EXPECT_EQ(list.GetDiscoveryError(1), 11);
  EXPECT_EQ(list.GetDiscoveryError(2), 0);
}

}  // namespace
