#pragma once
// The request exchange of the network devices: send a request, repeat it at growing intervals
// and wait for the one reply that matches it, until a deadline. The firmware write (0x6B/0x6C),
// the command (0x6D) and the configuration variable (0x6E) exchanges all run this one loop.
//
// Time is the millisecond tick count of a platform::Clock, kept as unsigned differences from
// the exchange's start, so the tick count's wrap changes nothing. The request goes out at
// 0 ms and again 200, 400, 800, 1000, 1000 ... ms after each previous send (0, 200, 600, 1400,
// 2400 ...); between sends the loop waits on the datagram seam for at most the current interval.
#include <cstdint>
#include <functional>
#include <string>

#include "devaccess/packet_codec.h"
#include "devaccess/request_packets.h"
#include "platform/clock.h"
#include "platform/socket.h"

// Result codes of the exchanges (0 is success).
inline constexpr int32_t kExchangeDataTooLong = -83002;   // firmware data above 1024 bytes
inline constexpr int32_t kExchangeTimeout = -83004;       // no matching reply before the deadline
inline constexpr int32_t kExchangeWaitError = -83005;     // waiting on the socket failed
inline constexpr int32_t kExchangeDeviceError = -83006;   // the device answered with an error
inline constexpr int32_t kExchangeWriteRefused = -83007;  // acknowledgement status 99
inline constexpr int32_t kExchangeBadName = -83008;       // the variable name breaks the rule
inline constexpr int32_t kExchangeBadMode = -83009;       // variable mode other than 1 or 2
inline constexpr int32_t kExchangeTextTooLong = -83010;   // name (=value) does not fit 256 bytes

inline constexpr uint32_t kFirmwareWriteDeadlineMs = 300'000;
inline constexpr uint32_t kCommandDeadlineMs = 30'000;
inline constexpr uint32_t kVariableDeadlineMs = 3'000'000;  // 3000 s, as the device tool has it
inline constexpr int32_t kExchangeReceiveCapacity = 2000;
inline constexpr uint32_t kExchangeFirstIntervalMs = 100;
inline constexpr uint32_t kExchangeLongestIntervalMs = 1000;

// The UDP port of a network device's service: where a device known by its host name, not by a
// multicast DNS answer, is reached.
inline constexpr uint16_t kDeviceServicePort = 63955;

// The states of the load socket, the socket the firmware, command and variable exchanges run on.
// The two programs that keep one encode them differently, and the values are theirs to keep: the
// configuration utility flags a failed set-up in the low 16 bits and shows the state's number in
// its status line, the network device tool marks one with a negative state. So each program has
// a set of its own.
// The configuration utility's (its dialog's loadSocketState).
namespace config_load_socket {
inline constexpr int kConnected = 0;
inline constexpr int kCreating = 1;
inline constexpr int kNonBlockFailed = 4;
inline constexpr int kCreated = 0x10000;     // created, not connected
inline constexpr int kFailureBits = 0xFFFF;  // any of them set: the set-up failed
}  // namespace config_load_socket
// The network device tool's (its LoadSocket).
namespace tool_load_socket {
inline constexpr int32_t kNotCreated = -1;
inline constexpr int32_t kCreateFailed = -3;
inline constexpr int32_t kModeFailed = -4;
inline constexpr int32_t kReady = 0;  // created, not connected
inline constexpr int32_t kConnected = 1;
}  // namespace tool_load_socket

inline constexpr int32_t kVariableWrite = 1;
inline constexpr int32_t kVariableRead = 2;
inline constexpr uint32_t kWriteAckRefused = 99;

// Where an exchange's datagrams go and come from. Every call returns 0 or an error number.
class DatagramChannel {
 public:
  virtual ~DatagramChannel() = default;
  virtual int Send(const uint8_t* data, int32_t length) = 0;
  // Waits at most `timeoutMs` for a datagram to be waiting; `readable` tells whether one is.
  virtual int WaitReadable(uint32_t timeoutMs, bool* readable) = 0;
  // One datagram of at most `capacity` bytes, without blocking; a longer one is dropped whole.
  virtual int Receive(uint8_t* buffer, int32_t capacity, int32_t* received) = 0;
};

// A non-blocking UDP socket: connected (Send) or, given a destination, sending with SendTo.
class SocketChannel : public DatagramChannel {
 public:
  explicit SocketChannel(platform::SocketHandle socket) : socket_(socket), explicit_(false) {}
  SocketChannel(platform::SocketHandle socket, const platform::SocketAddressV4& destination)
      : socket_(socket), destination_(destination), explicit_(true) {}
  int Send(const uint8_t* data, int32_t length) override;
  int WaitReadable(uint32_t timeoutMs, bool* readable) override;
  int Receive(uint8_t* buffer, int32_t capacity, int32_t* received) override;

 private:
  platform::SocketHandle socket_;
  platform::SocketAddressV4 destination_{};
  bool explicit_;
};

enum class ExchangeOutcome { kReply, kTimeout, kWaitError };

// Accepts a datagram as the request's reply (kind, tag and match fields all checked).
using ReplyMatcher = std::function<bool(const uint8_t* datagram, int32_t length)>;

// Runs the loop for `request` until `matches` accepts a datagram (kReply), the deadline has
// passed (kTimeout) or a wait fails (kWaitError). A failed send is not an end: the loop goes on.
ExchangeOutcome RunRequestExchange(platform::Clock& clock, DatagramChannel& channel, const uint8_t* request,
                                   int32_t requestLength, uint32_t deadlineMs, const ReplyMatcher& matches);

// Request ids, firmware sequence starts and challenges from the cryptographic generator; an id
// never equals the one before it.
class RequestIds {
 public:
  uint32_t Next();

 private:
  uint32_t last_ = 0;
  bool any_ = false;
};

// One firmware write exchange: the record (kind, operation, mode, offset, length, data) is
// built from the arguments with `sequence` (the caller counts it); only the low 16 bits of
// `dataLength` count. 0, or -83002, -83004, -83005, -83006, -83007.
int32_t ExchangeFirmwareWrite(platform::Clock& clock, DatagramChannel& channel, uint32_t sequence,
                              uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data,
                              int32_t dataLength);
// The same exchange with a deadline of its own (the configuration utility waits 30 s a record).
int32_t ExchangeFirmwareWrite(platform::Clock& clock, DatagramChannel& channel, uint32_t sequence,
                              uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data,
                              int32_t dataLength, uint32_t deadlineMs);

// One command exchange with request id `id`: 0 with the reply in `reply`, kExchangeTimeout or
// kExchangeWaitError. The text is cut to 1023 characters.
int32_t ExchangeCommand(platform::Clock& clock, DatagramChannel& channel, uint32_t id,
                        const std::string& text, CommandTextRecord* reply);

// The request text of a variable exchange: the name, or for a write with a value "name=value";
// 0, kExchangeTextTooLong or kExchangeBadMode.
int32_t BuildVariableText(const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                          int32_t mode, char (&text)[kConfigVariableTextCapacity]);

// One variable exchange of `text` with request id `id`: 0 with the reply in `reply` (also when
// its status is not 0), kExchangeTimeout or kExchangeWaitError.
int32_t ExchangeVariable(platform::Clock& clock, DatagramChannel& channel, uint32_t id,
                         const char (&text)[kConfigVariableTextCapacity], ConfigVariableRecord* reply);

// The variable-name rule: an ASCII letter first, then letters, digits and '_'. 0 with the name
// and a NUL in `out`, or kExchangeBadName (the empty name too; `out` is then partly written).
int32_t CheckVariableName(const std::string& name, char* out);
