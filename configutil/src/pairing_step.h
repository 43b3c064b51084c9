// One pairing attempt and one device poll of the configuration utility, over the pairing socket:
// what they send, which reply counts, and the status lines and labels they leave. The dialog
// calls them from its timer ticks and shows the results.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "devaccess/packet_codec.h"
#include "devaccess/pairing_channel.h"
#include "platform/socket.h"

struct DiscoveredDevice;

namespace configutil {

inline constexpr uint32_t kPairingReplyWaitMs = 100;
inline constexpr int32_t kPairingReadCapacity = 1500;
// Bounded so that a flood of datagrams cannot hold the dialog's thread.
inline constexpr int kPairingDatagramsPerTick = 64;
inline constexpr int kPollDatagramLimit = 99;
inline constexpr int kReplyTextWidth = 32;

// One device a discovery found.
struct FoundDevice {
  QString hostName;
  platform::SocketAddressV4 address;
};
std::vector<FoundDevice> FoundDevicesOf(const DiscoveredDevice* list);

// A reply text within its 32 bytes, as plain text.
QString ReplyText(const char (&text)[32]);

enum class PairingPage { kHardware, kNetwork };

struct PairingStep {
  int result = -1;  // 0 paired
  QStringList lines;
  QString randomKeyLabel;               // network page: "Random Key: " and the challenge's digits
  std::optional<bool> buttonPressed;    // the last decoded reply said so
  std::optional<QString> firmwareText;  // the last decoded reply's firmware version
  // When paired: the host and its new key (never shown), the reply's texts.
  QString hostName;
  uint8_t key[16] = {};
  PairingReply reply{};
};

// networkStatus bits: what failed in setting up the pairing socket.
inline constexpr uint32_t kNetworkStartFailed = 0x1;
inline constexpr uint32_t kNetworkSocketFailed = 0x2;
inline constexpr uint32_t kNetworkNonBlockFailed = 0x4;
inline constexpr uint32_t kNetworkSetupBits =
    kNetworkStartFailed | kNetworkSocketFailed | kNetworkNonBlockFailed;

// One attempt: a pairing request (version 1, `challenge`) to every found device named
// `pairingHost`, a wait of at most 100 ms, then the replies waiting. A reply counts when it comes
// from the address of such a device, its status is 1 and it echoes the challenge.
PairingStep PairDeviceStep(PairingChannel& channel, const std::vector<FoundDevice>& found,
                           const QString& pairingHost, const uint8_t (&challenge)[16], uint32_t networkStatus,
                           PairingPage page);

struct PollResult {
  int result = -1;  // 0, -1, or the read's error number
  QStringList lines;
  PairingReply reply{};
};

// The identity poll of the configured device at `device` (address 0: not found by the last scan):
// a request of version 0 with random challenge bytes; the first decoded reply from the device's
// address is the answer.
PollResult PollDeviceConfig(PairingChannel& channel, const platform::SocketAddressV4& device);

}  // namespace configutil
