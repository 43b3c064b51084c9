#pragma once
// Signed UDP packets of the network devices. Every packet starts with a 28-byte HMAC-SHA-224
// tag over everything after it, then the kind byte at offset 28, then the kind's fields with
// 16- and 32-bit integers big-endian. Writers never write past their capacity and readers never
// read past the packet: a field that does not fit is dropped (writer) or reads as zero (reader),
// and a flag records it.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kPacketTagLength = 28;
inline constexpr uint32_t kPacketKindOffset = 28;
inline constexpr uint32_t kPacketCapacity = 1472;  // one UDP datagram in a 1500-byte frame
inline constexpr int32_t kPacketKeyCapacity = 1000;
inline constexpr int32_t kPairingKeyLength = 16;

// Reader status.
inline constexpr int32_t kPacketGood = 0;
inline constexpr int32_t kPacketTooShort = -100;  // shorter than the tag
inline constexpr int32_t kPacketBadTag = -101;    // no key set, or the tag does not match

inline constexpr uint8_t kPairingRequestKind = 0x66;
inline constexpr uint8_t kFirmwareWriteKind = 0x6B;
inline constexpr uint8_t kWriteAckKind = 0x6C;

inline constexpr int32_t kPairingRequestLength = 46;
inline constexpr int32_t kPairingReplyLength = 193;
inline constexpr int32_t kFirmwareWriteLength = 1065;
inline constexpr int32_t kWriteAckLength = 37;
inline constexpr int32_t kFirmwareDataLength = 1024;

// A signing key. The program's packets use one key store (SetPacketKey); a network connection
// keeps a key of its own and passes it explicitly.
struct PacketKey {
  uint8_t bytes[kPacketKeyCapacity];
  int32_t length;  // 0 until a key is set
};

struct PacketWriter {
  uint8_t* buffer;  // the packet being built, kPacketCapacity bytes
  uint32_t length;  // bytes written so far; fields start at 29, after the kind byte
  uint32_t capacity;
  bool overflow;  // a byte did not fit
};

struct PacketReader {
  const uint8_t* packet;
  uint32_t position;  // next byte to read; 28 after a successful open
  uint32_t end;       // packet length
  int32_t status;     // kPacketGood, kPacketTooShort or kPacketBadTag
  bool underflow;     // a read ran past `end`
};

// --- The tag ------------------------------------------------------------------------------

// One HMAC-SHA-224 of `data` keyed with `key` (any length, also 0); the first `n` bytes of the
// 28-byte tag go to `out` (n is cut to 28). False, with `out` zeroed, when the hash fails.
bool HmacSha224(const uint8_t* key, uint32_t keyLength, const uint8_t* data, uint32_t dataLength,
                uint8_t* out, uint32_t n);

// A key prepared once for many tags: the hash states after the key's inner and outer pad
// blocks, so that each tag hashes only the message, copies two states and allocates nothing
// (the servo packets of a network connection are tagged and checked at the servo rate).
struct PreparedHmacKey {
  alignas(16) uint8_t inner[128];  // opaque hash states
  alignas(16) uint8_t outer[128];
  bool ready;  // false until HmacSha224Init succeeded
};
// Prepares `prepared` for `key` (any length, also 0); false, with `prepared` not ready, when
// the hash fails.
bool HmacSha224Init(PreparedHmacKey& prepared, const uint8_t* key, uint32_t keyLength);
// The same tag as HmacSha224 with the prepared key; false, with `out` zeroed, when the key is
// not ready or the hash fails.
bool HmacSha224(const PreparedHmacKey& prepared, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                uint32_t n);

// --- Keys ---------------------------------------------------------------------------------

// Stores the program's key; lengths above kPacketKeyCapacity are cut to it, negative ones are 0.
void SetPacketKey(const uint8_t* key, int32_t length);
// The same for a key the caller keeps.
void SetPacketKey(PacketKey& key, const uint8_t* bytes, int32_t length);

// A caller's key prepared for tagging without allocation (PreparedHmacKey); `length` 0 means no
// key is set, which fails every check as a PacketKey of length 0 does.
struct PreparedPacketKey {
  PreparedHmacKey hmac;
  int32_t length;
};
// Prepares `prepared` from `key`; false (and no key) when the hash fails.
bool PreparePacketKey(PreparedPacketKey& prepared, const PacketKey& key);

// Random bytes from the cryptographic generator (pairing challenges, sequence numbers).
// False when the generator fails; the bytes are then zero and must not be used.
bool RandomBytes(uint8_t* out, size_t n);

// --- Framing ------------------------------------------------------------------------------

// Byte 28 when the packet has more than 28 bytes, else -1.
int PacketType(const uint8_t* packet, int32_t length);

// Opens `reader` over the packet and checks its tag with the program's key, or with `key`.
// The result is in reader.status; the reader is positioned at the kind byte (28) whenever
// the packet is long enough, also when the tag is wrong.
void VerifyPacket(PacketReader& reader, const uint8_t* packet, int32_t length);
void VerifyPacket(PacketReader& reader, const uint8_t* packet, int32_t length, const PacketKey& key);
void VerifyPacket(PacketReader& reader, const uint8_t* packet, int32_t length, const PreparedPacketKey& key);

// Opens `reader` at the kind byte without checking the tag (an empty reader for a packet
// shorter than the tag, with status kPacketTooShort).
void OpenPacket(PacketReader& reader, const uint8_t* packet, int32_t length);

// Starts a packet of `kind` in `buffer` (at least kPacketCapacity bytes).
void BeginPacket(PacketWriter& writer, uint8_t* buffer, uint8_t kind);
// Tags bytes 28..length-1 into bytes 0-27 with the program's key, or with `key`; returns the
// packet length, or -1 when a field overflowed (or the hash failed).
int32_t FinishPacket(PacketWriter& writer);
int32_t FinishPacket(PacketWriter& writer, const PacketKey& key);
int32_t FinishPacket(PacketWriter& writer, const PreparedPacketKey& key);

void PutByte(PacketWriter& writer, uint8_t value);
void PutBe16(PacketWriter& writer, uint16_t value);
void PutBe32(PacketWriter& writer, uint32_t value);
// A block is written whole or not at all (overflow).
void PutBytes(PacketWriter& writer, const void* data, uint32_t n);

void GetByte(PacketReader& reader, uint8_t& value);
void GetBe16(PacketReader& reader, uint16_t& value);
void GetBe32(PacketReader& reader, uint32_t& value);
// A block that does not fit whole reads as zeros and leaves the reader at its end.
void GetBytes(PacketReader& reader, void* out, uint32_t n);

// --- The packets of pairing and firmware load ----------------------------------------------

struct PairingRequest {
  uint8_t kind;
  uint8_t version;  // 0x01 pairs; 0x00 only polls the device
  uint8_t challenge[16];
};

// The device's answer to a pairing request, in packet order (bytes 28..192).
struct PairingReply {
  uint8_t kind;
  uint8_t reserved1;
  uint8_t status;  // 1 when the device has paired
  uint8_t challengeEcho[16];
  uint8_t maskedKey[16];  // the new key, each byte XOR the same byte of the challenge
  uint8_t reserved2;
  uint8_t flags;             // bit 0x02 is clear while the pairing button is pressed
  char firmwareVersion[32];  // texts NUL-padded, not necessarily NUL-terminated
  char serialNumber1[32];
  char serialNumber2[32];
  char macAddress[32];
};
static_assert(sizeof(PairingReply) == 165);
static_assert(offsetof(PairingReply, challengeEcho) == 3);
static_assert(offsetof(PairingReply, flags) == 36);
static_assert(offsetof(PairingReply, firmwareVersion) == 37);
static_assert(offsetof(PairingReply, macAddress) == 133);

struct FirmwareWriteRecord {
  uint8_t kind;
  uint32_t sequence;
  uint8_t operation;                  // 0 data, 1 finish
  uint8_t mode;                       // 2 in every write
  uint32_t offset;                    // of the data in the firmware image
  uint16_t length;                    // data bytes that count, at most 1024
  uint8_t data[kFirmwareDataLength];  // callers zero the bytes past `length`
};

struct WriteAckRecord {
  uint8_t kind;
  uint32_t sequence;
  uint32_t status;  // 0 accepted
};

// The 46-byte pairing request (kind 0x66), tagged with the program's key; returns 46, or -1
// when the tag cannot be computed.
int32_t BuildPairingRequest(const PairingRequest& request, uint8_t* out);
// Decodes a reply from byte 28 on without checking its tag; 0, or kPacketTooShort when the
// packet is shorter than 28 bytes (the reply is then all zeros). Fields that do not fit are zero.
int32_t ParsePairingReply(PairingReply& reply, const uint8_t* packet, int32_t length);
// The 1065-byte firmware write (kind 0x6B) with all 1024 data bytes; 1065, or -1.
int32_t BuildFirmwareWrite(const FirmwareWriteRecord& record, uint8_t* out);
// Decodes a write acknowledgement, also when its tag is wrong; returns the reader status.
int32_t ParseWriteAck(WriteAckRecord& record, const uint8_t* packet, int32_t length);
