#pragma once
// The socket of pairing requests and device polls, as the two programs that pair network devices
// use it: requests go to a device's address, replies are read with their sender. A seam, so that
// tests hand in a scripted socket.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

// Every call returns 0 or an error number.
class PairingChannel {
 public:
  virtual ~PairingChannel() = default;
  virtual int SendTo(const uint8_t* data, int32_t length, const platform::SocketAddressV4& to) = 0;
  virtual int WaitReadable(uint32_t timeoutMs, bool* readable) = 0;
  // One waiting datagram without blocking; an error when none is waiting.
  virtual int ReceiveFrom(uint8_t* buffer, int32_t capacity, int32_t* received,
                          platform::SocketAddressV4* from) = 0;
};

// A non-blocking UDP socket.
class SocketPairingChannel : public PairingChannel {
 public:
  explicit SocketPairingChannel(platform::SocketHandle socket) : socket_(socket) {}
  int SendTo(const uint8_t* data, int32_t length, const platform::SocketAddressV4& to) override;
  int WaitReadable(uint32_t timeoutMs, bool* readable) override;
  int ReceiveFrom(uint8_t* buffer, int32_t capacity, int32_t* received,
                  platform::SocketAddressV4* from) override;

 private:
  platform::SocketHandle socket_;
};

// A text of a device's reply as one plain status-line piece: up to its first NUL, at most
// `width` characters, control characters shown as '?'.
std::string DeviceText(const char* text, size_t width);
