#pragma once
// The pairing socket of a test's own, for the two programs that pair network devices: what the
// program sends is kept with its destination, what it reads is queued by the test; and a
// device's pairing reply with the device key and the challenge the tests use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "devaccess/pairing_channel.h"
#include "platform/socket.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kPairingChallenge[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                  0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
inline constexpr uint8_t kPairingDeviceKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                  0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// The device's link-local address and service port.
inline const platform::SocketAddressV4 kPairingDevice =
    platform::MakeSocketAddressV4(platform::Ipv4Address(169, 254, 77, 2), 63955);

// A 193-byte pairing reply of kPairingDeviceKey's device with `status`, the `echo` of a challenge
// and the reply flags, followed by its identity texts (the last one fills its field without a
// NUL); its tag is garbage, as the programs never check it.
inline Bytes PairingReplyBytes(uint8_t status, const uint8_t (&echo)[16], uint8_t flags) {
  Bytes r(193, 0);
  std::memset(r.data(), 0x5A, 28);
  r[28] = 0x67;
  r[30] = status;
  std::memcpy(&r[31], echo, 16);
  for (int i = 0; i < 16; ++i) r[47 + i] = uint8_t(kPairingDeviceKey[i] ^ echo[i]);
  r[64] = flags;
  std::memcpy(&r[65], "6.2.1", 5);
  std::memcpy(&r[97], "SN-A\nfake line", 14);
  std::memcpy(&r[129], "SN-B", 4);
  std::memset(&r[161], 'M', 32);
  return r;
}

// Sends fail with `sendError` (0: they succeed); a wait is for 100 ms, as the programs' ticks
// wait, and finds a datagram when one is queued; a read takes the next one, or would block.
class ScriptedPairingChannel : public PairingChannel {
 public:
  int SendTo(const uint8_t* data, int32_t length, const platform::SocketAddressV4& to) override {
    sent.emplace_back(data, data + length);
    destinations.push_back(to);
    return sendError;
  }
  int WaitReadable(uint32_t timeoutMs, bool* readable) override {
    EXPECT_EQ(timeoutMs, 100u);
    *readable = !queue.empty();
    return 0;
  }
  int ReceiveFrom(uint8_t* buffer, int32_t capacity, int32_t* received,
                  platform::SocketAddressV4* from) override {
    ++reads;
    if (queue.empty()) return platform::WouldBlockError();
    auto [bytes, sender] = queue.front();
    queue.pop_front();
    if (int32_t(bytes.size()) > capacity) return platform::MessageTooLongError();
    std::memcpy(buffer, bytes.data(), bytes.size());
    *received = int32_t(bytes.size());
    *from = sender;
    return 0;
  }
  void Queue(Bytes bytes, platform::SocketAddressV4 from = kPairingDevice) {
    queue.push_back({std::move(bytes), from});
  }

  std::vector<Bytes> sent;
  std::vector<platform::SocketAddressV4> destinations;
  std::deque<std::pair<Bytes, platform::SocketAddressV4>> queue;
  int sendError = 0;
  int reads = 0;
};

}  // namespace testsupport
