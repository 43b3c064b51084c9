// The 'h' command and 'i' reply packets, against packets assembled byte by byte here.
#include <gtest/gtest.h>

#include <cstring>

#include "connections/udp_packets.h"
#include "support/udp_test_peer.h"

namespace {

using udptest::Bytes;

// Sets and prepares a key in the two steps the packet functions need. The check is EXPECT_TRUE
// because gtest's ASSERT macros cannot be used in a function that returns a value, so a failed
// preparation is recorded and the test goes on.
PreparedPacketKey Prepared(const udptest::Key& bytes) {
  PacketKey key{};
  SetPacketKey(key, bytes.data(), int32_t(bytes.size()));
  PreparedPacketKey prepared;
  EXPECT_TRUE(PreparePacketKey(prepared, key));
  return prepared;
}

TEST(CommandPacket, MatchesItsLayoutByteForByte) {
  CommandFrames command{};
  command.frame = {{2047, 2047, 2047}, 0x0E, 0x55};  // amplifiers on, pattern 0's light bits
  // Six different words in the two frames make a swapped axis or frame visible; the 0xFF bytes
  // must appear nowhere in the packet.
  command.frame2 = {{0x0123, 0x0456, 0x0789}, 0xFF, 0xFF};
  uint8_t buffer[kPacketCapacity] = {};
  ASSERT_EQ(BuildCommandPacket(buffer, command, 5000, 7, 0xA1B2C3D4, Prepared(udptest::kKey)), 57);

  // Room for the tag, which fills these 28 bytes in place once the rest is there: 28 + 2 + 2 + 12
  // + 1 + 12 = 57.
  Bytes expected(28, 0);
  expected.push_back(0x68);
  expected.push_back(0x01);
  udptest::Be16(expected, 5000);
  for (uint16_t w : {0x07FF, 0x07FF, 0x07FF, 0x0123, 0x0456, 0x0789}) udptest::Be16(expected, uint16_t(w));
  expected.push_back(0x0E);  // only the first frame's control byte travels
  udptest::Be32(expected, 7);
  udptest::Be32(expected, 0xA1B2C3D4);
  udptest::Be32(expected, 0);
  udptest::Tag(expected, udptest::kKey);
  ASSERT_EQ(expected.size(), 57u);
  EXPECT_EQ(Bytes(buffer, buffer + 57), expected);
}

TEST(CommandPacket, IdleFramesCarryNoTorqueInAllSixWords) {
  CommandFrames idle{{{2047, 2047, 2047}, 0x0E, 0}, {{2047, 2047, 2047}, 0, 0}};
  uint8_t buffer[kPacketCapacity] = {};
  ASSERT_EQ(BuildCommandPacket(buffer, idle, 1000, 1, 0, Prepared(udptest::kKey)), 57);
  // 2047 is 0x07FF, the word for no torque, high byte first.
  const uint8_t words[12] = {0x07, 0xFF, 0x07, 0xFF, 0x07, 0xFF, 0x07, 0xFF, 0x07, 0xFF, 0x07, 0xFF};
  EXPECT_EQ(std::memcmp(buffer + 32, words, 12), 0);
  EXPECT_EQ(buffer[44], 0x0E);
  // The rate follows the tag and two bytes, at offset 30: 1000 is 0x03E8.
  EXPECT_EQ(buffer[30], 0x03);
  EXPECT_EQ(buffer[31], 0xE8);
}

TEST(ReplyPacket, FieldsLandInPacketOrder) {
  udptest::Reply r;
  r.word1 = 0x01020304;
  // Each element gets its own value, so a shifted index shows; the negative encoder counts also
  // check that the sign survives.
  for (int i = 0; i < 6; ++i) {
    r.encoder[i] = int16_t(-1000 * (i + 1));
    r.value[i] = 1.5f * float(i + 1);
    r.analog[i] = int16_t(3500 + i);
  }
  r.status = 0x5E;
  r.inputs = 0x21;
  r.deviceCounter = 0xCAFEBABE;
  r.current = 3.6f;
  const Bytes packet = udptest::ReplyPacket(r);

  ReplyRecord reply{};
  ASSERT_EQ(ParseReplyPacket(packet.data(), int32_t(packet.size()), Prepared(udptest::kKey), reply), 0);
  EXPECT_EQ(reply.kind, 0x69);
  EXPECT_EQ(reply.word1, 0x01020304u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(reply.encoder[i], r.encoder[i]) << i;
    EXPECT_EQ(reply.value[i], r.value[i]) << "little-endian float " << i;
    EXPECT_EQ(reply.analog[i], r.analog[i]) << i;
  }
  EXPECT_EQ(reply.status, 0x5E);
  EXPECT_EQ(reply.inputs, 0x21);
  EXPECT_EQ(reply.deviceCounter, 0xCAFEBABEu);
  EXPECT_EQ(reply.current, 3.6f);
}

TEST(ReplyPacket, RefusesWhatIsNotAGoodReply) {
  const Bytes good = udptest::ReplyPacket({});
  Bytes kindH = good;
  kindH[28] = 0x68;
  // Tagged again after the edit, so that only the kind can be the reason for the refusal.
  udptest::Tag(kindH, udptest::kKey);
  Bytes flipped = good;
  // Not tagged again: the tag still belongs to the unflipped bytes.
  flipped[70] ^= 0x01;
  struct Case {
    const char* what;
    Bytes packet;
  };
  const Case cases[] = {
      {"a 28-byte datagram", Bytes(good.begin(), good.begin() + 28)},
      {"the tag alone and a kind byte, tagged wrong", Bytes(good.begin(), good.begin() + 29)},
      {"kind 'h'", kindH},
      {"another key", udptest::ReplyPacket({}, udptest::kOtherKey)},
      {"a flipped byte", flipped},
  };
  const PreparedPacketKey key = Prepared(udptest::kKey);
  for (const Case& c : cases) {
    ReplyRecord reply{};
    EXPECT_EQ(ParseReplyPacket(c.packet.data(), int32_t(c.packet.size()), key, reply), kCommBadReply)
        << c.what;
  }
  // Preparing a key that was never set succeeds, so the refusal has to come from ParseReplyPacket,
  // even for a well-formed reply.
  PreparedPacketKey none;
  ASSERT_TRUE(PreparePacketKey(none, PacketKey{}));
  ReplyRecord reply{};
  EXPECT_EQ(ParseReplyPacket(good.data(), int32_t(good.size()), none, reply), kCommBadReply) << "no key";
}

TEST(ReplyPacket, AShortButWellTaggedReplyReadsMissingFieldsAsZero) {
  udptest::Reply r;
  r.encoder[0] = 77;
  r.status = 0x40;
  r.current = 1.0f;
  Bytes packet = udptest::ReplyPacket(r);
  // 28 tag + 1 kind + 4 word1 + 12 encoder + 24 value + 12 analog + 1 status = 82. The tag must be
  // made anew, since the old one covered the full length.
  packet.resize(82);  // through the status byte
  udptest::Tag(packet, udptest::kKey);
  ReplyRecord reply;
  // Filled with 0xEE so that the zeros checked below can only have been written by the parser.
  std::memset(&reply, 0xEE, sizeof reply);
  ASSERT_EQ(ParseReplyPacket(packet.data(), int32_t(packet.size()), Prepared(udptest::kKey), reply), 0);
  EXPECT_EQ(reply.encoder[0], 77);
  EXPECT_EQ(reply.status, 0x40);
  EXPECT_EQ(reply.inputs, 0);
  EXPECT_EQ(reply.deviceCounter, 0u);
  EXPECT_EQ(reply.current, 0.0f);
}

}  // namespace
