#include "testing/loopback_device.h"

namespace testsupport {

sim::MdnsListen LoopbackMdnsListen() {
  sim::MdnsListen listen;
  listen.bindAddress = "127.0.0.1";
  // Tests running side by side must not compete for one fixed port.
  listen.port = 0;
  listen.joinGroup = false;
  return listen;
}

std::unique_ptr<sim::NetDevice> StartLoopbackDevice(int model, std::optional<DeviceKey> key,
                                                    std::string* error, const std::string& hostName) {
  sim::ArmOptions arm;
  arm.modelType = model;
  sim::NetDeviceConfig config;
  config.hostName = hostName;
  config.address = "127.0.0.1";
  config.udpPort = 0;
  config.arm = arm;
  config.key = key;
  return sim::NetDevice::Start(config, LoopbackMdnsListen(), error);
}

std::unique_ptr<sim::NetDevice> StartLoopbackResponder(const std::string& hostName,
                                                       const std::string& address, uint16_t port,
                                                       std::string* error) {
  sim::NetDeviceConfig config;
  config.hostName = hostName;
  config.address = address;
  config.udpPort = port;
  return sim::NetDevice::Start(config, LoopbackMdnsListen(), error);
}

}  // namespace testsupport
