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

// Builds a one-question DNS query: a 12-byte header with id 0x1234 and a question count of 1, then
// the name as length-prefixed labels. The default service makes 38 bytes: 12 for the header, 22
// for the name and 4 for type and class. The tests below count their offsets from this layout.
Bytes Query(uint16_t flags, uint16_t type, uint16_t qclass, const std::string& service = "_etandrel") {
  Bytes q = {0x12, 0x34, uint8_t(flags >> 8), uint8_t(flags), 0, 1, 0, 0, 0, 0, 0, 0};
  q.push_back(uint8_t(service.size()));
  q.insert(q.end(), service.begin(), service.end());
  for (const char* l : {"_udp", "local"}) {
    q.push_back(uint8_t(std::string(l).size()));
    q.insert(q.end(), l, l + std::string(l).size());
  }
  // A zero-length label ends the name; without it the type bytes would be read as another label.
  q.push_back(0);
  // Type and class go out high byte first. In 0x8001 the top bit is mDNS's request for a unicast
  // answer, and the class itself is still 1.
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
  // Leaves 35 of the 38 bytes: the name is whole, but the type ends after its first byte.
  cut.resize(cut.size() - 3);
  Bytes looping = Query(0, 12, 0x8001);
  looping[12] = 0xC0;  // the question name points at itself
  // 12 is the offset of this very pointer, so a parser that follows pointers without a limit would
  // never finish.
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

// Port 63955 is 0xF9D3, the two bytes the expected SRV record carries.
sim::MdnsIdentity Et1() {
  sim::MdnsIdentity id;
  id.hostName = "ET1";
  inet_pton(AF_INET, "169.254.77.2", &id.address);
  id.port = 63955;
  return id;
}

// Uses EXPECT because an ASSERT cannot return from a function with a result. The parsed id is
// dropped; callers pass the id to BuildResponse themselves.
std::vector<sim::MdnsQuestion> Questions(const Bytes& query) {
  uint16_t id = 0;
  std::vector<sim::MdnsQuestion> questions;
  EXPECT_TRUE(sim::ParseQuery(query.data(), query.size(), &id, &questions));
  return questions;
}

// The legacy form repeats the query's id and question, keeps the class at plain 1 and gives every
// record a TTL of 10 s. The echoed question ends at 38 and the PTR's fixed part takes 12 bytes,
// which puts its target name at 50.
TEST(NetDeviceMdns, LegacyBrowseGetsThePtrWithSrvTxtAndAWithoutCacheFlush) {
  const Bytes answer = sim::BuildResponse(Et1(), 0x1234, Questions(Query(0, 12, 1)), /*legacy=*/true);
  const Bytes expected = {
      0x12, 0x34, 0x84, 0x00, 0, 1, 0, 1, 0, 0, 0, 3,
      // the question, echoed
      9, '_', 'e', 't', 'a', 'n', 'd', 'r', 'e', 'l', 4, '_', 'u', 'd', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0,
      12, 0, 1,
      // PTR _etandrel._udp.local -> ET1._etandrel._udp.local (at 50)
      0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 6, 3, 'E', 'T', '1', 0xC0, 12,
      // SRV ET1._etandrel._udp.local: 0 0 63955 ET1.local ("local" at 27; "ET1.local" at 74)
      0xC0, 50, 0, 33, 0, 1, 0, 0, 0, 10, 0, 12, 0, 0, 0, 0, 0xF9, 0xD3, 3, 'E', 'T', '1', 0xC0, 27,
      // TXT: one empty string
      0xC0, 50, 0, 16, 0, 1, 0, 0, 0, 10, 0, 1, 0,
      // A ET1.local
      0xC0, 74, 0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 169, 254, 77, 2};
  EXPECT_EQ(answer, expected);
}

TEST(NetDeviceMdns, MulticastFormAndTheOtherQuestions) {
  const Bytes multicast = sim::BuildResponse(Et1(), 0x1234, Questions(Query(0, 12, 1)), /*legacy=*/false);
  ASSERT_GT(multicast.size(), 12u);
  EXPECT_EQ(Bytes(multicast.begin(), multicast.begin() + 12), (Bytes{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 3}))
      << "id 0 and no questions on multicast";
  // The PTR stays a shared record; SRV, TXT and A carry the cache-flush bit and 120 s.
  EXPECT_EQ(Bytes(multicast.begin() + 34, multicast.begin() + 40), (Bytes{0, 12, 0, 1, 0, 0}));
  // With no question echoed, the 22-byte service name follows the header and the PTR's type stands
  // at 34. Ten more bytes lead to its data at 44, and six bytes of data end at 50, where the SRV
  // starts with a pointer back to 44.
  EXPECT_EQ(Bytes(multicast.begin() + 50, multicast.begin() + 60),
            (Bytes{0xC0, 44, 0, 33, 0x80, 1, 0, 0, 0, 120}));

  struct Case {
    const char* what;
    std::vector<sim::MdnsQuestion> questions;
    uint16_t answers, additionals;
  };
  const Case cases[] = {
      {"instance SRV", {{"et1._etandrel._udp.local", 33, 1, false}}, 1, 1},
      {"instance TXT", {{"et1._etandrel._udp.local", 16, 1, false}}, 1, 0},
      {"instance ANY", {{"et1._etandrel._udp.local", 255, 1, false}}, 2, 1},
      {"host A", {{"et1.local", 1, 1, false}}, 1, 0},
      {"host ANY", {{"et1.local", 255, 1, false}}, 1, 0},
      {"service enumeration", {{"_services._dns-sd._udp.local", 12, 1, false}}, 1, 0},
      {"browse and host together",
       {{"_etandrel._udp.local", 12, 1, false}, {"et1.local", 1, 1, false}},
       2,
       2},
      {"another host", {{"et2.local", 1, 1, false}}, 0, 0},
      {"host AAAA", {{"et1.local", 28, 1, false}}, 0, 0},
      {"class CHAOS", {{"et1.local", 1, 3, false}}, 0, 0},
  };
  for (const Case& c : cases) {
    const Bytes r = sim::BuildResponse(Et1(), 9, c.questions, /*legacy=*/true);
    // An empty response means there is nothing to send, so there are no header counts to read.
    if (c.answers == 0) {
      EXPECT_TRUE(r.empty()) << c.what;
      continue;
    }
    ASSERT_GT(r.size(), 12u) << c.what;
    // Bytes 7 and 11 are the low halves of the answer and additional counts, enough for these
    // small numbers.
    EXPECT_EQ(r[7], c.answers) << c.what;
    EXPECT_EQ(r[11], c.additionals) << c.what;
  }
}

// Each case spoils one field: a space in the name, an address of three parts, port 0. The error
// text is checked after the first only, since the string is never cleared in between.
TEST(NetDevice, RefusesABadConfiguration) {
  std::string error;
  EXPECT_EQ(sim::NetDevice::Start({"bad name", "169.254.77.2", 63955}, {}, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(sim::NetDevice::Start({"ET1", "169.254.77", 63955}, {}, &error), nullptr);
  EXPECT_EQ(sim::NetDevice::Start({"ET1", "169.254.77.2", 0}, {}, &error), nullptr);
}

}  // namespace
