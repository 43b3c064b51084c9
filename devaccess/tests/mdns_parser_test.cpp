// The multicast DNS answer parser on messages assembled in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/mdns_discovery.h"
#include "testing/dns_message.h"

namespace {

using testsupport::DeviceAnswer;
using testsupport::DnsMessage;
using testsupport::kServiceLabels;

// Checks the answer parser on messages put together in memory, so no socket or network is
// involved. Most tests send a message through Parse or Accepted to ParseDiscoveryResponse; the
// goodbye test calls ParseDiscoveryAnswer directly, and the last group calls ReadDnsName and
// ReadDnsRecord underneath. A parse result is a linked list the caller has to free, so DeviceList
// takes it over and frees it at the end of the scope, also when an ASSERT leaves the test early.
// Its head is null for a refused message, and a DeviceList must not be copied, since both copies
// would free the same list.
struct DeviceList {
  explicit DeviceList(DiscoveredDevice* d) : head(d) {}
  ~DeviceList() { FreeDiscoveredDevices(head); }
  DiscoveredDevice* head;
};

// The caller owns the returned list and should hand it to a DeviceList at once.
DiscoveredDevice* Parse(const std::vector<uint8_t>& m) {
  return ParseDiscoveryResponse(m.data(), int32_t(m.size()));
}

// The result is worked out before d is destroyed, so the list is freed without the caller ever
// seeing it.
bool Accepted(const std::vector<uint8_t>& m) {
  DeviceList d(Parse(m));
  return d.head != nullptr;
}

// The same answer has to read alike with its names written out and with compression pointers.
TEST(MdnsParser, ReadsADeviceAnswer) {
  for (const bool compress : {true, false}) {
    DeviceAnswer a;
    a.compress = compress;
    DeviceList d(Parse(a.Build()));
    ASSERT_NE(d.head, nullptr) << "compress " << compress;
    EXPECT_STREQ(d.head->instanceName, "ET1234567._etandrel._udp.local");
    EXPECT_STREQ(d.head->hostName, "ET1234567.local");
    EXPECT_EQ(d.head->address.family, platform::kAddressFamilyIpv4);
    // The port is kept in network byte order, so it is converted before it is compared.
    EXPECT_EQ(platform::NetworkToHost16(d.head->address.port), 63955);
    EXPECT_EQ(d.head->address.address, platform::Ipv4Address(169, 254, 77, 2));
    EXPECT_EQ(d.head->next, nullptr);
  }
}

// Each case changes one thing in the default answer, which the test above shows to be accepted, so
// a refusal can only come from that change.
TEST(MdnsParser, RefusesAnswersThatAreNoUsableDevice) {
  struct Case {
    const char* what;
    DeviceAnswer answer;
  };
  std::vector<Case> cases;
  // Every call starts from a fresh DeviceAnswer, so changes do not add up. The parameter is auto
  // because each lambda has a type of its own.
  auto add = [&cases](const char* what, auto change) {
    DeviceAnswer a;
    change(a);
    cases.push_back({what, a});
  };
  // The top bit of the flags marks a response; with 0x0000 the message is a query.
  add("a query, not a response", [](DeviceAnswer& a) { a.flags = 0x0000; });
  // 0x8403 is the usual 0x8400 with 3 in the low four bits, where DNS keeps the response code.
  add("response code 3 (name error)", [](DeviceAnswer& a) { a.flags = 0x8403; });
  // The SRV record still points to the default host, so no address belongs to its target.
  add("the only A record names another host", [](DeviceAnswer& a) { a.aHost = "ET7654321"; });
  add("A record 0.0.0.0", [](DeviceAnswer& a) { a.address = {0, 0, 0, 0}; });
  add("A record 255.255.255.255", [](DeviceAnswer& a) { a.address = {255, 255, 255, 255}; });
  add("A record 224.0.0.251", [](DeviceAnswer& a) { a.address = {224, 0, 0, 251}; });
  add("A record 239.1.2.3", [](DeviceAnswer& a) { a.address = {239, 1, 2, 3}; });
  // The explicit length 5 keeps the NUL and the 'x' after it. Built from the literal alone, the
  // string would end at "ET1" and the case would test a good name.
  add("host name with a NUL", [](DeviceAnswer& a) { a.host = std::string("ET1\0x", 5); });
  add("host name with a space", [](DeviceAnswer& a) { a.host = "ET 1"; });
  add("host name with a tab", [](DeviceAnswer& a) { a.host = "ET\t1"; });
  add("host name with '='", [](DeviceAnswer& a) { a.host = "ET=1"; });
  add("host name with a control character", [](DeviceAnswer& a) { a.host = "ET\x1b[2J"; });
  add("host name with DEL", [](DeviceAnswer& a) { a.host = "ET\x7f"; });
  add("instance name with a NUL", [](DeviceAnswer& a) { a.instance = std::string("ET\0", 3); });
  add("instance name with a line break", [](DeviceAnswer& a) { a.instance = "ET\n1"; });
  for (const Case& c : cases) EXPECT_FALSE(Accepted(c.answer.Build())) << c.what;
}

// A space is refused in a host name but allowed in an instance name, so the two need separate
// character checks.
TEST(MdnsParser, InstanceNamesMayHoldSpaces) {
  DeviceAnswer a;
  a.instance = "Lab arm 2";
  DeviceList d(Parse(a.Build()));
  ASSERT_NE(d.head, nullptr);
  EXPECT_STREQ(d.head->instanceName, "Lab arm 2._etandrel._udp.local");
}

TEST(MdnsParser, AnUnusableARecordGivesWayToALaterOne) {
  DnsMessage m;
  // One SRV record in the answer section and two A records in the additional section, with no
  // question.
  m.Header(0x8400, 0, 1, 0, 2);
  std::vector<std::string> owner = {"ET1"};
  owner.insert(owner.end(), kServiceLabels.begin(), kServiceLabels.end());
  m.Name(owner);
  // 6 bytes for priority, weight and port, then 11 for the uncompressed target: 1+3 for "ET1", 1+5
  // for "local" and the closing zero.
  m.RecordFields(33, 6 + 11);
  m.U16(0).U16(0).U16(1234);
  m.Name({"ET1", "local"});
  // Both records belong to the SRV target; the parser must pass over the first instead of giving
  // up on the message.
  for (const uint32_t address : {0u, 0x0A010203u}) {  // 0.0.0.0, then 10.1.2.3
    m.Name({"ET1", "local"});
    m.RecordFields(1, 4);
    m.U32(address);
  }
  DeviceList d(Parse(m.bytes));
  ASSERT_NE(d.head, nullptr);
  EXPECT_EQ(d.head->address.address, platform::Ipv4Address(10, 1, 2, 3));
}

// The rest of each message is a usable device, so only the owner name can cause the refusal. The
// match is exact down to letter case ("Local"), and the service labels must be the last ones, so a
// trailing "x" fails too.
TEST(MdnsParser, ServiceNameMustEndTheOwnerExactly) {
  for (const auto& labels : std::vector<std::vector<std::string>>{{"ET1", "_etandrel", "_udp", "Local"},
                                                                  {"ET1", "_etandrel", "_tcp", "local"},
                                                                  {"ET1", "_etandrel", "_udp", "local", "x"},
                                                                  {"_etandrel", "udp", "local"}}) {
    DnsMessage m;
    m.Header(0x8400, 0, 1, 0, 1);
    m.Name(labels);
    m.RecordFields(33, 6 + 11);
    m.U16(0).U16(0).U16(1234);
    const size_t target = m.Name({"ET1", "local"});
    // With no labels of its own, this name is just a pointer to the SRV target, so the A record
    // belongs to that host.
    m.Name({}, int(target));
    m.RecordFields(1, 4);
    m.U8(10).U8(0).U8(0).U8(1);
    EXPECT_FALSE(Accepted(m.bytes)) << labels.size() << " labels, first " << labels[0];
  }
}

// A message whose SRV data is given raw, for the checks on the SRV record's own bytes.
std::vector<uint8_t> WithSrvData(const std::vector<uint8_t>& rdata, uint16_t rdLength) {
  DnsMessage m;
  m.Header(0x8400, 0, 1, 0, 1);
  std::vector<std::string> owner = {"ET1"};
  owner.insert(owner.end(), kServiceLabels.begin(), kServiceLabels.end());
  m.Name(owner);  // "local" at offset 12 + 4 + 10 + 5 = 31
  // The length is written as given and need not match rdata, which lets a test claim more or fewer
  // bytes than follow.
  m.RecordFields(33, rdLength);
  m.bytes.insert(m.bytes.end(), rdata.begin(), rdata.end());
  m.Name({"ET1"}, 31);  // the A owner: "ET1.local"
  m.RecordFields(1, 4);
  m.U8(10).U8(0).U8(0).U8(1);
  return m.bytes;
}

TEST(MdnsParser, SrvOwnBytesLieWithinItsData) {
  // priority, weight, port, then "ET1" and a pointer to "local".
  const std::vector<uint8_t> rdata = {0, 0, 0, 0, 0x04, 0xD2, 3, 'E', 'T', '1', 0xC0, 31};
  // The unchanged data is accepted first, so that the refusals below are due to the cuts. Its 12
  // bytes are 6 fixed ones, 4 for the label and 2 for the pointer.
  EXPECT_TRUE(Accepted(WithSrvData(rdata, uint16_t(rdata.size()))));
  // Data length covering only part of the target's inline bytes: the target would be read
  // from the next record's bytes.
  std::vector<uint8_t> cut = rdata;
  // All 12 bytes are there, but a length of 10 ends the data right after "ET1" and leaves the
  // pointer outside it.
  EXPECT_FALSE(Accepted(WithSrvData(cut, 10)));
  // Now the pointer is really gone, and the bytes after "ET1" are the A record's owner name.
  cut.resize(10);
  EXPECT_FALSE(Accepted(WithSrvData(cut, 10)));
  // Fewer than 7 bytes cannot hold priority, weight, port and a name.
  EXPECT_FALSE(Accepted(WithSrvData({0, 0, 0, 0, 0x04, 0xD2}, 6)));
  EXPECT_FALSE(Accepted(WithSrvData({}, 0)));
  // A root target (7 bytes) is an empty host name.
  EXPECT_FALSE(Accepted(WithSrvData({0, 0, 0, 0, 0x04, 0xD2, 0}, 7)));
}

TEST(MdnsParser, RefusesOversizedDatagramsAndEveryTruncation) {
  std::vector<uint8_t> m = DeviceAnswer{}.Build();
  // The A record comes last, so each cut takes away something the device needs. Length 0 is
  // included.
  for (size_t n = 0; n < m.size(); ++n)
    EXPECT_EQ(ParseDiscoveryResponse(m.data(), int32_t(n)), nullptr) << "cut at " << n;

  // Padding after the records is ignored, up to the datagram limit.
  m.resize(kMdnsMaxDatagram, 0);
  // Exactly kMdnsMaxDatagram bytes still pass; the one byte added next tips the message over the
  // limit.
  EXPECT_TRUE(Accepted(m));
  m.push_back(0);
  EXPECT_FALSE(Accepted(m));
  EXPECT_EQ(ParseDiscoveryResponse(nullptr, 100), nullptr);
}

TEST(MdnsParser, RecordDataMustLieInsideTheMessage) {
  std::vector<uint8_t> m = DeviceAnswer{}.Build();
  // The A record's data length is the two bytes before its last four.
  m[m.size() - 5] = 5;
  // The A record now claims 5 data bytes where 4 remain, so its data would end one byte past the
  // message.
  EXPECT_FALSE(Accepted(m));
}

// The A records come in the opposite order to the SRV records. A parser that went by the first
// address would report ETB, so this pins the choice to the first SRV record and the address to its
// target.
TEST(MdnsParser, TakesTheFirstServiceRecord) {
  DnsMessage m;
  m.Header(0x8400, 0, 2, 0, 2);
  for (const char* host : {"ETA", "ETB"}) {
    std::vector<std::string> owner = {host};
    owner.insert(owner.end(), kServiceLabels.begin(), kServiceLabels.end());
    m.Name(owner);
    m.RecordFields(33, 6 + 11);
    m.U16(0).U16(0).U16(1000);
    m.Name({host, "local"});
  }
  for (const char* host : {"ETB", "ETA"}) {
    m.Name({host, "local"});
    m.RecordFields(1, 4);
    m.U8(10).U8(0).U8(0).U8(host[2] == 'A' ? 1 : 2);
  }
  DeviceList d(Parse(m.bytes));
  ASSERT_NE(d.head, nullptr);
  EXPECT_STREQ(d.head->hostName, "ETA.local");
  EXPECT_EQ(d.head->address.address, platform::Ipv4Address(10, 0, 0, 1));
}

// --- Goodbyes (time-to-live 0) ----------------------------------------------------------------

// The service's PTR record to `instance`, with `ttl`, alone or before a device's answer.
std::vector<uint8_t> WithServicePtr(const std::string& instance, uint32_t ttl,
                                    const std::vector<uint8_t>& answer = {}) {
  // The answer must have been built without a question, because everything after its 12-byte
  // header is appended as records; question bytes there would be read as a record.
  DnsMessage m;
  // Bytes 6-7 of a DNS header count the answers and bytes 10-11 the additional records, high byte
  // first. One of each gives 2, and the new header then announces 3 answers.
  const uint16_t records =
      answer.empty() ? 0 : uint16_t((answer[6] << 8 | answer[7]) + (answer[10] << 8 | answer[11]));
  m.Header(0x8400, 0, uint16_t(1 + records), 0, 0);
  m.Name(kServiceLabels);
  // The length of the PTR data is not known yet, so 0 is written and its offset kept; Patch16
  // fills it in once the name is there.
  const size_t rdLength = m.RecordFields(12, 0, 1, ttl);
  const size_t start = m.size();
  std::vector<std::string> labels = {instance};
  labels.insert(labels.end(), kServiceLabels.begin(), kServiceLabels.end());
  m.Name(labels);
  m.Patch16(rdLength, uint16_t(m.size() - start));
  // The answer's records after it, uncompressed so that they need no offsets of their own.
  if (!answer.empty()) m.bytes.insert(m.bytes.end(), answer.begin() + 12, answer.end());
  return m.bytes;
}

// A goodbye comes back from ParseDiscoveryAnswer as an entry with the instance name and address 0,
// with the flag set. ParseDiscoveryResponse must give nothing for the same message, or a leaving
// device would be listed as found.
TEST(MdnsParser, AGoodbyeNamesTheInstanceThatLeavesAndIsNoDevice) {
  DeviceAnswer live;
  // WithServicePtr needs answers without a question and without compression.
  live.withQuestion = false;
  live.compress = false;
  DeviceAnswer bye = live;
  bye.ttl = bye.addressTtl = 0;
  DeviceAnswer srvOnly = live;
  srvOnly.ttl = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    bool goodbye;
    bool device;
  };
  DeviceAnswer wraps = live;
  // 65536 is 0x10000. DnsResourceRecord keeps just the low 16 bits of the time-to-live, which are
  // 0 here, so a goodbye cannot be told from that field alone.
  wraps.ttl = wraps.addressTtl = 65536;  // low 16 bits 0, but no goodbye
  DeviceAnswer addressGone = live;
  // An address that expires says nothing about the instance leaving, so this is no goodbye; it
  // also leaves the device without a usable address.
  addressGone.addressTtl = 0;
  // With a PTR goodbye ahead of a live answer, the goodbye wins if it names the same instance and
  // is ignored if it names another.
  const Case cases[] = {
      {"every record at time-to-live 0", bye.Build(), true, false},
      {"the SRV record at time-to-live 0", srvOnly.Build(), true, false},
      {"the service's PTR alone", WithServicePtr("ET1234567", 0), true, false},
      {"the service's PTR before a live answer", WithServicePtr("ET1234567", 0, live.Build()), true, false},
      {"a live PTR before a live answer", WithServicePtr("ET1234567", 120, live.Build()), false, true},
      {"a PTR goodbye of another instance", WithServicePtr("ET7", 0, live.Build()), false, true},
      {"a time-to-live of 65536 s", wraps.Build(), false, true},
      {"only the A record at time-to-live 0: no address", addressGone.Build(), false, false},
  };
  for (const Case& c : cases) {
    bool goodbye = false;
    DeviceList parsed(ParseDiscoveryAnswer(c.message.data(), int32_t(c.message.size()), &goodbye));
    EXPECT_EQ(goodbye, c.goodbye) << c.what;
    // An entry is due in both cases, for a goodbye as well as for a device; the flag tells them
    // apart.
    EXPECT_EQ(parsed.head != nullptr, c.goodbye || c.device) << c.what;
    if (parsed.head != nullptr) {
      EXPECT_STREQ(parsed.head->instanceName, "ET1234567._etandrel._udp.local") << c.what;
      if (c.goodbye) {
        EXPECT_EQ(parsed.head->address.address, 0u) << c.what << ": a goodbye names no address";
      }
    }
    EXPECT_EQ(Accepted(c.message), c.device) << c.what << ": as an answer";
  }
}

// --- Names --------------------------------------------------------------------------------

int32_t ReadName(const std::vector<uint8_t>& m, int32_t start, std::string* name = nullptr,
                 int32_t* position = nullptr) {
  // The longest name accepted is 254 characters, which leaves room for a closing NUL.
  char buffer[256];
  // ReadDnsName moves the position it is given, so it works on a copy of start. On failure *name
  // stays as it was, while *position is written either way.
  int32_t p = start;
  const int32_t n = ReadDnsName(m.data(), int32_t(m.size()), p, buffer);
  if (name != nullptr && n >= 0) *name = std::string(buffer, size_t(n));
  if (position != nullptr) *position = p;
  return n;
}

// After the 12-byte header, "local" lies at 12, "ET1" with its pointer at 19 and "a" with its
// pointer at 25. Reading from 25 follows two pointers, yet the position must end at 29, just after
// the first, because the next field starts there.
TEST(DnsName, FollowsPointersAndContinuesAfterTheFirst) {
  DnsMessage m;
  m.Header(0, 0, 0, 0, 0);
  const size_t local = m.Name({"local"});
  const size_t host = m.Name({"ET1"}, int(local));
  const size_t start = m.Name({"a"}, int(host));
  m.U8(0xEE);
  std::string name;
  int32_t after = 0;
  EXPECT_EQ(ReadName(m.bytes, int32_t(start), &name, &after), 11);
  EXPECT_EQ(name, "a.ET1.local");
  EXPECT_EQ(after, int32_t(start + 4));  // label "a" and the first pointer
  EXPECT_EQ(ReadName(m.bytes, int32_t(local), &name, &after), 5);
  // One length byte, five letters and the closing zero make 7 bytes, though the name has 5
  // characters.
  EXPECT_EQ(after, int32_t(local + 7));
}

TEST(DnsName, RefusesMalformedNames) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Label lengths end at 63. 64 and 191 (0xBF) have 01 and 10 as their top two bits, which are
  // neither a label (00) nor a pointer (11). The first case would lead to a good name "a", but a
  // pointer may not land on another pointer.
  const std::vector<Case> cases = {
      {"pointer to a pointer", {0xC0, 2, 0xC0, 4, 1, 'a', 0}},
      {"pointer to itself", {0xC0, 0}},
      {"label length 64", {64}},
      {"label length 191", {191}},
      {"label running off the message", {5, 'a', 'b'}},
      {"no terminating zero", {1, 'a'}},
      {"pointer missing its second byte", {1, 'a', 0xC0}},
      {"pointer beyond the message", {0xC0, 40}},
      {"empty message", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadName(c.bytes, 0), -1) << c.what;
}

TEST(DnsName, LabelAndPointerLoopsEndAtTheLengthLimit) {
  // "ab" then a pointer back to itself: an endless name, cut off by the length limit.
  const std::vector<uint8_t> loop = {2, 'a', 'b', 0xC0, 0};
  // A label stands between the jumps, so the rule against pointers to pointers does not catch
  // this. Each round adds "ab" and a dot, 3 characters, until the limit of 254 stops it.
  EXPECT_EQ(ReadName(loop, 0), -1);
  // Two names pointing at each other.
  const std::vector<uint8_t> pair = {1, 'x', 0xC0, 4, 1, 'y', 0xC0, 0};
  // Offset 0 holds "x" and points to 4, which holds "y" and points back to 0: x.y.x.y and so on.
  EXPECT_EQ(ReadName(pair, 0), -1);
  // The same loop inside an answer gives no device.
  std::vector<uint8_t> m = DeviceAnswer{}.Build();
  // In the question, "_etandrel" (offset 12) is followed by a pointer back to itself.
  ASSERT_EQ(m[22], 4);
  // Offset 12 plus a length byte and 9 letters is 22, the length byte of "_udp". It and the byte
  // after it become a pointer to 12.
  m[22] = 0xC0;
  m[23] = 12;
  EXPECT_FALSE(Accepted(m));
}

TEST(DnsName, HoldsAtMost254Characters) {
  const std::string l63(63, 'a'), l62(62, 'b'), l61(61, 'c');
  auto name = [](std::vector<std::string> labels) {
    DnsMessage m;
    m.Name(labels);
    return m.bytes;
  };
  std::string text;
  // Dots count: 3*63 + 61 + 3 is 253. A last label of 62 gives 254, the most allowed, and one of
  // 63 gives 255.
  EXPECT_EQ(ReadName(name({l63, l63, l63, l61}), 0, &text), 253);
  EXPECT_EQ(ReadName(name({l63, l63, l63, l62}), 0, &text), 254);
  EXPECT_EQ(text.size(), 254u);
  EXPECT_EQ(ReadName(name({l63, l63, l63, l63}), 0), -1);
  // The total is 3*63 + 62 + 1 and 4 dots, 256 characters.
  EXPECT_EQ(ReadName(name({l63, l63, l63, l62, "d"}), 0), -1);
}

TEST(DnsName, InlineBytesStayBelowTheirLimit) {
  DnsMessage m;
  const size_t local = m.Name({"local"});
  const size_t start = m.Name({"ET1"}, int(local));
  char buffer[256];
  int32_t p = int32_t(start);
  // The whole inline part (label and pointer, 6 bytes) fits; the pointer's target may lie outside.
  EXPECT_EQ(ReadDnsName(m.bytes.data(), int32_t(m.size()), p, buffer, int32_t(start + 6)), 9);
  p = int32_t(start);
  // A limit of 12 cuts off the second byte of the pointer. The position is set back first because
  // the call before moved it.
  EXPECT_EQ(ReadDnsName(m.bytes.data(), int32_t(m.size()), p, buffer, int32_t(start + 5)), -1);
}

TEST(DnsRecord, ReadsItsFieldsAndKeepsTheLow16BitsOfTheTtl) {
  DnsMessage m;
  m.Name({"ET1", "local"});
  m.RecordFields(1, 4, 0x8001, 0x00012345);
  m.U8(10).U8(0).U8(0).U8(1);
  DnsResourceRecord r;
  int32_t p = 0;
  ASSERT_TRUE(ReadDnsRecord(m.bytes.data(), int32_t(m.size()), p, r));
  EXPECT_STREQ(r.name, "ET1.local");
  EXPECT_EQ(r.nameLength, 9);
  EXPECT_EQ(r.type, 1);
  // The class is kept whole, including the top bit that multicast DNS uses as a flag, so a caller
  // has to mask it before comparing with 1.
  EXPECT_EQ(r.rclass, 0x8001);
  EXPECT_EQ(r.ttl, 0x2345);
  EXPECT_EQ(r.rdLength, 4);
  // The name takes 11 bytes; type, class, time-to-live and data length take 2+2+4+2 = 10. The data
  // starts at 21 and p ends behind it, at 25.
  EXPECT_EQ(r.rdPosition, 11 + 10);
  EXPECT_EQ(p, int32_t(m.size()));
  // Fixed fields cut short.
  p = 0;
  // With 9 of the 10 fixed bytes, the low byte of the data length is missing.
  EXPECT_FALSE(ReadDnsRecord(m.bytes.data(), 11 + 9, p, r));
}

}  // namespace
