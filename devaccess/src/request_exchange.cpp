// The one request-exchange loop and the three exchanges built on it.
#include "devaccess/request_exchange.h"

#include <algorithm>
#include <cstring>

// Sends a request datagram again and again until a matching reply arrives, the wait fails or the
// deadline passes. The firmware, command and variable exchanges each build one tagged packet, hand
// it to RunRequestExchange with a matcher, and turn the outcome into 0 or a kExchange code. The
// matcher parses datagrams straight into the record that holds the answer, so a rejected one can
// leave its fields there. Each retry repeats the same bytes, so a late answer to an earlier copy
// still matches. The calls block until they are done.
int SocketChannel::Send(const uint8_t* data, int32_t length) {
  if (length < 0) return -1;
  return explicit_ ? platform::SendTo(socket_, data, size_t(length), destination_)
                   : platform::Send(socket_, data, size_t(length));
}

int SocketChannel::WaitReadable(uint32_t timeoutMs, bool* readable) {
  return platform::WaitReadable(socket_, int64_t(timeoutMs) * 1000, readable);
}

int SocketChannel::Receive(uint8_t* buffer, int32_t capacity, int32_t* received) {
  return platform::ReceiveFrom(socket_, buffer, size_t(std::max(capacity, 0)), received);
}

ExchangeOutcome RunRequestExchange(platform::Clock& clock, DatagramChannel& channel, const uint8_t* request,
                                   int32_t requestLength, uint32_t deadlineMs, const ReplyMatcher& matches) {
  // Offsets from the start as unsigned differences: the tick count may wrap mid-exchange.
  const uint32_t start = clock.TickCountMs();
  // Zero makes the first pass send at once.
  uint32_t nextSend = 0;
  uint32_t interval = kExchangeFirstIntervalMs;
  uint8_t datagram[kExchangeReceiveCapacity];
  for (;;) {
    const uint32_t elapsed = clock.TickCountMs() - start;
    if (elapsed > deadlineMs) return ExchangeOutcome::kTimeout;
    if (elapsed >= nextSend) {
      // A send that fails is not reported: the exchange ends by its deadline instead.
      channel.Send(request, requestLength);
      // The interval doubles before it is first used. With a first interval of 100 and a ceiling
      // out of reach, sends fall at about 0, 200 and 600.
      interval = std::min(interval * 2, kExchangeLongestIntervalMs);
      nextSend = elapsed + interval;
    }
    bool readable = false;
    // The wait is not cut to the time left, so a timeout can be reported up to about one interval
    // after the deadline.
    if (channel.WaitReadable(interval, &readable) != 0) return ExchangeOutcome::kWaitError;
    int32_t received = 0;
    // A failed or empty receive does not end the exchange; the loop goes on under the same
    // deadline, as it does after a datagram that does not match.
    if (channel.Receive(datagram, sizeof datagram, &received) != 0 || received <= 0) continue;
    if (matches(datagram, received)) return ExchangeOutcome::kReply;
  }
}

// Only neighbouring ids are kept apart; an older one may come up again. If last_ is 7 and 7 is
// drawn, another draw follows; after four draws without a new value the result is 8.
uint32_t RequestIds::Next() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    uint8_t bytes[4];
    if (!RandomBytes(bytes, sizeof bytes)) break;
    uint32_t id = 0;
    std::memcpy(&id, bytes, sizeof id);
    if (!any_ || id != last_) {
      any_ = true;
      last_ = id;
      return id;
    }
  }
  // A failing generator: counting on keeps consecutive ids apart all the same.
  last_ = any_ ? last_ + 1 : 1;
  any_ = true;
  return last_;
}

namespace {

// Anything but kTimeout becomes the wait error, so callers must deal with kReply first.
int32_t OutcomeCode(ExchangeOutcome outcome) {
  return outcome == ExchangeOutcome::kTimeout ? kExchangeTimeout : kExchangeWaitError;
}

}  // namespace

int32_t ExchangeFirmwareWrite(platform::Clock& clock, DatagramChannel& channel, uint32_t sequence,
                              uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data,
                              int32_t dataLength) {
  return ExchangeFirmwareWrite(clock, channel, sequence, operation, mode, offset, data, dataLength,
                               kFirmwareWriteDeadlineMs);
}

int32_t ExchangeFirmwareWrite(platform::Clock& clock, DatagramChannel& channel, uint32_t sequence,
                              uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data,
                              int32_t dataLength, uint32_t deadlineMs) {
  const uint16_t length = uint16_t(dataLength & 0xFFFF);
  if (length > kFirmwareDataLength) return kExchangeDataTooLong;
  FirmwareWriteRecord record{};
  record.kind = kFirmwareWriteKind;
  record.sequence = sequence;
  record.operation = operation;
  record.mode = mode;
  record.offset = offset;
  record.length = length;
  // The record starts zeroed and its whole data array is sent, so the bytes after a short block go
  // out as zeros.
  if (length > 0 && data != nullptr) std::memcpy(record.data, data, length);
  uint8_t packet[kPacketCapacity];
  const int32_t packetLength = BuildFirmwareWrite(record, packet);
  if (packetLength < 0) return kExchangeTimeout;  // untagged: no reply could ever match

  WriteAckRecord ack{};
  const ExchangeOutcome outcome =
      RunRequestExchange(clock, channel, packet, packetLength, deadlineMs, [&](const uint8_t* d, int32_t n) {
        // The kind is tested first to spare other packets the hash, and the sequence last, once
        // the tag has vouched for it.
        return PacketType(d, n) == kWriteAckKind && ParseWriteAck(ack, d, n) == kPacketGood &&
               ack.sequence == sequence;
      });
  // A timeout does not show that the write failed: the device may have carried it out and only the
  // acknowledgement was lost.
  if (outcome != ExchangeOutcome::kReply) return OutcomeCode(outcome);
  if (ack.status == 0) return 0;
  return ack.status == kWriteAckRefused ? kExchangeWriteRefused : kExchangeDeviceError;
}

int32_t ExchangeCommand(platform::Clock& clock, DatagramChannel& channel, uint32_t id,
                        const std::string& text, CommandTextRecord* reply) {
  CommandTextRecord request{};
  request.kind = kCommandTextKind;
  request.id = id;
  request.sequence = 1;
  request.flag = 1;
  // Longer text is cut without an error; the last byte stays zero from the initialisation and ends
  // the string.
  const size_t n = std::min(text.size(), size_t(kCommandTextCapacity - 1));
  std::memcpy(request.text, text.data(), n);
  // The length stops at the first zero byte: for "ab", a zero byte and "cd", five bytes are copied
  // but the length is 2.
  request.length = uint32_t(strnlen(request.text, n));
  uint8_t packet[kPacketCapacity];
  const int32_t packetLength = BuildCommandRequest(&request, packet);
  if (packetLength < 0) return kExchangeTimeout;

  const ExchangeOutcome outcome = RunRequestExchange(
      clock, channel, packet, packetLength, kCommandDeadlineMs, [&](const uint8_t* d, int32_t n) {
        return PacketType(d, n) == kCommandTextKind && ParseCommandReply(reply, d, n) == kPacketGood &&
               reply->id == request.id && reply->sequence == request.sequence;
      });
  // The matcher may have left a rejected datagram's fields in reply, so they are cleared before
  // the failure is returned.
  if (outcome != ExchangeOutcome::kReply) {
    *reply = CommandTextRecord{};
    return OutcomeCode(outcome);
  }
  return 0;
}

int32_t BuildVariableText(const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                          int32_t mode, char (&text)[kConfigVariableTextCapacity]) {
  std::memset(text, 0, sizeof text);
  const int32_t capacity = int32_t(kConfigVariableTextCapacity);
  // The last two bytes always stay zero. With a capacity of 16, a name may have 14 characters, as
  // 14 + 1 is below 16 and 15 + 1 is not.
  if (nameLength < 0 || nameLength + 1 >= capacity) return kExchangeTextTooLong;
  if (nameLength > 0) std::memcpy(text, name, size_t(nameLength));
  if (mode == kVariableWrite) {
    // A write with an empty value sends the bare name, which the device takes as a read.
    if (valueLength > 0) {
      // The same limit with the equals sign counted: for a capacity of 16 and a name of 4, a value
      // of 9 passes (11 < 12) and one of 10 is refused.
      if (valueLength + 2 >= capacity - nameLength) return kExchangeTextTooLong;
      text[nameLength] = '=';
      std::memcpy(text + nameLength + 1, value, size_t(valueLength));
    }
  } else if (mode != kVariableRead) {
    // The name has already been copied by now, so text is not empty after this error.
    return kExchangeBadMode;
  }
  return 0;
}

// A result of 0 means that a tagged reply with this id came back; the status inside it is left for
// the caller to examine.
int32_t ExchangeVariable(platform::Clock& clock, DatagramChannel& channel, uint32_t id,
                         const char (&text)[kConfigVariableTextCapacity], ConfigVariableRecord* reply) {
  ConfigVariableRecord request{};
  request.kind = kConfigVariableKind;
  request.id = id;
  std::memcpy(request.text, text, sizeof request.text);
  request.text[sizeof request.text - 1] = '\0';
  uint8_t packet[kPacketCapacity];
  const int32_t packetLength = BuildVariableRequest(&request, packet);
  if (packetLength < 0) return kExchangeTimeout;

  const ExchangeOutcome outcome = RunRequestExchange(
      clock, channel, packet, packetLength, kVariableDeadlineMs, [&](const uint8_t* d, int32_t n) {
        return PacketType(d, n) == kConfigVariableKind && ParseVariableReply(reply, d, n) == kPacketGood &&
               reply->id == request.id;
      });
  if (outcome != ExchangeOutcome::kReply) {
    *reply = ConfigVariableRecord{};
    return OutcomeCode(outcome);
  }
  // The device's text may fill the array without a terminator, so one is forced before callers
  // treat it as a string.
  reply->text[sizeof reply->text - 1] = '\0';
  return 0;
}

// Accepts a letter followed by letters, digits or underscores: "a_1" passes, "_a", "1a" and the
// empty name do not. An equals sign is refused, so it cannot be mistaken for the separator that
// BuildVariableText adds. out needs name.size() + 1 bytes, and after a refusal it may hold an
// unterminated part of the name.
int32_t CheckVariableName(const std::string& name, char* out) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const char first = name.empty() ? '\0' : name[0];
  if (!letter(first)) return kExchangeBadName;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return kExchangeBadName;
    out[i] = c;
  }
  out[name.size()] = '\0';
  return 0;
}
