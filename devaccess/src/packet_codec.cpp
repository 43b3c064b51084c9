// Packet framing: the key store, the tag check and the bounded writer and reader.
#include "devaccess/packet_codec.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// The program's key. Each deliverable carries its own copy of this module, and each program
// uses it from its one GUI thread only.
PacketKey g_programKey{};

// The tag covers what follows it: the first kPacketTagLength bytes are skipped and the rest is
// hashed. length must be at least kPacketTagLength, or the unsigned subtraction wraps to a huge
// count. tag may be the packet's own start, as FinishPacket passes it, because the two ranges do
// not overlap.
bool Tag(const PacketKey& key, const uint8_t* packet, uint32_t length, uint8_t* tag) {
  return HmacSha224(key.bytes, uint32_t(key.length), packet + kPacketTagLength, length - kPacketTagLength,
                    tag, kPacketTagLength);
}

}  // namespace

void SetPacketKey(PacketKey& key, const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < 0) length = 0;
  if (length > kPacketKeyCapacity) length = kPacketKeyCapacity;
  // Wiping the whole array first keeps the tail of a longer old key from staying behind a shorter
  // new one; bytes must therefore not point into key.bytes.
  OPENSSL_cleanse(key.bytes, sizeof key.bytes);
  if (length > 0) std::memcpy(key.bytes, bytes, size_t(length));
  key.length = length;
}

void SetPacketKey(const uint8_t* key, int32_t length) { SetPacketKey(g_programKey, key, length); }

bool PreparePacketKey(PreparedPacketKey& prepared, const PacketKey& key) {
  const int32_t length = key.length < 0 ? 0 : key.length;
  // The length stays zero until the hash states are ready, so after a failure VerifyPacket refuses
  // this key. The states are a snapshot: a later change to key does not reach them.
  prepared.length = 0;
  if (!HmacSha224Init(prepared.hmac, key.bytes, uint32_t(length))) return false;
  prepared.length = length;
  return true;
}

// The kind is read without a tag check, so it serves only to sort packets; -1 cannot clash with a
// kind, which is 0 to 255.
int PacketType(const uint8_t* packet, int32_t length) {
  if (packet == nullptr || length <= int32_t(kPacketKindOffset)) return -1;
  return packet[kPacketKindOffset];
}

void OpenPacket(PacketReader& reader, const uint8_t* packet, int32_t length) {
  reader = PacketReader{};
  if (packet == nullptr || length < int32_t(kPacketTagLength)) {
    reader.status = kPacketTooShort;
    return;
  }
  reader.packet = packet;
  reader.position = kPacketTagLength;
  reader.end = uint32_t(length);
}

// On a bad tag the reader stays open and the Get functions still deliver bytes, so only status
// tells the caller whether to believe them.
void VerifyPacket(PacketReader& reader, const uint8_t* packet, int32_t length, const PacketKey& key) {
  OpenPacket(reader, packet, length);
  if (reader.status != kPacketGood) return;
  if (key.length <= 0) {
    reader.status = kPacketBadTag;
    return;
  }
  uint8_t expected[kPacketTagLength];
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so a forger learns
  // nothing from how fast a guess is refused.
  if (!Tag(key, packet, reader.end, expected) || CRYPTO_memcmp(expected, packet, kPacketTagLength) != 0)
    reader.status = kPacketBadTag;
}

void VerifyPacket(PacketReader& reader, const uint8_t* packet, int32_t length, const PreparedPacketKey& key) {
  OpenPacket(reader, packet, length);
  if (reader.status != kPacketGood) return;
  // An empty key proves nothing about the sender, so it matches no packet; a key whose preparation
  // failed also ends here.
  if (key.length <= 0) {
    reader.status = kPacketBadTag;
    return;
  }
  uint8_t expected[kPacketTagLength];
  if (!HmacSha224(key.hmac, packet + kPacketTagLength, reader.end - kPacketTagLength, expected,
                  kPacketTagLength) ||
      CRYPTO_memcmp(expected, packet, kPacketTagLength) != 0)
    reader.status = kPacketBadTag;
}

void VerifyPacket(PacketReader& reader, const uint8_t* packet, int32_t length) {
  VerifyPacket(reader, packet, length, g_programKey);
}

// buffer must hold kPacketCapacity bytes, as no size is passed in. The tag is filled in only by
// FinishPacket.
void BeginPacket(PacketWriter& writer, uint8_t* buffer, uint8_t kind) {
  buffer[kPacketKindOffset] = kind;
  writer.buffer = buffer;
  writer.length = kPacketKindOffset + 1;
  writer.capacity = kPacketCapacity;
  writer.overflow = false;
}

// Call this last, since bytes put later are outside the tag. The one overflow test here covers all
// earlier Put calls.
int32_t FinishPacket(PacketWriter& writer, const PacketKey& key) {
  if (writer.overflow) return -1;
  if (!Tag(key, writer.buffer, writer.length, writer.buffer)) return -1;
  return int32_t(writer.length);
}

int32_t FinishPacket(PacketWriter& writer, const PreparedPacketKey& key) {
  if (writer.overflow) return -1;
  if (!HmacSha224(key.hmac, writer.buffer + kPacketTagLength, writer.length - kPacketTagLength, writer.buffer,
                  kPacketTagLength))
    return -1;
  return int32_t(writer.length);
}

int32_t FinishPacket(PacketWriter& writer) { return FinishPacket(writer, g_programKey); }

void PutByte(PacketWriter& writer, uint8_t value) {
  if (writer.length >= writer.capacity) {
    writer.overflow = true;
    return;
  }
  writer.buffer[writer.length++] = value;
}

void PutBe16(PacketWriter& writer, uint16_t value) {
  PutByte(writer, uint8_t(value >> 8));
  PutByte(writer, uint8_t(value));
}

void PutBe32(PacketWriter& writer, uint32_t value) {
  // Highest byte first: 0x01020304 goes out as 01 02 03 04. shift must be signed, or it could
  // never fall below zero and end the loop.
  for (int shift = 24; shift >= 0; shift -= 8) PutByte(writer, uint8_t(value >> shift));
}

void PutBytes(PacketWriter& writer, const void* data, uint32_t n) {
  // Comparing n with the room left avoids the wrap that length + n could suffer. A block that does
  // not fit is dropped whole.
  if (writer.length > writer.capacity || n > writer.capacity - writer.length) {
    writer.overflow = true;
    return;
  }
  std::memcpy(writer.buffer + writer.length, data, n);
  writer.length += n;
}

void GetByte(PacketReader& reader, uint8_t& value) {
  if (reader.position >= reader.end) {
    reader.underflow = true;
    value = 0;
    return;
  }
  value = reader.packet[reader.position++];
}

void GetBe16(PacketReader& reader, uint16_t& value) {
  uint8_t hi, lo;
  GetByte(reader, hi);
  GetByte(reader, lo);
  value = uint16_t((hi << 8) | lo);
}

void GetBe32(PacketReader& reader, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    GetByte(reader, b);
    value = (value << 8) | b;
  }
}

// A block that runs short is zeroed whole and uses up the packet: with 3 bytes left and n = 4, out
// gets four zeros. GetBe32 in the same spot keeps the bytes it found, so 01 02 03 gives
// 0x01020300.
void GetBytes(PacketReader& reader, void* out, uint32_t n) {
  if (reader.position > reader.end || n > reader.end - reader.position) {
    reader.underflow = true;
    reader.position = reader.end;
    if (n > 0) std::memset(out, 0, n);
    return;
  }
  if (n > 0) std::memcpy(out, reader.packet + reader.position, n);
  reader.position += n;
}
