// A simulated network device: its identity, its sockets and its thread.
#include "sim/netdevice.h"

#include <cerrno>

#include "common/ascii.h"

namespace sim {

namespace {

// The bind failed because the address belongs to no interface of this host.
bool IsForeignAddressError() { return errno == EADDRNOTAVAIL; }

}  // namespace

bool ValidDeviceHostName(const std::string& hostName) {
  if (hostName.empty() || hostName.size() > 63) return false;
  for (const char c : hostName)
    if (!IsAsciiAlnum(c) && c != '-') return false;
  return true;
}

std::unique_ptr<NetDevice> NetDevice::Start(const NetDeviceConfig& config, const MdnsListen& listen,
                                            std::string* error) {
  MdnsIdentity identity;
  if (!ValidDeviceHostName(config.hostName)) {
    *error = "host name must be one label of letters, digits and '-': " + config.hostName;
    return nullptr;
  }
  if (!ParseAddress(config.address, &identity.address)) {
    *error = "not an IPv4 address: " + config.address;
    return nullptr;
  }
  identity.hostName = config.hostName;
  identity.port = config.udpPort;

  std::unique_ptr<ArmPlant> plant;
  if (config.arm) {
    plant = ArmPlant::Create(*config.arm, error);
    if (!plant) return nullptr;
  }
  UdpEndpoint service;
  bool serving = true;
  if (!service.Open(config.address, config.udpPort, /*reuse=*/false, error)) {
    // An arm-less device may announce an address that is not this host's (discovery tests on
    // loopback do): it then only answers multicast DNS.
    if (config.arm || !IsForeignAddressError()) return nullptr;
    serving = false;
    error->clear();
  }
  if (serving) identity.port = service.LocalPort();

  UdpEndpoint mdns;
  if (!mdns.Open(listen.bindAddress, listen.port, /*reuse=*/true, error)) return nullptr;
  if (listen.joinGroup && (!mdns.JoinGroup("224.0.0.251", config.address, error) ||
                           !mdns.SetMulticastInterface(config.address, error)))
    return nullptr;

  std::unique_ptr<NetDevice> device(new NetDevice);
  device->config_ = config;
  device->mdnsPort_ = mdns.LocalPort();
  device->servicePort_ = serving ? identity.port : 0;
  device->config_.udpPort = identity.port;
  if (plant) {
    device->plant_ = std::move(plant);
    device->servo_ = std::make_unique<ServoService>(*device->plant_, config.key);
  }
  ServoService* servo = device->servo_.get();
  // A pairing hands the servo service its new key on the loop thread both run on.
  device->requests_ = std::make_unique<RequestService>(config.key, config.identity, config.variables,
                                                       [servo](const DeviceKey& key) {
                                                         if (servo != nullptr) servo->SetKey(key);
                                                       });
  device->requests_->SetButtonPressed(config.buttonPressed);
  RequestService* requests = device->requests_.get();
  device->responder_ = std::make_unique<MdnsResponder>(std::move(identity), listen.joinGroup);
  MdnsResponder* responder = device->responder_.get();
  device->loop_.Add(std::move(mdns),
                    [responder](UdpEndpoint& e, const uint8_t* d, size_t n, const sockaddr_in& f) {
                      responder->OnDatagram(e, d, n, f);
                    });
  // One socket serves every signed packet of the device; each kind has its handler.
  if (serving)
    device->loop_.Add(std::move(service),
                      [servo, requests](UdpEndpoint& e, const uint8_t* d, size_t n, const sockaddr_in& f) {
                        if (n <= kKindOffset) return;
                        if (d[kKindOffset] == kServoCommandKind) {
                          if (servo != nullptr) servo->OnCommand(e, d, n, f);
                        } else if (RequestService::Handles(d[kKindOffset])) {
                          requests->OnDatagram(e, d, n, f);
                        }
                      });
  if (!device->loop_.Start(error)) return nullptr;
  return device;
}

NetDevice::~NetDevice() { loop_.Stop(); }

}  // namespace sim
