#pragma once
// The ARP request of the IP-conflict check: the hardware address that answers for an IPv4
// address on a local link. The kernel resolves it: one UDP datagram to the address starts the
// resolution, then the calling thread's own neighbour table (which follows its network
// namespace) is read until the entry is complete or the wait is over. Results are the original
// platform's error codes, which the callers print by name.
#include <cstdint>
#include <map>
#include <vector>

namespace platform {

inline constexpr uint32_t kArpGenFailure = 31;           // the request could not be made
inline constexpr uint32_t kArpBadNetName = 67;           // no route to the address
inline constexpr uint32_t kArpInvalidParameter = 87;     // a null pointer or an unusable address
inline constexpr uint32_t kArpBufferOverflow = 111;      // room for fewer than 6 bytes
inline constexpr uint32_t kArpNotFound = 1168;           // no neighbour answered
inline constexpr uint32_t kArpInvalidUserBuffer = 1784;  // room for 0 bytes

inline constexpr uint32_t kArpWaitMs = 1000;
inline constexpr uint32_t kHardwareAddressLength = 6;

// `destination` and `source` in network byte order (`source` 0: any local address). On entry
// `*length` is the room in `hardwareAddress`; on success it is the bytes written (6). 0 or an
// error code above; on an error `*length` is 0 when the pointers allow.
uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* hardwareAddress, uint32_t* length);

// The dialog's seam for the request.
class ArpRequester {
 public:
  virtual ~ArpRequester() = default;
  virtual uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* hardwareAddress,
                           uint32_t* length) = 0;
};

// The system's: platform::SendArp.
ArpRequester& SystemArpRequester();

// Fixed answers for tests: a known address gives its bytes, any other `missing` (1168 unless
// told); every request is counted.
class FixedArpTable : public ArpRequester {
 public:
  explicit FixedArpTable(std::map<uint32_t, std::vector<uint8_t>> entries, uint32_t missing = kArpNotFound)
      : entries_(std::move(entries)), missing_(missing) {}
  uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* hardwareAddress,
                   uint32_t* length) override;
  int requests() const { return requests_; }

 private:
  std::map<uint32_t, std::vector<uint8_t>> entries_;
  uint32_t missing_;
  int requests_ = 0;
};

}  // namespace platform
