// The pairing socket over platform sockets, and the reply texts.
#include "devaccess/pairing_channel.h"

#include <cstring>

// Passes pairing datagrams to and from the platform socket, refusing negative sizes before they
// turn into a huge size_t, and makes fixed-width device text fit to display.
int SocketPairingChannel::SendTo(const uint8_t* data, int32_t length, const platform::SocketAddressV4& to) {
  if (length < 0) return -1;
  return platform::SendTo(socket_, data, size_t(length), to);
}

int SocketPairingChannel::WaitReadable(uint32_t timeoutMs, bool* readable) {
  // Widening before the multiplication matters: 5,000,000 ms becomes 5,000,000,000, which 32 bits
  // cannot hold.
  return platform::WaitReadable(socket_, int64_t(timeoutMs) * 1000, readable);
}

int SocketPairingChannel::ReceiveFrom(uint8_t* buffer, int32_t capacity, int32_t* received,
                                      platform::SocketAddressV4* from) {
  if (capacity < 0) return -1;
  return platform::ReceiveFrom(socket_, buffer, size_t(capacity), received, from);
}

std::string DeviceText(const char* text, size_t width) {
  // The field may fill its whole width without a terminator, so the search for one stops at width.
  std::string s(text, strnlen(text, width));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}
