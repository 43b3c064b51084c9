// The multicast DNS browser: its query, its send schedule and the collection of answers.
#include "devaccess/mdns_discovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/adapters.h"
#include "platform/clock.h"

namespace {

constexpr double kFirstInterval = 0.05;
constexpr double kLongestInterval = 4.0;

// "_etandrel._udp.local" PTR, class IN with the unicast-response bit, so that devices answer
// the sender directly and the socket needs no port of its own and no group membership.
constexpr uint8_t kQuery[kMdnsQueryLength] = {
    0x00, 0x00,  // ID
    0x00, 0x00,  // flags
    0x00, 0x01,  // one question
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 9, '_', 'e', 't', 'a', 'n', 'd', 'r',  'e',
    'l',  4,    '_',  'u',  'd',  'p',  5, 'l', 'o', 'c', 'a', 'l', 0,   0x00, 0x0C,  // PTR
    0x80, 0x01,                                                                       // unicast response, IN
};

// One device answering again. The same instance at another address is a second answer: two
// peers claiming one name must both be seen, not the first one only; so is one that arrived
// through another adapter, which reaches the device too.
bool SameAnswer(const DiscoveredDevice* a, const DiscoveredDevice* b) {
  return std::strcmp(a->instanceName, b->instanceName) == 0 && std::strcmp(a->hostName, b->hostName) == 0 &&
         a->address.address == b->address.address && a->address.port == b->address.port &&
         a->arrivedAt == b->arrivedAt;
}

// Takes off the list the nodes of `instanceName` at `address`: a goodbye is believed only from
// the device that leaves, so that no peer can hide another.
DiscoveredDevice* RemoveLeaving(DiscoveredDevice* list, const char* instanceName, uint32_t address) {
  DiscoveredDevice** link = &list;
  while (*link != nullptr) {
    DiscoveredDevice* d = *link;
    if (std::strcmp(d->instanceName, instanceName) == 0 && d->address.address == address) {
      *link = d->next;
      delete d;
    } else {
      link = &d->next;
    }
  }
  return list;
}

bool IsLoopback(uint32_t addressNetworkOrder) {
  return (platform::NetworkToHost32(addressNetworkOrder) >> 24) == 127;
}

}  // namespace

bool ArrivedThrough(const DiscoveredDevice& device, const char* adapterAddress) {
  uint32_t address = 0;
  return device.arrivedAt != 0 && adapterAddress != nullptr &&
         platform::ParseIpv4Address(adapterAddress, &address) && address == device.arrivedAt;
}

platform::SocketAddressV4 MdnsGroupAddress() { return platform::MakeSocketAddressV4(kMdnsGroup, kMdnsPort); }

CMdnsDiscovery::CMdnsDiscovery() : CMdnsDiscovery(MdnsGroupAddress()) {}

CMdnsDiscovery::CMdnsDiscovery(const platform::SocketAddressV4& queryDestination)
    : status(-1),
      lastError(0),
      socket(platform::kInvalidSocket),
      counterFrequency(platform::PerformanceFrequency()),
      startCount(platform::PerformanceCounter()),
      destination{},
      query{},
      queryLength(0),
      queryDestination_(queryDestination) {
  int error = platform::CreateUdpSocket(&socket);
  if (error == 0) {
    error = platform::SetNonBlocking(socket);
    // Each answer then tells the adapter it arrived through; without it the callers take the
    // adapter they are asking.
    if (error == 0) platform::ReportDestinationAddresses(socket);
    if (error != 0) {
      platform::CloseSocket(socket);
      socket = platform::kInvalidSocket;
    }
  }
  if (error != 0) {
    status = error;
    return;
  }
  destination = queryDestination_;
  std::memcpy(query, kQuery, sizeof kQuery);
  queryLength = kMdnsQueryLength;
  status = 0;
}

CMdnsDiscovery::~CMdnsDiscovery() {
  if (socket != platform::kInvalidSocket) platform::CloseSocket(socket);
}

double CMdnsDiscovery::Now() const {
  // Seconds since construction, to the microsecond.
  const double seconds = double(platform::PerformanceCounter() - startCount) / double(counterFrequency);
  return std::floor(seconds * 1e6) / 1e6;
}

DiscoveredDevice* CMdnsDiscovery::Discover(double timeoutSeconds) {
  if (status != 0) return nullptr;
  DiscoveredDevice* list = nullptr;
  double lastSend = 0.0;
  double interval = kFirstInterval;
  const double start = Now();
  const double deadline = start + timeoutSeconds;
  uint8_t buffer[kMdnsMaxDatagram];
  // A responder on loopback (a test's) is on this PC, and so are the devices it announces.
  const bool localResponder = IsLoopback(queryDestination_.address);

  for (double now = start; now - start <= timeoutSeconds; now = Now()) {
    if (interval <= now - lastSend) {
      destination = queryDestination_;
      const int error = platform::SendTo(socket, query, size_t(queryLength), destination);
      if (error != 0) lastError = error;
      lastSend = now;
      interval = std::min(2 * interval, kLongestInterval);
    }

    // Wake for the next query or the deadline, whichever comes first.
    const double waitSeconds = std::max(0.0, std::min(lastSend + interval, deadline) - now);
    bool readable = false;
    if (platform::WaitReadable(socket, int64_t(std::ceil(waitSeconds * 1e6)), &readable) != 0) break;
    if (!readable) continue;

    int32_t received = 0;
    uint32_t arrivedAt = 0;
    const int error =
        platform::ReceiveFromTo(socket, buffer, sizeof buffer, &received, &destination, &arrivedAt);
    if (error != 0) {
      lastError = error;
      continue;
    }
    if (received <= 0) continue;
    bool goodbye = false;
    DiscoveredDevice* device = ParseDiscoveryAnswer(buffer, received, &goodbye);
    if (device == nullptr) continue;
    device->arrivedAt = arrivedAt;
    if (goodbye) {
      list = RemoveLeaving(list, device->instanceName, destination.address);
      FreeDiscoveredDevices(device);
      continue;
    }
    // Servo packets to this PC's own address would reach no device.
    bool drop = !localResponder && platform::IsOwnAddress(device->address.address);
    for (const DiscoveredDevice* d = list; d != nullptr && !drop; d = d->next) drop = SameAnswer(d, device);
    if (drop) {
      FreeDiscoveredDevices(device);
    } else {
      device->next = list;
      list = device;
    }
  }
  return list;
}
