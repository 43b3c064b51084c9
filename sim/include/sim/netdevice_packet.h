#pragma once
// How the simulated network device signs and reads its UDP packets: a 28-byte HMAC-SHA-224 tag
// over everything from byte 28 on, the kind byte at 28, big-endian integers (the servo reply's
// floats little-endian). The hash and the framing are the device's own, written apart from the
// PC side's codec, so that a mistake in either shows as packets the other refuses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr size_t kTagLength = 28;
inline constexpr size_t kKindOffset = 28;

// SHA-224 (FIPS 180-4).
class Sha224 {
 public:
  Sha224();
  void Update(const uint8_t* data, size_t length);
  void Final(uint8_t out[28]);  // the object is spent afterwards

 private:
  void Compress(const uint8_t block[64]);
  uint32_t h_[8];
  uint64_t length_ = 0;  // bytes hashed
  uint8_t block_[64] = {};
  size_t used_ = 0;
};

// HMAC-SHA-224 (RFC 2104) with the key's pad blocks hashed once.
class DeviceHmac {
 public:
  explicit DeviceHmac(const uint8_t* key = nullptr, size_t keyLength = 0);
  void Tag(const uint8_t* data, size_t length, uint8_t out[28]) const;

 private:
  Sha224 inner_;
  Sha224 outer_;
};

// Tags bytes 28.. of `packet` into bytes 0..27.
void TagPacket(const DeviceHmac& hmac, uint8_t* packet, size_t length);
// True when the packet is long enough to carry a tag and its tag is that of `hmac`.
bool PacketTagGood(const DeviceHmac& hmac, const uint8_t* packet, size_t length);

// Appends big-endian fields to a packet under construction.
class PacketBuilder {
 public:
  explicit PacketBuilder(uint8_t kind);  // 28 tag bytes (zero until tagged), then the kind
  void Byte(uint8_t v) { bytes_.push_back(v); }
  void Be16(uint16_t v);
  void Be32(uint32_t v);
  void FloatLe(float v);
  void Zeros(size_t n) { bytes_.resize(bytes_.size() + n, 0); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads big-endian fields from byte 29 on; a field past the end reads as zero.
class PacketParser {
 public:
  PacketParser(const uint8_t* packet, size_t length) : packet_(packet), length_(length) {}
  uint8_t Byte();
  uint16_t Be16();
  uint32_t Be32();

 private:
  const uint8_t* packet_;
  size_t length_;
  size_t at_ = kKindOffset + 1;
};

}  // namespace sim
