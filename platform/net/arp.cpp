// The ARP request over the kernel's neighbour resolution.
#include "platform/arp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/socket.h"

namespace platform {

namespace {

constexpr uint32_t kArpPollMs = 10;
constexpr uint16_t kDiscardPort = 9;
constexpr unsigned kNeighbourComplete = 0x2;  // ATF_COM: the entry has a hardware address

// SendArp keeps polling on kMissing but gives up at once on kUnreadable.
enum class Lookup { kFound, kMissing, kUnreadable };

// The complete entry of `destination` in the calling thread's neighbour table. The table of
// /proc/thread-self follows the thread's network namespace; /proc/net is the process's.
Lookup ReadNeighbour(uint32_t destination, uint8_t (&address)[kHardwareAddressLength]) {
  FILE* table = std::fopen("/proc/thread-self/net/arp", "re");
  if (table == nullptr) return Lookup::kUnreadable;
  char wanted[16];
  FormatIpv4Address(destination, wanted);
  char line[256];
  Lookup result = Lookup::kMissing;
  // A table without even a heading counts as having no entry, so the caller goes on waiting.
  if (std::fgets(line, sizeof line, table) == nullptr) {  // the heading
    std::fclose(table);
    return Lookup::kMissing;
  }
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char ip[64] = {}, hardware[64] = {};
    unsigned type = 0, flags = 0;
    // The widths of 63 leave room for the terminator in the 64-byte buffers. A line without these
    // four leading columns is passed over.
    if (std::sscanf(line, "%63s 0x%x 0x%x %63s", ip, &type, &flags, hardware) != 4) continue;
    // An entry still being resolved is listed without the complete flag; skipping it keeps its
    // placeholder address from being returned.
    if (std::strcmp(ip, wanted) != 0 || (flags & kNeighbourComplete) == 0) continue;
    unsigned b[kHardwareAddressLength];
    char end = 0;
    // The last %c catches trailing text: six pairs alone give 6, while "00:11:22:33:44:55:66"
    // gives 7 and is skipped.
    if (std::sscanf(hardware, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &end) !=
        6)
      continue;
    for (size_t i = 0; i < kHardwareAddressLength; ++i) address[i] = uint8_t(b[i]);
    result = Lookup::kFound;
    break;
  }
  std::fclose(table);
  return result;
}

bool UsableDestination(uint32_t destination) {
  const uint32_t host = NetworkToHost32(destination);
  const uint32_t first = host >> 24;
  return host != 0 && host != 0xFFFFFFFFu && first != 127 && (first < 224 || first > 239);
}

// Starts the kernel's resolution of `destination`: one empty datagram to its discard port.
uint32_t Provoke(uint32_t destination, uint32_t source) {
  SocketHandle socket = kInvalidSocket;
  if (CreateUdpSocket(&socket) != 0) return kArpGenFailure;
  uint32_t result = 0;
  // A source of 0 leaves the choice to the routing. One that cannot be bound ends as kArpNotFound,
  // with nothing sent.
  if (source != 0 && Bind(socket, MakeSocketAddressV4(source, 0)) != 0) result = kArpNotFound;
  if (result == 0) {
    const int error = SendTo(socket, "", 0, MakeSocketAddressV4(destination, kDiscardPort));
    // Routing errors get their own code. EAGAIN counts as success, so SendArp still goes on to
    // watch the table.
    if (error == ENETUNREACH || error == EHOSTUNREACH)
      result = kArpBadNetName;
    else if (error != 0 && error != EAGAIN)
      result = kArpGenFailure;
  }
  CloseSocket(socket);
  return result;
}

class SystemArp : public ArpRequester {
 public:
  uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* hardwareAddress,
                   uint32_t* length) override {
    // The qualifier is needed: a plain SendArp here would find this method and call itself without
    // end.
    return platform::SendArp(destination, source, hardwareAddress, length);
  }
};

}  // namespace

// Sends a datagram to make the kernel resolve the address, then polls the neighbour table until
// the entry is complete or kArpWaitMs has passed. `*length` is the buffer's room on entry; after
// the null check it is 0 on every failure and the address length on success.
uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* hardwareAddress, uint32_t* length) {
  if (hardwareAddress == nullptr || length == nullptr) return kArpInvalidParameter;
  // The room must be read before `*length` is cleared.
  const uint32_t room = *length;
  *length = 0;
  if (room == 0) return kArpInvalidUserBuffer;
  if (room < kHardwareAddressLength) return kArpBufferOverflow;
  if (!UsableDestination(destination)) return kArpInvalidParameter;

  if (const uint32_t error = Provoke(destination, source); error != 0) return error;
  uint8_t found[kHardwareAddressLength];
  const uint32_t start = TickCountMs();
  for (;;) {
    const Lookup lookup = ReadNeighbour(destination, found);
    if (lookup == Lookup::kUnreadable) return kArpGenFailure;
    if (lookup == Lookup::kFound) {
      std::memcpy(hardwareAddress, found, sizeof found);
      *length = kHardwareAddressLength;
      return 0;
    }
    // The time is checked after the lookup, so the table is read at least once, and a neighbour
    // already known is answered without a sleep.
    if (TickCountMs() - start >= kArpWaitMs) return kArpNotFound;
    SleepMs(kArpPollMs);
  }
}

ArpRequester& SystemArpRequester() {
  static SystemArp arp;
  return arp;
}

// Answers from the stored entries, ignoring the source. Calls with null pointers are counted too.
uint32_t FixedArpTable::SendArp(uint32_t destination, uint32_t, uint8_t* hardwareAddress, uint32_t* length) {
  ++requests_;
  if (hardwareAddress == nullptr || length == nullptr) return kArpInvalidParameter;
  const uint32_t room = *length;
  *length = 0;
  const auto it = entries_.find(destination);
  // An unknown destination is reported before the room is looked at, so a small buffer does not
  // hide missing_.
  if (it == entries_.end()) return missing_;
  if (room < it->second.size()) return kArpBufferOverflow;
  std::copy(it->second.begin(), it->second.end(), hardwareAddress);
  *length = uint32_t(it->second.size());
  return 0;
}

}  // namespace platform
