// The adapter list from getifaddrs. The hardware type comes from the AF_PACKET entries (or
// SIOCGIFHWADDR when an interface has none), never from sysfs, which shows the network
// namespace it was mounted in rather than the caller's.
#include "platform/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/socket.h"

namespace platform {

namespace {

// Clears the whole field and then copies at most N - 1 characters, so the text stays terminated: a
// longer one is cut, and a null one leaves the field empty.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text != nullptr) std::strncpy(field, text, N - 1);
}

// Gathers what the separate getifaddrs entries of one interface say. The link entry and the
// address entries come in no order List relies on, so the flags record which kind has been seen.
struct Candidate {
  AdapterInfo info;
  bool hasIpv4 = false;
  bool hardwareKnown = false;
  uint16_t hardwareType = 0;
};

// SIOCGIFHWADDR for an interface that getifaddrs gave no AF_PACKET entry.
bool HardwareTypeByIoctl(const char* name, uint16_t* type, AdapterInfo* info) {
  // The socket only gives the ioctl a descriptor to work on; nothing is bound or sent.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  ::close(fd);
  // A failure leaves `*type` and `*info` as they were.
  if (!ok) return false;
  *type = request.ifr_hwaddr.sa_family;
  // The reply carries no address length, so six bytes, the Ethernet length, are taken. List drops
  // the interface afterwards if its type is not Ethernet.
  info->hardwareAddressLength = 6;
  std::memcpy(info->hardwareAddress, request.ifr_hwaddr.sa_data, 6);
  return true;
}

class SystemAdapters final : public AdapterList {
 public:
  // Works in two passes: the first merges the entries by interface name, the second keeps the
  // Ethernet interfaces that have an IPv4 address. On an errno return the list is empty, not
  // stale.
  int List(std::vector<AdapterInfo>& adapters) override {
    adapters.clear();
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return errno;

    std::vector<Candidate> found;
    // The reference lasts only until the next new name, because emplace_back may move the vector's
    // elements. Each branch below therefore fetches its own and is done with it within the same
    // turn of the loop.
    auto entry = [&](const char* name) -> Candidate& {
      for (Candidate& c : found)
        if (std::string_view(c.info.adapterName) == name) return c;
      Candidate& c = found.emplace_back();
      std::memset(&c.info, 0, sizeof c.info);
      CopyText(c.info.adapterName, name);
      CopyText(c.info.description, name);
      c.info.index = ::if_nametoindex(name);
      c.info.type = kAdapterTypeEthernet;
      return c;
    };

    for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
      // An interface without an address of some kind can have a null ifa_addr, so this test must
      // come before the family is read.
      if (a->ifa_name == nullptr || a->ifa_addr == nullptr) continue;
      if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      const int family = a->ifa_addr->sa_family;
      if (family == AF_PACKET) {
        Candidate& c = entry(a->ifa_name);
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        c.hardwareKnown = true;
        c.hardwareType = link->sll_hatype;
        // The copy is bounded by the field, and the length records the bytes copied, not the bytes
        // the link reported.
        const size_t n = std::min<size_t>(link->sll_halen, sizeof c.info.hardwareAddress);
        c.info.hardwareAddressLength = uint32_t(n);
        std::memcpy(c.info.hardwareAddress, link->sll_addr, n);
      } else if (family == AF_INET) {
        Candidate& c = entry(a->ifa_name);
        if (c.hasIpv4) continue;  // the first address is the adapter's address
        c.hasIpv4 = true;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        FormatIpv4Address(in->sin_addr.s_addr, c.info.ipAddress);
        if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET) {
          const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
          FormatIpv4Address(mask->sin_addr.s_addr, c.info.ipMask);
        } else {
          // Without a usable mask the field still holds dotted text that ParseIpv4Address accepts.
          CopyText(c.info.ipMask, "0.0.0.0");
        }
      }
    }
    ::freeifaddrs(head);

    for (Candidate& c : found) {
      // Interfaces without IPv4 drop out here, before the ioctl is spent on them.
      if (!c.hasIpv4) continue;
      if (!c.hardwareKnown)
        c.hardwareKnown = HardwareTypeByIoctl(c.info.adapterName, &c.hardwareType, &c.info);
      // An interface whose type could not be learned is left out, just as one of another type is.
      if (c.hardwareKnown && c.hardwareType == ARPHRD_ETHER) adapters.push_back(c.info);
    }
    // Interface index order is the order the system created them in: stable between calls.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const AdapterInfo& x, const AdapterInfo& y) { return x.index < y.index; });
    return 0;
  }
};

}  // namespace

AdapterList& SystemAdapterList() {
  static SystemAdapters list;
  return list;
}

// A set error wins over the stored adapters and leaves the caller's list empty.
int FixedAdapterList::List(std::vector<AdapterInfo>& adapters) {
  adapters.clear();
  if (error_ != 0) return error_;
  adapters = adapters_;
  return 0;
}

bool IsOwnAddress(uint32_t addressNetworkOrder) {
  if ((NetworkToHost32(addressNetworkOrder) >> 24) == 127) return true;
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return false;
  bool own = false;
  for (ifaddrs* a = head; a != nullptr && !own; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    own = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == addressNetworkOrder;
  }
  ::freeifaddrs(head);
  return own;
}

// Fills the fields as List does, with the name doubling as description. Null texts become empty
// ones, and the hardware address stays zero with length 0.
AdapterInfo MakeAdapterInfo(const char* name, const char* ipAddress, const char* ipMask,
                            const char* dhcpServer, uint32_t index) {
  AdapterInfo info;
  std::memset(&info, 0, sizeof info);
  CopyText(info.adapterName, name);
  CopyText(info.description, name);
  CopyText(info.ipAddress, ipAddress);
  CopyText(info.ipMask, ipMask);
  CopyText(info.dhcpServer, dhcpServer);
  info.index = index;
  info.type = kAdapterTypeEthernet;
  return info;
}

}  // namespace platform
