#pragma once
// The servo packets of a network device: the 57-byte command 'h' that the PC sends once per
// tick and the 132-byte reply 'i' that the device answers with. Framing, tag and the bounded
// writer and reader are the packet codec's; the key is the connection's own.
#include <cstdint>

#include "connections/haptic_connection.h"
#include "devaccess/packet_codec.h"

inline constexpr uint8_t kCommandPacketKind = 0x68;  // 'h'
inline constexpr uint8_t kReplyPacketKind = 0x69;    // 'i'
inline constexpr int32_t kCommandPacketLength = 57;
inline constexpr int32_t kReplyPacketLength = 132;

// Communication status codes of the network connection's thread and packets.
inline constexpr int32_t kCommNoSocket = -10801;  // no valid socket / cannot start now
inline constexpr int32_t kCommThreadCreateFailed = -10802;
inline constexpr int32_t kCommNothingReceived = -87503;
inline constexpr int32_t kCommEmptyDatagram = -87504;
inline constexpr int32_t kCommShortSend = -87505;  // fewer bytes sent than the packet
inline constexpr int32_t kCommBadReply = -87506;   // short, another kind, or a wrong tag
inline constexpr int32_t kCommNothingQueued = -87509;

// One command: the first arm's frame and the second command block, whose DAC words drive
// joints 3 to 5 of a six-axis arm and are idle (2047) on every other model.
struct CommandFrames {
  OutputFrame frame;
  OutputFrame frame2;
};

// An 'i' packet unpacked, its fields in packet order.
struct ReplyRecord {
  uint8_t kind;
  uint32_t word1;
  int16_t encoder[6];  // E0..E5
  float value[6];      // F0..F5: F0..F2 joint velocities in counts per second
  int16_t analog[6];   // A0..A5: A0..A2 gimbal values
  uint8_t status;
  uint8_t inputs;  // bit 0 digital input 4, bit 5 watchdog fault
  uint8_t spare;
  uint32_t deviceCounter;  // echoed in the next commands
  uint32_t word2;
  float current;  // motor current, amperes
  float value7;
  uint8_t raw[32];
};

// Builds the 'h' packet in `buffer` (kPacketCapacity bytes) and tags it with `key`: the rate,
// the six DAC words (frame, then frame2), the frame's control byte, the command counter and the
// device counter of the last good reply. Its length (57), or -1 when it cannot be tagged.
int32_t BuildCommandPacket(uint8_t* buffer, const CommandFrames& command, uint16_t rate,
                           uint8_t commandCounter, uint32_t deviceCounter, const PreparedPacketKey& key);

// Checks a received datagram and unpacks it into `reply` (bytes past the datagram read as zero):
// 0, or kCommBadReply for a datagram shorter than 29 bytes, of another kind or whose tag does
// not verify with `key`. Integers are big-endian, the floats little-endian.
int32_t ParseReplyPacket(const uint8_t* packet, int32_t length, const PreparedPacketKey& key,
                         ReplyRecord& reply);
