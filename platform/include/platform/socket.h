#pragma once
// IPv4 UDP sockets. Handles are plain descriptors (callers of the design hold and pass the raw
// socket); every call returns 0 or the errno value of its failure, never throws.
#include <cstddef>
#include <cstdint>

namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

inline constexpr uint16_t kAddressFamilyIpv4 = 2;  // AF_INET, the same number on every system

// An IPv4 socket address laid out as the system's record: family, then port and address in
// network byte order, then eight zero bytes (16 bytes in all).
struct SocketAddressV4 {
  uint16_t family;
  uint16_t port;     // network byte order
  uint32_t address;  // network byte order: the bytes as they travel
  uint8_t zero[8];
};
static_assert(sizeof(SocketAddressV4) == 16);
static_assert(offsetof(SocketAddressV4, port) == 2);
static_assert(offsetof(SocketAddressV4, address) == 4);
static_assert(offsetof(SocketAddressV4, zero) == 8);

// Byte-order helpers for the address fields. The compiler's byte-order macro, not C++20's
// std::endian: applications include this header through the library's public headers in
// whatever standard their compiler defaults to.
inline constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr uint16_t HostToNetwork16(uint16_t v) {
  if constexpr (kBigEndianHost) return v;
  return uint16_t((v >> 8) | (v << 8));
}
constexpr uint16_t NetworkToHost16(uint16_t v) { return HostToNetwork16(v); }
constexpr uint32_t HostToNetwork32(uint32_t v) {
  if constexpr (kBigEndianHost) return v;
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint32_t NetworkToHost32(uint32_t v) { return HostToNetwork32(v); }

// The address a.b.c.d (network byte order) and a socket address of it with a host-order port.
constexpr uint32_t Ipv4Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return HostToNetwork32((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d);
}
SocketAddressV4 MakeSocketAddressV4(uint32_t addressNetworkOrder, uint16_t portHostOrder);

// Dotted text of an address (network byte order) into `text` (16 bytes: "255.255.255.255" + NUL).
void FormatIpv4Address(uint32_t addressNetworkOrder, char (&text)[16]);
// Strict dotted-quad text to an address in network byte order; false for anything else.
bool ParseIpv4Address(const char* text, uint32_t* addressNetworkOrder);

// A new IPv4 UDP socket (close-on-exec), blocking until SetNonBlocking.
int CreateUdpSocket(SocketHandle* socket);
int SetNonBlocking(SocketHandle socket);
int CloseSocket(SocketHandle socket);
int Bind(SocketHandle socket, const SocketAddressV4& local);
int LocalAddress(SocketHandle socket, SocketAddressV4* local);
// Connects a UDP socket to its peer; Send then goes there. A socket connected before is first
// released from its old peer, so the new connection takes the route and source address of the
// new peer (an unbound socket may get another local port).
int Connect(SocketHandle socket, const SocketAddressV4& peer);
// The interface (by its IPv4 address, network byte order) that multicast sends leave on.
int SetMulticastInterface(SocketHandle socket, uint32_t interfaceAddressNetworkOrder);

// Sends one datagram; `sent` (optional) receives the bytes sent.
int SendTo(SocketHandle socket, const void* data, size_t length, const SocketAddressV4& to,
           int32_t* sent = nullptr);
int Send(SocketHandle socket, const void* data, size_t length, int32_t* sent = nullptr);

// Receives one datagram into `buffer`. A datagram larger than `capacity` is dropped whole and
// reported as EMSGSIZE, as the original platform refuses it; nothing queued is EWOULDBLOCK
// on a non-blocking socket. `from` (optional) receives the sender.
int ReceiveFrom(SocketHandle socket, void* buffer, size_t capacity, int32_t* received,
                SocketAddressV4* from = nullptr);

// Has the socket tell, with each datagram it receives, the local address the datagram was sent
// to (ReceiveFromTo): a reply to a query sent from an adapter's address comes back to that
// address, whenever it comes.
int ReportDestinationAddresses(SocketHandle socket);
// ReceiveFrom, and `to` receives the datagram's destination address (network byte order), 0 when
// the socket does not report it (no ReportDestinationAddresses) or it is not known.
int ReceiveFromTo(SocketHandle socket, void* buffer, size_t capacity, int32_t* received,
                  SocketAddressV4* from, uint32_t* to);

// Waits at most `timeoutMicroseconds` (negative: for ever) for the socket to become readable.
// An interrupted wait returns 0 with `readable` false, so callers re-check their deadline.
int WaitReadable(SocketHandle socket, int64_t timeoutMicroseconds, bool* readable);

// The errno value meaning "nothing to read now" on a non-blocking socket.
int WouldBlockError();
int MessageTooLongError();

}  // namespace platform
