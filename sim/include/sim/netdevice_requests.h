#pragma once
// The simulated network device's request services on its service socket: pairing (0x66, version
// 1 pairs while the button is pressed, version 0 polls), firmware writes (0x6B, acknowledged with
// 0x6C), command texts (0x6D) and configuration variables (0x6E). Requests other than pairing
// must carry the tag of the device's key; others go unanswered. What a test or the control
// channel sets (button, identity texts, faults) is guarded, everything else belongs to the
// device's loop thread.
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/netdevice_firmware.h"
#include "sim/netdevice_packet.h"
#include "sim/netdevice_udp.h"

namespace sim {

using DeviceKey = std::array<uint8_t, 16>;

inline constexpr uint8_t kPairingRequestKind = 0x66;
inline constexpr uint8_t kPairingReplyKind = 0x67;
inline constexpr uint8_t kFirmwareWriteKind = 0x6B;
inline constexpr uint8_t kWriteAckKind = 0x6C;
inline constexpr uint8_t kCommandKind = 0x6D;
inline constexpr uint8_t kVariableKind = 0x6E;
inline constexpr size_t kPairingReplyLength = 193;
inline constexpr uint8_t kFlagButtonReleased = 0x02;  // clear while the button is pressed
inline constexpr uint8_t kVariableUnknown = 2;        // reply status for a name the device lacks

// The four texts of every pairing reply (at most 32 characters each are sent).
struct DeviceIdentity {
  std::string firmwareVersion = "5.1.9";
  std::string serialNumber1 = "SN-0001";
  std::string serialNumber2 = "SN-0002";
  std::string macAddress = "02:00:00:00:00:01";
};

// The device's configuration variables in their order ("N" asks for the N-th name).
using DeviceVariables = std::vector<std::pair<std::string, std::string>>;
DeviceVariables DefaultDeviceVariables();

struct RequestStats {
  uint64_t pairingRequests = 0;
  uint64_t pairings = 0;  // replies with status 1
  uint64_t polls = 0;
  uint64_t firmwareWrites = 0;  // accepted (well tagged) writes
  uint64_t acksSent = 0;
  uint64_t commands = 0;
  uint64_t variables = 0;
  uint64_t refused = 0;  // unpaired, badly tagged or short requests
  in_addr lastSender{};  // where the last well-tagged request (not pairing) came from
  uint32_t lastSequence = 0;
  std::string lastCommand;
  std::string lastVariableText;
};

class RequestService {
 public:
  // `onNewKey` runs on the loop thread when a pairing gives the device a new key.
  RequestService(std::optional<DeviceKey> key, DeviceIdentity identity, DeviceVariables variables,
                 std::function<void(const DeviceKey&)> onNewKey);

  // The handler of a datagram of a request kind on the service socket (loop thread).
  void OnDatagram(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);
  static bool Handles(uint8_t kind);

  // --- Settable from tests and the control channel ---
  void SetButtonPressed(bool pressed);
  bool ButtonPressed() const;
  void SetIdentity(DeviceIdentity identity);
  DeviceIdentity Identity() const;
  // The statuses of the next acknowledgements, in order; then 0 again.
  void ScriptAckStatuses(std::vector<uint32_t> statuses);
  void SetAckSilence(uint32_t writes);        // the next `writes` writes are not acknowledged
  void SetAckDelayMs(uint32_t milliseconds);  // every acknowledgement waits this long first
  // The command reply's text (unset: "ok " + the command) and its length field (unset: the text's).
  void SetCommandReply(std::optional<std::string> text, std::optional<uint32_t> length = std::nullopt);
  void SetVariableStatus(uint8_t status);  // the status byte of every variable reply (0: real)
  std::optional<DeviceKey> Key() const;
  std::string Variable(const std::string& name) const;
  RequestStats Stats() const;
  // The firmware image written so far (data of accepted writes at their offsets).
  std::vector<uint8_t> FirmwareImage() const;
  // The firmware store: the records it took and whether the last trailer matched.
  FirmwareStore Firmware() const;

 private:
  void OnPairing(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);
  void OnFirmwareWrite(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);
  void OnCommand(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);
  void OnVariable(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);
  void Send(UdpEndpoint& endpoint, std::vector<uint8_t>& packet, const sockaddr_in& to);
  std::string VariableReply(const std::string& text, uint8_t& status);

  std::function<void(const DeviceKey&)> onNewKey_;
  std::optional<DeviceHmac> hmac_;  // loop thread
  std::optional<std::array<uint8_t, 16>> lastChallenge_;

  mutable std::mutex mutex_;
  std::optional<DeviceKey> key_;
  DeviceIdentity identity_;
  DeviceVariables variables_;
  bool pressed_ = false;
  std::deque<uint32_t> ackStatuses_;
  uint32_t ackSilence_ = 0;
  uint32_t ackDelayMs_ = 0;
  std::optional<std::string> commandReply_;
  std::optional<uint32_t> commandLength_;
  uint8_t variableStatus_ = 0;
  FirmwareStore firmware_;
  RequestStats stats_;
};

// A new random key (the device's own generator, not the PC side's).
DeviceKey NewDeviceKey();

}  // namespace sim
