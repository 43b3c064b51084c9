// Packet framing and the four packets of pairing and firmware load. Expected packets are
// assembled here byte by byte and tagged through OpenSSL's one-shot HMAC, apart from the codec.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "devaccess/packet_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the codec in both directions: what it builds is compared with packets assembled here, and
// packets assembled here go through its verifier and parsers. A packet is a 28-byte HMAC-SHA224
// tag, a kind byte at offset 28 and then the fields, high byte first; the tag covers everything
// from offset 28 on. The key is shared by the whole program, so the PacketCodec fixture sets this
// one before each test and clears it afterwards, and a test may change it freely. The writer and
// reader tests at the end do without a key.
const Bytes kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The packet bytes from 28 on, with the tag of `key` in front.
Bytes Tagged(const Bytes& key, const Bytes& body) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int tagLength = 0;
  // The data() of an empty vector may be null, so an empty key is passed as a real address with
  // length 0.
  static const unsigned char kNoKey = 0;
  HMAC(EVP_sha224(), key.empty() ? &kNoKey : key.data(), int(key.size()), body.data(), body.size(), tag,
       &tagLength);
  EXPECT_EQ(tagLength, 28u);
  Bytes packet(28 + body.size());
  std::memcpy(packet.data(), tag, 28);
  // memcpy must not be given a null pointer even for 0 bytes, and an empty body may have one.
  if (!body.empty()) std::memcpy(packet.data() + 28, body.data(), body.size());
  return packet;
}

// High byte first: 1024 becomes 0x04, 0x00.
void Be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Be32(Bytes& b, uint32_t v) {
  Be16(b, uint16_t(v >> 16));
  Be16(b, uint16_t(v));
}

class PacketCodec : public ::testing::Test {
 protected:
  void SetUp() override { SetPacketKey(kKey.data(), int32_t(kKey.size())); }
  void TearDown() override { SetPacketKey(nullptr, 0); }
};

// The kind is the byte at offset 28, so 29 bytes are the least that has one. Lengths are signed,
// and a negative one must be refused like a short one.
TEST_F(PacketCodec, PacketTypeNeedsMoreThanTheTag) {
  Bytes p(40, 0);
  p[28] = 0x6C;
  EXPECT_EQ(PacketType(p.data(), 28), -1);
  EXPECT_EQ(PacketType(p.data(), 29), 0x6C);
  EXPECT_EQ(PacketType(p.data(), 0), -1);
  EXPECT_EQ(PacketType(p.data(), -5), -1);
  EXPECT_EQ(PacketType(nullptr, 40), -1);
}

TEST_F(PacketCodec, VerifyAcceptsAnIndependentlyTaggedPacket) {
  const Bytes packet = Tagged(kKey, {0x6C, 1, 2, 3, 4, 0, 0, 0, 0});
  PacketReader r;
  VerifyPacket(r, packet.data(), int32_t(packet.size()));
  EXPECT_EQ(r.status, kPacketGood);
  // Verifying leaves the reader on the kind byte, ready for a parser to read it as the first
  // field.
  EXPECT_EQ(r.position, 28u);
  EXPECT_EQ(r.end, packet.size());
  EXPECT_FALSE(r.underflow);
}

TEST_F(PacketCodec, VerifyRefusesShortUnkeyedAndAlteredPackets) {
  const Bytes packet = Tagged(kKey, {0x6C, 1, 2, 3, 4, 5, 6, 7, 8});
  PacketReader r;

  // One byte less than a tag is reported as too short, not as a wrong tag.
  VerifyPacket(r, packet.data(), 27);
  EXPECT_EQ(r.status, kPacketTooShort);

  // The tag alone (28 bytes) covers an empty body: a tag that is wrong for it.
  VerifyPacket(r, packet.data(), 28);
  EXPECT_EQ(r.status, kPacketBadTag);

  // One bit is flipped in every byte in turn, so both the comparison of the whole tag and the
  // cover of the whole body are tested.
  for (size_t i = 0; i < packet.size(); ++i) {
    Bytes altered = packet;
    altered[i] ^= 0x01;
    VerifyPacket(r, altered.data(), int32_t(altered.size()));
    EXPECT_EQ(r.status, kPacketBadTag) << "byte " << i << " flipped";
  }

  SetPacketKey(nullptr, 0);
  VerifyPacket(r, packet.data(), int32_t(packet.size()));
  EXPECT_EQ(r.status, kPacketBadTag) << "no key set";
}

// The call without a key argument still uses kKey, so the packet that was good under the other key
// is refused there.
TEST_F(PacketCodec, VerifyWithAnExplicitKeyLeavesTheProgramKeyAlone) {
  const Bytes other = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const Bytes packet = Tagged(other, {0x69, 0xAB});
  PacketKey key{};
  SetPacketKey(key, other.data(), int32_t(other.size()));
  PacketReader r;
  VerifyPacket(r, packet.data(), int32_t(packet.size()), key);
  EXPECT_EQ(r.status, kPacketGood);
  VerifyPacket(r, packet.data(), int32_t(packet.size()));
  EXPECT_EQ(r.status, kPacketBadTag);

  PacketKey empty{};
  VerifyPacket(r, packet.data(), int32_t(packet.size()), empty);
  EXPECT_EQ(r.status, kPacketBadTag);
}

TEST_F(PacketCodec, APreparedKeyTagsAndChecksAsItsKey) {
  const Bytes other = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  PacketKey key{};
  SetPacketKey(key, other.data(), int32_t(other.size()));
  PreparedPacketKey prepared;
  ASSERT_TRUE(PreparePacketKey(prepared, key));

  uint8_t buffer[kPacketCapacity] = {};
  PacketWriter w;
  BeginPacket(w, buffer, 0x69);
  PutByte(w, 0xAB);
  // 28 for the tag, one for the kind and one for the data byte.
  ASSERT_EQ(FinishPacket(w, prepared), 30);
  EXPECT_EQ(Bytes(buffer, buffer + 30), Tagged(other, {0x69, 0xAB}));

  PacketReader r;
  VerifyPacket(r, buffer, 30, prepared);
  EXPECT_EQ(r.status, kPacketGood);
  EXPECT_EQ(r.position, 28u);
  // Byte 29 is the data byte 0xAB; the tag in front no longer fits it.
  buffer[29] ^= 0x01;
  VerifyPacket(r, buffer, 30, prepared);
  EXPECT_EQ(r.status, kPacketBadTag);
  VerifyPacket(r, buffer, 27, prepared);
  EXPECT_EQ(r.status, kPacketTooShort);

  // A prepared empty key tags (as every encoder does) but checks nothing as good.
  PreparedPacketKey none;
  ASSERT_TRUE(PreparePacketKey(none, PacketKey{}));
  BeginPacket(w, buffer, 0x69);
  ASSERT_EQ(FinishPacket(w, none), 29);
  EXPECT_EQ(Bytes(buffer, buffer + 29), Tagged({}, {0x69}));
  // The tag is the right one for an empty key, as the line before shows, and the packet is refused
  // all the same: without a key nothing counts as good.
  VerifyPacket(r, buffer, 29, none);
  EXPECT_EQ(r.status, kPacketBadTag);
}

// Both keys are longer than the hash's block, so HMAC hashes them first, and the one extra byte
// changes the tag. That is how the two packets show which length was used.
TEST_F(PacketCodec, KeysAreCutToOneThousandBytes) {
  Bytes longKey(1001);
  std::iota(longKey.begin(), longKey.end(), uint8_t(1));
  SetPacketKey(longKey.data(), int32_t(longKey.size()));
  const Bytes body = {0x6C, 0, 0, 0, 1, 0, 0, 0, 0};
  PacketReader r;
  const Bytes withFirst1000 = Tagged(Bytes(longKey.begin(), longKey.begin() + 1000), body);
  VerifyPacket(r, withFirst1000.data(), int32_t(withFirst1000.size()));
  EXPECT_EQ(r.status, kPacketGood);
  const Bytes withAll = Tagged(longKey, body);
  VerifyPacket(r, withAll.data(), int32_t(withAll.size()));
  EXPECT_EQ(r.status, kPacketBadTag);

  PacketKey key{};
  SetPacketKey(key, longKey.data(), 1001);
  EXPECT_EQ(key.length, 1000);
  // A negative length counts as an empty key and must also replace the 1000 bytes set before.
  SetPacketKey(key, longKey.data(), -3);
  EXPECT_EQ(key.length, 0);
}

TEST_F(PacketCodec, PairingRequestMatchesItsLayout) {
  PairingRequest request{};
  request.kind = kPairingRequestKind;
  request.version = 1;
  for (int i = 0; i < 16; ++i) request.challenge[i] = uint8_t(0xA0 + i);
  uint8_t out[kPacketCapacity];
  // 28 for the tag, one each for kind and version, and 16 for the challenge.
  ASSERT_EQ(BuildPairingRequest(request, out), 46);

  Bytes body = {0x66, 0x01};
  body.insert(body.end(), request.challenge, request.challenge + 16);
  EXPECT_EQ(Bytes(out, out + 46), Tagged(kKey, body));
}

// Building a packet works without a key, although verifying such a packet fails.
TEST_F(PacketCodec, EncodersTagWithAnEmptyKeyBeforeAnyKeyIsSet) {
  SetPacketKey(nullptr, 0);
  PairingRequest request{};
  request.kind = kPairingRequestKind;
  uint8_t out[kPacketCapacity];
  ASSERT_EQ(BuildPairingRequest(request, out), 46);
  Bytes body = {0x66, 0x00};
  // Kind, version and the 16 challenge bytes, which are all zero in this request, make 18.
  body.resize(18, 0);
  EXPECT_EQ(Bytes(out, out + 46), Tagged({}, body));
}

TEST_F(PacketCodec, FirmwareWriteCarriesAllDataBytes) {
  FirmwareWriteRecord record{};
  record.kind = kFirmwareWriteKind;
  record.sequence = 0x01020304;
  record.operation = 0;
  record.mode = 2;
  record.offset = 0xA1B2C3D4;
  record.length = 1024;
  // The values wrap at 256, and since 7 is odd they repeat only after 256 bytes, so data shifted
  // by a few bytes would not compare equal.
  for (int i = 0; i < 1024; ++i) record.data[i] = uint8_t(i * 7);
  uint8_t out[kPacketCapacity];
  // 28 for the tag, 13 for kind, sequence, operation, mode, offset and length (1+4+1+1+4+2), and
  // 1024 for the data.
  ASSERT_EQ(BuildFirmwareWrite(record, out), 1065);

  Bytes body = {0x6B};
  Be32(body, 0x01020304);
  body.push_back(0);
  body.push_back(2);
  Be32(body, 0xA1B2C3D4);
  Be16(body, 1024);
  body.insert(body.end(), record.data, record.data + 1024);
  EXPECT_EQ(Bytes(out, out + 1065), Tagged(kKey, body));

  // A short record still makes the whole packet, the unused data as the caller left it.
  record.length = 3;
  record.operation = 1;
  EXPECT_EQ(BuildFirmwareWrite(record, out), 1065);
  // The kind is at 28 and the sequence at 29-32, so the operation is at 33, the mode at 34, the
  // offset at 35-38 and the length at 39-40.
  EXPECT_EQ(out[33], 1);
  EXPECT_EQ(out[39], 0);
  EXPECT_EQ(out[40], 3);
}

TEST_F(PacketCodec, WriteAckIsReadAlsoWhenItsTagIsWrong) {
  Bytes body = {0x6C};
  Be32(body, 77);
  Be32(body, 99);
  Bytes packet = Tagged(kKey, body);
  WriteAckRecord ack;
  ASSERT_EQ(ParseWriteAck(ack, packet.data(), int32_t(packet.size())), kPacketGood);
  EXPECT_EQ(ack.kind, 0x6C);
  EXPECT_EQ(ack.sequence, 77u);
  EXPECT_EQ(ack.status, 99u);

  // The fields are filled in even though the tag is wrong, so a caller has to look at the returned
  // status before it relies on them.
  packet[0] ^= 0xFF;
  EXPECT_EQ(ParseWriteAck(ack, packet.data(), int32_t(packet.size())), kPacketBadTag);
  EXPECT_EQ(ack.sequence, 77u);

  EXPECT_EQ(ParseWriteAck(ack, packet.data(), 27), kPacketTooShort);
  // A packet too short for a tag clears the record; the 77 from the call before must not remain.
  EXPECT_EQ(ack.kind, 0);
  EXPECT_EQ(ack.sequence, 0u);

  // Cut inside the sequence: the missing bytes read as zero.
  ParseWriteAck(ack, packet.data(), 31);
  EXPECT_EQ(ack.sequence, 0u);  // bytes 29-30 are 0x00 0x00, 31-32 missing
  packet[29] = 0x12;
  packet[30] = 0x34;
  ParseWriteAck(ack, packet.data(), 31);
  // Bytes 29 and 30 become the two high bytes, 0x12 and 0x34, and the two missing ones read as 0.
  // The status at 33-36 is missing altogether.
  EXPECT_EQ(ack.sequence, 0x12340000u);
  EXPECT_EQ(ack.status, 0u);
}

Bytes PairingReplyPacket() {
  Bytes p(28, 0x5A);                                            // its tag is never checked
  p.push_back(0x67);                                            // kind
  p.push_back(0);                                               // reserved
  p.push_back(1);                                               // status
  for (int i = 0; i < 16; ++i) p.push_back(uint8_t(0x10 + i));  // challenge echo
  for (int i = 0; i < 16; ++i) p.push_back(uint8_t(0x30 + i));  // masked key
  p.push_back(0);                                               // reserved
  p.push_back(0x02);                                            // flags
  // Each text takes a block of 32 bytes filled up with zeros, so s must be shorter than 32
  // characters to keep a closing zero.
  auto text = [&p](const char* s) {
    Bytes t(32, 0);
    std::memcpy(t.data(), s, std::strlen(s));
    p.insert(p.end(), t.begin(), t.end());
  };
  text("5.1.9");
  text("SN-ONE");
  text("SN-TWO");
  text("00:11:22:33:44:55");
  return p;
}

TEST_F(PacketCodec, PairingReplyFieldsLandInPacketOrder) {
  const Bytes p = PairingReplyPacket();
  // 28 for the tag, 3+16+16+2 for the fixed part and 4*32 for the texts.
  ASSERT_EQ(p.size(), 193u);
  PairingReply reply;
  // The filler tag does not stop the parser: 0 says that the packet was long enough, not that its
  // tag was right.
  ASSERT_EQ(ParsePairingReply(reply, p.data(), int32_t(p.size())), 0);
  EXPECT_EQ(reply.kind, 0x67);
  EXPECT_EQ(reply.status, 1);
  EXPECT_EQ(reply.challengeEcho[0], 0x10);
  EXPECT_EQ(reply.challengeEcho[15], 0x1F);
  EXPECT_EQ(reply.maskedKey[0], 0x30);
  EXPECT_EQ(reply.flags, 0x02);
  EXPECT_STREQ(reply.firmwareVersion, "5.1.9");
  EXPECT_STREQ(reply.serialNumber1, "SN-ONE");
  EXPECT_STREQ(reply.serialNumber2, "SN-TWO");
  EXPECT_STREQ(reply.macAddress, "00:11:22:33:44:55");
}

TEST_F(PacketCodec, ShortPairingReplyFillsOnlyWhatFits) {
  const Bytes p = PairingReplyPacket();
  PairingReply reply;
  // The first serial number starts at 97, so 3 of its 32 bytes are present. A block that is cut is
  // cleared whole instead of being left with a partial text; the firmware version ends at 96 and
  // is kept.
  ASSERT_EQ(ParsePairingReply(reply, p.data(), 100), 0);
  EXPECT_STREQ(reply.firmwareVersion, "5.1.9");
  EXPECT_EQ(reply.flags, 0x02);
  const PairingReply zero{};
  EXPECT_EQ(std::memcmp(reply.serialNumber1, zero.serialNumber1, 32), 0);
  EXPECT_EQ(std::memcmp(reply.serialNumber2, zero.serialNumber2, 32), 0);
  EXPECT_EQ(std::memcmp(reply.macAddress, zero.macAddress, 32), 0);

  // Cut inside the masked key: the whole block is zero, and so is everything after it.
  ASSERT_EQ(ParsePairingReply(reply, p.data(), 50), 0);
  // The echo lies at 31-46 and the masked key starts at 47, with 3 of its bytes inside the 50.
  EXPECT_EQ(reply.challengeEcho[15], 0x1F);
  EXPECT_EQ(reply.maskedKey[0], 0);
  EXPECT_EQ(reply.flags, 0);

  EXPECT_EQ(ParsePairingReply(reply, p.data(), 27), kPacketTooShort);
  // The reply held fields from the call before, so this also shows that it is cleared in full.
  EXPECT_EQ(std::memcmp(&reply, &zero, sizeof reply), 0);
}

TEST(PacketWriter, NeverWritesPastItsCapacity) {
  // The 8 extra bytes hold a known value, so a write past the capacity would show.
  Bytes buffer(kPacketCapacity + 8, 0xEE);
  PacketWriter w;
  BeginPacket(w, buffer.data(), 0x6D);
  EXPECT_EQ(w.length, 29u);
  // Fills the packet to two bytes below its capacity: 29 + (capacity - 31).
  Bytes block(kPacketCapacity - 29 - 2, 1);
  PutBytes(w, block.data(), uint32_t(block.size()));
  EXPECT_FALSE(w.overflow);
  PutBe32(w, 0xA1A2A3A4);  // two bytes fit, two do not
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.length, kPacketCapacity);
  EXPECT_EQ(buffer[kPacketCapacity - 2], 0xA1);
  EXPECT_EQ(buffer[kPacketCapacity - 1], 0xA2);
  EXPECT_EQ(buffer[kPacketCapacity], 0xEE);
  // Once a write has overflowed, the packet cannot be finished, so a truncated one is not sent off
  // with a good tag.
  EXPECT_EQ(FinishPacket(w), -1);

  // A block that does not fit whole is not written at all.
  BeginPacket(w, buffer.data(), 0x6D);
  Bytes big(kPacketCapacity, 2);
  // PutBe32 above wrote the bytes that fitted; PutBytes writes the whole block or nothing, so the
  // length stays at 29.
  PutBytes(w, big.data(), uint32_t(big.size()));
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.length, 29u);
}

TEST(PacketReader, ReadsNothingPastTheEnd) {
  const uint8_t packet[34] = {};
  uint8_t withData[34];
  std::memcpy(withData, packet, sizeof packet);
  withData[28] = 0x01;
  withData[29] = 0x02;
  withData[30] = 0x03;
  PacketReader r;
  // Three bytes can be read, those at 28, 29 and 30. The 16-bit read takes two and leaves one for
  // the 32-bit read.
  OpenPacket(r, withData, 31);
  uint16_t v16;
  GetBe16(r, v16);
  EXPECT_EQ(v16, 0x0102);
  uint32_t v32;
  GetBe32(r, v32);
  // The one byte left, 0x03, becomes the highest, and the three missing ones count as 0.
  EXPECT_EQ(v32, 0x03000000u);
  EXPECT_TRUE(r.underflow);
  // The position stops at the end and does not run past it, so later reads find nothing either.
  EXPECT_EQ(r.position, 31u);
  uint8_t block[4] = {9, 9, 9, 9};
  GetBytes(r, block, 4);
  // A read that finds no data still overwrites the caller's block with zeros, so the 9s are gone.
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[3], 0);
}

}  // namespace
