// The ARP request's argument checks (no datagram leaves for any of them) and the fixed table
// that stands in for it in tests.
#include "platform/arp.h"

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace platform {
namespace {

TEST(ArpTest, RefusesArgumentsBeforeSendingAnything) {
  uint8_t bytes[8] = {};
  const uint32_t device = Ipv4Address(169, 254, 77, 2);
  // Each row spoils one argument and keeps the others valid, so the expected code can come from
  // that argument alone.
  struct Case {
    const char* what;
    uint32_t destination;
    bool buffer;
    bool lengthPointer;
    uint32_t room;
    uint32_t expected;
  };
  const Case cases[] = {
      {"no buffer", device, false, true, 6, kArpInvalidParameter},
      {"no length", device, true, false, 6, kArpInvalidParameter},
      {"room 0", device, true, true, 0, kArpInvalidUserBuffer},
      {"room 5", device, true, true, 5, kArpBufferOverflow},
      {"address 0", 0, true, true, 6, kArpInvalidParameter},
      {"broadcast", Ipv4Address(255, 255, 255, 255), true, true, 6, kArpInvalidParameter},
      {"multicast", Ipv4Address(224, 0, 0, 251), true, true, 6, kArpInvalidParameter},
      {"loopback", Ipv4Address(127, 0, 0, 1), true, true, 6, kArpInvalidParameter},
  };
  for (const Case& c : cases) {
    uint32_t length = c.room;
    EXPECT_EQ(SendArp(c.destination, 0, c.buffer ? bytes : nullptr, c.lengthPointer ? &length : nullptr),
              c.expected)
        << c.what;
    // A refused request also sets the length to 0: room 5 comes back as 0, not as the six bytes
    // needed.
    if (c.lengthPointer && c.buffer) {
      EXPECT_EQ(length, 0u) << c.what;
    }
  }
}

TEST(ArpTest, FixedTableAnswersItsEntriesAndCountsRequests) {
  FixedArpTable table(
      {{Ipv4Address(127, 0, 0, 2), {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}}, {Ipv4Address(127, 0, 0, 3), {}}});
  uint8_t bytes[6] = {};
  uint32_t length = 6;
  EXPECT_EQ(table.SendArp(Ipv4Address(127, 0, 0, 2), 0, bytes, &length), 0u);
  EXPECT_EQ(length, 6u);
  // The last byte shows that the copy reached the end of the address.
  EXPECT_EQ(bytes[5], 0xF);
  // The length is room on the way in and size on the way out, so it is set again before each
  // request.
  length = 6;
  EXPECT_EQ(table.SendArp(Ipv4Address(127, 0, 0, 3), 0, bytes, &length), 0u);
  EXPECT_EQ(length, 0u) << "an answer without a hardware address";
  length = 6;
  EXPECT_EQ(table.SendArp(Ipv4Address(127, 0, 0, 4), 0, bytes, &length), kArpNotFound);
  // The request that found nothing counts as well: two answered and one not found make 3.
  EXPECT_EQ(table.requests(), 3);
}

}  // namespace
}  // namespace platform
