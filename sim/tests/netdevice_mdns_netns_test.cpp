// The simulated device's DNS-SD responder over real multicast in the namespace rig: a query
// from port 5353 is answered to the group with the cache-flush bits and long TTLs; a legacy
// query from another port for the device's host name gets a unicast A answer that echoes it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/netdevice.h"
#include "testing/netns_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::NetnsRig;

Bytes Query(uint16_t id, const std::vector<std::string>& labels, uint16_t type) {
  Bytes q = {uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const std::string& l : labels) {
    q.push_back(uint8_t(l.size()));
    q.insert(q.end(), l.begin(), l.end());
  }
  q.insert(q.end(), {0, uint8_t(type >> 8), uint8_t(type), 0, 1});
  return q;
}

// A UDP socket in the PC namespace bound to `port` on all addresses, in the group on the veth.
int GroupSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ip_mreq group{};
  inet_pton(AF_INET, "224.0.0.251", &group.imr_multiaddr);
  inet_pton(AF_INET, NetnsRig::kPcAddress, &group.imr_interface);
  EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
  in_addr out{};
  inet_pton(AF_INET, NetnsRig::kPcAddress, &out);
  EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), 0);
  return fd;
}

// The first response (not our own looped-back query) within 2 s.
Bytes Response(int fd) {
  for (int i = 0; i < 20; ++i) {
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return {};
    uint8_t buffer[2000];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n >= 12 && (buffer[2] & 0x80) != 0) return Bytes(buffer, buffer + n);
  }
  return {};
}

void SendToGroup(int fd, const Bytes& query) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  ASSERT_EQ(::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(query.size()));
}

TEST(NetDeviceMdnsNetns, MulticastAndLegacyAnswers) {
  std::unique_ptr<NetnsRig> rig = testsupport::NetnsRigForTest();
  if (!rig) return;
  std::string error;
  auto device = rig->StartDevice("ET1234567", 63955, &error);
  ASSERT_NE(device, nullptr) << error;

  ASSERT_TRUE(rig->RunIn(
      rig->pcNamespace(),
      [&] {
        const int mdns = GroupSocket(5353);
        SendToGroup(mdns, Query(0x1234, {"_etandrel", "_udp", "local"}, 12));
        const Bytes multicast = Response(mdns);
        ASSERT_GE(multicast.size(), 12u) << "no answer on the group";
        EXPECT_EQ(Bytes(multicast.begin(), multicast.begin() + 12),
                  (Bytes{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 3}));
        // The SRV record right after the PTR: class IN with the cache-flush bit, TTL 120.
        EXPECT_EQ(Bytes(multicast.begin() + 56, multicast.begin() + 66),
                  (Bytes{0xC0, 44, 0, 33, 0x80, 1, 0, 0, 0, 120}));
        ::close(mdns);

        const int legacy = GroupSocket(0);
        SendToGroup(legacy, Query(0x4321, {"et1234567", "local"}, 1));
        const Bytes unicast = Response(legacy);
        ASSERT_GE(unicast.size(), 12u);
        EXPECT_EQ(Bytes(unicast.begin(), unicast.begin() + 12),
                  (Bytes{0x43, 0x21, 0x84, 0, 0, 1, 0, 1, 0, 0, 0, 0}));
        const Bytes tail(unicast.end() - 14, unicast.end());
        EXPECT_EQ(tail, (Bytes{0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 169, 254, 77, 2}))
            << "no cache-flush bit, TTL 10";
        ::close(legacy);
      },
      &error))
      << error;
}

}  // namespace
