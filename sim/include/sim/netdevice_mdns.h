#pragma once
// The simulated network device's multicast DNS responder for "_etandrel._udp.local": it answers
// each query for the service with one datagram holding an SRV record (instance
// "<host>._etandrel._udp.local", target "<host>.local", the device's UDP port) and the A record
// of that host, sent to the query's source. Its message code is its own, apart from the PC side's.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/netdevice_udp.h"

namespace sim {

struct MdnsIdentity {
  std::string hostName;   // one DNS label, without ".local"
  in_addr address{};      // the A record's address
  uint16_t port = 0;      // the SRV record's port, host byte order
};

// True when `message` is a standard query holding a question for the service (PTR, SRV or
// ANY, class IN). Malformed messages are false.
bool AsksForService(const uint8_t* message, size_t length);

// The answer to a query with `queryId`; `echoQuestion` repeats the question, as an answer to a
// query from a port other than 5353 must.
std::vector<uint8_t> BuildServiceAnswer(const MdnsIdentity& identity, uint16_t queryId,
                                        bool echoQuestion);

class MdnsResponder {
 public:
  explicit MdnsResponder(MdnsIdentity identity) : identity_(std::move(identity)) {}

  // The datagram handler of the device's multicast DNS socket.
  void OnDatagram(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                  const sockaddr_in& from);

  uint32_t QueriesAnswered() const { return answered_; }
  const MdnsIdentity& identity() const { return identity_; }

 private:
  MdnsIdentity identity_;
  std::atomic<uint32_t> answered_{0};
};

}  // namespace sim
