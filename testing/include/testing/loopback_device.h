#pragma once
// The simulated network device on loopback, as tests meet it outside the namespace rig: its
// service socket on 127.0.0.1 at a free port, its multicast DNS responder on 127.0.0.1 at a
// port of its own that joins no group, so nothing is sent anywhere but loopback.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/netdevice.h"

namespace testsupport {

using DeviceKey = std::array<uint8_t, 16>;

// Where a loopback device's responder listens: 127.0.0.1, a free port, no group.
sim::MdnsListen LoopbackMdnsListen();

// A device with an arm of `model` behind its service port, paired with `key` (nullopt: not
// paired). Null with `error` set when it cannot start.
std::unique_ptr<sim::NetDevice> StartLoopbackDevice(int model, std::optional<DeviceKey> key,
                                                    std::string* error,
                                                    const std::string& hostName = "ET1000");

// A device without an arm that only answers multicast DNS, announcing `hostName` at
// `address`:`port` (an address it need not own). Null with `error` set when it cannot start.
std::unique_ptr<sim::NetDevice> StartLoopbackResponder(const std::string& hostName,
                                                       const std::string& address, uint16_t port,
                                                       std::string* error);

}  // namespace testsupport
