// Servo loop over Ethernet in the network-namespace rig. An application on the flat API opens a
// LAN Corvo found by multicast DNS (the simulated device answers from the device namespace over
// the veth pair) and runs the servo loop with forces on and a spring force each tick, for a
// while at each rate. Printed per rate: the communication thread's ticks, the missed replies
// (ticks whose command had no reply by the next tick), the late ticks, and the round trip from
// sending an 'h' to accepting its 'i' (p50, p99, max).
//
//   udp_servo_loop [seconds [rate ...]]      (60 s at 1000, 2000 and 5000 Hz by default)
//
// Needs root (network namespaces). The configuration directory and the "ServoLoop" lock folder
// are temporary folders of this run.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "connections/udp_connection.h"
#include "iolib/raw_objects.h"
#include "iolib/tandrel.h"
#include "platform/clock.h"
#include "sim/netdevice.h"
#include "testing/config_root.h"
#include "testing/runtime_dir.h"
#include "testing/netns_rig.h"
#include "testing/servo_application.h"

namespace {

using testsupport::NetnsRig;

constexpr const char* kHost = "ET7770001";
constexpr uint16_t kServicePort = 63955;
constexpr std::array<uint8_t, 16> kKey = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F,
                                          0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
constexpr double kWarmUpSeconds = 1.0;

// Pairs each accepted reply with its command by the counter the simulated device echoes in the
// reply's first word (the PC side does not read that word). Runs on the communication thread;
// the samples are preallocated.
class RoundTrips final : public CommUDPThread::Observer {
 public:
  explicit RoundTrips(size_t capacity) {
    samples_.reserve(capacity);
    gaps_.reserve(capacity);
  }
  void CommandSent(uint8_t counter, int64_t at) override {
    sentAt_[counter] = at;
    if (lastSent_ != 0 && at >= measureFrom.load(std::memory_order_relaxed) && gaps_.size() < gaps_.capacity())
      gaps_.push_back(at - lastSent_);
    lastSent_ = at;
  }
  // Intervals between two commands sent, in the measured window.
  const std::vector<int64_t>& gaps() const { return gaps_; }
  void ReplyAccepted(const ReplyRecord& reply, int64_t at) override {
    const uint8_t counter = static_cast<uint8_t>(reply.word1);
    const int64_t sent = sentAt_[counter];
    sentAt_[counter] = 0;
    if (sent == 0 || sent < measureFrom.load(std::memory_order_relaxed)) return;
    if (samples_.size() < samples_.capacity()) samples_.push_back(at - sent);
  }
  const std::vector<int64_t>& samples() const { return samples_; }

  std::atomic<int64_t> measureFrom{INT64_MAX};   // performance counter

 private:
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
  double p50 = 0, p99 = 0, max = 0;   // round trip, microseconds
  double gapP99 = 0, gapMax = 0;      // interval between two commands sent, microseconds
  int updateErrors = 0, sendErrors = 0;
  uint64_t deviceAccepted = 0;
};

// One servo loop of `seconds` at `rate` against `device`; false with a message on failure.
bool Run(NetnsRig& rig, sim::NetDevice& device, int rate, double seconds, Result& result) {
  testsupport::SpringApplication app;
  std::string error;
  rig.RunIn(rig.pcNamespace(), [&] { app.handle = init_tandrel("Lan"); }, &error);
  if (app.handle < 0) {
    std::fprintf(stderr, "init_tandrel failed: %d %s\n", app.handle, error.c_str());
    return false;
  }
  auto* connection = dynamic_cast<CUDPConnection3*>(static_cast<CIOConnection*>(get_connection_data(app.handle)));
  if (connection == nullptr) {
    std::fprintf(stderr, "not a network connection\n");
    return false;
  }
  RoundTrips trips(static_cast<size_t>(rate * (seconds + 2 * kWarmUpSeconds)) + 1000);
  connection->comm->observer = &trips;   // before the thread starts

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
    // The hand carries the stylus a little away and lets the spring take it back.
    device.plant()->SetHandHolding(true);
    device.plant()->FollowPath({{0.2, sim::Pose{0.06, 0.036, -0.024, 0, 0, 0}}});
    platform::SleepMs(static_cast<uint32_t>(kWarmUpSeconds * 1000));
    device.plant()->SetHandHolding(false);

    const sim::ServoStats before = device.servo()->Stats();
    trips.measureFrom.store(platform::PerformanceCounter(), std::memory_order_relaxed);
    platform::SleepMs(static_cast<uint32_t>(seconds * 1000));
    trips.measureFrom.store(INT64_MAX, std::memory_order_relaxed);
    const sim::ServoStats after = device.servo()->Stats();
    stopServoLoop();
    result.deviceAccepted = after.commandsAccepted - before.commandsAccepted;
  }
  destroyServoLoop();
  // The thread has ended: its counts are settled. The first tick of a run never has a reply
  // to find, as no command went before it.
  result.rate = rate;
  result.ticks = connection->comm->tickCount;
  result.missed = connection->comm->missedReads > 0 ? connection->comm->missedReads - 1 : 0;
  result.late = connection->comm->lateWrites;
  connection->comm->observer = nullptr;
  disable_tandrel(app.handle);
  device.plant()->SetHandHolding(true);
  device.plant()->SetPose(sim::Pose{});

  std::vector<double> us;
  for (int64_t t : trips.samples()) us.push_back(t * 1e6 / platform::PerformanceFrequency());
  std::sort(us.begin(), us.end());
  result.trips = us.size();
  result.p50 = Percentile(us, 50);
  result.p99 = Percentile(us, 99);
  result.max = us.empty() ? 0 : us.back();
  std::vector<double> gaps;
  for (int64_t t : trips.gaps()) gaps.push_back(t * 1e6 / platform::PerformanceFrequency());
  std::sort(gaps.begin(), gaps.end());
  result.gapP99 = Percentile(gaps, 99);
  result.gapMax = gaps.empty() ? 0 : gaps.back();
  result.updateErrors = app.failedUpdates;
  result.sendErrors = app.failedSends;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {1000, 2000, 5000};
  if (!(seconds > 1.0) || std::any_of(rates.begin(), rates.end(), [](int r) { return r < 450 || r > 5000; })) {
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
  for (int rate : rates) {
    Result r;
    if (!Run(*rig, *device, rate, seconds, r)) return 1;
    results.push_back(r);
  }
  const std::string loadAfter = LoadAverage();
  device.reset();
  rig.reset();

  std::printf("Ethernet servo loop, simulated LAN Corvo over a veth pair, %.0f s per rate (after %.1f s with the "
              "spring on)\n",
              seconds, kWarmUpSeconds);
  std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("%6s %9s %8s %9s %6s %9s %9s %9s %9s %10s %10s %8s\n", "Hz", "ticks", "missed", "missed %",
              "late", "trips", "p50 us", "p99 us", "max us", "gap p99", "gap max", "errors");
  for (const Result& r : results) {
    std::printf("%6d %9u %8u %9.4f %6u %9zu %9.1f %9.1f %9.1f %10.1f %10.1f %8d\n", r.rate, r.ticks, r.missed,
                r.ticks > 0 ? 100.0 * r.missed / r.ticks : 0.0, r.late, r.trips, r.p50, r.p99, r.max, r.gapP99,
                r.gapMax, r.updateErrors + r.sendErrors);
  }
  std::printf("(ticks and missed replies over the whole run; late: ticks more than 1.25 periods late; trips: "
              "round trips from an 'h' sent to its 'i' accepted, measured window; gap: interval between two commands sent, us; errors: update_tandrel and "
              "send_tandrel_force results other than 0)\n");
  std::printf("target on an idle machine: no missed reply in 60 s at 1000 Hz; below 0.1 %% missed at 5000 Hz\n");
  return 0;
}
