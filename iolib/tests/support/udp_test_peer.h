#pragma once
// A network device played by the test on loopback: a UDP socket that receives the connection's
// 'h' commands and sends 'i' replies that the test assembles byte by byte, tagged through
// OpenSSL's one-shot HMAC, apart from the library's codec.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace udptest {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

inline const Key kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                         0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
inline const Key kOtherKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The tag of bytes 28.. of `packet` with `key`, written into bytes 0..27.
inline void Tag(Bytes& packet, const Key& key) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const unsigned char kNothing = 0;
  const unsigned char* body = packet.size() > 28 ? packet.data() + 28 : &kNothing;
  HMAC(EVP_sha224(), key.data(), int(key.size()), body, packet.size() - 28, tag, &length);
  std::memcpy(packet.data(), tag, 28);
}

inline bool TagVerifies(const Bytes& packet, const Key& key) {
  if (packet.size() < 28) return false;
  Bytes copy = packet;
  Tag(copy, key);
  return std::memcmp(copy.data(), packet.data(), 28) == 0;
}

inline void Be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Be32(Bytes& b, uint32_t v) {
  Be16(b, uint16_t(v >> 16));
  Be16(b, uint16_t(v));
}
inline void FloatLe(Bytes& b, float f) {
  const uint32_t v = std::bit_cast<uint32_t>(f);
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint16_t GetBe16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
inline uint32_t GetBe32(const Bytes& b, size_t at) {
  return uint32_t(GetBe16(b, at)) << 16 | GetBe16(b, at + 2);
}

struct Reply {
  uint32_t word1 = 0;
  int16_t encoder[6] = {};
  float value[6] = {};
  int16_t analog[6] = {};
  uint8_t status = 0x40;
  uint8_t inputs = 0;
  uint32_t deviceCounter = 0;
  float current = 0.0f;
};

// The 132-byte 'i' packet, tagged with `key`.
inline Bytes ReplyPacket(const Reply& r, const Key& key = kKey) {
  Bytes p(28, 0);
  p.push_back(0x69);
  Be32(p, r.word1);
  for (int16_t e : r.encoder) Be16(p, uint16_t(e));
  for (float f : r.value) FloatLe(p, f);
  for (int16_t a : r.analog) Be16(p, uint16_t(a));
  p.push_back(r.status);
  p.push_back(r.inputs);
  p.push_back(0);
  Be32(p, r.deviceCounter);
  Be32(p, 0);
  FloatLe(p, r.current);
  FloatLe(p, 0.0f);
  p.resize(132, 0);
  Tag(p, key);
  return p;
}

// A UDP socket on 127.0.0.1 that plays the device.
class Peer {
 public:
  Peer() {
    EXPECT_EQ(platform::CreateUdpSocket(&socket_), 0);
    EXPECT_EQ(platform::Bind(socket_, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), 0)),
              0);
    EXPECT_EQ(platform::LocalAddress(socket_, &address_), 0);
  }
  ~Peer() { platform::CloseSocket(socket_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const platform::SocketAddressV4& address() const { return address_; }

  // The next datagram within `ms`; empty when none came. Its sender becomes the reply address.
  Bytes Receive(int ms = 1000) {
    bool readable = false;
    if (platform::WaitReadable(socket_, int64_t(ms) * 1000, &readable) != 0 || !readable) return {};
    Bytes buffer(2000);
    int32_t n = 0;
    if (platform::ReceiveFrom(socket_, buffer.data(), buffer.size(), &n, &from_) != 0) return {};
    buffer.resize(size_t(n));
    return buffer;
  }
  // Every datagram already queued; the newest last.
  std::vector<Bytes> Drain() {
    std::vector<Bytes> all;
    for (Bytes b = Receive(0); !b.empty(); b = Receive(0)) all.push_back(b);
    return all;
  }
  void Send(const Bytes& packet) { platform::SendTo(socket_, packet.data(), packet.size(), from_); }

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  platform::SocketAddressV4 address_{};
  platform::SocketAddressV4 from_{};
};

}  // namespace udptest
