#pragma once
// A multicast DNS responder played by the test: it answers every query it hears with a series of
// datagrams the test assembled (testing/dns_message.h), sent unicast to the asker, as a second
// peer on the link would. It listens on loopback at a free port, or inside one of the rig's
// namespaces as a member of the multicast DNS group there, so nothing leaves what the test made.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "testing/netns_rig.h"

namespace testsupport {

class ScriptedMdnsResponder {
 public:
  using Datagram = std::vector<uint8_t>;

  // On 127.0.0.1 at a free port (address()), in no group. Null with `error` when it cannot start.
  static std::unique_ptr<ScriptedMdnsResponder> OnLoopback(std::vector<Datagram> script, std::string* error);
  // In namespace `ns` of `rig`: hears the queries to 224.0.0.251:5353 on the interface that holds
  // `address` and answers from `address`, `delay` after each query.
  static std::unique_ptr<ScriptedMdnsResponder> InNamespace(const NetnsRig& rig, const std::string& ns,
                                                            const std::string& address,
                                                            std::vector<Datagram> script,
                                                            std::chrono::milliseconds delay,
                                                            std::string* error);
  ~ScriptedMdnsResponder();  // stops the thread and closes the sockets
  ScriptedMdnsResponder(const ScriptedMdnsResponder&) = delete;
  ScriptedMdnsResponder& operator=(const ScriptedMdnsResponder&) = delete;

  // Where loopback queries go.
  const platform::SocketAddressV4& address() const { return address_; }
  uint32_t QueriesAnswered() const { return answered_.load(); }
  // The datagrams of the next answers (none: it stays silent).
  void SetScript(std::vector<Datagram> script);

 private:
  ScriptedMdnsResponder() = default;
  void Start();
  void Run();

  platform::SocketHandle listen_ = platform::kInvalidSocket;
  platform::SocketHandle send_ = platform::kInvalidSocket;
  platform::SocketAddressV4 address_{};
  std::chrono::milliseconds delay_{0};
  std::mutex mutex_;
  std::vector<Datagram> script_;
  std::atomic<uint32_t> answered_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A simulated device in the rig's device namespace (`second`: the second adapter's) whose
// multicast DNS answers come `delay` after each query: its own responder hears only loopback,
// and a scripted one announces it in its stead (instance and host `hostName`, its address and
// `port`). Its requests are served at once. Null members with `error` when it cannot start.
struct LateAnsweringDevice {
  std::unique_ptr<sim::NetDevice> device;
  std::unique_ptr<ScriptedMdnsResponder> responder;
};
LateAnsweringDevice StartLateAnsweringDevice(const NetnsRig& rig, bool second, const std::string& hostName,
                                             uint16_t port, std::chrono::milliseconds delay,
                                             std::string* error);

}  // namespace testsupport
