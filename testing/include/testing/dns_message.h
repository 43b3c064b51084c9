#pragma once
// Multicast DNS messages assembled byte by byte for the tests, apart from the code under test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class DnsMessage {
 public:
  DnsMessage& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  DnsMessage& U16(uint16_t v) { return U8(uint8_t(v >> 8)).U8(uint8_t(v)); }
  DnsMessage& U32(uint32_t v) { return U16(uint16_t(v >> 16)).U16(uint16_t(v)); }
  DnsMessage& Raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  DnsMessage& Header(uint16_t flags, uint16_t questions, uint16_t answers, uint16_t authorities,
                     uint16_t additionals, uint16_t id = 0) {
    return U16(id).U16(flags).U16(questions).U16(answers).U16(authorities).U16(additionals);
  }
  // Labels (each may hold any byte, NUL included), then a pointer to `pointerTo` or the root.
  size_t Name(const std::vector<std::string>& labels, int pointerTo = -1) {
    const size_t at = bytes.size();
    for (const std::string& l : labels) U8(uint8_t(l.size())).Raw(l);
    if (pointerTo >= 0)
      U16(uint16_t(0xC000 | pointerTo));
    else
      U8(0);
    return at;
  }
  // Type, class, time-to-live and the data length; returns where the data length sits.
  size_t RecordFields(uint16_t type, uint16_t rdLength, uint16_t rclass = 0x8001, uint32_t ttl = 120) {
    U16(type).U16(rclass).U32(ttl);
    const size_t at = bytes.size();
    U16(rdLength);
    return at;
  }
  void Patch16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v >> 8);
    bytes[at + 1] = uint8_t(v);
  }
  size_t size() const { return bytes.size(); }

  std::vector<uint8_t> bytes;
};

inline const std::vector<std::string> kServiceLabels = {"_etandrel", "_udp", "local"};

// One device's answer: SRV "<instance>._etandrel._udp.local" -> "<host>.local":port, then A.
struct DeviceAnswer {
  std::string instance = "ET1234567";
  std::string host = "ET1234567";
  std::string aHost;  // the A record's host label; empty: the same as `host`
  uint16_t port = 63955;
  std::array<uint8_t, 4> address = {169, 254, 77, 2};
  uint16_t flags = 0x8400;
  uint32_t ttl = 120;         // of the SRV record: 0 makes the answer a goodbye
  uint32_t addressTtl = 120;  // of the A record
  bool withQuestion = true;
  bool compress = true;  // A owner and SRV target by pointers where possible

  std::vector<uint8_t> Build() const {
    DnsMessage m;
    m.Header(flags, withQuestion ? 1 : 0, 1, 0, 1);
    int service = -1;
    if (withQuestion) {
      service = int(m.Name(kServiceLabels));
      m.U16(12).U16(0x8001);
    }
    if (compress && service >= 0) {
      m.Name({instance}, service);
    } else {
      std::vector<std::string> labels = {instance};
      labels.insert(labels.end(), kServiceLabels.begin(), kServiceLabels.end());
      m.Name(labels);
    }
    const size_t rdLength = m.RecordFields(33, 0, 0x8001, ttl);
    const size_t rdStart = m.size();
    m.U16(0).U16(0).U16(port);
    const size_t target = m.Name({host, "local"});
    m.Patch16(rdLength, uint16_t(m.size() - rdStart));
    const std::string a = aHost.empty() ? host : aHost;
    if (compress && a == host)
      m.Name({}, int(target));
    else
      m.Name({a, "local"});
    m.RecordFields(1, 4, 0x8001, addressTtl);
    for (uint8_t b : address) m.U8(b);
    return m.bytes;
  }
};

}  // namespace testsupport
