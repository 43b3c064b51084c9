// The control channel of simulated network devices: lines in, answer lines out.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "sim/netdevice_control.h"

namespace sim {

namespace {

// Serves a Unix-domain SOCK_SEQPACKET socket on which each connection carries one command line and
// one answer. Open binds the socket and starts a thread in Run, which accepts one client at a
// time, hands its message to ApplyControlLine, sends the returned text back and closes the client.
// The socket type keeps message boundaries, so neither side needs a line terminator or a length
// field. SendControlLine is the client's half of the same exchange, and both halves share this
// size limit.
constexpr size_t kLongestLine = 2048;

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The whole text must be a decimal number that fits 32 bits: "12x", "-1" and "4294967296" all give
// false. After "12x" *value already holds 12, so callers use it only when the result is true.
bool Number(const std::string& text, uint32_t* value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end;
}

// The rest of `line` after its first `n` words, trimmed.
std::string RestAfter(std::string_view line, size_t n) {
  // Works on the raw line so that inner spacing survives, which joining the output of Words would
  // lose: for "dev command-reply a  b" and n = 2 the result is "a  b", with both spaces.
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(" \t", at);
  if (at == std::string_view::npos) return {};
  std::string rest(line.substr(at));
  while (!rest.empty() &&
         (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\r'))
    rest.pop_back();
  return rest;
}

bool SockAddr(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // An equal size is refused too, because the terminating NUL that the copy below includes needs
  // the last byte.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

// Each branch tests the word count together with the command name, so a known command with the
// wrong number of arguments falls through to the "unknown command" answer at the end.
std::string ApplyControlLine(const std::vector<NetDevice*>& devices, std::string_view line) {
  const std::vector<std::string> w = Words(line);
  if (w.size() < 2) return "error: expected HOST COMMAND [ARGUMENTS]";
  NetDevice* device = nullptr;
  for (NetDevice* d : devices)
    if (d->config().hostName == w[0]) device = d;
  if (device == nullptr) return "error: no device " + w[0];
  RequestService& r = device->requests();
  const std::string& command = w[1];

  if (command == "button" && w.size() == 3 && (w[2] == "pressed" || w[2] == "released")) {
    r.SetButtonPressed(w[2] == "pressed");
    return "ok";
  }
  if ((command == "firmwareversion" || command == "serial1" || command == "serial2" || command == "mac") &&
      w.size() == 3) {
    if (w[2].size() > 32) return "error: an identity text has at most 32 characters";
    // The identity is read, changed in one field and written back whole, so the other three texts
    // keep their values.
    DeviceIdentity identity = r.Identity();
    std::string& field = command == "firmwareversion" ? identity.firmwareVersion
                         : command == "serial1"       ? identity.serialNumber1
                         : command == "serial2"       ? identity.serialNumber2
                                                      : identity.macAddress;
    field = w[2];
    r.SetIdentity(identity);
    return "ok";
  }
  if (command == "ack-status" && w.size() >= 3) {
    // Collected first and handed over only when every word has parsed, so one bad status leaves
    // the device's script as it was.
    std::vector<uint32_t> statuses;
    for (size_t i = 2; i < w.size(); ++i) {
      uint32_t v = 0;
      if (!Number(w[i], &v)) return "error: bad status " + w[i];
      statuses.push_back(v);
    }
    r.ScriptAckStatuses(statuses);
    return "ok";
  }
  uint32_t n = 0;
  if (command == "ack-silence" && w.size() == 3 && Number(w[2], &n)) {
    r.SetAckSilence(n);
    return "ok";
  }
  if (command == "ack-delay" && w.size() == 3 && Number(w[2], &n)) {
    r.SetAckDelayMs(n);
    return "ok";
  }
  // The range test guards the narrowing below, where 256 would become 0.
  if (command == "variable-status" && w.size() == 3 && Number(w[2], &n) && n <= 255) {
    r.SetVariableStatus(uint8_t(n));
    return "ok";
  }
  if (command == "command-reply" && w.size() >= 3) {
    // Only the single word "default" removes the override; "default x" is stored as an ordinary
    // reply text.
    if (w.size() == 3 && w[2] == "default")
      r.SetCommandReply(std::nullopt);
    else
      r.SetCommandReply(RestAfter(line, 2));
    return "ok";
  }
  if (command == "status" && w.size() == 2) {
    const RequestStats stats = r.Stats();
    return std::string("ok button=") + (r.ButtonPressed() ? "pressed" : "released") +
           " paired=" + (r.Key() ? "yes" : "no") + " pairings=" + std::to_string(stats.pairings) +
           " writes=" + std::to_string(stats.firmwareWrites);
  }
  return "error: unknown command: " + std::string(line);
}

// On failure the half-built channel is destroyed on return, and its destructor closes whichever
// descriptors were opened. The devices are not owned and must outlive the channel, since its
// thread uses them.
std::unique_ptr<ControlChannel> ControlChannel::Open(const std::string& path, std::vector<NetDevice*> devices,
                                                     std::string* error) {
  sockaddr_un address;
  if (!SockAddr(path, &address)) {
    *error = "control socket path too long or empty: " + path;
    return nullptr;
  }
  std::unique_ptr<ControlChannel> channel(new ControlChannel);
  channel->path_ = path;
  channel->devices_ = std::move(devices);
  channel->fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  channel->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (channel->fd_ < 0 || channel->wake_ < 0) {
    *error = std::string("control socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Only this user may press the buttons: the socket is created without group or other access.
  const mode_t old = ::umask(0077);
  const int bound = ::bind(channel->fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept at once, because later calls may overwrite errno before the message is built.
  const int bindError = errno;
  ::umask(old);
  if (bound != 0 || ::listen(channel->fd_, 8) != 0) {
    *error = "control socket " + path + ": " + std::strerror(bound != 0 ? bindError : errno);
    // A file made by a successful bind is removed here. After a failed bind the path may be
    // another socket's, so path_ is cleared to keep the destructor from unlinking it.
    if (bound == 0) ::unlink(path.c_str());
    channel->path_.clear();
    return nullptr;
  }
  // Started last, when every member that Run reads is set. The raw pointer stays valid because the
  // destructor joins the thread first.
  channel->thread_ = std::thread([c = channel.get()] { c->Run(); });
  return channel;
}

ControlChannel::~ControlChannel() {
  // The eventfd wakes the poll in Run, and the join must come before the closes so that the thread
  // never polls a closed descriptor. A client being served at that moment is finished first.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

void ControlChannel::Run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listening socket, so a stop wins over clients still waiting to connect.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    pollfd in = {client, POLLIN, 0};
    char buffer[kLongestLine];
    // A client that connects and sends nothing holds up the others, and the destructor, for at
    // most two seconds.
    if (::poll(&in, 1, 2000) == 1) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) {
        const std::string answer = ApplyControlLine(devices_, std::string_view(buffer, size_t(n)));
        (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  }
}

// True means that an answer arrived, even one that begins with "error:"; false means that the
// exchange itself failed.
bool SendControlLine(const std::string& path, const std::string& line, std::string* answer,
                     std::string* error) {
  sockaddr_un address;
  if (!SockAddr(path, &address) || line.size() >= kLongestLine) {
    *error = "bad control socket path or too long a line";
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
    *error = "control socket " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  pollfd in = {fd, POLLIN, 0};
  char buffer[kLongestLine];
  ssize_t n = -1;
  // n stays -1 when the five seconds pass; 0 means that the other end closed without answering.
  if (::poll(&in, 1, 5000) == 1) n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  if (n <= 0) {
    *error = "no answer on " + path;
    return false;
  }
  answer->assign(buffer, size_t(n));
  return true;
}

}  // namespace sim
