// tandrel-netsim: runs one simulated network device until it is told to stop (SIGINT or
// SIGTERM). Usage: tandrel-netsim HOST ADDRESS [PORT]
//   HOST     host name without ".local" (one label: letters, digits, '-')
//   ADDRESS  the IPv4 address the device answers on (it must be an address of this host)
//   PORT     UDP port of the device's service, default 63955
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/netdevice.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tandrel-netsim HOST ADDRESS [PORT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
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
      return Usage();
    }
    config.udpPort = uint16_t(port);
  }

  // Block the stop signals before any thread starts, so that only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  auto device = sim::NetDevice::Start(config, sim::MdnsListen{}, &error);
  if (!device) {
    std::fprintf(stderr, "tandrel-netsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("tandrel-netsim: %s answering at %s, service port %u\n", config.hostName.c_str(),
              config.address.c_str(), unsigned(config.udpPort));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
