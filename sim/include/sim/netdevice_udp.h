#pragma once
// UDP plumbing of the simulated network device: sockets, and one thread that waits on all of
// a device's sockets and hands each datagram to that socket's handler. The device's services
// (multicast DNS now; pairing, firmware, commands and servo packets later) are handlers.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// An IPv4 UDP socket, closed with the object.
class UdpEndpoint {
 public:
  UdpEndpoint() = default;
  ~UdpEndpoint();
  UdpEndpoint(UdpEndpoint&& other) noexcept;
  UdpEndpoint& operator=(UdpEndpoint&& other) noexcept;
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // A non-blocking socket bound to `address`:`port` (port 0 picks a free one). `reuse` lets
  // other sockets share the port (the multicast DNS port). False with `error` set on failure.
  bool Open(const std::string& address, uint16_t port, bool reuse, std::string* error);
  // Joins `group` on the interface that holds `interfaceAddress`.
  bool JoinGroup(const std::string& group, const std::string& interfaceAddress, std::string* error);

  // Multicast sends leave on the interface that holds `interfaceAddress`.
  bool SetMulticastInterface(const std::string& interfaceAddress, std::string* error);

  bool SendTo(const void* data, size_t length, const sockaddr_in& to) const;
  uint16_t LocalPort() const;  // host byte order
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class DatagramLoop {
 public:
  using Handler =
      std::function<void(UdpEndpoint& endpoint, const uint8_t* data, size_t length, const sockaddr_in& from)>;

  DatagramLoop() = default;
  ~DatagramLoop();  // stops the thread
  DatagramLoop(const DatagramLoop&) = delete;
  DatagramLoop& operator=(const DatagramLoop&) = delete;

  // Adds a socket and its handler; only before Start.
  void Add(UdpEndpoint endpoint, Handler handler);
  UdpEndpoint& endpoint(size_t index) { return entries_[index]->endpoint; }

  bool Start(std::string* error);
  void Stop();

 private:
  struct Entry {
    UdpEndpoint endpoint;
    Handler handler;
  };
  void Run();

  std::vector<std::unique_ptr<Entry>> entries_;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Dotted text to an address in network byte order; false when it is not one.
bool ParseAddress(const std::string& text, in_addr* address);

}  // namespace sim
