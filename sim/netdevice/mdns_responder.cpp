// The simulated device's multicast DNS answers, written byte by byte here (not with the PC
// side's parser), so a framing mistake on either side shows in the tests.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "sim/netdevice_mdns.h"

namespace sim {

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kCacheFlush = 0x8000;
constexpr uint32_t kTtlSeconds = 120;
constexpr size_t kHeaderLength = 12;

const char* const kServiceLabels[] = {"_etandrel", "_udp", "local"};

uint16_t At16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Reads a name into lower-case labels joined by dots; bounded by the message, by 255
// characters and by a hop count, whatever the bytes say.
bool ReadName(const uint8_t* m, size_t length, size_t& position, std::string& name) {
  name.clear();
  size_t p = position;
  bool jumped = false;
  for (int hops = 0; hops < 128; ++hops) {
    if (p >= length) return false;
    const uint8_t l = m[p];
    if (l == 0) {
      if (!jumped) position = p + 1;
      return true;
    }
    if ((l & 0xC0) == 0xC0) {
      if (p + 1 >= length) return false;
      if (!jumped) position = p + 2;
      jumped = true;
      p = size_t((l & 0x3F) << 8 | m[p + 1]);
      continue;
    }
    if ((l & 0xC0) != 0 || p + 1 + l > length || name.size() + l + 1 > 255) return false;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < l; ++i) name += char(std::tolower(m[p + 1 + i]));
    p += 1 + l;
  }
  return false;
}

class Writer {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v >> 8));
    U8(uint8_t(v));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v >> 16));
    U16(uint16_t(v));
  }
  void Label(const std::string& label) {
    U8(uint8_t(label.size()));
    bytes.insert(bytes.end(), label.begin(), label.end());
  }
  void Pointer(size_t offset) { U16(uint16_t(0xC000 | offset)); }
  size_t size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

}  // namespace

bool AsksForService(const uint8_t* message, size_t length) {
  if (message == nullptr || length < kHeaderLength) return false;
  const uint16_t flags = At16(message + 2);
  if ((flags & 0x8000) != 0 || (flags & 0x7800) != 0) return false;   // a response, or not a query
  const uint16_t questions = At16(message + 4);
  size_t position = kHeaderLength;
  std::string name;
  for (uint16_t q = 0; q < questions; ++q) {
    if (!ReadName(message, length, position, name) || position + 4 > length) return false;
    const uint16_t type = At16(message + position);
    const uint16_t qclass = At16(message + position + 2) & 0x7FFF;   // without the unicast bit
    position += 4;
    if (name == "_etandrel._udp.local" && qclass == kClassIn &&
        (type == kTypePtr || type == kTypeSrv || type == kTypeAny))
      return true;
  }
  return false;
}

std::vector<uint8_t> BuildServiceAnswer(const MdnsIdentity& identity, uint16_t queryId,
                                        bool echoQuestion) {
  Writer w;
  w.U16(queryId);
  w.U16(0x8400);   // response, authoritative
  w.U16(echoQuestion ? 1 : 0);
  w.U16(1);        // SRV
  w.U16(0);
  w.U16(1);        // A

  // The service name, once; later names point into it.
  size_t local = 0;
  auto writeService = [&] {
    for (const char* l : kServiceLabels) {
      if (std::strcmp(l, "local") == 0) local = w.size();
      w.Label(l);
    }
    w.U8(0);
  };

  size_t serviceAt = 0;
  if (echoQuestion) {
    serviceAt = w.size();
    writeService();
    w.U16(kTypePtr);
    w.U16(kClassIn);
  }

  // SRV: "<host>._etandrel._udp.local" -> "<host>.local" port.
  w.Label(identity.hostName);
  if (echoQuestion) {
    w.Pointer(serviceAt);
  } else {
    writeService();
  }
  w.U16(kTypeSrv);
  w.U16(kClassIn | kCacheFlush);
  w.U32(kTtlSeconds);
  const size_t rdLengthAt = w.size();
  w.U16(0);
  const size_t rdStart = w.size();
  w.U16(0);   // priority
  w.U16(0);   // weight
  w.U16(identity.port);
  const size_t target = w.size();
  w.Label(identity.hostName);
  w.Pointer(local);
  const size_t rdLength = w.size() - rdStart;
  w.bytes[rdLengthAt] = uint8_t(rdLength >> 8);
  w.bytes[rdLengthAt + 1] = uint8_t(rdLength);

  // A: "<host>.local" by a pointer to the SRV target.
  w.Pointer(target);
  w.U16(kTypeA);
  w.U16(kClassIn | kCacheFlush);
  w.U32(kTtlSeconds);
  w.U16(4);
  const auto* a = reinterpret_cast<const uint8_t*>(&identity.address.s_addr);
  w.bytes.insert(w.bytes.end(), a, a + 4);
  return std::move(w.bytes);
}

void MdnsResponder::OnDatagram(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                               const sockaddr_in& from) {
  if (!AsksForService(data, length)) return;
  const bool legacy = ntohs(from.sin_port) != 5353;
  const std::vector<uint8_t> answer = BuildServiceAnswer(identity_, At16(data), legacy);
  if (endpoint.SendTo(answer.data(), answer.size(), from)) ++answered_;
}

}  // namespace sim
