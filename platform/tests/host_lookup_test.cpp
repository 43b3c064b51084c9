// IPv4 host lookup: the system's resolver and the fixed stand-in of tests.
#include "platform/host_lookup.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "platform/socket.h"

namespace platform {
namespace {

TEST(HostLookupTest, SystemResolvesLocalhostAndRefusesUnknownNames) {
  uint32_t address = 0;
  ASSERT_EQ(SystemHostLookup().LookupIpv4("localhost", &address), 0);
  EXPECT_EQ(address, Ipv4Address(127, 0, 0, 1));
  // The top-level domain "invalid" is reserved and never resolves, so this fails with or without a
  // network. Only a nonzero result is asked for, because the code depends on the resolver.
  EXPECT_NE(SystemHostLookup().LookupIpv4("no-such-host.invalid", &address), 0);
  FixedHostLookup fixed({{"ET1.local", Ipv4Address(169, 254, 77, 2)}});
  ASSERT_EQ(fixed.LookupIpv4("ET1.local", &address), 0);
  EXPECT_EQ(address, Ipv4Address(169, 254, 77, 2));
  EXPECT_EQ(fixed.LookupIpv4("ET2.local", &address), FixedHostLookup::kHostNotFound);
}

// In glibc the EAI codes are negative and errno values positive, so one int can carry either kind
// and the text function can tell them apart. The expected words are glibc's.
TEST(HostLookupTest, ErrorsReadAsTheSystemsReasonInWords) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {EAI_NONAME, "Name or service not known"},
      {EAI_AGAIN, "Temporary failure in name resolution"},
      {FixedHostLookup::kHostNotFound, "Name or service not known"},
      {ENOMEM, "Cannot allocate memory"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostLookupErrorText(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace platform
