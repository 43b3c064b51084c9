#pragma once
// Host-name lookup for IPv4 (getaddrinfo). Callers take a HostLookup so that tests hand them
// fixed answers: a thread that only enters a network namespace does not see that namespace's
// hosts file.
#include <cstdint>
#include <map>
#include <string>

namespace platform {

class HostLookup {
 public:
  virtual ~HostLookup() = default;
  // The first IPv4 address of `host` (network byte order); 0, or a nonzero error number.
  virtual int LookupIpv4(const std::string& host, uint32_t* addressNetworkOrder) = 0;
};

// The system's resolver. Its errors are the resolver's codes (errno for a system error).
HostLookup& SystemHostLookup();

// The system's words for an error of LookupIpv4 (a resolver's code, an errno, or
// FixedHostLookup::kHostNotFound), e.g. "Name or service not known".
std::string HostLookupErrorText(int error);

// Fixed answers; any other name fails with kHostNotFound.
class FixedHostLookup : public HostLookup {
 public:
  static constexpr int kHostNotFound = 11001;
  explicit FixedHostLookup(std::map<std::string, uint32_t> hosts) : hosts_(std::move(hosts)) {}
  int LookupIpv4(const std::string& host, uint32_t* addressNetworkOrder) override;

 private:
  std::map<std::string, uint32_t> hosts_;
};

}  // namespace platform
