// Connecting a UDP socket again in the namespace rig with two adapters: after a peer behind the
// first adapter, a peer behind the second hears the socket from the PC's address on the second
// adapter, and its answer comes back; then the first peer is reached again. And which addresses
// count as the PC's own in each namespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/adapters.h"
#include "platform/socket.h"
#include "testing/netns_rig.h"

namespace {

using platform::SocketAddressV4;
using platform::SocketHandle;
using testsupport::NetnsRig;

// One datagram within 5 s: its text, and its sender in `from`; empty when none came.
std::string ReceiveOne(SocketHandle socket, SocketAddressV4* from) {
  bool readable = false;
  if (platform::WaitReadable(socket, 5'000'000, &readable) != 0 || !readable) return {};
  char buffer[64];
  int32_t n = 0;
  if (platform::ReceiveFrom(socket, buffer, sizeof buffer, &n, from) != 0) return {};
  return std::string(buffer, size_t(n));
}

class SocketNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = testsupport::NetnsRigForTest();
    if (!rig_) return;
    std::string error;
    ASSERT_TRUE(rig_->AddSecondAdapter(&error)) << error;
    // A peer in each device namespace; its socket stays there.
    const std::pair<const std::string*, const char*> peers[] = {
        {&rig_->deviceNamespace(), NetnsRig::kDeviceAddress},
        {&rig_->secondDeviceNamespace(), NetnsRig::kSecondDeviceAddress}};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(rig_->RunIn(
          *peers[i].first,
          [&] {
            ASSERT_EQ(platform::CreateUdpSocket(&peer_[i]), 0);
            ASSERT_EQ(platform::Bind(peer_[i], platform::MakeSocketAddressV4(
                                                   testsupport::RigAddress(peers[i].second), 0)),
                      0);
            ASSERT_EQ(platform::LocalAddress(peer_[i], &peerAddress_[i]), 0);
          },
          &error))
          << error;
    }
  }
  void TearDown() override {
    for (SocketHandle s : peer_)
      if (s != platform::kInvalidSocket) platform::CloseSocket(s);
  }

  // Sends `text` on `socket` (connected to peer `i`), which must reach the peer from
  // `pcAddress` and be answered.
  void Exchange(SocketHandle socket, int i, const std::string& text, const char* pcAddress) {
    ASSERT_EQ(platform::Send(socket, text.data(), text.size()), 0);
    SocketAddressV4 from{};
    ASSERT_EQ(ReceiveOne(peer_[i], &from), text) << "peer " << i << " heard nothing";
    EXPECT_EQ(from.address, testsupport::RigAddress(pcAddress))
        << "peer " << i << " heard from another address";
    ASSERT_EQ(platform::SendTo(peer_[i], "re:", 3, from), 0);
    SocketAddressV4 answerFrom{};
    EXPECT_EQ(ReceiveOne(socket, &answerFrom), "re:") << "peer " << i << "'s answer";
    EXPECT_EQ(answerFrom.address, peerAddress_[i].address);
  }

  std::unique_ptr<NetnsRig> rig_;
  SocketHandle peer_[2] = {platform::kInvalidSocket, platform::kInvalidSocket};
  SocketAddressV4 peerAddress_[2] = {};
};

TEST_F(SocketNetns, AReconnectedSocketTakesTheRouteOfItsNewPeer) {
  if (!rig_ || peer_[1] == platform::kInvalidSocket) return;
  std::string error;
  ASSERT_TRUE(rig_->RunIn(
      rig_->pcNamespace(),
      [&] {
        SocketHandle socket = platform::kInvalidSocket;
        ASSERT_EQ(platform::CreateUdpSocket(&socket), 0);
        ASSERT_EQ(platform::SetNonBlocking(socket), 0);
        ASSERT_EQ(platform::Connect(socket, peerAddress_[0]), 0);
        Exchange(socket, 0, "first", NetnsRig::kPcAddress);
        ASSERT_EQ(platform::Connect(socket, peerAddress_[1]), 0);
        Exchange(socket, 1, "second", NetnsRig::kSecondPcAddress);
        ASSERT_EQ(platform::Connect(socket, peerAddress_[0]), 0);
        Exchange(socket, 0, "first again", NetnsRig::kPcAddress);
        platform::CloseSocket(socket);
      },
      &error))
      << error;
}

}  // namespace

namespace {

// Own addresses are those of the namespace the caller is in, loopback's whole block included.
TEST(OwnAddresses, AreTheCallersNamespaces) {
  std::unique_ptr<NetnsRig> rig = testsupport::NetnsRigForTest();
  if (!rig) return;
  struct Case {
    const std::string* ns;
    const char* address;
    bool own;
  };
  const Case cases[] = {
      {&rig->pcNamespace(), NetnsRig::kPcAddress, true},
      {&rig->pcNamespace(), NetnsRig::kDeviceAddress, false},
      {&rig->pcNamespace(), "127.0.0.1", true},
      {&rig->pcNamespace(), "127.250.3.4", true},
      {&rig->pcNamespace(), "169.254.77.9", false},
      {&rig->deviceNamespace(), NetnsRig::kDeviceAddress, true},
      {&rig->deviceNamespace(), NetnsRig::kPcAddress, false},
  };
  for (const Case& c : cases) {
    std::string error;
    bool own = !c.own;
    ASSERT_TRUE(rig->RunIn(
        *c.ns, [&] { own = platform::IsOwnAddress(testsupport::RigAddress(c.address)); }, &error))
        << error;
    EXPECT_EQ(own, c.own) << c.address << " in " << *c.ns;
  }
}

}  // namespace
