// Holds the user's "ServoLoop" lock where a program outside the tests would find it (the
// runtime folder of the test run's environment), as an open test application would, while the
// test run goes on: every test must pass whatever else holds that lock.
//
//   servo_lock_holder hold <pid file>     takes the lock in a process of its own and returns;
//                                         that process holds it (once another holder has let
//                                         it go, where there is one) until `release` or until
//                                         the test run that started it has ended
//   servo_lock_holder check               0 when another process holds the lock
//   servo_lock_holder release <pid file>  ends the holding process
//
// Without a runtime folder there is no lock anyone could hold: `hold` and `check` then say so
// and exit with 0 and 77.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/named_mutex.h"

namespace {

constexpr char kName[] = "ServoLoop";
// Only a stop for a holder whose test run was killed and whose pid was taken again meanwhile.
constexpr auto kLongestRun = std::chrono::hours(4);

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

// What the holding process tells the starting one.
enum Report : char { kHeld = 'H', kHeldByAnother = 'B', kNoLock = 'N' };

void Detach() {
  ::setsid();
  // The test run waits for the end of its output: the holder keeps none of it open.
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
}

[[noreturn]] void HoldInChild(int reportFd, pid_t testRun, const std::string& pidFile) {
  Detach();
  std::signal(SIGTERM, RequestStop);
  std::signal(SIGINT, RequestStop);
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(kName);
  char report = kNoLock;
  std::string path;
  if (mutex) {
    path = mutex->Path();
    report = mutex->Wait(0) == platform::WaitResult::Signaled ? kHeld : kHeldByAnother;
  }
  if (report != kNoLock) std::ofstream(pidFile, std::ios::trunc) << ::getpid() << '\n';
  const std::string message = std::string(1, report) + path;
  if (::write(reportFd, message.data(), message.size()) < 0) _exit(1);
  ::close(reportFd);
  if (report == kNoLock) _exit(0);
  // A lock another process holds (another test run on this machine, say) may be let go before
  // this run ends: this process takes it as soon as it is free, so that it stays held.
  bool held = report == kHeld;
  const auto end = std::chrono::steady_clock::now() + kLongestRun;
  while (!stopRequested && ::kill(testRun, 0) == 0 && std::chrono::steady_clock::now() < end) {
    if (!held) held = mutex->Wait(0) == platform::WaitResult::Signaled;
    std::this_thread::sleep_for(std::chrono::milliseconds(held ? 200 : 20));
  }
  if (held) mutex->Release();
  _exit(0);
}

int Hold(const std::string& pidFile) {
  std::remove(pidFile.c_str());
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  const pid_t testRun = ::getppid();
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(fds[0]);
    HoldInChild(fds[1], testRun, pidFile);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    message.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (message.empty()) {
    std::fprintf(stderr, "the holding process ended without a word\n");
    return 1;
  }
  const std::string path = message.substr(1);
  switch (message[0]) {
    case kHeld:
      std::printf("holding the ServoLoop lock %s in process %d\n", path.c_str(), static_cast<int>(child));
      return 0;
    case kHeldByAnother:
      std::printf(
          "the ServoLoop lock %s is held by another process already; process %d takes it when it is let go\n",
          path.c_str(), static_cast<int>(child));
      return 0;
    default:
      ::waitpid(child, nullptr, 0);
      std::printf("no runtime folder: there is no ServoLoop lock to hold\n");
      return 0;
  }
}

int Check() {
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(kName);
  if (!mutex) {
    std::printf("no runtime folder: there is no ServoLoop lock to hold\n");
    return 77;
  }
  // A holder that waited for another holder takes the lock within its poll period: the lock
  // counts as free only when it stays free for well over that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (mutex->Wait(0) == platform::WaitResult::Signaled) {
    mutex->Release();
    if (std::chrono::steady_clock::now() > end) {
      std::printf("the ServoLoop lock %s is free: nobody holds it\n", mutex->Path().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("the ServoLoop lock %s is held by another process\n", mutex->Path().c_str());
  return 0;
}

// Gone, or ended and waiting only to be reaped (by whatever adopted it).
bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

int Release(const std::string& pidFile) {
  std::ifstream in(pidFile);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) {
    std::printf("no holding process of this run\n");
    return 0;
  }
  in.close();
  std::remove(pidFile.c_str());
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return 0;
  // The holder ends within its poll period; a bound against a hang only.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Ended(static_cast<pid_t>(pid))) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "process %ld did not end\n", pid);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("released the ServoLoop lock (process %ld)\n", pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold" && argc == 3) return Hold(argv[2]);
  if (command == "check" && argc == 2) return Check();
  if (command == "release" && argc == 3) return Release(argv[2]);
  std::fprintf(stderr, "usage: %s hold <pid file> | check | release <pid file>\n", argv[0]);
  return 2;
}
