// The 'h' command and 'i' reply packets of the network connection.
#include "connections/udp_packets.h"

#include <bit>

namespace {

// The device sends its floats in little-endian byte order, unlike every integer of the packet.
float GetFloatLe(PacketReader& reader) {
  uint8_t b[4];
  GetBytes(reader, b, sizeof b);
  const uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return std::bit_cast<float>(bits);
}

int16_t GetWord(PacketReader& reader) {
  uint16_t word;
  GetBe16(reader, word);
  return static_cast<int16_t>(word);
}

}  // namespace

int32_t BuildCommandPacket(uint8_t* buffer, const CommandFrames& command, uint16_t rate,
                           uint8_t commandCounter, uint32_t deviceCounter, const PreparedPacketKey& key) {
  PacketWriter w;
  BeginPacket(w, buffer, kCommandPacketKind);
  PutByte(w, 0x01);
  PutBe16(w, rate);
  for (const uint16_t word : command.frame.dac) PutBe16(w, word);
  for (const uint16_t word : command.frame2.dac) PutBe16(w, word);
  PutByte(w, command.frame.control);
  PutBe32(w, commandCounter);
  PutBe32(w, deviceCounter);
  PutBe32(w, 0);
  return FinishPacket(w, key);
}

int32_t ParseReplyPacket(const uint8_t* packet, int32_t length, const PreparedPacketKey& key,
                         ReplyRecord& reply) {
  // The kind is looked at first: it is free, the tag is not.
  if (length <= int32_t(kPacketKindOffset) || packet[kPacketKindOffset] != kReplyPacketKind)
    return kCommBadReply;
  PacketReader r;
  VerifyPacket(r, packet, length, key);
  if (r.status != kPacketGood) return kCommBadReply;

  GetByte(r, reply.kind);
  GetBe32(r, reply.word1);
  for (int16_t& e : reply.encoder) e = GetWord(r);
  for (float& f : reply.value) f = GetFloatLe(r);
  for (int16_t& a : reply.analog) a = GetWord(r);
  GetByte(r, reply.status);
  GetByte(r, reply.inputs);
  GetByte(r, reply.spare);
  GetBe32(r, reply.deviceCounter);
  GetBe32(r, reply.word2);
  reply.current = GetFloatLe(r);
  reply.value7 = GetFloatLe(r);
  GetBytes(r, reply.raw, sizeof reply.raw);
  return 0;
}
