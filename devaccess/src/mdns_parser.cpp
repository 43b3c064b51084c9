// The multicast DNS answer parser. Datagrams come from anyone on the link, so every read is
// bounded by the message, names are bounded by the name-length limit (which also ends label and
// pointer loops), and names that would break a .config line or a status text are refused.
#include <cstring>
#include <new>
#include <string_view>

#include "devaccess/mdns_discovery.h"

namespace {

constexpr std::string_view kServiceSuffix = "_etandrel._udp.local";
constexpr int32_t kNameLimit = 254;  // a name plus its next label stays below this
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeSrv = 33;
constexpr int32_t kSrvFixedLength = 6;      // priority, weight, port
constexpr int32_t kRecordFixedLength = 10;  // type, class, time-to-live, data length

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// The whole 32-bit time-to-live of a record read by ReadDnsRecord (its low half is `ttl`): a
// goodbye carries 0, where 65536 seconds is an answer like any other.
uint32_t FullTtl(const uint8_t* message, const DnsResourceRecord& r) {
  const uint8_t* p = message + r.rdPosition - 6;
  return (uint32_t(Be16(p)) << 16) | Be16(p + 2);
}

// A 16-bit field of the header or a question: beyond the message it reads as 0 and the
// position stays.
uint16_t ReadBe16(const uint8_t* message, int32_t length, int32_t& position) {
  if (position < 0 || length - position < 2) return 0;
  const uint16_t v = Be16(message + position);
  position += 2;
  return v;
}

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// Instance names may hold spaces ("Lab arm 2"); nothing that ends or garbles a text.
bool UsableInstanceName(const char* name, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (IsControl(uint8_t(name[i]))) return false;  // NUL is a control character
  return true;
}

// Host names travel into .config lines (key=value, no white space) and into log texts.
bool UsableHostName(const char* name, int32_t length) {
  if (length <= 0) return false;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = uint8_t(name[i]);
    if (IsControl(c) || c == ' ' || c == '=') return false;
  }
  return true;
}

// 0.0.0.0, the broadcast address and multicast addresses name no single device.
bool UsableDeviceAddress(const uint8_t* a) {
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return false;
  if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255) return false;
  if (a[0] >= 224 && a[0] <= 239) return false;
  return true;
}

bool EndsWithService(const char* name, int32_t length) {
  const auto n = int32_t(kServiceSuffix.size());
  return length >= n && std::memcmp(name + length - n, kServiceSuffix.data(), size_t(n)) == 0;
}
bool EndsWithService(const DnsResourceRecord& r) { return EndsWithService(r.name, r.nameLength); }

bool IsServiceName(const DnsResourceRecord& r) {
  return r.nameLength == int32_t(kServiceSuffix.size()) && EndsWithService(r);
}

DiscoveredDevice* NewNode(const char* instanceName, int32_t instanceLength) {
  auto* device = new (std::nothrow) DiscoveredDevice{};
  if (device != nullptr) std::memcpy(device->instanceName, instanceName, size_t(instanceLength));
  return device;
}

}  // namespace

int32_t ReadDnsName(const uint8_t* message, int32_t length, int32_t& position, char (&name)[256],
                    int32_t inlineEnd) {
  name[0] = '\0';
  if (message == nullptr || length <= 0) return -1;
  int32_t limit = (inlineEnd < 0 || inlineEnd > length) ? length : inlineEnd;
  int32_t p = position;
  int32_t after = -1;  // where the caller continues: past the first pointer, if any
  bool lastWasPointer = false;
  int32_t n = 0;
  for (;;) {
    if (p < 0 || p >= limit) return -1;
    const uint8_t label = message[p];
    if (label == 0) {
      if (after < 0) after = p + 1;
      break;
    }
    if (label < 64) {
      if (limit - (p + 1) < label) return -1;
      if (n + label >= kNameLimit) return -1;
      if (n > 0) name[n++] = '.';
      std::memcpy(name + n, message + p + 1, label);
      n += label;
      p += 1 + label;
      lastWasPointer = false;
    } else if (label < 192) {
      return -1;
    } else {
      // A pointer straight after a pointer could loop without adding a label; refuse it, and
      // label loops end at the name-length limit above.
      if (lastWasPointer) return -1;
      if (limit - p < 2) return -1;
      const int32_t target = ((label & 0x3F) << 8) | message[p + 1];
      if (after < 0) {
        after = p + 2;
        limit = length;  // only the bytes before the first pointer are held to `inlineEnd`
      }
      p = target;
      lastWasPointer = true;
    }
  }
  name[n] = '\0';
  position = after;
  return n;
}

bool ReadDnsRecord(const uint8_t* message, int32_t length, int32_t& position, DnsResourceRecord& record) {
  int32_t p = position;
  record.nameLength = ReadDnsName(message, length, p, record.name);
  if (record.nameLength < 0) return false;
  if (length - p < kRecordFixedLength) return false;
  record.type = Be16(message + p);
  record.rclass = Be16(message + p + 2);
  record.ttl = Be16(message + p + 6);
  record.rdLength = Be16(message + p + 8);
  record.rdPosition = p + kRecordFixedLength;
  if (record.rdLength > length - record.rdPosition) return false;
  position = record.rdPosition + record.rdLength;
  return true;
}

DiscoveredDevice* ParseDiscoveryAnswer(const uint8_t* message, int32_t length, bool* goodbye) {
  *goodbye = false;
  if (message == nullptr || length <= 0 || length > kMdnsMaxDatagram) return nullptr;

  int32_t position = 2;  // past the ID
  const uint16_t flags = ReadBe16(message, length, position);
  const uint16_t questions = ReadBe16(message, length, position);
  const uint16_t answers = ReadBe16(message, length, position);
  const uint16_t authorities = ReadBe16(message, length, position);
  const uint16_t additionals = ReadBe16(message, length, position);
  if ((flags & 0x8000) == 0 || (flags & 0x000F) != 0) return nullptr;

  char scratch[256];
  for (uint32_t q = 0; q < questions; ++q) {
    if (ReadDnsName(message, length, position, scratch) < 0) return nullptr;
    ReadBe16(message, length, position);  // type
    ReadBe16(message, length, position);  // class
  }

  const uint32_t records = uint32_t(answers) + authorities + additionals;
  const int32_t firstRecord = position;
  DnsResourceRecord record;
  DnsResourceRecord service{};
  bool haveService = false;
  // The first instance that a service PTR of time-to-live 0 takes off the service's list.
  char withdrawn[256] = "";
  int32_t withdrawnLength = -1;
  for (uint32_t i = 0; i < records; ++i) {
    if (!ReadDnsRecord(message, length, position, record)) return nullptr;
    if (!haveService && record.type == kTypeSrv && EndsWithService(record)) {
      service = record;
      haveService = true;
    }
    if (withdrawnLength < 0 && record.type == kTypePtr && IsServiceName(record) &&
        FullTtl(message, record) == 0) {
      int32_t target = record.rdPosition;
      const int32_t n = ReadDnsName(message, length, target, withdrawn, record.rdPosition + record.rdLength);
      if (n >= 0 && EndsWithService(withdrawn, n) && UsableInstanceName(withdrawn, n)) withdrawnLength = n;
    }
  }

  // A goodbye takes an instance away: its SRV with time-to-live 0, or the service's PTR to it.
  const bool serviceLeaves =
      haveService && (FullTtl(message, service) == 0 ||
                      (withdrawnLength == service.nameLength &&
                       std::memcmp(withdrawn, service.name, size_t(withdrawnLength)) == 0));
  if (serviceLeaves || (!haveService && withdrawnLength >= 0)) {
    const char* name = serviceLeaves ? service.name : withdrawn;
    const int32_t n = serviceLeaves ? service.nameLength : withdrawnLength;
    if (!UsableInstanceName(name, n)) return nullptr;
    *goodbye = true;
    return NewNode(name, n);
  }
  if (!haveService) return nullptr;
  if (!UsableInstanceName(service.name, service.nameLength)) return nullptr;

  // The SRV data: priority, weight, port and the target name, whose inline part must lie
  // within the record (its end may point elsewhere in the message).
  if (service.rdLength < kSrvFixedLength + 1) return nullptr;
  const uint8_t* port = message + service.rdPosition + 4;
  char hostName[256];
  int32_t targetPosition = service.rdPosition + kSrvFixedLength;
  const int32_t hostLength =
      ReadDnsName(message, length, targetPosition, hostName, service.rdPosition + service.rdLength);
  if (hostLength < 0 || !UsableHostName(hostName, hostLength)) return nullptr;

  // The first usable A record of that host (the records are known to be well formed now); one
  // of time-to-live 0 withdraws that address.
  const uint8_t* address = nullptr;
  position = firstRecord;
  for (uint32_t i = 0; i < records && address == nullptr; ++i) {
    ReadDnsRecord(message, length, position, record);
    if (record.type == kTypeA && record.rdLength == 4 && record.nameLength == hostLength &&
        std::memcmp(record.name, hostName, size_t(hostLength)) == 0 &&
        UsableDeviceAddress(message + record.rdPosition) && FullTtl(message, record) != 0)
      address = message + record.rdPosition;
  }
  if (address == nullptr) return nullptr;

  DiscoveredDevice* device = NewNode(service.name, service.nameLength);
  if (device == nullptr) return nullptr;
  std::memcpy(device->hostName, hostName, size_t(hostLength));
  device->address.family = platform::kAddressFamilyIpv4;
  std::memcpy(&device->address.port, port, 2);  // both as received: network byte order
  std::memcpy(&device->address.address, address, 4);
  return device;
}

DiscoveredDevice* ParseDiscoveryResponse(const uint8_t* message, int32_t length) {
  bool goodbye = false;
  DiscoveredDevice* device = ParseDiscoveryAnswer(message, length, &goodbye);
  return goodbye ? FreeDiscoveredDevices(device) : device;
}

DiscoveredDevice* FreeDiscoveredDevices(DiscoveredDevice* head) {
  while (head != nullptr) {
    DiscoveredDevice* next = head->next;
    delete head;
    head = next;
  }
  return nullptr;
}
