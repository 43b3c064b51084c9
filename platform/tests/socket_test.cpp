// UDP sockets on loopback: oversized datagrams dropped, waits bounded, errors passed on; the
// address texts; the adapter list's rules. Nothing is sent beyond 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/socket.h"

namespace {

using platform::SocketAddressV4;
using platform::SocketHandle;

class LoopbackPair : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SocketHandle* s : {&a_, &b_}) {
      ASSERT_EQ(platform::CreateUdpSocket(s), 0);
      ASSERT_EQ(platform::SetNonBlocking(*s), 0);
      // Port 0 has the system pick a free port, so test runs side by side don't collide; the port
      // is known only once LocalAddress reads it back after the bind.
      ASSERT_EQ(platform::Bind(*s, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), 0)), 0);
    }
    ASSERT_EQ(platform::LocalAddress(b_, &bAddress_), 0);
    ASSERT_EQ(platform::LocalAddress(a_, &aAddress_), 0);
  }
  void TearDown() override {
    platform::CloseSocket(a_);
    platform::CloseSocket(b_);
  }
  // Waits up to 2 s (the time is in microseconds) and is true only if the wait itself succeeded
  // and b_ can be read. Call it before a receive on the non-blocking b_, which could otherwise
  // come too early and find nothing.
  bool WaitForB() {
    bool readable = false;
    return platform::WaitReadable(b_, 2'000'000, &readable) == 0 && readable;
  }

  SocketHandle a_ = platform::kInvalidSocket, b_ = platform::kInvalidSocket;
  SocketAddressV4 aAddress_{}, bAddress_{};
};

TEST_F(LoopbackPair, OversizedDatagramIsDroppedWhole) {
  // One byte more than the 2000-byte buffer, the smallest size that has to be refused; the 3-byte
  // datagram queued behind it shows where the next receive starts.
  const std::vector<uint8_t> big(2001, 0xAB), small = {1, 2, 3};
  ASSERT_EQ(platform::SendTo(a_, big.data(), big.size(), bAddress_), 0);
  ASSERT_EQ(platform::SendTo(a_, small.data(), small.size(), bAddress_), 0);
  uint8_t buffer[2000];
  int32_t n = 0;
  ASSERT_TRUE(WaitForB());
  EXPECT_EQ(platform::ReceiveFrom(b_, buffer, sizeof buffer, &n), platform::MessageTooLongError());
  EXPECT_EQ(n, -1);
  // The next receive gets the next datagram, not the rest of the big one.
  ASSERT_TRUE(WaitForB());
  SocketAddressV4 from{};
  ASSERT_EQ(platform::ReceiveFrom(b_, buffer, sizeof buffer, &n, &from), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(from.port, aAddress_.port);
  EXPECT_EQ(from.address, platform::Ipv4Address(127, 0, 0, 1));
  EXPECT_EQ(from.family, platform::kAddressFamilyIpv4);
  // A datagram of exactly the buffer's size is whole.
  const std::vector<uint8_t> exact(2000, 0x11);
  ASSERT_EQ(platform::SendTo(a_, exact.data(), exact.size(), bAddress_), 0);
  ASSERT_TRUE(WaitForB());
  ASSERT_EQ(platform::ReceiveFrom(b_, buffer, sizeof buffer, &n), 0);
  EXPECT_EQ(n, 2000);
}

TEST_F(LoopbackPair, EmptySocketWouldBlockAndWaitsEndOnTime) {
  uint8_t buffer[16];
  int32_t n = 0;
  EXPECT_EQ(platform::ReceiveFrom(b_, buffer, sizeof buffer, &n), platform::WouldBlockError());
  // Starts true, so the check below proves that a wait that times out clears it.
  bool readable = true;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(platform::WaitReadable(b_, 50'000, &readable), 0);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(readable);
  // The wait was 50'000 microseconds, 0.05 s; the bound leaves 5 ms for the coarseness of clocks
  // and timers.
  EXPECT_GE(elapsed, 0.045);
  EXPECT_LT(elapsed, 20.0);  // a bound against a hang
}

TEST_F(LoopbackPair, ConnectedSocketSendsToItsPeer) {
  // Connecting fixes the peer of a_, so Send takes no address; b_ stays unconnected and receives
  // as before.
  ASSERT_EQ(platform::Connect(a_, bAddress_), 0);
  int32_t sent = 0;
  ASSERT_EQ(platform::Send(a_, "hi", 2, &sent), 0);
  EXPECT_EQ(sent, 2);
  ASSERT_TRUE(WaitForB());
  char buffer[8];
  int32_t n = 0;
  ASSERT_EQ(platform::ReceiveFrom(b_, buffer, sizeof buffer, &n), 0);
  EXPECT_EQ(std::string(buffer, size_t(n)), "hi");
}

TEST_F(LoopbackPair, ErrorsAreTheSystemsCodes) {
  // 192.0.2.1 is on no interface of this host.
  EXPECT_NE(platform::SetMulticastInterface(a_, platform::Ipv4Address(192, 0, 2, 1)), 0);
  EXPECT_EQ(platform::SetMulticastInterface(a_, platform::Ipv4Address(127, 0, 0, 1)), 0);
  bool readable = true;
  // -1 is no open socket, so the wait has to fail, and `readable`, true before the call, has to be
  // cleared on failure too.
  EXPECT_NE(platform::WaitReadable(-1, 0, &readable), 0);
  EXPECT_FALSE(readable);
  EXPECT_NE(platform::Bind(b_, bAddress_), 0) << "a second bind of a bound socket";
}

// A socket on every address is told, with each datagram, the address it was sent to; before it
// asks, and for an oversized datagram dropped whole as by ReceiveFrom, it is told nothing.
TEST(ReceiveFromTo, TellsTheAddressEachDatagramWasSentTo) {
  SocketHandle sender = platform::kInvalidSocket, receiver = platform::kInvalidSocket;
  ASSERT_EQ(platform::CreateUdpSocket(&sender), 0);
  ASSERT_EQ(platform::CreateUdpSocket(&receiver), 0);
  ASSERT_EQ(platform::SetNonBlocking(receiver), 0);
  ASSERT_EQ(platform::Bind(receiver, platform::MakeSocketAddressV4(0, 0)), 0);
  SocketAddressV4 local{};
  ASSERT_EQ(platform::LocalAddress(receiver, &local), 0);
  // The buffer is passed as a reference to an array of 8, so that sizeof gives 8 and not the size
  // of a pointer.
  const auto receive = [&](uint32_t* to, int32_t* n, char(&buffer)[8]) {
    bool readable = false;
    EXPECT_EQ(platform::WaitReadable(receiver, 2'000'000, &readable), 0);
    EXPECT_TRUE(readable);
    SocketAddressV4 from{};
    return platform::ReceiveFromTo(receiver, buffer, sizeof buffer, n, &from, to);
  };
  struct Case {
    uint32_t destination;
    bool reported;
    size_t length;
  };
  // The order matters: reporting is switched on at the first row that wants it and stays on for
  // the same socket, so the row that expects no report has to come first.
  const Case cases[] = {
      {platform::Ipv4Address(127, 0, 0, 1), false, 2},
      {platform::Ipv4Address(127, 0, 0, 1), true, 2},
      {platform::Ipv4Address(127, 1, 2, 3), true, 2},
      {platform::Ipv4Address(127, 9, 9, 9), true, 9},  // larger than the buffer
  };
  bool reporting = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.destination) + (c.reported ? " reported" : ""));
    if (c.reported && !reporting) {
      ASSERT_EQ(platform::ReportDestinationAddresses(receiver), 0);
      reporting = true;
    }
    const std::string text(c.length, 'x');
    // Only the port is taken from `local`, whose address is the wildcard. It is converted to host
    // order, which MakeSocketAddressV4 takes.
    ASSERT_EQ(
        platform::SendTo(sender, text.data(), text.size(),
                         platform::MakeSocketAddressV4(c.destination, platform::NetworkToHost16(local.port))),
        0);
    char buffer[8];
    int32_t n = 0;
    // 1 is neither 0 nor a destination in the table, so a `to` left unwritten fails the check,
    // also in the first row, which expects 0.
    uint32_t to = 1;
    const int result = receive(&to, &n, buffer);
    if (c.length > sizeof buffer) {
      EXPECT_EQ(result, platform::MessageTooLongError());
      EXPECT_EQ(n, -1);
      continue;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(n, int32_t(c.length));
    EXPECT_EQ(to, c.reported ? c.destination : 0u);
  }
  platform::CloseSocket(sender);
  platform::CloseSocket(receiver);
}

TEST(Ipv4Text, FormatsAndParsesDottedQuads) {
  // Room for the longest text: 15 characters and the terminator.
  char text[16];
  platform::FormatIpv4Address(platform::Ipv4Address(255, 255, 255, 255), text);
  EXPECT_STREQ(text, "255.255.255.255");
  platform::FormatIpv4Address(platform::Ipv4Address(169, 254, 7, 0), text);
  EXPECT_STREQ(text, "169.254.7.0");

  uint32_t a = 0;
  ASSERT_TRUE(platform::ParseIpv4Address("10.1.2.3", &a));
  EXPECT_EQ(a, platform::Ipv4Address(10, 1, 2, 3));
  // Empty text, too few and too many parts, a part over 255, a trailing space, letters and
  // hexadecimal are all refused.
  for (const char* bad : {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "10.1.2.3 ", "a.b.c.d", "0x7f.0.0.1"})
    EXPECT_FALSE(platform::ParseIpv4Address(bad, &a)) << '"' << bad << '"';
  EXPECT_FALSE(platform::ParseIpv4Address(nullptr, &a));
}

TEST(AdapterList, FixedListStandsInForTheSystem) {
  platform::FixedAdapterList list(
      {platform::MakeAdapterInfo("eth9", "169.254.10.3", "255.255.0.0", "255.255.255.255", 4)});
  std::vector<platform::AdapterInfo> adapters;
  ASSERT_EQ(list.List(adapters), 0);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_STREQ(adapters[0].description, "eth9");
  EXPECT_STREQ(adapters[0].dhcpServer, "255.255.255.255");
  EXPECT_EQ(adapters[0].type, platform::kAdapterTypeEthernet);
  EXPECT_EQ(adapters[0].index, 4u);

  // The second argument is the code that List returns. `adapters` still holds eth9 from the call
  // above, so finding it empty shows that a failed List clears it.
  platform::FixedAdapterList failing({}, 5);
  EXPECT_EQ(failing.List(adapters), 5);
  EXPECT_TRUE(adapters.empty());
}

TEST(AdapterList, SystemListHasOnlyEthernetWithIpv4AndNoLoopback) {
  // Reading the list sends nothing.
  std::vector<platform::AdapterInfo> adapters;
  // What is listed depends on the machine: with no such adapter the loop checks nothing, but the
  // call itself still has to succeed.
  ASSERT_EQ(platform::SystemAdapterList().List(adapters), 0);
  for (const platform::AdapterInfo& a : adapters) {
    EXPECT_STRNE(a.adapterName, "lo");
    EXPECT_STREQ(a.description, a.adapterName);
    EXPECT_EQ(a.type, platform::kAdapterTypeEthernet);
    EXPECT_STREQ(a.dhcpServer, "");
    uint32_t address = 0;
    EXPECT_TRUE(platform::ParseIpv4Address(a.ipAddress, &address)) << a.ipAddress;
    EXPECT_NE(address, platform::Ipv4Address(127, 0, 0, 1));
  }
}

}  // namespace
