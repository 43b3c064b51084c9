#pragma once
// The network-namespace rig: a PC namespace and a device namespace joined by a veth pair with
// link-local addresses, so that discovery runs over real multicast on a real adapter while
// nothing leaves the rig's namespaces; a second device namespace on a veth pair and subnet of its
// own gives the PC a second adapter. Names are unique per run; the destructor removes the
// namespaces (and with them the veth pair) and stops what it started, also after a failed
// assertion, and a new rig first removes rigs left by processes that died.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/netdevice.h"

namespace testsupport {

class NetnsRig {
 public:
  static constexpr const char* kPcAddress = "169.254.77.1";
  static constexpr const char* kDeviceAddress = "169.254.77.2";
  static constexpr const char* kPcInterface = "tdrl-pc";
  static constexpr const char* kDeviceInterface = "tdrl-dev";
  // The second adapter (AddSecondAdapter): a subnet of its own, so that its devices are reached
  // through it alone.
  static constexpr const char* kSecondPcAddress = "10.79.0.1";
  static constexpr const char* kSecondDeviceAddress = "10.79.0.2";
  static constexpr const char* kSecondPcInterface = "tdrl-pc2";
  static constexpr const char* kSecondDeviceInterface = "tdrl-dev2";

  // The rig, or null with `why` set. `unavailable` tells a machine that cannot make network
  // namespaces at all (not root, no `ip netns`), where the test skips, from a rig that broke.
  static std::unique_ptr<NetnsRig> Create(std::string* why, bool* unavailable);
  ~NetnsRig();
  NetnsRig(const NetnsRig&) = delete;
  NetnsRig& operator=(const NetnsRig&) = delete;

  const std::string& pcNamespace() const { return pc_; }
  const std::string& deviceNamespace() const { return device_; }
  // Empty until AddSecondAdapter made it.
  const std::string& secondDeviceNamespace() const { return secondDevice_; }

  // A second device namespace, joined to the PC namespace by a veth pair of its own on
  // 10.79.0.0/24 (kSecondPcAddress, kSecondDeviceAddress): the PC then has two adapters.
  // False with `error` when it cannot be made; what was made goes with the rig.
  bool AddSecondAdapter(std::string* error);

  // Runs `body` on a thread that has entered namespace `ns` and waits for it. Sockets and
  // threads made there stay in that namespace. False with `error` when it cannot be entered.
  bool RunIn(const std::string& ns, const std::function<void()>& body, std::string* error) const;

  // The simulated device in the device namespace at kDeviceAddress, answering multicast DNS on
  // the veth as `hostName`; with `model` an arm of that model is behind `port`, paired with `key`
  // when given. Its sockets and thread stay in the namespace. Null with `error` when it fails.
  std::unique_ptr<sim::NetDevice> StartDevice(
      const std::string& hostName, uint16_t port, std::string* error, std::optional<int> model = std::nullopt,
      std::optional<std::array<uint8_t, 16>> key = std::nullopt) const;
  // The same in the second device namespace at kSecondDeviceAddress (after AddSecondAdapter).
  std::unique_ptr<sim::NetDevice> StartSecondDevice(
      const std::string& hostName, uint16_t port, std::string* error, std::optional<int> model = std::nullopt,
      std::optional<std::array<uint8_t, 16>> key = std::nullopt) const;

  // Adds "address name" to the host entries of the PC namespace: /etc/netns/<pc>/hosts, which
  // `ip netns exec` mounts over /etc/hosts for the programs it starts there (with localhost).
  // The folder goes with the rig. False with `error` when it cannot be written.
  bool AddPcHost(const std::string& name, const std::string& address, std::string* error);

  // Starts a program inside namespace `ns` (arguments passed one by one, no shell); its pid,
  // or -1 with `error`. The rig stops it at the latest when it is destroyed.
  pid_t Spawn(const std::string& ns, const std::vector<std::string>& argv, std::string* error);
  // SIGTERM, then SIGKILL after a grace period; returns the exit status as waitpid gave it.
  int Stop(pid_t pid);

 private:
  NetnsRig() = default;
  bool Run(const std::vector<std::string>& argv, std::string* error);
  // Joins namespace `ns` to the PC namespace: a veth pair with its two addresses (and prefix).
  bool Link(const std::string& ns, const char* pcInterface, const char* deviceInterface,
            const std::string& pcAddress, const std::string& deviceAddress, std::string* error);
  std::unique_ptr<sim::NetDevice> StartDeviceIn(const std::string& ns, const char* address,
                                                const std::string& hostName, uint16_t port,
                                                std::string* error, std::optional<int> model,
                                                std::optional<std::array<uint8_t, 16>> key) const;

  std::string pc_;
  std::string device_;
  std::string secondDevice_;
  std::vector<std::string> created_;
  std::string hostsFolder_;  // /etc/netns/<pc> once a host entry was added
  std::string hosts_;
  std::vector<pid_t> children_;
};

// For a test's SetUp: the rig, or null after marking the test skipped (this machine cannot make
// network namespaces) or failed (a rig that broke); either way the test body does not run.
std::unique_ptr<NetnsRig> NetnsRigForTest();

// One of the rig's dotted addresses (kPcAddress, ...) in network byte order; a text that is no
// address fails the test.
uint32_t RigAddress(const char* dotted);

// Runs a program with its arguments (no shell) and waits for it; its exit status, with its
// standard output and error in `output`. -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv, std::string* output);

}  // namespace testsupport
