// IPv4 UDP sockets over POSIX: non-blocking through fcntl, waits through ppoll, errors as errno.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {

static_assert(sizeof(SocketAddressV4) == sizeof(sockaddr_in));
static_assert(offsetof(SocketAddressV4, port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(SocketAddressV4, address) == offsetof(sockaddr_in, sin_addr));
static_assert(kAddressFamilyIpv4 == AF_INET);

namespace {

sockaddr_in ToSystem(const SocketAddressV4& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = a.port;
  s.sin_addr.s_addr = a.address;
  return s;
}

SocketAddressV4 FromSystem(const sockaddr_in& s) {
  SocketAddressV4 a{};
  a.family = kAddressFamilyIpv4;
  a.port = s.sin_port;
  a.address = s.sin_addr.s_addr;
  return a;
}

int ErrorOr0(int result) { return result < 0 ? errno : 0; }

}  // namespace

SocketAddressV4 MakeSocketAddressV4(uint32_t addressNetworkOrder, uint16_t portHostOrder) {
  SocketAddressV4 a{};
  a.family = kAddressFamilyIpv4;
  a.port = HostToNetwork16(portHostOrder);
  a.address = addressNetworkOrder;
  return a;
}

void FormatIpv4Address(uint32_t addressNetworkOrder, char (&text)[16]) {
  const uint32_t v = NetworkToHost32(addressNetworkOrder);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                v & 0xFF);
}

bool ParseIpv4Address(const char* text, uint32_t* addressNetworkOrder) {
  if (text == nullptr) return false;
  in_addr a{};
  // inet_pton accepts only the four-part decimal form, which is what the adapter texts hold.
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addressNetworkOrder = a.s_addr;
  return true;
}

int CreateUdpSocket(SocketHandle* socket) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    *socket = kInvalidSocket;
    return errno;
  }
  *socket = fd;
  return 0;
}

int SetNonBlocking(SocketHandle socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return errno;
  return ErrorOr0(fcntl(socket, F_SETFL, flags | O_NONBLOCK));
}

int CloseSocket(SocketHandle socket) { return ErrorOr0(::close(socket)); }

int Bind(SocketHandle socket, const SocketAddressV4& local) {
  const sockaddr_in s = ToSystem(local);
  return ErrorOr0(::bind(socket, reinterpret_cast<const sockaddr*>(&s), sizeof s));
}

int LocalAddress(SocketHandle socket, SocketAddressV4* local) {
  sockaddr_in s{};
  socklen_t length = sizeof s;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&s), &length) < 0) return errno;
  *local = FromSystem(s);
  return 0;
}

int Connect(SocketHandle socket, const SocketAddressV4& peer) {
  // A connected datagram socket keeps the source address its first connection chose, even when
  // the new peer lies behind another adapter; dissolving the old association first lets the
  // connection take the route (and the source) of the new peer. Harmless on a new socket; a
  // failure here shows in the connect that follows.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(socket, &unspecified, sizeof unspecified);
  const sockaddr_in s = ToSystem(peer);
  return ErrorOr0(::connect(socket, reinterpret_cast<const sockaddr*>(&s), sizeof s));
}

int SetMulticastInterface(SocketHandle socket, uint32_t interfaceAddressNetworkOrder) {
  in_addr a{};
  a.s_addr = interfaceAddressNetworkOrder;
  return ErrorOr0(::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a));
}

int SendTo(SocketHandle socket, const void* data, size_t length, const SocketAddressV4& to, int32_t* sent) {
  const sockaddr_in s = ToSystem(to);
  const ssize_t n =
      ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s), sizeof s);
  if (sent != nullptr) *sent = n < 0 ? -1 : int32_t(n);
  return n < 0 ? errno : 0;
}

int Send(SocketHandle socket, const void* data, size_t length, int32_t* sent) {
  const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
  if (sent != nullptr) *sent = n < 0 ? -1 : int32_t(n);
  return n < 0 ? errno : 0;
}

int ReceiveFrom(SocketHandle socket, void* buffer, size_t capacity, int32_t* received,
                SocketAddressV4* from) {
  sockaddr_in s{};
  socklen_t length = sizeof s;
  // MSG_TRUNC makes the call report the datagram's real length, so an oversized one is seen
  // (and dropped) instead of being handed on cut short.
  const ssize_t n = ::recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&s), &length);
  if (n < 0) {
    *received = -1;
    return errno;
  }
  if (from != nullptr) *from = FromSystem(s);
  if (size_t(n) > capacity) {
    *received = -1;
    return EMSGSIZE;
  }
  *received = int32_t(n);
  return 0;
}

int ReportDestinationAddresses(SocketHandle socket) {
  const int on = 1;
  return ErrorOr0(::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on));
}

int ReceiveFromTo(SocketHandle socket, void* buffer, size_t capacity, int32_t* received,
                  SocketAddressV4* from, uint32_t* to) {
  *to = 0;
  sockaddr_in s{};
  iovec data{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &s;
  message.msg_namelen = sizeof s;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // As ReceiveFrom: MSG_TRUNC gives the datagram's real length, so an oversized one is dropped.
  const ssize_t n = ::recvmsg(socket, &message, MSG_TRUNC);
  if (n < 0) {
    *received = -1;
    return errno;
  }
  if (from != nullptr) *from = FromSystem(s);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
        c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      *to = info.ipi_addr.s_addr;
    }
  }
  if (size_t(n) > capacity) {
    *received = -1;
    return EMSGSIZE;
  }
  *received = int32_t(n);
  return 0;
}

int WaitReadable(SocketHandle socket, int64_t timeoutMicroseconds, bool* readable) {
  *readable = false;
  if (socket < 0) return EBADF;  // poll would ignore it and sleep out the whole time
  pollfd p{socket, POLLIN, 0};
  timespec t{};
  timespec* tp = nullptr;
  if (timeoutMicroseconds >= 0) {
    t.tv_sec = time_t(timeoutMicroseconds / 1'000'000);
    t.tv_nsec = long(timeoutMicroseconds % 1'000'000) * 1000;
    tp = &t;
  }
  const int n = ::ppoll(&p, 1, tp, nullptr);
  if (n < 0) return errno == EINTR ? 0 : errno;
  if (n > 0) {
    if (p.revents & POLLNVAL) return EBADF;
    // An error condition is readable too: the receive then reports the socket's error.
    *readable = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  }
  return 0;
}

int WouldBlockError() { return EWOULDBLOCK; }
int MessageTooLongError() { return EMSGSIZE; }

}  // namespace platform
