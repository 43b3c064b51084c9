#pragma once
// Multicast DNS browser for the network devices: asks for "_etandrel._udp.local" and lists
// each answering device's instance name, host name, IPv4 address and port.
#include <cstdint>

#include "platform/socket.h"

// One device found; a node of a singly linked list, newest first, freed with
// FreeDiscoveredDevices.
struct DiscoveredDevice {
  DiscoveredDevice* next;
  char instanceName[256];             // the SRV record's owner name: "<instance>._etandrel._udp.local"
  char hostName[256];                 // the SRV record's target host name
  platform::SocketAddressV4 address;  // the SRV port and the A record's address
  // The local address the answer was sent to (network byte order): the address of the adapter
  // whose query it answers, which the answer arrived through, however late it came. 0 when the
  // system did not tell.
  uint32_t arrivedAt;
};

// Frees every node; returns null.
DiscoveredDevice* FreeDiscoveredDevices(DiscoveredDevice* head);

// Whether `device`'s answer arrived through the adapter of address `adapterAddress` (dotted
// IPv4 text): false when the address is another or the arrival is not known (arrivedAt 0).
bool ArrivedThrough(const DiscoveredDevice& device, const char* adapterAddress);
// The first of `count` adapters, whose dotted addresses `addressOf(i)` gives, that `device`'s
// answer arrived through; `asked`, the adapter being asked, when the arrival is not known or is
// none of them.
template <typename AddressOf>
int ArrivalAdapter(const DiscoveredDevice& device, int count, int asked, AddressOf addressOf) {
  for (int i = 0; i < count; ++i)
    if (ArrivedThrough(device, addressOf(i))) return i;
  return asked;
}

inline constexpr uint16_t kMdnsPort = 5353;
inline constexpr uint32_t kMdnsGroup = platform::Ipv4Address(224, 0, 0, 251);
inline constexpr int32_t kMdnsQueryLength = 38;
inline constexpr int32_t kMdnsMaxDatagram = 2000;

// 224.0.0.251 port 5353, where queries go.
platform::SocketAddressV4 MdnsGroupAddress();

class CMdnsDiscovery {
 public:
  // Opens the browser's socket, which it keeps for its whole life. Queries go to the multicast
  // DNS group; tests name another destination (a loopback responder).
  CMdnsDiscovery();
  explicit CMdnsDiscovery(const platform::SocketAddressV4& queryDestination);
  ~CMdnsDiscovery();
  CMdnsDiscovery(const CMdnsDiscovery&) = delete;
  CMdnsDiscovery& operator=(const CMdnsDiscovery&) = delete;

  // Queries and collects answers for `timeoutSeconds`: the first query leaves 0.05 s after
  // construction (at once on an older object), then after 0.1, 0.2, 0.4 ... s, up to 4 s apart.
  // Returns the devices found, newest first, or null when none answered or `status` is not 0.
  // Answers that arrive late, after the socket's multicast was pointed at another adapter,
  // still name the adapter they arrived through (arrivedAt).
  // An answer that repeats a listed one (instance, host, address and arrival) adds nothing; a goodbye
  // from a listed device's address takes that device off the list. An address of this PC
  // (loopback included) names no device, unless the queries go to a responder on loopback.
  DiscoveredDevice* Discover(double timeoutSeconds);

  int32_t status;                 // 0 when the socket is ready, else the socket error
  int32_t lastError;              // error of the last failed send or receive, 0 before
  platform::SocketHandle socket;  // non-blocking IPv4 UDP, not bound, in no group
  int64_t counterFrequency;
  int64_t startCount;                     // discovery times count from construction
  platform::SocketAddressV4 destination;  // where queries go; also the last answer's sender
  uint8_t query[kMdnsMaxDatagram];
  int32_t queryLength;

 private:
  double Now() const;

  platform::SocketAddressV4 queryDestination_;
};

// --- The answer parser (every read bounded by the message) --------------------------------

struct DnsResourceRecord {
  char name[256];
  int32_t nameLength;  // bytes of `name`, which may itself hold a NUL
  uint16_t type;
  uint16_t rclass;
  uint16_t ttl;  // the low 16 bits of the time-to-live
  uint16_t rdLength;
  int32_t rdPosition;  // offset of the record data in the message
};

// Reads the name at `position` into `name` (dotted, NUL-terminated) and returns its length, or
// -1 when it is malformed. `position` moves past the name (past its first compression pointer
// when it has one). The bytes before the first pointer must lie below `inlineEnd` (the message
// length when negative); a pointer's target may lie anywhere in the message.
int32_t ReadDnsName(const uint8_t* message, int32_t length, int32_t& position, char (&name)[256],
                    int32_t inlineEnd = -1);
// Reads one resource record; false when it is malformed or its data leaves the message.
bool ReadDnsRecord(const uint8_t* message, int32_t length, int32_t& position, DnsResourceRecord& record);
// One answer datagram to a device node (allocated, zero-filled), or null for a malformed,
// foreign or unusable answer, or a goodbye.
DiscoveredDevice* ParseDiscoveryResponse(const uint8_t* message, int32_t length);
// The same, and a goodbye too: an answer whose SRV record, or the service's PTR record to the
// instance, has the time-to-live 0. For a goodbye `goodbye` is set and the node names only the
// instance that leaves. An A record of time-to-live 0 is no address.
DiscoveredDevice* ParseDiscoveryAnswer(const uint8_t* message, int32_t length, bool* goodbye);
