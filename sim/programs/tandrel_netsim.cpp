// tandrel-netsim: runs simulated network devices until it is told to stop (SIGINT or SIGTERM).
//
//   tandrel-netsim [--control PATH]
//     runs every `bus = lan` device of the file that TANDREL_SIMULATION names, each with its
//     arm, its pairing key, button and identity texts, its request services and its servo
//     service on address:udpport.
//   tandrel-netsim [--control PATH] HOST ADDRESS [PORT]
//     runs one device without an arm (multicast DNS and the request services):
//     HOST     host name without ".local" (one label: letters, digits, '-')
//     ADDRESS  the IPv4 address the device answers on (it must be an address of this host)
//     PORT     UDP port of the device's service, default 63955
//   --control PATH  a local socket at PATH (which must not exist) that presses the buttons and
//                   sets the faults of the running devices; see sim/netdevice_control.h
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/netdevice.h"
#include "sim/netdevice_control.h"
#include "sim/simulation_file.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tandrel-netsim [--control PATH]            (the lan devices of TANDREL_SIMULATION)\n"
               "       tandrel-netsim [--control PATH] HOST ADDRESS [PORT]\n");
  return 2;
}

// The configurations of the command line's one device; false after a usage message.
bool DeviceFromArguments(int argc, char** argv, std::vector<sim::NetDeviceConfig>& configs) {
  sim::NetDeviceConfig config;
  config.hostName = argv[1];
  config.address = argv[2];
  if (argc == 4) {
    const char* text = argv[3];
    const char* end = text + std::strlen(text);
    unsigned port = 0;
    const auto [p, ec] = std::from_chars(text, end, port);
    if (ec != std::errc() || p != end || port == 0 || port > 65535) {
      std::fprintf(stderr, "tandrel-netsim: bad port: %s\n", text);
      return false;
    }
    config.udpPort = uint16_t(port);
  }
  configs.push_back(config);
  return true;
}

// The lan devices of the simulation file; false when there are none or the file is bad (its
// messages have gone to the standard error output).
bool DevicesFromSimulation(std::vector<sim::NetDeviceConfig>& configs) {
  const sim::SimulationFile& file = sim::ProcessSimulation();
  if (!file.ok()) return false;
  for (const sim::DeviceSpec* spec : file.OnBus(sim::BusKind::kLan)) {
    sim::NetDeviceConfig config;
    config.hostName = spec->host;
    config.address = spec->address;
    config.udpPort = spec->udpPort;
    sim::ArmOptions arm;
    arm.modelType = spec->modelType;
    arm.workspace = spec->workspace;
    arm.pose = spec->pose;
    arm.revision = spec->revision;
    arm.handHolding = spec->handHolding;
    config.arm = arm;
    config.key = spec->key;
    config.buttonPressed = spec->buttonPressed;
    if (spec->firmwareVersion) config.identity.firmwareVersion = *spec->firmwareVersion;
    if (spec->serialNumber1) config.identity.serialNumber1 = *spec->serialNumber1;
    if (spec->serialNumber2) config.identity.serialNumber2 = *spec->serialNumber2;
    if (spec->macAddress) config.identity.macAddress = *spec->macAddress;
    configs.push_back(config);
  }
  if (configs.empty()) std::fprintf(stderr, "tandrel-netsim: no bus = lan device in TANDREL_SIMULATION\n");
  return !configs.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string controlPath;
  if (argc >= 3 && std::strcmp(argv[1], "--control") == 0) {
    controlPath = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  } else if (argc >= 2 && std::strcmp(argv[1], "--control") == 0) {
    return Usage();
  }
  std::vector<sim::NetDeviceConfig> configs;
  if (argc == 1) {
    if (!DevicesFromSimulation(configs)) return 1;
  } else if (argc == 3 || argc == 4) {
    if (!DeviceFromArguments(argc, argv, configs)) return Usage();
  } else {
    return Usage();
  }

  // Block the stop signals before any thread starts, so that only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<std::unique_ptr<sim::NetDevice>> devices;
  for (const sim::NetDeviceConfig& config : configs) {
    std::string error;
    auto device = sim::NetDevice::Start(config, sim::MdnsListen{}, &error);
    if (!device) {
      std::fprintf(stderr, "tandrel-netsim: %s: %s\n", config.hostName.c_str(), error.c_str());
      return 1;
    }
    std::printf("tandrel-netsim: %s answering at %s, service port %u%s\n", config.hostName.c_str(),
                config.address.c_str(), unsigned(device->config().udpPort),
                config.key ? ", paired" : ", not paired");
    sim::RequestService& requests = device->requests();
    for (const sim::DeviceSpec* spec : sim::ProcessSimulation().OnBus(sim::BusKind::kLan)) {
      if (argc != 1 || spec->host != config.hostName) continue;
      requests.ScriptAckStatuses(spec->ackStatuses);
      requests.SetAckSilence(spec->ackSilence);
      requests.SetAckDelayMs(spec->ackDelayMs);
      requests.SetVariableStatus(spec->variableStatus);
    }
    devices.push_back(std::move(device));
  }
  std::unique_ptr<sim::ControlChannel> control;
  if (!controlPath.empty()) {
    std::vector<sim::NetDevice*> running;
    for (auto& d : devices) running.push_back(d.get());
    std::string error;
    control = sim::ControlChannel::Open(controlPath, running, &error);
    if (!control) {
      std::fprintf(stderr, "tandrel-netsim: %s\n", error.c_str());
      return 1;
    }
    std::printf("tandrel-netsim: control channel at %s\n", controlPath.c_str());
  }
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
