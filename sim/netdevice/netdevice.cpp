// A simulated network device: its identity, its sockets and its thread.
#include "sim/netdevice.h"

#include <cctype>

namespace sim {

bool ValidDeviceHostName(const std::string& hostName) {
  if (hostName.empty() || hostName.size() > 63) return false;
  for (const char c : hostName)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::unique_ptr<NetDevice> NetDevice::Start(const NetDeviceConfig& config,
                                            const MdnsListen& listen, std::string* error) {
  MdnsIdentity identity;
  if (!ValidDeviceHostName(config.hostName)) {
    *error = "host name must be one label of letters, digits and '-': " + config.hostName;
    return nullptr;
  }
  if (!ParseAddress(config.address, &identity.address)) {
    *error = "not an IPv4 address: " + config.address;
    return nullptr;
  }
  if (config.udpPort == 0 && !config.arm) {
    *error = "the device's UDP port must not be 0";
    return nullptr;
  }
  identity.hostName = config.hostName;
  identity.port = config.udpPort;

  std::unique_ptr<ArmPlant> plant;
  UdpEndpoint service;
  if (config.arm) {
    plant = ArmPlant::Create(*config.arm, error);
    if (!plant) return nullptr;
    if (!service.Open(config.address, config.udpPort, /*reuse=*/false, error)) return nullptr;
    identity.port = service.LocalPort();
  }

  UdpEndpoint mdns;
  if (!mdns.Open(listen.bindAddress, listen.port, /*reuse=*/true, error)) return nullptr;
  if (listen.joinGroup && !mdns.JoinGroup("224.0.0.251", config.address, error)) return nullptr;

  std::unique_ptr<NetDevice> device(new NetDevice);
  device->config_ = config;
  device->mdnsPort_ = mdns.LocalPort();
  if (plant) {
    device->servicePort_ = identity.port;
    device->config_.udpPort = identity.port;
    device->plant_ = std::move(plant);
    device->servo_ = std::make_unique<ServoService>(*device->plant_, config.key);
  }
  device->responder_ = std::make_unique<MdnsResponder>(std::move(identity));
  MdnsResponder* responder = device->responder_.get();
  device->loop_.Add(std::move(mdns),
                    [responder](UdpEndpoint& e, const uint8_t* d, size_t n, const sockaddr_in& f) {
                      responder->OnDatagram(e, d, n, f);
                    });
  if (ServoService* servo = device->servo_.get()) {
    // One socket serves every signed packet of the device; each kind has its handler.
    device->loop_.Add(std::move(service),
                      [servo](UdpEndpoint& e, const uint8_t* d, size_t n, const sockaddr_in& f) {
                        if (n > kKindOffset && d[kKindOffset] == kServoCommandKind) servo->OnCommand(e, d, n, f);
                      });
  }
  if (!device->loop_.Start(error)) return nullptr;
  return device;
}

NetDevice::~NetDevice() { loop_.Stop(); }

}  // namespace sim
