// The load socket, the command outcome and the variable exchange of the tool.
#include "src/device_requests.h"

#include <cstring>

// Keeps one UDP socket pointed at the current device and turns exchange results into status lines
// or a text value. Init has to succeed before Connect, which refuses the negative states a failed
// Init leaves. The two exchange functions do not use the socket class: one only words a finished
// result, the other builds, sends and unpacks a variable request over the channel it is given.
LoadSocket::~LoadSocket() {
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
}

int LoadSocket::Init() {
  if (const int error = platform::CreateUdpSocket(&socket_); error != 0) {
    state_ = tool_load_socket::kCreateFailed;
    return error;
  }
  // A failure here leaves the socket open; the destructor closes it.
  if (const int error = platform::SetNonBlocking(socket_); error != 0) {
    state_ = tool_load_socket::kModeFailed;
    return error;
  }
  state_ = tool_load_socket::kReady;
  return 0;
}

bool LoadSocket::Connect(const platform::SocketAddressV4& device) {
  if (state_ < 0) return false;
  // A pairing with another device moves the socket on to it.
  if (state_ == tool_load_socket::kConnected && peer_.address == device.address && peer_.port == device.port)
    return true;
  if (platform::Connect(socket_, device) != 0) {
    // Dropping back to ready makes the next call connect again, even to the address still held in
    // peer_.
    state_ = tool_load_socket::kReady;
    return false;
  }
  peer_ = device;
  state_ = tool_load_socket::kConnected;
  return true;
}

std::vector<std::string> CommandOutcomeLines(int32_t result, const CommandTextRecord& reply) {
  if (result == kExchangeTimeout) return {"Can not receive data - timeout error"};
  if (result == kExchangeWaitError) return {"Can not receive data - select function error"};
  if (reply.length > kCommandTextCapacity) return {"Can not receive data - invalid size."};
  // The text ends at its first NUL or at the array's end; reply.length does not set how much is
  // shown.
  return {"Received data - begin", std::string(reply.text, strnlen(reply.text, sizeof reply.text)),
          "Received data - end"};
}

int32_t ExchangeVariablePacket(platform::Clock& clock, DatagramChannel& channel, RequestIds& ids,
                               const char* name, int32_t nameLength, const char* value, int32_t valueLength,
                               char (&output)[kConfigVariableTextCapacity], int32_t* outputLength,
                               int32_t mode, const std::function<void(const std::string&)>& log) {
  char text[kConfigVariableTextCapacity];
  // A text that cannot be built returns before ids.Next(), so it uses up no request id.
  if (const int32_t rc = BuildVariableText(name, nameLength, value, valueLength, mode, text); rc != 0)
    return rc;
  ConfigVariableRecord reply{};
  const int32_t rc = ExchangeVariable(clock, channel, ids.Next(), text, &reply);
  if (rc == kExchangeTimeout) {
    log("Can not receive data - timeout error in variable set/get");
    return rc;
  }
  if (rc == kExchangeWaitError) {
    log("Can not receive data - select function error in variable set/get");
    return rc;
  }
  if (reply.status != 0) {
    log("Receive packet error: " + std::to_string(reply.status));
    return kExchangeDeviceError;
  }
  // Forcing the last byte to NUL bounds n, so the copy of n + 1 bytes includes a terminator: 255
  // characters move 256 bytes.
  reply.text[sizeof reply.text - 1] = '\0';
  const size_t n = strnlen(reply.text, sizeof reply.text);
  std::memcpy(output, reply.text, n + 1);
  *outputLength = int32_t(n);
  return 0;
}
