// The pairing ticks.
#include "src/network_pairing.h"

#include <cstdio>
#include <cstring>

#include "devaccess/packet_codec.h"

// Runs one pairing as a small state machine driven by a timer. Start copies the host name,
// challenge and address, so the caller's buffers need not outlive it, and it resets the count even
// if a pairing was still running. Each Tick then sends a request and reads the replies. A timeout,
// a send error or a matching reply clears active_, after which Tick returns an empty result until
// the next Start.
void NetworkPairing::Start(const std::string& hostName, const uint8_t (&challenge)[16],
                           const platform::SocketAddressV4& device) {
  host_ = hostName;
  std::memcpy(challenge_, challenge, sizeof challenge_);
  device_ = device;
  ticks_ = 0;
  active_ = true;
}

PairingTick NetworkPairing::Tick(PairingChannel& channel) {
  PairingTick tick;
  if (!active_) return tick;
  // The limit is tested before counting, so twenty ticks send a request and the twenty-first
  // reports the timeout. The last request still gets its own round of reading.
  if (ticks_ >= kPairingTickLimit) {
    tick.lines.push_back("End pairing - timeout error");
    tick.end = PairingTick::End::kTimeout;
    active_ = false;
    return tick;
  }
  ++ticks_;
  // The bar runs down from 95 on the first tick to 0 on the twentieth.
  tick.progress = 100 - 5 * ticks_;
  tick.lines.push_back("Waiting for a pairing button to be pushed from: " + host_);

  PairingRequest request{kPairingRequestKind, 1, {}};
  std::memcpy(request.challenge, challenge_, sizeof request.challenge);
  uint8_t packet[kPacketCapacity];
  const int32_t length = BuildPairingRequest(request, packet);
  // A request that could not be built is reported as error -1 through the same path as a failed
  // send.
  const int error = length < 0 ? -1 : channel.SendTo(packet, length, device_);
  if (error != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "sendto function error, err = %d", error);
    tick.lines.push_back(line);
    tick.lines.push_back("End pairing - error");
    tick.end = PairingTick::End::kSendError;
    active_ = false;
    return tick;
  }

  bool readable = false;
  channel.WaitReadable(kPairingWaitMs, &readable);
  int32_t failures = 0;
  uint8_t datagram[kPairingDatagramCapacity];
  // Bounded so that a flood of datagrams cannot hold the window's thread.
  for (int32_t read = 0; read < kPairingMaxDatagramsPerTick && failures < kPairingMaxDecodeFailures; ++read) {
    int32_t n = 0;
    platform::SocketAddressV4 from{};
    const int rc = channel.ReceiveFrom(datagram, sizeof datagram, &n, &from);
    // This test must come before the general one below, which would end the reading and leave
    // later datagrams for another tick.
    if (rc == platform::MessageTooLongError()) {
      ++failures;
      continue;
    }
    if (rc != 0) break;  // nothing more waiting
    PairingReply reply;
    if (ParsePairingReply(reply, datagram, n) != 0) {
      ++failures;
      continue;
    }
    // The device's address counts, not its port.
    if (from.address != device_.address) continue;
    // A clear bit means pressed. The value is recorded before the status and challenge are
    // checked, so a reply without a key still updates it.
    tick.buttonPressed = (reply.flags & 0x02) == 0;
    if (reply.status != 1 || std::memcmp(reply.challengeEcho, challenge_, sizeof challenge_) != 0) continue;

    for (size_t i = 0; i < sizeof tick.key; ++i) tick.key[i] = uint8_t(reply.maskedKey[i] ^ challenge_[i]);
    tick.lines.push_back("eTANDReL Host Name: " + host_);
    tick.lines.push_back("A pairing key was received from the device.");
    tick.lines.push_back("eTANDReL firmware version: " + DeviceText(reply.firmwareVersion, 32));
    tick.lines.push_back("eTANDReL serial number1: " + DeviceText(reply.serialNumber1, 32));
    tick.lines.push_back("eTANDReL serial number2: " + DeviceText(reply.serialNumber2, 32));
    tick.lines.push_back("eTANDReL mac address: " + DeviceText(reply.macAddress, 32));
    tick.lines.push_back("End pairing - paired OK");
    tick.end = PairingTick::End::kPaired;
    active_ = false;
    return tick;
  }
  return tick;
}
