// A loopback address of the test process's own, so that test runs beside each other do not meet
// at a simulated device's fixed port.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace configutil::testing {

inline uint32_t OwnLoopbackAddress() {
  const unsigned pid = unsigned(::getpid());
  return platform::Ipv4Address(127, uint8_t(1 + pid % 250), uint8_t((pid / 250) % 250 + 1), 7);
}

inline std::string OwnLoopbackText() {
  char text[16];
  platform::FormatIpv4Address(OwnLoopbackAddress(), text);
  return text;
}

}  // namespace configutil::testing
