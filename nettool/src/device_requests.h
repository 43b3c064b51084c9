#pragma once
// The tool's side of the request exchanges: the load socket with its connection rule, the
// status lines of a command exchange, and the configuration variable exchange.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devaccess/request_exchange.h"
#include "platform/socket.h"

// Its states are tool_load_socket's.
class LoadSocket {
 public:
  ~LoadSocket();
  // Creates the non-blocking UDP socket: 0 (state 0), or the error number (state -3 or -4).
  int Init();
  // The connection rule: a negative state refuses (false); state 0, or a connection to another
  // address than `device`, connects it (state 1 on success).
  bool Connect(const platform::SocketAddressV4& device);
  // After a rescan the next operation connects again.
  void Reset() {
    if (state_ == tool_load_socket::kConnected) state_ = tool_load_socket::kReady;
  }
  int32_t state() const { return state_; }
  platform::SocketHandle handle() const { return socket_; }

 private:
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  int32_t state_ = tool_load_socket::kNotCreated;
  platform::SocketAddressV4 peer_{};
};

// The status lines of a command exchange's result and reply.
std::vector<std::string> CommandOutcomeLines(int32_t result, const CommandTextRecord& reply);

// One variable exchange: 0 with the reply's text (at most 255 characters) in `output` and its
// length in `outputLength`, or a result code; `log` gets the status lines of the failures.
int32_t ExchangeVariablePacket(platform::Clock& clock, DatagramChannel& channel, RequestIds& ids,
                               const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                               char (&output)[kConfigVariableTextCapacity], int32_t* outputLength,
                               int32_t mode, const std::function<void(const std::string&)>& log);
