// The pairing attempt and the device poll.
#include "src/pairing_step.h"

#include <cstring>

#include "devaccess/mdns_discovery.h"

namespace configutil {

// Copies names and addresses out of the linked list in its order, so lookups by host name don't
// walk the list again. A null list gives an empty vector.
std::vector<FoundDevice> FoundDevicesOf(const DiscoveredDevice* list) {
  std::vector<FoundDevice> found;
  for (const DiscoveredDevice* device = list; device != nullptr; device = device->next)
    found.push_back({QString::fromLocal8Bit(device->hostName), device->address});
  return found;
}

QString ReplyText(const char (&text)[32]) {
  return QString::fromLatin1(DeviceText(text, sizeof text).c_str());
}

namespace {

QString ChallengeDigits(const uint8_t (&challenge)[16]) {
  QString digits;
  for (const uint8_t byte : challenge) digits += QString::asprintf("%02x", byte);
  return digits;
}

// Compares the address but not the port. Several found devices may share the host name, so the
// search goes on past an entry whose name fits but whose address doesn't.
bool FromPairedDevice(const std::vector<FoundDevice>& found, const QString& host,
                      const platform::SocketAddressV4& from) {
  for (const FoundDevice& device : found)
    if (device.hostName == host && device.address.address == from.address) return true;
  return false;
}

}  // namespace

// Sends the requests, waits once, then reads until a reply passes the checks or nothing is left.
// The result stays -1 on every path but the accepted reply, so a caller can repeat the step on its
// next tick. When no found device has the name, nothing is sent but the wait and the reads still
// happen.
PairingStep PairDeviceStep(PairingChannel& channel, const std::vector<FoundDevice>& found,
                           const QString& pairingHost, const uint8_t (&challenge)[16], uint32_t networkStatus,
                           PairingPage page) {
  PairingStep step;
  if (pairingHost == "N/A") {
    step.lines << "Pairing error: no eTandrel selected from Host name combo box";
    return step;
  }
  if ((networkStatus & kNetworkSetupBits) != 0) {
    step.lines << QString::asprintf("Pairing socket error: %d", int(networkStatus & kNetworkSetupBits));
    return step;
  }
  if (page == PairingPage::kNetwork) step.randomKeyLabel = "Random Key: " + ChallengeDigits(challenge);

  PairingRequest request{kPairingRequestKind, 1, {}};
  std::memcpy(request.challenge, challenge, sizeof request.challenge);
  uint8_t packet[kPacketCapacity];
  const int32_t length = BuildPairingRequest(request, packet);
  for (const FoundDevice& device : found) {
    if (device.hostName != pairingHost) continue;
    step.lines << QString("Waiting for the pairing button to be pushed from [%1]...").arg(device.hostName);
    // A request that could not be built has a negative length; it is reported as error -1 through
    // the same line as a failed send, and nothing goes out.
    const int error = length < 0 ? -1 : channel.SendTo(packet, length, device.address);
    if (error != 0) {
      step.lines << QString::asprintf("sendto function error, err = %d", error);
      return step;
    }
  }

  bool readable = false;
  // The readable flag is not consulted: the reads below find out for themselves, and the first
  // receive error ends them.
  channel.WaitReadable(kPairingReplyWaitMs, &readable);
  uint8_t datagram[kPairingReadCapacity];
  for (int read = 0; read < kPairingDatagramsPerTick; ++read) {
    int32_t received = 0;
    platform::SocketAddressV4 from{};
    const int error = channel.ReceiveFrom(datagram, sizeof datagram, &received, &from);
    if (error == platform::MessageTooLongError()) continue;  // dropped whole; others may wait
    if (error != 0) break;                                   // nothing more waiting
    PairingReply reply;
    if (ParsePairingReply(reply, datagram, received) != 0) continue;
    // Set from each decoded reply before its sender, status and echo are checked, so both values
    // can be present while the result is still -1, and a later reply overwrites an earlier one. A
    // clear bit 0x02 means pressed: flags 0x01 gives true, 0x03 gives false.
    step.buttonPressed = (reply.flags & 0x02) == 0;
    step.firmwareText = ReplyText(reply.firmwareVersion);
    // The echo ties the reply to this challenge. A late answer to a request with another challenge
    // must be passed over, because unmasking its key with this one would give wrong bytes.
    if (!FromPairedDevice(found, pairingHost, from) || reply.status != 1 ||
        std::memcmp(reply.challengeEcho, challenge, sizeof challenge) != 0)
      continue;

    // XOR with the challenge undoes the mask byte by byte: masked 0x5a with challenge byte 0x0f
    // gives key byte 0x55.
    for (size_t i = 0; i < sizeof step.key; ++i) step.key[i] = uint8_t(reply.maskedKey[i] ^ challenge[i]);
    step.hostName = pairingHost;
    step.reply = reply;
    step.lines << "eTANDReL Host Name: " + pairingHost;
    step.lines << "eTANDReL firmware version: " + ReplyText(reply.firmwareVersion);
    step.lines << "eTANDReL serial number1: " + ReplyText(reply.serialNumber1);
    step.lines << "eTANDReL serial number2: " + ReplyText(reply.serialNumber2);
    if (page == PairingPage::kNetwork) step.lines << "eTANDReL Mac address is:" + ReplyText(reply.macAddress);
    step.result = 0;
    return step;
  }
  return step;
}

PollResult PollDeviceConfig(PairingChannel& channel, const platform::SocketAddressV4& device) {
  PollResult poll;
  if (device.address == 0) {
    poll.lines << "Cannot find eTandrel specified in the configuration file";
    return poll;
  }
  // The challenge is random: the stored key never leaves the PC, and only the identity texts of
  // the reply are used.
  PairingRequest request{kPairingRequestKind, 0, {}};
  uint8_t packet[kPacketCapacity];
  const bool drawn = RandomBytes(request.challenge, sizeof request.challenge);
  // Without random bytes no packet is built, and the negative length keeps the send below from
  // running.
  const int32_t length = drawn ? BuildPairingRequest(request, packet) : -1;
  if (length < 0 || channel.SendTo(packet, length, device) != 0)
    poll.lines << "Failed to send configuration poll command to the eTandrel";

  bool readable = false;
  channel.WaitReadable(kPairingReplyWaitMs, &readable);
  uint8_t datagram[kPairingReadCapacity];
  for (int read = 0; read < kPollDatagramLimit; ++read) {
    int32_t received = 0;
    platform::SocketAddressV4 from{};
    const int error = channel.ReceiveFrom(datagram, sizeof datagram, &received, &from);
    if (error == platform::MessageTooLongError()) continue;
    // Having nothing to read also ends up here, as the receive call's error number. The timeout
    // line at the end is reached only when all 99 reads brought datagrams that were too long,
    // undecodable or from another address.
    if (error != 0) {
      poll.lines << QString::asprintf("Failed to receive configuration poll response from the eTandrel - %d",
                                      error);
      poll.result = error;
      return poll;
    }
    PairingReply reply;
    if (from.address != device.address || ParsePairingReply(reply, datagram, received) != 0) continue;
    poll.reply = reply;
    poll.result = 0;
    return poll;
  }
  poll.lines << "Failed to receive configuration poll response - timeout";
  return poll;
}

}  // namespace configutil
