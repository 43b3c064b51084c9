// The simulated network device's hash, tag and packet fields.
#include "sim/netdevice_packet.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {

namespace {

// Computes SHA-224, an HMAC built on it, and the fields of packets that carry their tag in front.
// DeviceHmac absorbs the key once into two running hashes, and Tag continues copies of them for
// each packet. A sender appends its fields with PacketBuilder, which reserves zero bytes for the
// tag, and calls TagPacket last; a receiver checks with PacketTagGood and then reads fields with
// PacketParser. Integers are big-endian, while floats are little-endian.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kSha224Start[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

constexpr size_t kBlock = 64;

}  // namespace

Sha224::Sha224() { std::memcpy(h_, kSha224Start, sizeof h_); }

void Sha224::Compress(const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           block[4 * i + 3];
  // The block supplies the first 16 words, and each of the other 48 is mixed from four earlier
  // ones. Sums wrap modulo 2^32, as the algorithm requires.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 =
        (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds worked on copies, so h_ still holds the state before this block; adding the two
  // chains the blocks together.
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

// Between calls used_ is below 64, because a full block is compressed at once. 100 bytes into an
// empty hash compress one block and leave 36 waiting.
void Sha224::Update(const uint8_t* data, size_t length) {
  length_ += length;
  while (length > 0) {
    const size_t take = std::min(length, kBlock - used_);
    std::memcpy(block_ + used_, data, take);
    used_ += take;
    data += take;
    length -= take;
    if (used_ == kBlock) {
      Compress(block_);
      used_ = 0;
    }
  }
}

void Sha224::Final(uint8_t out[28]) {
  // Taken before the padding, because Update counts the padding bytes in length_ as well.
  const uint64_t bits = length_ * 8;
  const uint8_t one = 0x80;
  // Padding ends 8 bytes short of a block to leave room for the bit count. A 3-byte message gets
  // 0x80 and 52 zeros and fits one block; a 60-byte one runs over into a second.
  Update(&one, 1);
  const uint8_t zero = 0;
  while (used_ != kBlock - 8) Update(&zero, 1);
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = uint8_t(bits >> (56 - 8 * i));
  Update(size, 8);
  // Only seven of the eight state words are put out, which gives the 28 bytes.
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(h_[i] >> (24 - 8 * k));
}

DeviceHmac::DeviceHmac(const uint8_t* key, size_t keyLength) {
  uint8_t block[kBlock] = {};
  // A key longer than a block is replaced by its 28-byte hash; a shorter one is filled up with
  // zeros. An empty key skips the copy, so its pointer may be null.
  if (keyLength > kBlock) {
    Sha224 hashed;
    hashed.Update(key, keyLength);
    hashed.Final(block);
  } else if (keyLength > 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pad[i] = uint8_t(block[i] ^ 0x36);
  inner_.Update(pad, kBlock);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = uint8_t(block[i] ^ 0x5C);
  outer_.Update(pad, kBlock);
}

void DeviceHmac::Tag(const uint8_t* data, size_t length, uint8_t out[28]) const {
  // Copying the keyed states keeps this method const and lets one object tag any number of
  // packets.
  Sha224 inner = inner_;
  if (length > 0) inner.Update(data, length);
  uint8_t digest[28];
  inner.Final(digest);
  Sha224 outer = outer_;
  outer.Update(digest, sizeof digest);
  outer.Final(out);
}

void TagPacket(const DeviceHmac& hmac, uint8_t* packet, size_t length) {
  if (length < kTagLength) return;
  // The tag covers everything behind it, so a byte changed after this call makes the tag wrong.
  hmac.Tag(packet + kTagLength, length - kTagLength, packet);
}

bool PacketTagGood(const DeviceHmac& hmac, const uint8_t* packet, size_t length) {
  if (length <= kKindOffset) return false;
  uint8_t tag[kTagLength];
  hmac.Tag(packet + kTagLength, length - kTagLength, tag);
  // Differences are gathered over the whole tag, so the loop takes the same steps wherever the
  // first mismatch lies.
  uint8_t differ = 0;
  for (size_t i = 0; i < kTagLength; ++i) differ |= uint8_t(tag[i] ^ packet[i]);
  return differ == 0;
}

PacketBuilder::PacketBuilder(uint8_t kind) : bytes_(kTagLength, 0) { bytes_.push_back(kind); }

void PacketBuilder::Be16(uint16_t v) {
  bytes_.push_back(uint8_t(v >> 8));
  bytes_.push_back(uint8_t(v));
}

void PacketBuilder::Be32(uint32_t v) {
  Be16(uint16_t(v >> 16));
  Be16(uint16_t(v));
}

// 1.0f has the bits 0x3F800000 and goes out as 00 00 80 3F.
void PacketBuilder::FloatLe(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(bits >> (8 * i)));
}

// Reading past the end gives 0 but still advances at_, which therefore ends beyond length_ after
// an overrun.
uint8_t PacketParser::Byte() { return at_ < length_ ? packet_[at_++] : (at_++, uint8_t(0)); }

uint16_t PacketParser::Be16() {
  // The high byte is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  const uint16_t hi = Byte();
  return uint16_t(hi << 8 | Byte());
}

uint32_t PacketParser::Be32() {
  const uint32_t hi = Be16();
  return hi << 16 | Be16();
}

}  // namespace sim
