// IPv4 host lookup through getaddrinfo.
#include "platform/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

class SystemLookup : public HostLookup {
 public:
  int LookupIpv4(const std::string& host, uint32_t* addressNetworkOrder) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
      const int error = rc == EAI_SYSTEM ? errno : rc;
      // A failure must not come back as 0, which callers read as success with an address set.
      return error != 0 ? error : EAI_FAIL;
    }
    // Stays the answer when the list holds no usable IPv4 entry; otherwise the first one wins.
    int result = EAI_NONAME;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
      *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
    ::freeaddrinfo(found);
    return result;
  }
};

}  // namespace

HostLookup& SystemHostLookup() {
  static SystemLookup lookup;
  return lookup;
}

// Takes the codes of both lookups. The fixed table's kHostNotFound is first turned into the
// resolver's EAI_NONAME, so both give the same text.
std::string HostLookupErrorText(int error) {
  // The resolver's codes are negative and errno values positive, so one number tells which.
  if (error == FixedHostLookup::kHostNotFound) error = EAI_NONAME;
  if (error < 0) return ::gai_strerror(error);
  return std::strerror(error);
}

// The name must match a stored one exactly; on a miss the output is left untouched.
int FixedHostLookup::LookupIpv4(const std::string& host, uint32_t* addressNetworkOrder) {
  const auto it = hosts_.find(host);
  if (it == hosts_.end()) return kHostNotFound;
  *addressNetworkOrder = it->second;
  return 0;
}

}  // namespace platform
