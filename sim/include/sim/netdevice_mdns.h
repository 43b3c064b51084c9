#pragma once
// The simulated network device's multicast DNS responder, a standard DNS-SD responder for
// "_etandrel._udp.local" as a real device's is:
//   - a browse (PTR of the service, or ANY) gets the PTR to "<host>._etandrel._udp.local", with
//     its SRV (target "<host>.local", the device's UDP port), TXT and A records as additionals;
//   - questions for the instance (SRV, TXT, ANY) and for "<host>.local" (A, ANY) are answered;
//   - the service enumeration "_services._dns-sd._udp.local" lists the service.
// A query from a port other than 5353 is a legacy unicast query: the answer goes back to it with
// the query's id and questions, TTLs of at most 10 s and no cache-flush bit. A query from port
// 5353 is answered by multicast, or to the sender when every question asks for a unicast answer.
// One device per datagram. The message code is the device's own, apart from the PC side's parser.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/netdevice_udp.h"

namespace sim {

struct MdnsIdentity {
  std::string hostName;  // one DNS label, without ".local"
  in_addr address{};     // the A record's address
  uint16_t port = 0;     // the SRV record's port, host byte order
};

struct MdnsQuestion {
  std::string name;  // lower case, dotted
  uint16_t type = 0;
  uint16_t qclass = 0;   // without the unicast-response bit
  bool unicast = false;  // the QU bit
};

// The questions of a standard query; false for a response, another opcode or a malformed
// message (every read bounded by the message, by 255 characters a name and by a hop count).
bool ParseQuery(const uint8_t* message, size_t length, uint16_t* id, std::vector<MdnsQuestion>* questions);

// True when `message` is a standard query with a question this device's records answer for
// the service (PTR or ANY, class IN or ANY).
bool AsksForService(const uint8_t* message, size_t length);

// The response to `questions`, or an empty message when none of them concerns the device.
// `legacy` builds the legacy unicast form (query id and questions echoed, short TTLs, no
// cache-flush bit); otherwise the multicast form (id 0, no questions).
std::vector<uint8_t> BuildResponse(const MdnsIdentity& identity, uint16_t queryId,
                                   const std::vector<MdnsQuestion>& questions, bool legacy);

class MdnsResponder {
 public:
  // `multicast` false (a responder on loopback, in no group) answers every query to its sender.
  explicit MdnsResponder(MdnsIdentity identity, bool multicast = true)
      : identity_(std::move(identity)), multicast_(multicast) {}

  // The datagram handler of the device's multicast DNS socket.
  void OnDatagram(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);

  uint32_t QueriesAnswered() const { return answered_; }
  const MdnsIdentity& identity() const { return identity_; }

 private:
  MdnsIdentity identity_;
  bool multicast_;
  std::atomic<uint32_t> answered_{0};
};

}  // namespace sim
