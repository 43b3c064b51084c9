// UDP sockets and the datagram loop of the simulated network device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/netdevice_udp.h"

namespace sim {

namespace {

// Wraps IPv4 UDP sockets and runs one thread that hands their datagrams to handlers. A UdpEndpoint
// owns its descriptor and is moved into a DatagramLoop by Add; Start then launches Run, which
// polls every socket plus an eventfd. Handlers run on that thread and reply through the endpoint
// they are given. Stop sets a flag, signals the eventfd and joins the thread.
std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// inet_pton returns 1 only for a dotted address, so a name such as "localhost" is refused.
bool ParseAddress(const std::string& text, in_addr* address) {
  return inet_pton(AF_INET, text.c_str(), address) == 1;
}

UdpEndpoint::~UdpEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor does not close the descriptor that has moved here.
UdpEndpoint::UdpEndpoint(UdpEndpoint&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpEndpoint& UdpEndpoint::operator=(UdpEndpoint&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Works on a local descriptor and replaces fd_ only after bind succeeds, so a failed call leaves
// an earlier socket open. Port 0 lets the system choose one, which LocalPort then reports.
bool UdpEndpoint::Open(const std::string& address, uint16_t port, bool reuse, std::string* error) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (!ParseAddress(address, &local.sin_addr)) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  // Must be non-blocking: Run reads until recvfrom fails, and a blocking socket would hang there
  // once its queue is empty.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = SystemError("socket");
    return false;
  }
  const int one = 1;
  if (reuse && (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)) {
    *error = SystemError("SO_REUSEADDR");
    ::close(fd);
    return false;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int failure = errno;  // callers tell a foreign address by it
    *error = SystemError(("bind " + address + ":" + std::to_string(port)).c_str());
    ::close(fd);
    // Building the message and closing the socket may change errno, so it is restored last.
    errno = failure;
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

bool UdpEndpoint::JoinGroup(const std::string& group, const std::string& interfaceAddress,
                            std::string* error) {
  ip_mreq request{};
  if (!ParseAddress(group, &request.imr_multiaddr) ||
      !ParseAddress(interfaceAddress, &request.imr_interface)) {
    *error = "not an IPv4 address: " + group + " / " + interfaceAddress;
    return false;
  }
  if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    *error = SystemError(("join " + group + " on " + interfaceAddress).c_str());
    return false;
  }
  return true;
}

bool UdpEndpoint::SetMulticastInterface(const std::string& interfaceAddress, std::string* error) {
  in_addr address{};
  if (!ParseAddress(interfaceAddress, &address)) {
    *error = "not an IPv4 address: " + interfaceAddress;
    return false;
  }
  if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) != 0) {
    *error = SystemError(("multicast interface " + interfaceAddress).c_str());
    return false;
  }
  return true;
}

// True only if the whole datagram was accepted for sending, which says nothing of its arrival.
bool UdpEndpoint::SendTo(const void* data, size_t length, const sockaddr_in& to) const {
  return ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         ssize_t(length);
}

uint16_t UdpEndpoint::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

DatagramLoop::~DatagramLoop() {
  Stop();
  if (wake_ >= 0) ::close(wake_);
}

// Call this before Start: Run builds its poll list once, so a later socket would not be watched.
void DatagramLoop::Add(UdpEndpoint endpoint, Handler handler) {
  entries_.push_back(std::make_unique<Entry>(Entry{std::move(endpoint), std::move(handler)}));
}

bool DatagramLoop::Start(std::string* error) {
  if (wake_ < 0) wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    *error = SystemError("eventfd");
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Does nothing without a running thread, so the destructor may call it after an explicit Stop. A
// handler must not call it, as the loop thread would join itself.
void DatagramLoop::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const uint64_t one = 1;
  // poll waits without a timeout, so the flag alone would go unseen until the next datagram.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  thread_.join();
}

void DatagramLoop::Run() {
  std::vector<pollfd> fds;
  fds.push_back({wake_, POLLIN, 0});
  for (const auto& e : entries_) fds.push_back({e->endpoint.fd(), POLLIN, 0});
  // Big enough for any datagram, so that the device sees oversized packets whole and can
  // refuse them as its firmware would.
  std::vector<uint8_t> buffer(65536);

  while (!stop_) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) break;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // Slot 0 of the poll list is the wake-up descriptor, so entry i - 1 belongs to slot i.
      Entry& e = *entries_[i - 1];
      // Drain what is queued, so one busy socket cannot starve the loop's wake-up.
      for (int k = 0; k < 64; ++k) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(e.endpoint.fd(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        // An empty queue ends the drain here. A zero-length datagram gives 0 and still reaches the
        // handler, which must check the length itself.
        if (n < 0) break;
        e.handler(e.endpoint, buffer.data(), size_t(n), from);
      }
    }
  }
}

}  // namespace sim
