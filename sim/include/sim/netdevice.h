#pragma once
// A simulated network device: a real UDP peer that runs on its own thread. It answers
// multicast DNS as a DNS-SD responder and serves its signed requests (pairing, firmware
// writes, commands, variables) on its service port; with an arm it also serves servo packets
// there, in the same datagram loop.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/arm_plant.h"
#include "sim/netdevice_mdns.h"
#include "sim/netdevice_requests.h"
#include "sim/netdevice_servo.h"
#include "sim/netdevice_udp.h"

namespace sim {

inline constexpr uint16_t kDeviceUdpPort = 63955;

struct NetDeviceConfig {
  std::string hostName;  // without ".local", e.g. "ET1234567"
  std::string address;   // IPv4 address the device answers on
  uint16_t udpPort = kDeviceUdpPort;
  // The arm behind the service port, which then also serves servo packets. With or without
  // one the device opens its service socket on address:udpPort (port 0 picks a free one, which
  // the device then announces) for pairing, firmware writes, commands and variables. A device
  // without an arm whose address is not one of this host's only answers multicast DNS.
  std::optional<ArmOptions> arm = std::nullopt;
  std::optional<std::array<uint8_t, 16>> key = std::nullopt;  // unset: not paired
  DeviceIdentity identity = {};
  DeviceVariables variables = DefaultDeviceVariables();
  bool buttonPressed = false;
};

// Where the responder listens. The default is the real thing (all addresses, port 5353, member
// of 224.0.0.251 on the device's interface); loopback tests use 127.0.0.1, port 0, no group.
struct MdnsListen {
  std::string bindAddress = "0.0.0.0";
  uint16_t port = 5353;
  bool joinGroup = true;
};

class NetDevice {
 public:
  // Checks the configuration, opens the sockets and starts the device's thread; null with
  // `error` set when any of that fails.
  static std::unique_ptr<NetDevice> Start(const NetDeviceConfig& config, const MdnsListen& listen,
                                          std::string* error);
  ~NetDevice();  // stops the thread and closes the sockets
  NetDevice(const NetDevice&) = delete;
  NetDevice& operator=(const NetDevice&) = delete;

  const NetDeviceConfig& config() const { return config_; }
  uint16_t MdnsPort() const { return mdnsPort_; }  // the bound port, host byte order
  uint32_t QueriesAnswered() const { return responder_->QueriesAnswered(); }
  uint16_t ServicePort() const { return servicePort_; }  // the service socket's port, 0 without one
  ArmPlant* plant() { return plant_.get(); }             // null without an arm
  ServoService* servo() { return servo_.get(); }
  RequestService& requests() { return *requests_; }

 private:
  NetDevice() = default;

  NetDeviceConfig config_;
  uint16_t mdnsPort_ = 0;
  uint16_t servicePort_ = 0;
  std::unique_ptr<MdnsResponder> responder_;
  std::unique_ptr<ArmPlant> plant_;
  std::unique_ptr<ServoService> servo_;
  std::unique_ptr<RequestService> requests_;
  DatagramLoop loop_;
};

// Checks a host name the device can announce: one DNS label of letters, digits and '-'.
bool ValidDeviceHostName(const std::string& hostName);

}  // namespace sim
