/*
 * Runs an Xvfb of its own and counts it as up only when a server on its display accepts the cookie
 * made here. The constructor writes that cookie to an authority file in its temporary folder, then
 * tries Start up to three times, with Stop clearing up after each failed try. Start spawns the
 * program, reads the display number from a pipe and repeats the X connection setup until it is
 * accepted; only then is display_ filled. pid_ ties the steps together: above zero it names a
 * child still to be reaped, and -1 means there is none.
 */
#include "testing/x_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 3;
// Bounds against a hang only: a loaded machine may take seconds to bring a server up.
constexpr auto kNumberTimeout = std::chrono::seconds(60);
constexpr auto kAnswerTimeout = std::chrono::seconds(60);
constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";

// The length goes first as two bytes, high byte first: the 18-byte cookie name gets 0x00 0x12 in
// front, an empty string becomes just two zero bytes.
void PutCounted(std::string& out, const std::string& bytes) {
  out += static_cast<char>((bytes.size() >> 8) & 0xFF);
  out += static_cast<char>(bytes.size() & 0xFF);
  out += bytes;
}

// One entry for any host and any display number (family "wild", number empty): the server
// takes every cookie of its file, and a client finds this one whatever display it was given.
std::string AuthorityEntry(const std::string& cookie) {
  std::string entry;
  entry += '\xFF';
  entry += '\xFF';
  PutCounted(entry, "");
  PutCounted(entry, "");
  PutCounted(entry, kCookieName);
  PutCounted(entry, cookie);
  return entry;
}

// The 16 bytes are raw and may include zeros, so the cookie must be handled by its size, not as a
// C string.
std::string RandomCookie() {
  std::string cookie(16, '\0');
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(cookie.data(), static_cast<std::streamsize>(cookie.size()));
  return cookie;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The X protocol wants fields filled up to a multiple of four: 18 bytes get 2 zeros, and 16 get
// none because the outer % 4 turns 4 into 0.
void AppendPadded(std::string& out, const std::string& bytes) {
  out += bytes;
  out.append((4 - bytes.size() % 4) % 4, '\0');
}

// The connection setup of the X protocol with the cookie, on the display's local socket (the
// abstract one first, as the client library tries them): true when the server accepts it.
bool AcceptsConnection(int number, const std::string& cookie) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // An abstract name starts after a zero byte in sun_path[0], which the cleared struct already
    // holds.
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // The length must be exact, since trailing zeros would count as part of an abstract name:
    // "/tmp/.X11-unix/X5" gives 17 bytes, plus 1 for the leading zero.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      ::close(fd);
      continue;
    }
    std::string setup = {'l', '\0', 11, 0, 0, 0};  // little-endian, protocol 11.0
    const std::string name = kCookieName;
    // Low byte first, as the 'l' above announces and unlike the authority file: 18 is sent as 0x12
    // 0x00.
    setup += static_cast<char>(name.size() & 0xFF);
    setup += static_cast<char>(name.size() >> 8);
    setup += static_cast<char>(cookie.size() & 0xFF);
    setup += static_cast<char>(cookie.size() >> 8);
    setup.append(2, '\0');
    AppendPadded(setup, name);
    AppendPadded(setup, cookie);
    char status = 0;
    bool accepted = false;
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
    // that would end the test program.
    if (::send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(setup.size())) {
      pollfd wait{fd, POLLIN, 0};
      // The first byte of the reply is 1 for success; a refusal, a closed connection or 10 seconds
      // of silence all count as not accepted.
      if (::poll(&wait, 1, 10'000) == 1 && ::recv(fd, &status, 1, 0) == 1) accepted = status == 1;
    }
    ::close(fd);
    return accepted;
  }
  return false;
}

}  // namespace

XServer::XServer(const std::string& screen) {
  authority_ = (dir_.path() / "Xauthority").string();
  cookie_ = RandomCookie();
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // server reads it.
  std::ofstream(authority_, std::ios::binary | std::ios::trunc) << AuthorityEntry(cookie_);
  // A missing program clears installed_ and ends the loop after one try; other failures are tried
  // again.
  for (int attempt = 0; attempt < kAttempts && installed_ && !up(); ++attempt) {
    if (!Start(screen)) Stop();
  }
}

XServer::~XServer() { Stop(); }

// On false, error_ tells why and pid_ may still name a running child, so the caller has to call
// Stop before the next try.
bool XServer::Start(const std::string& screen) {
  const std::string log = (dir_.path() / "Xvfb.log").string();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // the copy is open in Xvfb
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order they were added: 1 is the log by now, so standard error joins it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With -noreset the server does not reset itself when its last client leaves, as the probe in
  // AcceptsConnection does.
  const char* argv[] = {"Xvfb",         "-displayfd", "3",          "-auth", authority_.c_str(), "-nolisten",
                        "tcp",          "-noreset",   "+extension", "GLX",   "-screen",          "0",
                        screen.c_str(), nullptr};
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawnp returns its error number rather than setting errno.
  if (spawned != 0) {
    ::close(fds[0]);
    pid_ = -1;
    installed_ = spawned != ENOENT;
    error_ = std::string("cannot run Xvfb: ") + std::strerror(spawned);
    return false;
  }

  // The server writes its number once it takes clients; the pipe ends with its exit otherwise.
  std::string number;
  const auto numberBy = Clock::now() + kNumberTimeout;
  bool ended = false;
  // The number may come in pieces, so reading goes on to the newline. The parent's write end is
  // closed by now; otherwise the pipe would not end when the server exits.
  while (number.find('\n') == std::string::npos && !ended) {
    // Worked out anew each round, so that interrupted calls do not stretch the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(numberBy - Clock::now()).count();
    if (left <= 0) break;
    pollfd wait{fds[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ended = true;
    if (n > 0) number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const size_t end = number.find('\n');
  // A bare newline is refused too, because std::stoi throws on an empty string.
  if (end == std::string::npos || end == 0) {
    error_ = "Xvfb told no display number: " + FileText(log);
    return false;
  }
  const int display = std::stoi(number.substr(0, end));

  // Up once it answers with our cookie: a server that ended, or another one on that number,
  // does not.
  const auto answerBy = Clock::now() + kAnswerTimeout;
  while (Clock::now() < answerBy) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has just reaped the child, so Stop must not signal this pid, which the system may
      // give to another process.
      pid_ = -1;
      error_ = "Xvfb on :" + std::to_string(display) + " ended: " + FileText(log);
      return false;
    }
    if (AcceptsConnection(display, cookie_)) {
      display_ = ":" + std::to_string(display);
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "Xvfb on :" + std::to_string(display) + " took no connection: " + FileText(log);
  return false;
}

// May be called with no child, and then only clears display_. A server that ignores SIGTERM for 10
// seconds is killed.
void XServer::Stop() {
  display_.clear();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto by = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > by) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace testsupport
