#pragma once
// The network device tool's request packets: a command text (kind 0x6D) and a configuration
// variable (kind 0x6E), the same record for request and reply. Built and read with the bounded
// writer and reader of the packet codec, tagged with the program's key.
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kCommandTextKind = 0x6D;
inline constexpr uint8_t kConfigVariableKind = 0x6E;

inline constexpr int32_t kCommandTextLength = 1066;
inline constexpr int32_t kConfigVariableLength = 291;
inline constexpr uint32_t kCommandTextCapacity = 1024;
inline constexpr uint32_t kConfigVariableTextCapacity = 256;

struct CommandTextRecord {
  uint8_t kind;                     // 0x6D
  uint32_t id;                      // per request; the reply carries the request's value
  uint32_t sequence;                // 1 in every request
  uint8_t flag;                     // 1 in every request
  uint32_t length;                  // characters of the text, without its NUL
  char text[kCommandTextCapacity];  // NUL-terminated, zero-padded
};

struct ConfigVariableRecord {
  uint8_t kind;  // 0x6E
  uint32_t id;
  uint8_t reserved;  // 0 in requests, not examined in replies
  uint8_t status;    // 0 in requests; in a reply 0 is success, else the device's error number
  char text[kConfigVariableTextCapacity];  // "name", "name=value", or the reply's value
};

// The 1066-byte command packet, tagged with the program's key; 1066, or -1 when it would not
// fit the writer's capacity or cannot be tagged.
int32_t BuildCommandRequest(const CommandTextRecord* record, uint8_t* out);
// Clears the record and fills it from the packet; the reader status of VerifyPacket (0, -100
// or -101). A field past the packet's end reads as zeros, a text block not all present too.
int32_t ParseCommandReply(CommandTextRecord* record, const uint8_t* packet, int32_t length);
// The 291-byte variable packet; 291, or -1.
int32_t BuildVariableRequest(const ConfigVariableRecord* record, uint8_t* out);
int32_t ParseVariableReply(ConfigVariableRecord* record, const uint8_t* packet, int32_t length);
