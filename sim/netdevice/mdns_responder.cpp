// The simulated device's DNS-SD answers, written byte by byte here (not with the PC side's
// parser), so a framing mistake on either side shows in the tests.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/ascii.h"
#include "sim/netdevice_mdns.h"

namespace sim {

namespace {

// Answers multicast DNS questions about one device's service. OnDatagram parses a query with
// ParseQuery, lets BuildResponse choose and write the records, and sends the result to the asker
// or to the multicast group. Names are lower-cased as they are read, so they can be compared
// directly with lower-case keys. Malformed queries and questions about other names get no reply.
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassAny = 255;
constexpr uint16_t kCacheFlush = 0x8000;
constexpr uint16_t kUnicastResponse = 0x8000;
constexpr uint32_t kTtlSeconds = 120;
constexpr uint32_t kLegacyTtlSeconds = 10;  // the most a legacy unicast answer may carry
constexpr size_t kHeaderLength = 12;
constexpr uint16_t kMdnsPort = 5353;

const char* const kService = "_etandrel._udp.local";
const char* const kEnumeration = "_services._dns-sd._udp.local";

uint16_t At16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

std::string Lower(std::string s) { return AsciiLower(s); }

// Reads a name, compressed or not, as lower-case dotted text. `position` moves just past the bytes
// the name takes where it started, so after a pointer it stands behind that pointer and not at the
// pointer's target.
bool ReadName(const uint8_t* m, size_t length, size_t& position, std::string& name) {
  name.clear();
  size_t p = position;
  bool jumped = false;
  // Labels and jumps both count as hops, so pointers that form a loop end in false.
  for (int hops = 0; hops < 128; ++hops) {
    if (p >= length) return false;
    const uint8_t l = m[p];
    if (l == 0) {
      if (!jumped) position = p + 1;
      return true;
    }
    // Two set top bits mark a pointer with a 14-bit offset from the start of the message: C0 0C
    // leads to byte 12, the first after the header.
    if ((l & 0xC0) == 0xC0) {
      if (p + 1 >= length) return false;
      if (!jumped) position = p + 2;
      jumped = true;
      p = size_t((l & 0x3F) << 8 | m[p + 1]);
      continue;
    }
    // The top-bit patterns 01 and 10 are neither a label nor a pointer and are refused, as is a
    // label that runs past the message.
    if ((l & 0xC0) != 0 || p + 1 + l > length || name.size() + l + 1 > 255) return false;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < l; ++i) name += AsciiLower(char(m[p + 1 + i]));
    p += 1 + l;
  }
  return false;
}

// A message writer that compresses names against every name suffix it wrote before.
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
  // `name` dotted; the case of the labels is kept, suffixes are matched without it.
  void Name(const std::string& name) {
    std::string rest = name;
    while (!rest.empty()) {
      // With "_etandrel._udp.local" already at offset 12, "dev._etandrel._udp.local" becomes the
      // label "dev" and the pointer C0 0C. A pointer ends the name, so no zero byte follows it.
      const auto known = suffixes_.find(Lower(rest));
      if (known != suffixes_.end()) {
        U16(uint16_t(0xC000 | known->second));
        return;
      }
      // Noted before the label is written, so the offset is that of its length byte. Later offsets
      // would not fit a pointer's 14 bits and are left out.
      if (bytes.size() < 0x3FFF) suffixes_[Lower(rest)] = bytes.size();
      const size_t dot = rest.find('.');
      const std::string label = rest.substr(0, dot);
      U8(uint8_t(label.size()));
      bytes.insert(bytes.end(), label.begin(), label.end());
      rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    }
    U8(0);
  }
  size_t size() const { return bytes.size(); }
  std::vector<uint8_t> bytes;

 private:
  std::map<std::string, size_t> suffixes_;
};

enum class Record { kServicePtr, kEnumerationPtr, kSrv, kTxt, kA };

bool Matches(const MdnsQuestion& q, uint16_t type) {
  return (q.qclass == kClassIn || q.qclass == kClassAny) && (q.type == type || q.type == kTypeAny);
}

}  // namespace

// On false `questions` may still hold those read before the bad one, so callers must drop them.
// Records after the questions are not looked at.
bool ParseQuery(const uint8_t* message, size_t length, uint16_t* id, std::vector<MdnsQuestion>* questions) {
  questions->clear();
  if (message == nullptr || length < kHeaderLength) return false;
  const uint16_t flags = At16(message + 2);
  if ((flags & 0x8000) != 0 || (flags & 0x7800) != 0) return false;  // a response, or not a query
  *id = At16(message);
  const uint16_t count = At16(message + 4);
  size_t position = kHeaderLength;
  for (uint16_t i = 0; i < count; ++i) {
    MdnsQuestion q;
    if (!ReadName(message, length, position, q.name) || position + 4 > length) return false;
    q.type = At16(message + position);
    const uint16_t qclass = At16(message + position + 2);
    // Multicast DNS uses the top bit of the class to ask for a unicast reply: 0x8001 is class 1
    // with that wish.
    q.unicast = (qclass & kUnicastResponse) != 0;
    q.qclass = qclass & 0x7FFF;
    position += 4;
    questions->push_back(std::move(q));
  }
  return true;
}

bool AsksForService(const uint8_t* message, size_t length) {
  uint16_t id = 0;
  std::vector<MdnsQuestion> questions;
  if (!ParseQuery(message, length, &id, &questions)) return false;
  return std::any_of(questions.begin(), questions.end(),
                     [](const MdnsQuestion& q) { return q.name == kService && Matches(q, kTypePtr); });
}

std::vector<uint8_t> BuildResponse(const MdnsIdentity& identity, uint16_t queryId,
                                   const std::vector<MdnsQuestion>& questions, bool legacy) {
  const std::string host = identity.hostName + ".local";
  const std::string instance = identity.hostName + "." + kService;
  const std::string hostKey = Lower(host), instanceKey = Lower(instance);

  std::vector<Record> answers, additionals;
  // Keeps each record once in a list, even when several questions lead to it.
  auto add = [](std::vector<Record>& list, Record r) {
    if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
  };
  for (const MdnsQuestion& q : questions) {
    if (q.name == kService && Matches(q, kTypePtr)) {
      add(answers, Record::kServicePtr);
      // Sent along so that a browser learns the port and address without asking again.
      for (Record r : {Record::kSrv, Record::kTxt, Record::kA}) add(additionals, r);
    } else if (q.name == kEnumeration && Matches(q, kTypePtr)) {
      add(answers, Record::kEnumerationPtr);
    } else if (q.name == instanceKey) {
      if (Matches(q, kTypeSrv)) add(answers, Record::kSrv);
      if (Matches(q, kTypeTxt)) add(answers, Record::kTxt);
      if (Matches(q, kTypeSrv)) add(additionals, Record::kA);
    } else if (q.name == hostKey && Matches(q, kTypeA)) {
      add(answers, Record::kA);
    }
  }
  if (answers.empty()) return {};
  // A record is not sent twice. This waits until all questions are seen, because a later one may
  // turn an additional record into an answer.
  std::erase_if(additionals,
                [&](Record r) { return std::find(answers.begin(), answers.end(), r) != answers.end(); });

  Writer w;
  // A legacy resolver matches the reply to its query by the id and the repeated questions; the
  // other replies carry id 0 and no questions.
  w.U16(legacy ? queryId : 0);
  w.U16(0x8400);  // response, authoritative
  w.U16(legacy ? uint16_t(questions.size()) : 0);
  w.U16(uint16_t(answers.size()));
  w.U16(0);
  w.U16(uint16_t(additionals.size()));
  if (legacy) {
    for (const MdnsQuestion& q : questions) {
      w.Name(q.name);
      w.U16(q.type);
      w.U16(q.qclass);  // the unicast bit belongs to the query alone
    }
  }
  const uint32_t ttl = legacy ? kLegacyTtlSeconds : kTtlSeconds;
  // Unique records carry the cache-flush bit on multicast only; PTRs are shared records.
  const uint16_t unique = uint16_t(kClassIn | (legacy ? 0 : kCacheFlush));
  // Writes a record's data behind a two-byte length that is filled in afterwards, since name
  // compression makes the size unknown beforehand. It keeps an index and not a pointer, because
  // the vector may move as it grows.
  auto data = [&w](auto body) {
    const size_t at = w.size();
    w.U16(0);
    body();
    const size_t n = w.size() - at - 2;
    w.bytes[at] = uint8_t(n >> 8);
    w.bytes[at + 1] = uint8_t(n);
  };
  auto record = [&](Record r) {
    switch (r) {
      case Record::kServicePtr:
        w.Name(kService);
        w.U16(kTypePtr);
        w.U16(kClassIn);
        w.U32(ttl);
        data([&] { w.Name(instance); });
        break;
      case Record::kEnumerationPtr:
        w.Name(kEnumeration);
        w.U16(kTypePtr);
        w.U16(kClassIn);
        w.U32(ttl);
        data([&] { w.Name(kService); });
        break;
      case Record::kSrv:
        w.Name(instance);
        w.U16(kTypeSrv);
        w.U16(unique);
        w.U32(ttl);
        data([&] {
          w.U16(0);  // priority
          w.U16(0);  // weight
          w.U16(identity.port);
          w.Name(host);
        });
        break;
      case Record::kTxt:
        w.Name(instance);
        w.U16(kTypeTxt);
        w.U16(unique);
        w.U32(ttl);
        data([&] { w.U8(0); });  // no keys: one empty string
        break;
      case Record::kA:
        w.Name(host);
        w.U16(kTypeA);
        w.U16(unique);
        w.U32(ttl);
        data([&] {
          // s_addr is already in network byte order, so its bytes are copied as they lie in
          // memory.
          const auto* a = reinterpret_cast<const uint8_t*>(&identity.address.s_addr);
          w.bytes.insert(w.bytes.end(), a, a + 4);
        });
        break;
    }
  };
  // Answers go before additionals, in the order of the header's counts, which is how a reader
  // tells them apart.
  for (Record r : answers) record(r);
  for (Record r : additionals) record(r);
  return std::move(w.bytes);
}

void MdnsResponder::OnDatagram(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                               const sockaddr_in& from) {
  uint16_t id = 0;
  std::vector<MdnsQuestion> questions;
  if (!ParseQuery(data, length, &id, &questions)) return;
  // A multicast DNS participant sends from port 5353; another source port marks a plain DNS
  // resolver, which expects its reply at that port.
  const bool legacy = ntohs(from.sin_port) != kMdnsPort;
  const std::vector<uint8_t> answer = BuildResponse(identity_, id, questions, legacy);
  if (answer.empty()) return;
  sockaddr_in to = from;
  // A single question without the unicast bit is enough to send the whole answer to the group.
  const bool unicast =
      legacy || !multicast_ ||
      std::all_of(questions.begin(), questions.end(), [](const MdnsQuestion& q) { return q.unicast; });
  if (!unicast) {
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMdnsPort);
    inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  }
  // Counts only answers that were actually sent.
  if (endpoint.SendTo(answer.data(), answer.size(), to)) ++answered_;
}

}  // namespace sim
