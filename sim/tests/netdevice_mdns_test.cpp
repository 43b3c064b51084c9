// The simulated device's multicast DNS responder: which queries it answers, and its answer
// byte by byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/netdevice.h"
#include "sim/netdevice_mdns.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Query(uint16_t flags, uint16_t type, uint16_t qclass, const std::string& service = "_etandrel") {
  Bytes q = {0x12, 0x34, uint8_t(flags >> 8), uint8_t(flags), 0, 1, 0, 0, 0, 0, 0, 0};
  q.push_back(uint8_t(service.size()));
  q.insert(q.end(), service.begin(), service.end());
  for (const char* l : {"_udp", "local"}) {
    q.push_back(uint8_t(std::string(l).size()));
    q.insert(q.end(), l, l + std::string(l).size());
  }
  q.push_back(0);
  for (uint16_t v : {type, qclass}) {
    q.push_back(uint8_t(v >> 8));
    q.push_back(uint8_t(v));
  }
  return q;
}

TEST(NetDeviceMdns, AnswersOnlyQueriesForItsService) {
  struct Case {
    const char* what;
    Bytes message;
    bool answered;
  };
  Bytes cut = Query(0, 12, 0x8001);
  cut.resize(cut.size() - 3);
  Bytes looping = Query(0, 12, 0x8001);
  looping[12] = 0xC0;   // the question name points at itself
  looping[13] = 12;
  const std::vector<Case> cases = {
      {"PTR with the unicast bit", Query(0, 12, 0x8001), true},
      {"PTR", Query(0, 12, 1), true},
      {"ANY", Query(0, 255, 1), true},
      {"upper-case name", Query(0, 12, 1, "_ETANDREL"), true},
      {"a response", Query(0x8400, 12, 1), false},
      {"another service", Query(0, 12, 1, "_other"), false},
      {"an A question", Query(0, 1, 1), false},
      {"class CHAOS", Query(0, 12, 3), false},
      {"cut short", cut, false},
      {"a name loop", looping, false},
      {"a header only", Bytes(12, 0), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim::AsksForService(c.message.data(), c.message.size()), c.answered) << c.what;
}

TEST(NetDeviceMdns, AnswerHoldsOneSrvAndOneARecord) {
  sim::MdnsIdentity id;
  id.hostName = "ET1";
  inet_pton(AF_INET, "169.254.77.2", &id.address);
  id.port = 63955;
  const Bytes answer = sim::BuildServiceAnswer(id, 0x1234, /*echoQuestion=*/false);
  const Bytes expected = {
      0x12, 0x34, 0x84, 0x00, 0, 0, 0, 1, 0, 0, 0, 1,
      // SRV "ET1._etandrel._udp.local"
      3, 'E', 'T', '1', 9, '_', 'e', 't', 'a', 'n', 'd', 'r', 'e', 'l', 4, '_', 'u', 'd', 'p',
      5, 'l', 'o', 'c', 'a', 'l', 0,
      0, 33, 0x80, 1, 0, 0, 0, 120, 0, 12,
      0, 0, 0, 0, 0xF9, 0xD3, 3, 'E', 'T', '1', 0xC0, 31,   // "local" sits at offset 31
      // A "ET1.local" by a pointer to the SRV target (offset 54)
      0xC0, 54, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 169, 254, 77, 2};
  EXPECT_EQ(answer, expected);

  const Bytes legacy = sim::BuildServiceAnswer(id, 7, /*echoQuestion=*/true);
  EXPECT_EQ(legacy[5], 1) << "the question is repeated for a query from another port";
  // The question (26 bytes) comes first, and the SRV owner points at its name: 6 bytes more.
  ASSERT_EQ(legacy.size(), expected.size() + 6);
  EXPECT_EQ(Bytes(legacy.begin() + 38, legacy.begin() + 44), (Bytes{3, 'E', 'T', '1', 0xC0, 12}));
}

TEST(NetDevice, RefusesABadConfiguration) {
  std::string error;
  EXPECT_EQ(sim::NetDevice::Start({"bad name", "169.254.77.2", 63955}, {}, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(sim::NetDevice::Start({"ET1", "169.254.77", 63955}, {}, &error), nullptr);
  EXPECT_EQ(sim::NetDevice::Start({"ET1", "169.254.77.2", 0}, {}, &error), nullptr);
}

}  // namespace
