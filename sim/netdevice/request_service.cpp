// The simulated device's pairing, firmware-write, command and variable services, framed with
// the device's own packet code.
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "sim/netdevice_requests.h"

namespace sim {

namespace {

// Answers pairing, firmware-write, command and variable packets. OnDatagram is the entry: it lets
// pairing through unverified, checks length and tag for the rest, and passes each packet to a
// handler that builds a reply and ends in Send. State that tests script or read is guarded by
// mutex_, which is released before a reply is sent. hmac_ and lastChallenge_ are used without the
// lock, so OnDatagram must stay on one thread. The lengths are minimums that cover the handlers'
// fixed offsets, such as 41 + 1024 = 1065 for a firmware write.
constexpr size_t kPairingRequestLength = 46;
constexpr size_t kFirmwareWriteLength = 1065;
constexpr size_t kCommandLength = 1066;
constexpr size_t kVariableLength = 291;
constexpr size_t kCommandText = 1024;
constexpr size_t kVariableText = 256;
constexpr size_t kIdentityText = 32;
constexpr uint32_t kLongestAckDelayMs = 10'000;

// Adds exactly `width` bytes, cutting or zero-padding the text. A text that fills the block leaves
// no NUL, so OnCommand and OnVariable cut theirs to one byte less first.
void Text(PacketBuilder& b, const std::string& text, size_t width) {
  const size_t n = std::min(text.size(), width);
  b.bytes().insert(b.bytes().end(), text.begin(), text.begin() + long(n));
  b.Zeros(width - n);
}

// The text of a NUL-terminated, zero-padded block of `width` bytes at `at`.
std::string TextAt(const uint8_t* data, size_t at, size_t width) {
  // strnlen stops at `width`, so a block without a NUL yields all its bytes. The caller must have
  // checked that the packet reaches at + width.
  const char* p = reinterpret_cast<const char*>(data + at);
  return std::string(p, strnlen(p, width));
}

// At most nine digits, so that std::stoul in VariableReply cannot overflow: 999999999 still fits
// 32 bits. Longer digit strings are looked up as names.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() < 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The order matters, since VariableReply also finds names by index: "2" gives IpMode.
DeviceVariables DefaultDeviceVariables() {
  return {{"ServoRate", "1000"}, {"TraceMask", "0"}, {"IpMode", "linklocal"}, {"Gain_P", "1.0"}};
}

// A failed or short getrandom falls back to std::random_device, which then overwrites the whole
// key.
DeviceKey NewDeviceKey() {
  DeviceKey key{};
  if (getrandom(key.data(), key.size(), 0) != ssize_t(key.size())) {
    std::random_device device;
    for (uint8_t& b : key) b = uint8_t(device());
  }
  return key;
}

RequestService::RequestService(std::optional<DeviceKey> key, DeviceIdentity identity,
                               DeviceVariables variables, std::function<void(const DeviceKey&)> onNewKey)
    : onNewKey_(std::move(onNewKey)),
      key_(key),
      identity_(std::move(identity)),
      variables_(std::move(variables)) {
  // Without a key hmac_ stays empty, and OnDatagram refuses everything but pairing until OnPairing
  // fills it.
  if (key) hmac_.emplace(key->data(), key->size());
}

// Callers ask this before OnDatagram, which would measure any other kind as a variable request and
// have no handler for it.
bool RequestService::Handles(uint8_t kind) {
  return kind == kPairingRequestKind || kind == kFirmwareWriteKind || kind == kCommandKind ||
         kind == kVariableKind;
}

void RequestService::OnDatagram(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                                const sockaddr_in& from) {
  if (length <= kKindOffset) return;
  const uint8_t kind = data[kKindOffset];
  if (kind == kPairingRequestKind) return OnPairing(endpoint, data, length, from);
  // Everything else needs the device's key: an unpaired device answers nothing.
  const size_t needed = kind == kFirmwareWriteKind ? kFirmwareWriteLength
                        : kind == kCommandKind     ? kCommandLength
                                                   : kVariableLength;
  // The order counts: hmac_ must exist before it is dereferenced, and the length is settled before
  // the tag is checked and the handlers read at fixed offsets.
  if (!hmac_ || length < needed || !PacketTagGood(*hmac_, data, length)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.refused;
    return;
  }
  {
    // This lock has its own block because the handlers lock mutex_ again, and std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.lastSender = from.sin_addr;
  }
  if (kind == kFirmwareWriteKind)
    OnFirmwareWrite(endpoint, data, length, from);
  else if (kind == kCommandKind)
    OnCommand(endpoint, data, length, from);
  else if (kind == kVariableKind)
    OnVariable(endpoint, data, length, from);
}

// Tags the finished packet in place, so nothing may change it afterwards. With no key only a
// pairing reply gets here, tagged by a default-built DeviceHmac.
void RequestService::Send(UdpEndpoint& endpoint, std::vector<uint8_t>& packet, const sockaddr_in& to) {
  if (hmac_)
    TagPacket(*hmac_, packet.data(), packet.size());
  else
    TagPacket(DeviceHmac(), packet.data(), packet.size());
  endpoint.SendTo(packet.data(), packet.size(), to);
}

void RequestService::OnPairing(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                               const sockaddr_in& from) {
  // The pairing request's tag is not checked: the PC has no key yet, or an old one.
  if (length < kPairingRequestLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.refused;
    return;
  }
  const uint8_t version = data[kKindOffset + 1];
  std::array<uint8_t, 16> challenge{};
  std::memcpy(challenge.data(), data + kKindOffset + 2, challenge.size());

  // Copied under one lock, so the reply describes a single moment even if a test releases the
  // button meanwhile.
  bool pressed = false;
  DeviceIdentity identity;
  std::optional<DeviceKey> key;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.pairingRequests;
    if (version == 0) ++stats_.polls;
    pressed = pressed_;
    identity = identity_;
    key = key_;
  }
  // Only version 1 with the button down pairs. Any other request still gets a reply, with a zero
  // key field and the button's state.
  const bool pairs = version == 1 && pressed;
  // Challenge A gets a new key, A again gets that same key, and B replaces it with another.
  if (pairs && !(lastChallenge_ == challenge && key)) {
    // A repeated request of the same pairing gets the same key, so a late reply still fits.
    key = NewDeviceKey();
    lastChallenge_ = challenge;
    // Replaced before Send runs, so the pairing reply already carries a tag made with the new key.
    hmac_.emplace(key->data(), key->size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      key_ = key;
    }
    // Called after mutex_ is released, so the callback may use this service's locking methods
    // without deadlock.
    if (onNewKey_) onNewKey_(*key);
  }

  PacketBuilder b(kPairingReplyKind);
  b.Byte(0);
  b.Byte(pairs ? 1 : 0);
  b.bytes().insert(b.bytes().end(), challenge.begin(), challenge.end());
  // The key travels XORed with the challenge, and the requester XORs again to recover it: key byte
  // 0x5A with challenge byte 0x0F is sent as 0x55.
  for (size_t i = 0; i < 16; ++i) b.Byte(pairs ? uint8_t((*key)[i] ^ challenge[i]) : 0);
  b.Byte(0);
  b.Byte(pressed ? 0 : kFlagButtonReleased);
  Text(b, identity.firmwareVersion, kIdentityText);
  Text(b, identity.serialNumber1, kIdentityText);
  Text(b, identity.serialNumber2, kIdentityText);
  Text(b, identity.macAddress, kIdentityText);
  if (pairs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts pairing replies, not keys, so a repeated request adds one too.
    ++stats_.pairings;
  }
  Send(endpoint, b.bytes(), from);
}

void RequestService::OnFirmwareWrite(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                                     const sockaddr_in& from) {
  PacketParser p(data, length);
  const uint32_t sequence = p.Be32();
  const uint8_t operation = p.Byte();
  p.Byte();  // mode
  const uint32_t offset = p.Be32();
  // Limits the count to the data block that the length check guarantees: a count of 5000 becomes
  // 1024.
  const uint16_t count = std::min<uint16_t>(p.Be16(), uint16_t(1024));
  const uint8_t* bytes = data + 41;

  uint32_t status = 0;
  bool silent = false;
  uint32_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.firmwareWrites;
    stats_.lastSequence = sequence;
    // Silence is used up before scripted statuses, and a silent write stores nothing. With a
    // silence of 1 and statuses 0 and 7, the first write gets no reply, the second reports the
    // result of Write, and the third reports 7 without storing.
    if (ackSilence_ > 0) {
      --ackSilence_;
      silent = true;
    } else if (!ackStatuses_.empty()) {
      status = ackStatuses_.front();
      ackStatuses_.pop_front();
    }
    delay = std::min(ackDelayMs_, kLongestAckDelayMs);
    if (!silent && status == 0) status = firmware_.Write(operation, offset, bytes, count);
  }
  if (silent) return;
  // Sleeps without mutex_, so tests can still read and script the service, but the calling thread
  // and whatever else it serves wait.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  PacketBuilder b(kWriteAckKind);
  b.Be32(sequence);
  b.Be32(status);
  Send(endpoint, b.bytes(), from);
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.acksSent;
}

void RequestService::OnCommand(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                               const sockaddr_in& from) {
  PacketParser p(data, length);
  const uint32_t id = p.Be32();
  const uint32_t sequence = p.Be32();
  const uint8_t flag = p.Byte();
  p.Be32();  // length: the text's NUL says as much
  const std::string command = TextAt(data, 42, kCommandText);
  std::string text;
  uint32_t lengthField = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.commands;
    stats_.lastCommand = command;
    text = commandReply_ ? *commandReply_ : "ok " + command;
    // Leaves room for the NUL: a 1024-character command makes a 1027-character "ok " reply, cut to
    // 1023. The default length field is taken after the cut.
    if (text.size() > kCommandText - 1) text.resize(kCommandText - 1);
    lengthField = commandLength_ ? *commandLength_ : uint32_t(text.size());
  }
  PacketBuilder b(kCommandKind);
  b.Be32(id);
  b.Be32(sequence);
  b.Byte(flag);
  b.Be32(lengthField);
  Text(b, text, kCommandText);
  Send(endpoint, b.bytes(), from);
}

// Takes three forms: "3" returns the name Gain_P from the default list, "Gain_P" returns its
// value, and "Gain_P=2.0" stores and returns 2.0. An index past the end gives an empty text with
// status 0, while an unknown name sets kVariableUnknown and is not added.
std::string RequestService::VariableReply(const std::string& text, uint8_t& status) {
  // Under mutex_.
  status = 0;
  if (AllDigits(text)) {
    const size_t n = size_t(std::stoul(text));
    return n < variables_.size() ? variables_[n].first : std::string();
  }
  const size_t equals = text.find('=');
  // Without '=' the position is npos, and substr then takes the whole text as the name.
  const std::string name = text.substr(0, equals);
  auto it =
      std::find_if(variables_.begin(), variables_.end(), [&](const auto& v) { return v.first == name; });
  if (it == variables_.end()) {
    status = kVariableUnknown;
    return {};
  }
  // Splits at the first '=' only, so "A=b=c" stores "b=c".
  if (equals != std::string::npos) it->second = text.substr(equals + 1);
  return it->second;
}

void RequestService::OnVariable(UdpEndpoint& endpoint, const uint8_t* data, size_t length,
                                const sockaddr_in& from) {
  PacketParser p(data, length);
  const uint32_t id = p.Be32();
  const std::string text = TextAt(data, 35, kVariableText);
  uint8_t status = 0;
  std::string value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.variables;
    stats_.lastVariableText = text;
    value = VariableReply(text, status);
    // A forced status changes the reply alone; VariableReply has already run, so an assignment is
    // stored all the same.
    if (variableStatus_ != 0) {
      status = variableStatus_;
      value.clear();
    }
  }
  if (value.size() > kVariableText - 1) value.resize(kVariableText - 1);
  PacketBuilder b(kVariableKind);
  b.Be32(id);
  b.Byte(0);
  b.Byte(status);
  Text(b, value, kVariableText);
  Send(endpoint, b.bytes(), from);
}

void RequestService::SetButtonPressed(bool pressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  pressed_ = pressed;
}

bool RequestService::ButtonPressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pressed_;
}

void RequestService::SetIdentity(DeviceIdentity identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  identity_ = std::move(identity);
}

DeviceIdentity RequestService::Identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identity_;
}

// Replaces what is left of the earlier script. Each write that is not silenced uses up one status.
void RequestService::ScriptAckStatuses(std::vector<uint32_t> statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  ackStatuses_.assign(statuses.begin(), statuses.end());
}

void RequestService::SetAckSilence(uint32_t writes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ackSilence_ = writes;
}

void RequestService::SetAckDelayMs(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ackDelayMs_ = milliseconds;
}

// An empty text brings back the "ok" echo and an empty length the true size. Setting only the
// length makes the field disagree with the text.
void RequestService::SetCommandReply(std::optional<std::string> text, std::optional<uint32_t> length) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandReply_ = std::move(text);
  commandLength_ = length;
}

void RequestService::SetVariableStatus(uint8_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  variableStatus_ = status;
}

std::optional<DeviceKey> RequestService::Key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_;
}

// An unknown name gives an empty string, just like a variable whose value is empty.
std::string RequestService::Variable(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& v : variables_)
    if (v.first == name) return v.second;
  return {};
}

RequestStats RequestService::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

std::vector<uint8_t> RequestService::FirmwareImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firmware_.Image();
}

FirmwareStore RequestService::Firmware() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firmware_;
}

}  // namespace sim
