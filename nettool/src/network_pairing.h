#pragma once
// Pairing over the network, one dialog-timer tick at a time: each tick sends the pairing
// request (version 1, the pairing's challenge) to the device and reads what has come back;
// a reply from the device's address shows its button, and one with status 1 and the echoed
// challenge gives the key (masked key XOR challenge). 20 ticks without one end the pairing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devaccess/pairing_channel.h"
#include "platform/socket.h"

inline constexpr int32_t kPairingTickLimit = 20;
inline constexpr uint32_t kPairingWaitMs = 100;
inline constexpr int32_t kPairingDatagramCapacity = 1500;
inline constexpr int32_t kPairingMaxDecodeFailures = 11;
inline constexpr int32_t kPairingMaxDatagramsPerTick = 64;

struct PairingTick {
  enum class End { kNone, kTimeout, kSendError, kPaired };
  End end = End::kNone;
  int32_t progress = -1;              // the bar's new value, -1 when unchanged
  std::vector<std::string> lines;     // status lines, in order; never the key's digits
  std::optional<bool> buttonPressed;  // the last reply from the device said so
  uint8_t key[16] = {};               // on kPaired
};

class NetworkPairing {
 public:
  // Begins a pairing with the device at `device` (host name for the lines).
  void Start(const std::string& hostName, const uint8_t (&challenge)[16],
             const platform::SocketAddressV4& device);
  // One dialog-timer tick; the pairing is over when the result's end is not kNone.
  PairingTick Tick(PairingChannel& channel);
  bool active() const { return active_; }
  int32_t ticks() const { return ticks_; }
  const std::string& hostName() const { return host_; }  // of the device being (or last) paired

 private:
  std::string host_;
  uint8_t challenge_[16] = {};
  platform::SocketAddressV4 device_{};
  int32_t ticks_ = 0;
  bool active_ = false;
};
