#pragma once
// The simulated network device's servo service: each signed 'h' command moves the arm plant
// on to the present, applies the command's DAC words and control byte to the arm, and is
// answered at once with an 'i' reply holding the arm's encoders, velocities, gimbal values,
// status and inputs. Commands that are short, unsigned or wrongly tagged are refused without
// an answer. A test can have replies replaced by faults: silence, a foreign key, a forged
// body, a short datagram, a packet of the wrong kind or well-tagged velocities that are not
// numbers; or have the device hang, taking no command at all.
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/arm_plant.h"
#include "sim/netdevice_packet.h"
#include "sim/netdevice_udp.h"

namespace sim {

inline constexpr uint8_t kServoCommandKind = 0x68;  // 'h'
inline constexpr uint8_t kServoReplyKind = 0x69;    // 'i'
inline constexpr size_t kServoCommandLength = 57;
inline constexpr size_t kServoReplyLength = 132;

enum class ServoFault {
  kNone,
  kSilent,      // no reply
  kWrongKey,    // a reply tagged with a key that is not the device's
  kForged,      // a reply whose body was altered after it was tagged
  kShort,       // the reply cut to its 28 tag bytes
  kWrongKind,   // a well-tagged packet of kind 'h' instead
  kNotANumber,  // a well-tagged reply whose joint velocities F0..F2 are not numbers
  kHung,        // the device neither applies the command nor answers it
};

struct ServoStats {
  uint64_t commandsAccepted = 0;
  uint64_t commandsRefused = 0;    // short, with no key to check them, or wrongly tagged
  uint64_t amplifierCommands = 0;  // accepted commands with the amplifier bit set
  uint64_t repliesSent = 0;        // good replies
  uint64_t faultyReplies = 0;      // replies a fault replaced (silent and hung ones included)
  uint16_t lastRate = 0;           // of the last accepted command
  uint32_t lastCommandCounter = 0;
  uint32_t lastEchoedCounter = 0;  // the device counter the last command echoed
};

class ServoService {
 public:
  // Without a key the device is not paired and refuses every command.
  ServoService(ArmPlant& plant, std::optional<std::array<uint8_t, 16>> key);

  // A pairing's new key replaces the old one (loop thread only, like OnCommand).
  void SetKey(const std::array<uint8_t, 16>& key);

  // The handler of a datagram of kind 'h' on the device's service socket (loop thread).
  void OnCommand(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from);

  // The next `count` replies take the fault's form; 0: every reply until ClearFault.
  void InjectFault(ServoFault fault, uint32_t count = 0);
  void ClearFault();
  // The motor current the replies report, in amperes (3.6 and more is an over-current).
  void SetMotorCurrent(float amperes);
  ServoStats Stats() const;

 private:
  // Writes the reply into `reply_` (kServoReplyLength bytes, the tag not yet written) with the
  // motor current `current`: nothing is allocated per packet.
  void Reply(uint32_t commandCounter, int64_t now, float current);
  // The counts of arm joints 0..2 as the PC's device layer reads them from the image words.
  std::array<int32_t, 3> JointCounts(const InputImage& image) const;
  // The reply's inputs byte: digital input 4, the inkwell switch, the watchdog fault (bit 5).
  uint8_t Inputs(const InputImage& arm0, bool watchdogGood) const;

  ArmPlant& plant_;
  const int modelType_;
  std::optional<DeviceHmac> hmac_;
  DeviceHmac foreign_;
  bool raised_ = false;  // the loop thread runs at time-critical priority
  int64_t lastAdvanceNs_ = 0;
  int64_t lastReplyNs_ = 0;
  std::array<int32_t, 3> lastCounts_{};
  uint32_t deviceCounter_ = 0;
  std::array<uint8_t, kServoReplyLength> reply_{};  // the loop thread's

  mutable std::mutex mutex_;  // what tests set and read
  ServoFault fault_ = ServoFault::kNone;
  uint32_t faultCount_ = 0;
  float current_ = 0.1f;
  ServoStats stats_;
};

}  // namespace sim
