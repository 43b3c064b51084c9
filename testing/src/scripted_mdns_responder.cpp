/*
 * Answers every DNS query it receives with a fixed list of datagrams, sent to the asker after an
 * optional delay. The two factories finish the sockets before Start launches the thread that runs
 * Run, so from then on only the script is shared with callers and needs the mutex.
 * StartLateAnsweringDevice pairs a responder with a simulated device to make a device whose answer
 * comes late.
 */
#include "testing/scripted_mdns_responder.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "testing/dns_message.h"

namespace testsupport {

namespace {

constexpr uint16_t kMdnsPort = 5353;

std::string SystemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

// Port 0 lets the system choose, so the address is read back after the bind for the test to send
// to. This one socket both hears and answers.
std::unique_ptr<ScriptedMdnsResponder> ScriptedMdnsResponder::OnLoopback(std::vector<Datagram> script,
                                                                         std::string* error) {
  std::unique_ptr<ScriptedMdnsResponder> r(new ScriptedMdnsResponder);
  r->script_ = std::move(script);
  int failure = platform::CreateUdpSocket(&r->listen_);
  if (failure == 0)
    failure =
        platform::Bind(r->listen_, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), 0));
  if (failure == 0) failure = platform::LocalAddress(r->listen_, &r->address_);
  // Returning early is fine for the destructor, which copes with a thread never started and
  // sockets never opened.
  if (failure != 0) {
    *error = SystemError("loopback responder", failure);
    return nullptr;
  }
  r->Start();
  return r;
}

// The sockets are opened inside the namespace and stay tied to it, so the answering thread itself
// need not enter it. Queries are heard on port 5353, but answers leave from a second socket bound
// to `address` and a port the system picks.
std::unique_ptr<ScriptedMdnsResponder> ScriptedMdnsResponder::InNamespace(
    const NetnsRig& rig, const std::string& ns, const std::string& address, std::vector<Datagram> script,
    std::chrono::milliseconds delay, std::string* error) {
  std::unique_ptr<ScriptedMdnsResponder> r(new ScriptedMdnsResponder);
  r->script_ = std::move(script);
  r->delay_ = delay;
  uint32_t own = 0;
  if (!platform::ParseIpv4Address(address.c_str(), &own)) {
    *error = "not an address: " + address;
    return nullptr;
  }
  std::string failure;
  std::string entering;
  const bool entered = rig.RunIn(
      ns,
      [&] {
        // Beside the simulated device's responder on the port: every member hears the group.
        int result = platform::CreateUdpSocket(&r->listen_);
        const int one = 1;
        ip_mreq join{};
        join.imr_multiaddr.s_addr = platform::Ipv4Address(224, 0, 0, 251);
        // Names the interface on which the group is joined, by its address.
        join.imr_interface.s_addr = own;
        // Both options must be set before the bind, which would otherwise fail while another
        // socket holds the port.
        if (result == 0 && (::setsockopt(r->listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                            ::setsockopt(r->listen_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0))
          result = errno;
        // Bound to any address, as a socket bound to `address` alone would not get datagrams sent
        // to the group.
        if (result == 0) result = platform::Bind(r->listen_, platform::MakeSocketAddressV4(0, kMdnsPort));
        if (result == 0 && ::setsockopt(r->listen_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
          result = errno;
        if (result != 0) {
          failure = SystemError("responder on port 5353", result);
          return;
        }
        result = platform::CreateUdpSocket(&r->send_);
        if (result == 0) result = platform::Bind(r->send_, platform::MakeSocketAddressV4(own, 0));
        if (result != 0) failure = SystemError("responder at " + address, result);
      },
      &entering);
  if (!entered || !failure.empty()) {
    *error = entered ? failure : entering;
    return nullptr;
  }
  r->Start();
  return r;
}

ScriptedMdnsResponder::~ScriptedMdnsResponder() {
  // The thread is joined before the sockets are closed because it still uses them; it sees the
  // flag after its current wait, delay or round of sending.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_ != platform::kInvalidSocket) platform::CloseSocket(listen_);
  if (send_ != platform::kInvalidSocket) platform::CloseSocket(send_);
}

void ScriptedMdnsResponder::SetScript(std::vector<Datagram> script) {
  std::lock_guard<std::mutex> hold(mutex_);
  script_ = std::move(script);
}

void ScriptedMdnsResponder::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ScriptedMdnsResponder::Run() {
  const platform::SocketHandle out = send_ != platform::kInvalidSocket ? send_ : listen_;
  while (!stop_) {
    bool readable = false;
    // The wait has a limit so that stop_ is looked at even when no query comes.
    if (platform::WaitReadable(listen_, 20'000, &readable) != 0 || !readable) continue;
    uint8_t query[2000];
    int32_t n = 0;
    platform::SocketAddressV4 from{};
    if (platform::ReceiveFrom(listen_, query, sizeof query, &n, &from) != 0) continue;
    // A DNS header is 12 bytes long, and the top bit of its third byte marks a response: 0x84 is
    // skipped, 0x00 is answered.
    if (n < 12 || (query[2] & 0x80) != 0) continue;  // answers of others on the link
    // Sleeps on the only thread, so later queries queue in the socket: with 500 ms, two that
    // arrive together are answered after about 500 and 1000 ms.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    std::vector<Datagram> script;
    {
      // Copied so that sending does not hold up SetScript. It is read after the delay, so a script
      // set meanwhile already serves this query.
      std::lock_guard<std::mutex> hold(mutex_);
      script = script_;
    }
    for (const Datagram& datagram : script) platform::SendTo(out, datagram.data(), datagram.size(), from);
    // Counts queries, not datagrams, and only after the whole script was sent.
    ++answered_;
  }
}

// A device in the result means that both parts are running; on any failure it is null and `error`
// says why.
LateAnsweringDevice StartLateAnsweringDevice(const NetnsRig& rig, bool second, const std::string& hostName,
                                             uint16_t port, std::chrono::milliseconds delay,
                                             std::string* error) {
  LateAnsweringDevice late;
  const std::string& ns = second ? rig.secondDeviceNamespace() : rig.deviceNamespace();
  const char* address = second ? NetnsRig::kSecondDeviceAddress : NetnsRig::kDeviceAddress;
  uint32_t own = 0;
  if (ns.empty() || !platform::ParseIpv4Address(address, &own)) {
    *error = "no such device namespace";
    return late;
  }
  sim::NetDeviceConfig config;
  config.hostName = hostName;
  config.address = address;
  config.udpPort = port;
  std::string entering;
  if (!rig.RunIn(
          ns,
          [&] {
            // The device's own mDNS stays on the namespace's loopback and out of the group, so on
            // the link only the late responder speaks for it.
            late.device = sim::NetDevice::Start(config, sim::MdnsListen{"127.0.0.1", 0, false}, error);
          },
          &entering)) {
    *error = entering;
    return late;
  }
  if (late.device == nullptr) return late;
  DeviceAnswer answer;
  answer.instance = answer.host = hostName;
  answer.port = port;
  const uint32_t host = platform::NetworkToHost32(own);
  answer.address = {uint8_t(host >> 24), uint8_t(host >> 16), uint8_t(host >> 8), uint8_t(host)};
  late.responder = ScriptedMdnsResponder::InNamespace(rig, ns, address, {answer.Build()}, delay, error);
  if (late.responder == nullptr) late.device.reset();
  return late;
}

}  // namespace testsupport
