#pragma once
// The PC's network adapter list: the interfaces that are up, have an IPv4 address and are
// Ethernet, loopback left out. Callers take an AdapterList so that tests hand them a fixed one.
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

inline constexpr uint32_t kAdapterTypeEthernet = 6;

// One adapter, field for field what the callers read from the system's adapter record.
// Texts are NUL-terminated; the address texts are dotted IPv4.
struct AdapterInfo {
  char adapterName[260];  // the interface name
  char description[132];  // the interface name too: Linux has no other description
  uint32_t hardwareAddressLength;
  uint8_t hardwareAddress[8];
  uint32_t index;       // the interface index
  uint32_t type;        // kAdapterTypeEthernet
  char ipAddress[16];   // its first IPv4 address
  char ipMask[16];      // that address's mask
  char dhcpServer[16];  // "": Linux keeps no DHCP server, so a fixed address counts as usable
};
static_assert(std::is_trivially_copyable_v<AdapterInfo>);

class AdapterList {
 public:
  virtual ~AdapterList() = default;
  // Fills `adapters` in the system's order; 0, or the errno value when the list cannot be read
  // (then `adapters` is empty).
  virtual int List(std::vector<AdapterInfo>& adapters) = 0;
};

// The adapters of the network namespace the calling thread is in.
AdapterList& SystemAdapterList();

// A fixed list (or a fixed error) standing in for the system's, for tests.
class FixedAdapterList : public AdapterList {
 public:
  explicit FixedAdapterList(std::vector<AdapterInfo> adapters, int error = 0)
      : adapters_(std::move(adapters)), error_(error) {}
  int List(std::vector<AdapterInfo>& adapters) override;

 private:
  std::vector<AdapterInfo> adapters_;
  int error_;
};

// Whether `addressNetworkOrder` is an address of this machine in the calling thread's network
// namespace: an address of any of its interfaces (up or down, loopback included) or any of
// 127.0.0.0/8. False when the interfaces cannot be read.
bool IsOwnAddress(uint32_t addressNetworkOrder);

// An Ethernet adapter record with the given texts (cut to their fields), index and no
// hardware address; for fixed lists.
AdapterInfo MakeAdapterInfo(const char* name, const char* ipAddress, const char* ipMask,
                            const char* dhcpServer = "", uint32_t index = 0);

}  // namespace platform
