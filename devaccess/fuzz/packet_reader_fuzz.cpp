// Fuzzes the packet reader: the tag check, both decoders and the bounded reads, on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devaccess/packet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static bool keyed = [] {
    SetPacketKey(kKey, sizeof kKey);
    return true;
  }();
  (void)keyed;
  if (size > 4000) return 0;
  // A copy of exactly `size` bytes, so that any read past the end shows under ASan.
  std::vector<uint8_t> packet(data, data + size);
  const int32_t length = int32_t(size);

  PacketType(packet.data(), length);

  PairingReply reply;
  ParsePairingReply(reply, packet.data(), length);

  WriteAckRecord ack;
  ParseWriteAck(ack, packet.data(), length);

  PacketKey key{};
  SetPacketKey(key, packet.data(), length > 16 ? 16 : length);
  PacketReader r;
  VerifyPacket(r, packet.data(), length, key);

  // Walk the rest with every read size, as the decoders of other packets do.
  OpenPacket(r, packet.data(), length);
  uint8_t block[1024];
  for (size_t i = 0; r.position < r.end && i < size; ++i) {
    const uint8_t pick = packet[i];
    uint8_t b;
    uint16_t h;
    uint32_t w;
    switch (pick & 3) {
      case 0:
        GetByte(r, b);
        break;
      case 1:
        GetBe16(r, h);
        break;
      case 2:
        GetBe32(r, w);
        break;
      default:
        GetBytes(r, block, uint32_t(pick) * 4 % sizeof block);
        break;
    }
  }
  return 0;
}
