// Servo loop over Ethernet in the network-namespace rig. An application on the flat API opens a
// LAN Corvo found by multicast DNS (the simulated device answers from the device namespace over
// the veth pair) and runs the servo loop with forces on and a spring force each tick, for a
// while at each rate. Printed per rate: the communication thread's ticks, the missed replies
// (ticks whose command had no reply by the next tick), the late ticks, and the round trip from
// sending an 'h' to accepting its 'i' (p50, p99, max). At each rate, in the same run and the same
// rig, a bare ping-pong of the same chain: a SCHED_FIFO thread in the PC namespace keeps the same
// clock and sends a datagram of a command's size at each deadline, a SCHED_FIFO thread in the
// device namespace answers each with one of a reply's size at once; its missed replies are
// counted the same way, and the ratios library / bare are printed.
//
// A device that fails during a run (the library gives up on it after a run of missed replies, as
// after a long stall of the machine) is reported as such; the bench opens it again, switches the
// forces back on and goes on with the rest of the run.
//
//   udp_servo_loop [seconds [rate ...]]      (60 s at 1000, 2000 and 5000 Hz by default)
//
// Needs root (network namespaces). The configuration directory and the "ServoLoop" lock folder
// are temporary folders of this run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections/udp_connection.h"
#include "iolib/raw_objects.h"
#include "iolib/result_codes.h"
#include "iolib/tandrel.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "sim/netdevice.h"
#include "testing/config_root.h"
#include "testing/netns_rig.h"
#include "testing/runtime_dir.h"
#include "testing/servo_application.h"

namespace {

using testsupport::NetnsRig;

constexpr const char* kHost = "ET7770001";
constexpr uint16_t kServicePort = 63955;
constexpr std::array<uint8_t, 16> kKey = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F,
                                          0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
constexpr double kWarmUpSeconds = 1.0;
constexpr uint16_t kBarePort = 63977;
// The same sizes as the servo packets of the library ('h' 57 bytes, 'i' 132 bytes).
constexpr size_t kBareCommandBytes = 57;
constexpr size_t kBareReplyBytes = 132;
constexpr double kBareEarlyWake = 100e-6;  // as the communication thread: sleep to 100 us before

// Pairs each accepted reply with its command by the counter the simulated device echoes in the
// reply's first word (the PC side does not read that word). Runs on the communication thread;
// the samples are preallocated.
class RoundTrips final : public CommUDPThread::Observer {
 public:
  explicit RoundTrips(size_t capacity) {
    samples_.reserve(capacity);
    gaps_.reserve(capacity);
  }
  // A new connection's thread: its first command has no command before it to miss a reply.
  void Restart() {
    replied_ = false;
    haveSent_ = false;
  }
  void CommandSent(uint8_t counter, int64_t at) override {
    // Counted as the communication thread counts its missed reads: no reply taken in since the
    // command before.
    if (at >= measureFrom.load(std::memory_order_relaxed)) {
      ++windowTicks;
      if (haveSent_ && !replied_) ++windowMissed;
    }
    replied_ = false;
    haveSent_ = true;
    sentAt_[counter] = at;
    if (lastSent_ != 0 && at >= measureFrom.load(std::memory_order_relaxed) &&
        gaps_.size() < gaps_.capacity())
      gaps_.push_back(at - lastSent_);
    lastSent_ = at;
  }
  // Intervals between two commands sent, in the measured window.
  const std::vector<int64_t>& gaps() const { return gaps_; }
  void ReplyAccepted(const ReplyRecord& reply, int64_t at) override {
    replied_ = true;
    const uint8_t counter = static_cast<uint8_t>(reply.word1);
    const int64_t sent = sentAt_[counter];
    sentAt_[counter] = 0;
    if (sent == 0 || sent < measureFrom.load(std::memory_order_relaxed)) return;
    if (samples_.size() < samples_.capacity()) samples_.push_back(at - sent);
  }
  const std::vector<int64_t>& samples() const { return samples_; }

  std::atomic<int64_t> measureFrom{INT64_MAX};  // performance counter
  // Commands sent in the measured window, and those of them that found no reply to the one before.
  uint32_t windowTicks = 0;
  uint32_t windowMissed = 0;

 private:
  bool replied_ = false;
  bool haveSent_ = false;
  int64_t sentAt_[256] = {};
  int64_t lastSent_ = 0;
  std::vector<int64_t> samples_;
  std::vector<int64_t> gaps_;
};

// The application: a spring force towards the stylus's resting place each tick, once on.
int Tick(void* data) { return static_cast<testsupport::SpringApplication*>(data)->RunTick(); }

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t i = static_cast<size_t>(std::ceil(p / 100.0 * sorted.size()));
  return sorted[std::min(i == 0 ? 0 : i - 1, sorted.size() - 1)];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Result {
  int rate = 0;
  uint32_t ticks = 0;
  uint32_t missed = 0;
  uint32_t late = 0;
  size_t trips = 0;
  double p50 = 0, p99 = 0, max = 0;  // round trip, microseconds
  double gapP99 = 0, gapMax = 0;     // interval between two commands sent, microseconds
  double intervalErrorP99 = 0;       // of that interval from the period, microseconds
  int updateErrors = 0, sendErrors = 0;
  uint64_t deviceAccepted = 0;
  uint32_t windowTicks = 0, windowMissed = 0;  // in the measured window, as the bare ping-pong's
  int failures = 0;      // the device failed (could not communicate) and was opened again
  std::string failedAt;  // seconds into the measured window, one per failure
};

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
};

Stats Distribution(const std::vector<int64_t>& counts) {
  std::vector<double> us;
  us.reserve(counts.size());
  for (int64_t t : counts) us.push_back(t * 1e6 / platform::PerformanceFrequency());
  std::sort(us.begin(), us.end());
  return Stats{Percentile(us, 50), Percentile(us, 99), us.empty() ? 0 : us.back()};
}

// The p99 of the intervals' distance from the period, microseconds; `perMicrosecond` counts of
// the intervals' unit to a microsecond.
double IntervalErrorP99(const std::vector<int64_t>& intervals, double perMicrosecond, int rate) {
  std::vector<double> errors;
  errors.reserve(intervals.size());
  for (int64_t t : intervals) errors.push_back(std::fabs(t / perMicrosecond - 1e6 / rate));
  std::sort(errors.begin(), errors.end());
  return Percentile(errors, 99);
}

// ---- the bare ping-pong

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void RaiseToServoPriority() {
  sched_param param{};
  param.sched_priority = platform::TimeCriticalPriority();
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

struct BareResult {
  uint64_t ticks = 0, missed = 0, late = 0;
  double p50 = 0, p99 = 0, max = 0;  // round trip, microseconds
  double stallMax = 0;               // longest interval between two sends, microseconds
  double intervalErrorP99 = 0;       // of the interval between two sends from the period, microseconds
};

// A datagram socket in namespace `ns`, bound to `address`:`port` and, with `peer`, connected to
// it; -1 on failure.
int BareSocket(const NetnsRig& rig, const std::string& ns, const char* address, uint16_t port,
               const char* peer) {
  int fd = -1;
  std::string error;
  rig.RunIn(
      ns,
      [&] {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(kBarePort);
        if (peer != nullptr) inet_pton(AF_INET, peer, &remote.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (peer != nullptr && ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)) {
          ::close(fd);
          fd = -1;
        }
      },
      &error);
  return fd;
}

// The same exchange as the communication thread and the simulated device, with nothing else on
// the path: the PC thread's clock, early wake and missed-reply count are the communication
// thread's; the device thread answers each datagram at once.
bool RunBare(const NetnsRig& rig, int rate, double seconds, BareResult& result) {
  const int deviceFd = BareSocket(rig, rig.deviceNamespace(), NetnsRig::kDeviceAddress, kBarePort, nullptr);
  const int pcFd = BareSocket(rig, rig.pcNamespace(), NetnsRig::kPcAddress, 0, NetnsRig::kDeviceAddress);
  if (deviceFd < 0 || pcFd < 0) {
    if (deviceFd >= 0) ::close(deviceFd);
    if (pcFd >= 0) ::close(pcFd);
    std::fprintf(stderr, "the bare ping-pong's sockets could not be made\n");
    return false;
  }
  std::atomic<bool> stop{false};
  std::thread device([&] {
    RaiseToServoPriority();
    uint8_t in[2048];
    uint8_t out[kBareReplyBytes] = {};
    pollfd p{deviceFd, POLLIN, 0};
    while (!stop.load(std::memory_order_relaxed)) {
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n =
          ::recvfrom(deviceFd, in, sizeof in, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 4) continue;
      std::memcpy(out, in, 4);  // the counter, to pair the reply with its command
      ::sendto(deviceFd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  });

  const size_t capacity = static_cast<size_t>(rate * (seconds + 1)) + 1000;
  std::vector<int64_t> trips;
  trips.reserve(capacity);
  std::vector<int64_t> gaps;
  gaps.reserve(capacity);
  std::thread pc([&] {
    RaiseToServoPriority();
    const int64_t periodNs = 1'000'000'000 / rate;
    const int64_t earlyNs = static_cast<int64_t>(kBareEarlyWake * 1e9);
    const int64_t endNs = NowNs() + static_cast<int64_t>(seconds * 1e9);
    int64_t sentAt[256] = {};
    uint32_t counter = 0;
    uint8_t out[kBareCommandBytes] = {};
    uint8_t in[2048];
    bool replied = false;
    int64_t lastSend = 0;
    int64_t deadline = NowNs() + periodNs;
    auto drain = [&] {
      ssize_t n;
      while ((n = ::recv(pcFd, in, sizeof in, MSG_DONTWAIT)) >= 4) {
        const int64_t at = NowNs();
        uint32_t echoed;
        std::memcpy(&echoed, in, 4);
        const int64_t sent = sentAt[echoed & 0xFF];
        sentAt[echoed & 0xFF] = 0;
        if (sent != 0 && trips.size() < trips.capacity()) trips.push_back(at - sent);
        replied = true;
      }
    };
    auto wait = [&](int64_t ns) {
      pollfd p{pcFd, POLLIN, 0};
      const timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      if (::ppoll(&p, 1, &t, nullptr) > 0) drain();
    };
    while (true) {
      const int64_t now = NowNs();
      if (now >= deadline) {
        if (now >= endNs) break;
        if (4 * (now - deadline) > 5 * periodNs) ++result.late;
        if (!replied) drain();
        if (!replied && result.ticks > 0) ++result.missed;
        ++result.ticks;
        deadline += periodNs;
        if (now >= deadline) deadline = now + periodNs;
        ++counter;
        std::memcpy(out, &counter, 4);
        ::send(pcFd, out, sizeof out, 0);
        // Stamped once the send returned, as the communication thread's observer stamps its commands.
        const int64_t at = NowNs();
        sentAt[counter & 0xFF] = at;
        if (lastSend != 0) {
          result.stallMax = std::max(result.stallMax, (at - lastSend) / 1e3);
          if (gaps.size() < gaps.capacity()) gaps.push_back(at - lastSend);
        }
        lastSend = at;
        replied = false;
      } else if (replied) {
        if (now < deadline - earlyNs) wait(deadline - earlyNs - now);
      } else {
        wait(deadline - now);
      }
    }
  });
  pc.join();
  stop.store(true);
  device.join();
  ::close(pcFd);
  ::close(deviceFd);
  std::vector<double> us;
  us.reserve(trips.size());
  for (int64_t t : trips) us.push_back(t / 1e3);
  std::sort(us.begin(), us.end());
  result.p50 = Percentile(us, 50);
  result.p99 = Percentile(us, 99);
  result.max = us.empty() ? 0 : us.back();
  result.intervalErrorP99 = IntervalErrorP99(gaps, 1e3, rate);
  return true;
}

// One stretch of the servo loop with the device opened anew, until `seconds` of measurement have
// passed or the device failed. Adds its counts to `result`; the measured seconds, or -1 when the
// loop could not run at all.
double RunSegment(NetnsRig& rig, sim::NetDevice& device, int rate, double seconds, bool firstSegment,
                  RoundTrips& trips, Result& result, bool* failed, const std::function<void()>& measuring) {
  *failed = false;
  testsupport::SpringApplication app;
  std::string error;
  rig.RunIn(
      rig.pcNamespace(), [&] { app.handle = init_tandrel("Lan"); }, &error);
  if (app.handle < 0) {
    std::fprintf(stderr, "init_tandrel failed: %d %s\n", app.handle, error.c_str());
    return -1;
  }
  auto* connection =
      dynamic_cast<CUDPConnection3*>(static_cast<CIOConnection*>(get_connection_data(app.handle)));
  if (connection == nullptr) {
    std::fprintf(stderr, "not a network connection\n");
    disable_tandrel(app.handle);
    return -1;
  }
  trips.Restart();
  connection->comm->observer = &trips;  // before the thread starts

  double measured = -1;
  bool ok = setServoLoopRate(rate) == 0 && createServoLoop() == 0 && startServoLoop(Tick, &app) == 0;
  if (!ok) std::fprintf(stderr, "the servo loop at %d Hz did not start\n", rate);
  if (ok) {
    platform::SleepMs(200);
    const int enabled = enable_tandrel_forces(app.handle);
    if (enabled != 0) std::fprintf(stderr, "enable_tandrel_forces failed: %d\n", enabled);
    float centre[3];
    get_tandrel_pos(app.handle, centre);
    app.With([&] { std::memcpy(app.centre, centre, sizeof app.centre); });
    app.SetPhase(testsupport::Phase::kSpring);
    if (firstSegment) {
      // The hand carries the stylus a little away and lets the spring take it back.
      device.plant()->SetHandHolding(true);
      device.plant()->FollowPath({{0.2, sim::Pose{0.06, 0.036, -0.024, 0, 0, 0}}});
      platform::SleepMs(static_cast<uint32_t>(kWarmUpSeconds * 1000));
      device.plant()->SetHandHolding(false);
    } else {
      platform::SleepMs(100);
    }

    const sim::ServoStats before = device.servo()->Stats();
    const int64_t from = platform::PerformanceCounter();
    const int64_t until = from + static_cast<int64_t>(seconds * platform::PerformanceFrequency());
    trips.measureFrom.store(from, std::memory_order_relaxed);
    if (measuring) measuring();
    while (platform::PerformanceCounter() < until) {
      platform::SleepMs(20);
      // The library gives up on a device after a run of missed replies: -28 from then on.
      if (app.With([&] { return app.updateCodes.count(kTandrelCannotCommunicate) > 0; })) {
        *failed = true;
        break;
      }
    }
    measured = static_cast<double>(platform::PerformanceCounter() - from) / platform::PerformanceFrequency();
    trips.measureFrom.store(INT64_MAX, std::memory_order_relaxed);
    const sim::ServoStats after = device.servo()->Stats();
    stopServoLoop();
    result.deviceAccepted += after.commandsAccepted - before.commandsAccepted;
  }
  destroyServoLoop();
  // The thread has ended: its counts are settled. The first tick of a run never has a reply
  // to find, as no command went before it.
  result.ticks += connection->comm->tickCount;
  result.missed += connection->comm->missedReads > 0 ? connection->comm->missedReads - 1 : 0;
  result.late += connection->comm->lateWrites;
  connection->comm->observer = nullptr;
  disable_tandrel(app.handle);
  device.plant()->SetHandHolding(true);
  device.plant()->SetPose(sim::Pose{});
  result.updateErrors += app.failedUpdates;
  result.sendErrors += app.failedSends;
  return ok ? measured : -1;
}

// The servo loop for `seconds` of measurement at `rate` against `device`, opening the device
// again after it failed; false with a message when the loop cannot run.
bool Run(NetnsRig& rig, sim::NetDevice& device, int rate, double seconds, Result& result, BareResult& bare) {
  RoundTrips trips(static_cast<size_t>(rate * (seconds + 2 * kWarmUpSeconds)) + 1000);
  result.rate = rate;
  double done = 0;
  // The bare ping-pong runs beside the servo loop over the same window, so that both meet the
  // same load of the machine.
  std::thread bareRun;
  bool bareOk = false;
  auto startBare = [&] {
    if (!bareRun.joinable()) bareRun = std::thread([&] { bareOk = RunBare(rig, rate, seconds, bare); });
  };
  for (bool first = true; seconds - done > 0.05; first = false) {
    bool failed = false;
    const double measured =
        RunSegment(rig, device, rate, seconds - done, first, trips, result, &failed, startBare);
    if (measured < 0) {
      if (bareRun.joinable()) bareRun.join();
      return false;
    }
    done += measured;
    if (failed) {
      ++result.failures;
      char at[32];
      std::snprintf(at, sizeof at, "%s%.1f s", result.failedAt.empty() ? "" : ", ", done);
      result.failedAt += at;
      std::fprintf(stderr,
                   "%d Hz: the device failed %.1f s into the run; opened again, forces on, going on\n", rate,
                   done);
    }
  }
  if (bareRun.joinable()) bareRun.join();
  if (!bareOk) return false;
  result.windowTicks = trips.windowTicks;
  result.windowMissed = trips.windowMissed;
  const Stats trip = Distribution(trips.samples());
  result.trips = trips.samples().size();
  result.p50 = trip.p50;
  result.p99 = trip.p99;
  result.max = trip.max;
  const Stats gap = Distribution(trips.gaps());
  result.gapP99 = gap.p99;
  result.gapMax = gap.max;
  result.intervalErrorP99 = IntervalErrorP99(trips.gaps(), platform::PerformanceFrequency() / 1e6, rate);
  return true;
}

// "a / b" as a ratio; with b = 0, "1.00 (0:0)" when a is 0 too.
std::string Ratio(double a, double b) {
  char text[48];
  if (b > 0)
    std::snprintf(text, sizeof text, "%.2f", a / b);
  else if (a == 0)
    std::snprintf(text, sizeof text, "1.00 (0:0)");
  else
    std::snprintf(text, sizeof text, "inf (bare 0)");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {1000, 2000, 5000};
  if (!(seconds > 1.0) ||
      std::any_of(rates.begin(), rates.end(), [](int r) { return r < 450 || r > 5000; })) {
    std::fprintf(stderr, "usage: %s [seconds, more than 1 [rate 450..5000 ...]]\n", argv[0]);
    return 2;
  }

  std::string why;
  bool unavailable = false;
  std::unique_ptr<NetnsRig> rig = NetnsRig::Create(&why, &unavailable);
  if (!rig) {
    std::fprintf(stderr, "no network-namespace rig: %s\n", why.c_str());
    return 1;
  }
  testsupport::ConfigRoot folders("udp-bench");
  const testsupport::RuntimeDir runtime("udp-bench");
  folders.environment().Set("TANDREL_SIMULATION", std::nullopt);
  {
    std::ofstream config(folders.configDir() / "Lan.config");
    config << "ModelType=CORVO\nCardType=LAN\nHostName=" << kHost << "\nSafetyKey=";
    char digits[3];
    for (uint8_t b : kKey) {
      std::snprintf(digits, sizeof digits, "%02x", b);
      config << digits;
    }
    config << "\n";
  }

  std::string error;
  std::unique_ptr<sim::NetDevice> device = rig->StartDevice(kHost, kServicePort, &error, /*model=*/5, kKey);
  if (!device) {
    std::fprintf(stderr, "the simulated device did not start: %s\n", error.c_str());
    return 1;
  }

  const std::string loadBefore = LoadAverage();
  std::vector<Result> results;
  std::vector<BareResult> bares;
  for (int rate : rates) {
    Result r;
    BareResult b;
    if (!Run(*rig, *device, rate, seconds, r, b)) return 1;
    results.push_back(r);
    bares.push_back(b);
  }
  const std::string loadAfter = LoadAverage();
  device.reset();
  rig.reset();

  std::printf(
      "Ethernet servo loop, simulated LAN Corvo over a veth pair, %.0f s per rate (after %.1f s with the "
      "spring on)\n",
      seconds, kWarmUpSeconds);
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("%6s %9s %8s %9s %6s %9s %9s %9s %9s %10s %10s %8s\n", "Hz", "ticks", "missed", "missed %",
              "late", "trips", "p50 us", "p99 us", "max us", "gap p99", "gap max", "errors");
  for (const Result& r : results) {
    std::printf("%6d %9u %8u %9.4f %6u %9zu %9.1f %9.1f %9.1f %10.1f %10.1f %8d\n", r.rate, r.ticks, r.missed,
                r.ticks > 0 ? 100.0 * r.missed / r.ticks : 0.0, r.late, r.trips, r.p50, r.p99, r.max,
                r.gapP99, r.gapMax, r.updateErrors + r.sendErrors);
  }
  std::printf(
      "(ticks and missed replies over the whole run; late: ticks more than 1.25 periods late; trips: "
      "round trips from an 'h' sent to its 'i' accepted, measured window; gap: interval between two commands "
      "sent, us; errors: update_tandrel and send_tandrel_force results other than 0)\n");
  for (const Result& r : results) {
    if (r.failures > 0)
      std::printf(
          "%d Hz: the device failed %d time(s), at %s of the measured run; each time it was opened again and "
          "the forces switched back on\n",
          r.rate, r.failures, r.failedAt.c_str());
  }
  std::printf(
      "\nbare ping-pong in the same rig, same clock and packet sizes, beside the servo loop over its "
      "measured "
      "window, %.0f s per rate:\n",
      seconds);
  std::printf("%6s %9s %8s %9s %6s %9s %9s %9s %10s\n", "Hz", "ticks", "missed", "missed %", "late", "p50 us",
              "p99 us", "max us", "gap max");
  for (size_t i = 0; i < bares.size(); ++i) {
    const BareResult& b = bares[i];
    std::printf("%6d %9llu %8llu %9.4f %6llu %9.1f %9.1f %9.1f %10.1f\n", results[i].rate,
                static_cast<unsigned long long>(b.ticks), static_cast<unsigned long long>(b.missed),
                b.ticks > 0 ? 100.0 * b.missed / b.ticks : 0.0, static_cast<unsigned long long>(b.late),
                b.p50, b.p99, b.max, b.stallMax);
  }
  std::printf("\nlibrary / bare over the measured window (missed and late as shares of the ticks):\n");
  std::printf("%6s %10s %8s %10s %8s %14s %14s %14s %14s %14s\n", "Hz", "lib ticks", "missed", "bare ticks",
              "missed", "missed", "late", "p99 int. err", "p99 trip", "max trip");
  for (size_t i = 0; i < bares.size(); ++i) {
    const Result& r = results[i];
    const BareResult& b = bares[i];
    const double missedL = r.windowTicks > 0 ? double(r.windowMissed) / r.windowTicks : 0;
    const double missedB = b.ticks > 0 ? double(b.missed) / b.ticks : 0;
    const double lateL = r.ticks > 0 ? double(r.late) / r.ticks : 0,
                 lateB = b.ticks > 0 ? double(b.late) / b.ticks : 0;
    std::printf("%6d %10u %8u %10llu %8llu %14s %14s %14s %14s %14s\n", r.rate, r.windowTicks, r.windowMissed,
                static_cast<unsigned long long>(b.ticks), static_cast<unsigned long long>(b.missed),
                Ratio(missedL, missedB).c_str(), Ratio(lateL, lateB).c_str(),
                Ratio(r.intervalErrorP99, b.intervalErrorP99).c_str(), Ratio(r.p99, b.p99).c_str(),
                Ratio(r.max, b.max).c_str());
  }
  std::printf(
      "(p99 int. err: the p99 distance of the interval between two commands sent from the period, "
      "library %s us, bare %s us by rate)\n",
      [&] {
        std::string t;
        for (const Result& r : results)
          t += (t.empty() ? "" : " / ") + std::to_string(int(r.intervalErrorP99));
        return t;
      }()
          .c_str(),
      [&] {
        std::string t;
        for (const BareResult& b : bares)
          t += (t.empty() ? "" : " / ") + std::to_string(int(b.intervalErrorP99));
        return t;
      }()
          .c_str());
  std::printf("target: missed replies at most 1.5 x the bare ping-pong's at every rate\n");
  return 0;
}
