// Servo loop over IEEE 1394 against a bare chain of the same shape. An application on the flat
// API opens a simulated Corvo arm (built-in configuration, empty configuration directory), runs
// the servo loop at 1000 Hz with forces on and a spring force each tick. In the same run a bare
// "device" thread sleeps to absolute 1 ms deadlines (catching up owed periods as the simulated
// device does) and each period sets an event of the same kind as the servo loop's tick event; a
// bare waiting thread waits on it and resets it as the servo thread does. Both threads run at the
// servo loop's priority. Printed for each tick source, counted the same way: the periods without
// a tick, the late ticks and the tick interval error from 1 ms (p50, p99, max), and the ratios
// servo loop / bare chain. As the library's chain has one thread more (the class library's worker
// takes the frame from the bus and wakes the servo thread), a second bare chain relays each period
// through a thread of its own that hands a frame over under a lock, and the ratios to it are
// printed too. The simulated device's own frames, tapped on the bus, are counted the
// same way, which tells a device that was late from ticks lost between it and the callback. For
// the application also the time the library takes per tick in update_tandrel + get_tandrel_pos +
// send_tandrel_force. The voluntary context switches per period of each thread that blocks tell
// how many wake-ups a frame takes on its way (one per thread of the chain when none meets a lock
// taken).
//
// Then the library's own cost apart from the transport: with the loop stopped the connection does
// no I/O (its streams are off, so a transfer returns at once), and the same three calls run once
// per millisecond on a thread at the servo priority woken through an event, then as many ticks of
// each of two bare references on plain arrays: the tick's whole work (the kinematics of
// bench/bare_kinematics.h with the other duties of the tick, bench/bare_duties.h) and the kinematics
// and frame packing alone; then all three back to back with warm caches. Printed: the per-tick times
// and their ratios, and the servo loop's per-tick time split into the library's part and the
// transport's (the simulated device taking the command in included).
//
//   ieee1394_servo_loop [seconds]      (30 by default)
//
// The configuration directory and the "ServoLoop" lock folder are temporary folders of this
// run, so that tests running beside it neither see its files nor wait for its loop.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bare_duties.h"
#include "bare_kinematics.h"
#include "iolib/tandrel.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "sim/bus1394.h"
#include "sim/realtime.h"
#include "testing/config_root.h"
#include "testing/runtime_dir.h"
#include "testing/servo_application.h"

namespace {

constexpr int64_t kPeriodNs = 1'000'000;
constexpr double kWarmUpSeconds = 0.5;  // after the hand let go
constexpr double kStiffness = testsupport::SpringApplication::kStiffness;
constexpr double kDamping = testsupport::SpringApplication::kDamping;

// Preallocated samples of one tick source; written by one thread, read after it ended.
struct Samples {
  explicit Samples(size_t capacity) { at.reserve(capacity); }
  void Add(int64_t now) {
    if (at.size() < at.capacity()) at.push_back(now);
  }
  std::vector<int64_t> at;
};

// The device's frames as they go onto the bus, on the device's thread: when the simulated device
// itself sent them, before the listener and the servo thread take their turns.
struct FrameTap final : sim::IsoReceiver {
  explicit FrameTap(size_t capacity) : frames(capacity) {}
  void OnIsoPacket(const uint8_t*, uint32_t) override { frames.Add(sim::MonotonicNanoseconds()); }
  Samples frames;
};

// The application: forces on at its first tick, then a spring force each tick with the library's
// time measured. Written by the servo thread, read after the loop stopped, apart from the atomics.
struct Application : testsupport::ServoApplication {
  std::atomic<float> centre[3] = {0.0f, 0.0f, 0.0f};
  bool forcesOn = false;  // the callback's own
  std::atomic<int> enableResult{1};
  std::atomic<int64_t> measureFrom{INT64_MAX};
  Samples tickTimes{0};
  std::vector<int64_t> libraryNs;  // update + pos + send, per measured tick
  std::vector<int64_t> sendNs;
  testsupport::Count tickErrors;
};

int Tick(void* data) {
  Application& app = *static_cast<Application*>(data);
  const int64_t entered = sim::MonotonicNanoseconds();
  if (!app.forcesOn) {
    update_tandrel(app.handle);
    const int enabled = enable_tandrel_forces(app.handle);
    app.forcesOn = true;
    app.enableResult = enabled;
    return enabled == 0 ? 0 : -1;
  }
  const bool measured = entered >= app.measureFrom.load(std::memory_order_acquire);
  if (measured) app.tickTimes.Add(entered);

  const int64_t start = sim::MonotonicNanoseconds();
  update_tandrel(app.handle);
  float position[3];
  get_tandrel_pos(app.handle, position);
  const int64_t sendStart = sim::MonotonicNanoseconds();
  // The spring's own arithmetic and the velocity read stay outside the measured library time.
  float velocity[3];
  get_tandrel_vel(app.handle, velocity);
  float force[3];
  for (int i = 0; i < 3; ++i) {
    const float centre = app.centre[i].load(std::memory_order_relaxed);
    force[i] = static_cast<float>(-kStiffness * (position[i] - centre) - kDamping * velocity[i]);
  }
  const int64_t forceStart = sim::MonotonicNanoseconds();
  if (send_tandrel_force(app.handle, force) != 0) ++app.failedSends;
  const int64_t end = sim::MonotonicNanoseconds();
  if (measured && app.libraryNs.size() < app.libraryNs.capacity()) {
    app.libraryNs.push_back((sendStart - start) + (end - forceStart));
    app.sendNs.push_back(end - forceStart);
  }
  return 0;
}

// -5: a tick wait saw no frame. (-6 comes once at the stop: the tick after the callback was
// taken away.)
void OnTickError(int code, void* data) {
  if (code == -5) ++static_cast<Application*>(data)->tickErrors;
}

struct Figures {
  size_t ticks = 0;
  uint64_t missed = 0;               // periods of the window without a tick
  uint64_t late = 0;                 // intervals of 1.5 periods or more
  double p50 = 0, p99 = 0, max = 0;  // absolute interval error from the period, microseconds
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t i = static_cast<size_t>(std::ceil(p / 100.0 * sorted.size()));
  return sorted[std::min(i == 0 ? 0 : i - 1, sorted.size() - 1)];
}

// The ticks of [from, to): how many periods of the window had none, how many came late, and
// the distribution of the intervals' distance from the period.
Figures Evaluate(const std::vector<int64_t>& all, int64_t from, int64_t to) {
  std::vector<int64_t> at;
  for (int64_t t : all) {
    if (t >= from && t < to) at.push_back(t);
  }
  Figures f;
  f.ticks = at.size();
  const uint64_t expected = static_cast<uint64_t>((to - from) / kPeriodNs);
  f.missed = expected > at.size() ? expected - at.size() : 0;
  std::vector<double> errors;
  for (size_t i = 1; i < at.size(); ++i) {
    const int64_t interval = at[i] - at[i - 1];
    errors.push_back(std::fabs(static_cast<double>(interval - kPeriodNs)) / 1e3);
    if (2 * interval >= 3 * kPeriodNs) ++f.late;
  }
  std::sort(errors.begin(), errors.end());
  f.p50 = Percentile(errors, 50);
  f.p99 = Percentile(errors, 99);
  f.max = errors.empty() ? 0 : errors.back();
  return f;
}

struct TimeStats {
  double mean = 0, p50 = 0, p99 = 0, max = 0;  // microseconds
};

TimeStats Summarise(const std::vector<int64_t>& ns) {
  TimeStats s;
  if (ns.empty()) return s;
  std::vector<double> us;
  double total = 0;
  for (int64_t v : ns) {
    us.push_back(v / 1e3);
    total += v / 1e3;
  }
  std::sort(us.begin(), us.end());
  s.mean = total / us.size();
  s.p50 = Percentile(us, 50);
  s.p99 = Percentile(us, 99);
  s.max = us.back();
  return s;
}

// "a / b" as a ratio; with b = 0, "0.00" when a is 0 too, else "a:0".
std::string Ratio(double a, double b) {
  char text[48];
  if (b > 0)
    std::snprintf(text, sizeof text, "%.2f", a / b);
  else if (a == 0)
    std::snprintf(text, sizeof text, "1.00 (both 0)");
  else
    std::snprintf(text, sizeof text, "%.0f:0", a);
  return text;
}

struct NoIoFigures {
  TimeStats library, bare, whole;  // bare: kinematics and frame packing; whole: the tick's whole work
  int failedCalls = 0;
  uint64_t packetsDuring = 0;  // command packets the device received meanwhile: none expected
};

// One tick of the spring towards `centre`: `update` gives the position, `velocity` the velocity,
// and `command` takes the force. The time of the update and of the command goes to `times`; the
// spring between them is the application's and is left out, as in the servo loop's figures.
template <class Update, class Velocity, class Command>
void TimedTick(std::vector<int64_t>& times, const float centre[3], Update update, Velocity velocity,
               Command command) {
  float position[3];
  const int64_t start = sim::MonotonicNanoseconds();
  update(position);
  const int64_t between = sim::MonotonicNanoseconds();
  float v[3];
  velocity(v);
  float force[3];
  for (int i = 0; i < 3; ++i)
    force[i] = static_cast<float>(-kStiffness * (position[i] - centre[i]) - kDamping * v[i]);
  const int64_t forceStart = sim::MonotonicNanoseconds();
  command(force);
  const int64_t end = sim::MonotonicNanoseconds();
  times.push_back((between - start) + (end - forceStart));
}

void CartesianVelocity(const benchref::Arm& arm, float out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(arm.cartesianVelocity[i]);
}

// `ticks` ticks of the library, then as many of each bare reference, 1 ms apart as in the servo
// loop, on a thread at the servo priority woken as the servo thread is (a ticking thread sets an
// event of the same kind each millisecond); with `paced` false, back to back instead (caches warm:
// the instructions' own cost).
NoIoFigures MeasureWithoutIo(const Application& app, sim::Device1394& device, int ticks, bool paced) {
  NoIoFigures f;
  std::vector<int64_t> library, bare, whole;
  library.reserve(ticks);
  bare.reserve(ticks);
  whole.reserve(ticks);
  const uint64_t packetsBefore = device.CommandPackets();
  platform::Event tick(/*manualReset=*/true, /*initiallySet=*/false);
  std::atomic<bool> done{false};
  auto ticker = platform::Thread::Start([&] {
    platform::SetCurrentThreadTimeCritical();
    int64_t deadline = sim::MonotonicNanoseconds() + kPeriodNs;
    while (paced && !done.load(std::memory_order_acquire)) {
      sim::SleepUntil(deadline);
      deadline += kPeriodNs;
      tick.Set();
    }
  });
  auto thread = platform::Thread::Start([&] {
    platform::SetCurrentThreadTimeCritical();
    benchref::Arm arm;
    // The reference works at the library's pose (the device rests where the loop left it).
    float angles[6] = {};
    get_tandrel_joint_angles(app.handle, angles);
    int16_t raw[6];
    benchref::PlaceAt(arm, angles, raw);
    benchref::Arm wholeArm;
    benchref::Duties duties;
    benchref::Image image;
    benchref::PlaceAt(wholeArm, duties, image, angles);
    float centre[3];
    for (int i = 0; i < 3; ++i) centre[i] = app.centre[i].load();
    for (int k = 0; k < 3 * ticks; ++k) {
      if (paced) {
        tick.Wait(100);
        tick.Reset();
      }
      if (k < ticks) {
        TimedTick(
            library, centre,
            [&](float position[3]) {
              f.failedCalls += update_tandrel(app.handle) != 0;
              get_tandrel_pos(app.handle, position);
            },
            [&](float velocity[3]) { get_tandrel_vel(app.handle, velocity); },
            [&](const float force[3]) { f.failedCalls += send_tandrel_force(app.handle, force) != 0; });
      } else if (k < 2 * ticks) {
        TimedTick(
            whole, centre,
            [&](float position[3]) {
              int16_t words[6];
              benchref::BeforeKinematics(duties, image, words);
              benchref::Update(wholeArm, words, duties.rate);
              benchref::AfterKinematics(duties, image);
              benchref::Position(wholeArm, position);
            },
            [&](float velocity[3]) { CartesianVelocity(wholeArm, velocity); },
            [&](const float force[3]) {
              f.failedCalls += !benchref::CommandForce(duties, wholeArm, image, force);
            });
      } else {
        TimedTick(
            bare, centre,
            [&](float position[3]) {
              benchref::Update(arm, raw, 1000.0);
              benchref::Position(arm, position);
            },
            [&](float velocity[3]) { CartesianVelocity(arm, velocity); },
            [&](const float force[3]) { benchref::Force(arm, force); });
      }
    }
  });
  if (thread) thread->Join();
  done.store(true, std::memory_order_release);
  if (ticker) ticker->Join();
  f.packetsDuring = device.CommandPackets() - packetsBefore;
  f.library = Summarise(library);
  f.bare = Summarise(bare);
  f.whole = Summarise(whole);
  return f;
}

// Voluntary context switches (the thread blocked: a wait or a lock taken by another thread) of
// each thread of this process, by thread id.
std::map<int, uint64_t> VoluntarySwitches() {
  std::map<int, uint64_t> switches;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(entry.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        switches[std::atoi(entry.path().filename().c_str())] = std::strtoull(line.c_str() + 24, nullptr, 10);
      }
    }
  }
  return switches;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  if (!(seconds > 1.0)) {
    std::fprintf(stderr, "usage: %s [seconds, more than 1]\n", argv[0]);
    return 2;
  }
  testsupport::ConfigRoot folders("bench");
  const testsupport::RuntimeDir runtime("bench");
  folders.environment().Set("TANDREL_SIMULATION", std::nullopt);

  sim::Device1394Options options;
  options.arm.modelType = 5;  // Corvo
  auto device = sim::Bus1394::Instance().AddDevice(options);
  const std::string loadBefore = LoadAverage();

  const size_t capacity = static_cast<size_t>(seconds * 1000) + 2000;
  Application app;
  app.tickTimes.at.reserve(capacity);
  app.libraryNs.reserve(capacity);
  app.sendNs.reserve(capacity);
  app.handle = init_tandrel("");
  if (app.handle < 0) {
    std::fprintf(stderr, "init_tandrel failed: %d\n", app.handle);
    return 1;
  }
  Samples bare(capacity);
  std::atomic<bool> bareRealTime{false};

  if (createServoLoop() != 0) return 1;
  setServoErrorCallback(OnTickError, &app);
  if (const int result = startServoLoop(Tick, &app); result != 0) {
    std::fprintf(stderr, "startServoLoop failed: %d\n", result);
    return 1;
  }
  for (int i = 0; i < 50 && app.enableResult == 1; ++i) platform::SleepMs(100);
  if (app.enableResult != 0) {
    std::fprintf(stderr, "enable_tandrel_forces failed: %d\n", app.enableResult.load());
    return 1;
  }
  // The spring's centre is where the stylus rests; the hand carries it 10 mm away and lets go.
  platform::SleepMs(100);
  float centre[3];
  get_tandrel_pos(app.handle, centre);
  for (int i = 0; i < 3; ++i) app.centre[i] = centre[i];
  device->Arm().SetHandHolding(true);
  device->Arm().FollowPath({{0.2, sim::Pose{0.06, 0.036, -0.024, 0, 0, 0}}});
  platform::SleepMs(250);
  device->Arm().SetHandHolding(false);

  FrameTap tap(capacity);
  sim::Bus1394::Instance().AddReceiver(device->Register(sim::kRegDeviceChannel), &tap);
  const int64_t measureFrom = sim::MonotonicNanoseconds() + static_cast<int64_t>(kWarmUpSeconds * 1e9);
  const int64_t measureTo = measureFrom + static_cast<int64_t>(seconds * 1e9);
  app.measureFrom.store(measureFrom, std::memory_order_release);

  // The bare chain: a device thread on absolute deadlines of the same clock, from the same
  // start, that sets the event once per period, and a thread that waits for it, both at the
  // servo loop's priority. The device thread's own wake-ups are the bare periodic thread.
  platform::Event bareTick(/*manualReset=*/true, /*initiallySet=*/false);
  std::atomic<bool> bareDone{false};
  Samples bareDevice(capacity);
  // The same chain with one relay between the device and the waiting thread, the shape of the
  // library's (device, the class library's worker that hands the frame over under a lock, the
  // servo thread): the same device thread also sets this chain's first event.
  platform::Event relayIn(/*manualReset=*/true, /*initiallySet=*/false);
  platform::Event relayOut(/*manualReset=*/true, /*initiallySet=*/false);
  Samples relayed(capacity);
  std::mutex relayLock;
  uint8_t relayFrame[84] = {};
  auto relayWaiter = platform::Thread::Start([&] {
    platform::SetCurrentThreadTimeCritical();
    uint8_t frame[sizeof relayFrame];
    while (!bareDone.load(std::memory_order_acquire)) {
      const bool signalled = relayOut.Wait(100) == platform::WaitResult::Signaled;
      relayOut.Reset();
      if (!signalled) continue;
      {
        std::lock_guard<std::mutex> hold(relayLock);
        std::memcpy(frame, relayFrame, sizeof frame);
      }
      relayed.Add(sim::MonotonicNanoseconds());
    }
  });
  auto relay = platform::Thread::Start([&] {
    platform::SetCurrentThreadTimeCritical();
    uint8_t frame[sizeof relayFrame] = {};
    while (!bareDone.load(std::memory_order_acquire)) {
      const bool signalled = relayIn.Wait(100) == platform::WaitResult::Signaled;
      relayIn.Reset();
      if (!signalled) continue;
      ++frame[0];
      {
        std::lock_guard<std::mutex> hold(relayLock);
        std::memcpy(relayFrame, frame, sizeof frame);
      }
      relayOut.Set();
    }
  });
  auto bareWaiter = platform::Thread::Start([&] {
    bareRealTime = platform::SetCurrentThreadTimeCritical() == platform::PriorityResult::Raised;
    while (!bareDone.load(std::memory_order_acquire)) {
      const bool signalled = bareTick.Wait(100) == platform::WaitResult::Signaled;
      bareTick.Reset();
      if (signalled) bare.Add(sim::MonotonicNanoseconds());
    }
  });
  auto bareThread = platform::Thread::Start([&] {
    platform::SetCurrentThreadTimeCritical();
    int64_t deadline = measureFrom - 100 * kPeriodNs;
    while (deadline < measureTo + 10 * kPeriodNs) {
      sim::SleepUntil(deadline);
      bareDevice.Add(sim::MonotonicNanoseconds());
      bareTick.Set();
      relayIn.Set();
      deadline += kPeriodNs;
      // As the simulated device: owed periods go out at once, after a long stall they are gone.
      const int64_t behind = sim::MonotonicNanoseconds() - deadline;
      if (behind > 10 * kPeriodNs) deadline += behind / kPeriodNs * kPeriodNs;
    }
    bareDone.store(true, std::memory_order_release);
  });
  if (!bareThread || !bareWaiter || !relay || !relayWaiter) return 1;

  // The threads' blocking is counted over the window while all of them still run.
  while (sim::MonotonicNanoseconds() < measureFrom) platform::SleepMs(10);
  const int64_t switchesFrom = sim::MonotonicNanoseconds();
  const std::map<int, uint64_t> switchesBefore = VoluntarySwitches();
  while (sim::MonotonicNanoseconds() < measureTo - 200 * kPeriodNs) platform::SleepMs(100);
  const std::map<int, uint64_t> switchesAfter = VoluntarySwitches();
  const int64_t switchesTo = sim::MonotonicNanoseconds();
  while (sim::MonotonicNanoseconds() < measureTo) platform::SleepMs(100);
  app.measureFrom.store(INT64_MAX, std::memory_order_release);
  bareThread->Join();
  bareWaiter->Join();
  relay->Join();
  relayWaiter->Join();
  sim::Bus1394::Instance().RemoveReceiver(&tap);
  stopServoLoop();
  // The streams are off now: the connection does no I/O.
  const NoIoFigures noIo =
      MeasureWithoutIo(app, *device, static_cast<int>(std::min(seconds, 10.0) * 1000), /*paced=*/true);
  const NoIoFigures warm = MeasureWithoutIo(app, *device, 2000, /*paced=*/false);
  destroyServoLoop();
  disable_tandrel(app.handle);
  const sim::StreamStats stream = device->Stats();
  sim::Bus1394::Instance().RemoveAllDevices();
  const std::string loadAfter = LoadAverage();

  const Figures servo = Evaluate(app.tickTimes.at, measureFrom, measureTo);
  const Figures thread = Evaluate(bare.at, measureFrom, measureTo);
  const Figures relayedChain = Evaluate(relayed.at, measureFrom, measureTo);
  const Figures periodic = Evaluate(bareDevice.at, measureFrom, measureTo);
  const Figures frames = Evaluate(tap.frames.at, measureFrom, measureTo);
  const TimeStats library = Summarise(app.libraryNs);
  const TimeStats send = Summarise(app.sendNs);

  std::printf(
      "IEEE 1394 servo loop, simulated Corvo arm, 1000 Hz, %.1f s measured from %.1f s after the hand let "
      "go\n",
      seconds, kWarmUpSeconds);
  std::printf("load average before %s, after %s; bare chain %s\n", loadBefore.c_str(), loadAfter.c_str(),
              bareRealTime ? "SCHED_FIFO" : "at normal priority (no real-time permission)");
  std::printf("%-14s %8s %8s %8s %12s %12s %12s\n", "tick source", "ticks", "missed", "late", "p50 err us",
              "p99 err us", "max err us");
  for (const auto& [name, f] : {std::pair{"servo loop", servo}, std::pair{"bare chain", thread},
                                std::pair{"bare relayed", relayedChain}, std::pair{"device frames", frames},
                                std::pair{"bare periodic", periodic}}) {
    std::printf("%-14s %8zu %8llu %8llu %12.1f %12.1f %12.1f\n", name, f.ticks,
                static_cast<unsigned long long>(f.missed), static_cast<unsigned long long>(f.late), f.p50,
                f.p99, f.max);
  }
  std::printf(
      "(missed: periods of the window without a tick; late: intervals of 1.5 ms or more; device frames: the "
      "simulated device's frames as it put them on the bus; bare relayed: the bare chain with a relay thread "
      "between device and waiting thread, as the library's chain has the class library's worker; bare "
      "periodic: the bare device thread's own wake-ups)\n");
  std::printf(
      "servo loop / bare chain: missed %s, late %s, p99 error %s (targets at most 1.5 on an idle machine)\n",
      Ratio(static_cast<double>(servo.missed), static_cast<double>(thread.missed)).c_str(),
      Ratio(static_cast<double>(servo.late), static_cast<double>(thread.late)).c_str(),
      Ratio(servo.p99, thread.p99).c_str());
  std::printf(
      "servo loop / bare relayed chain (the same number of wake-ups per frame): missed %s, late %s, p99 "
      "error %s\n",
      Ratio(static_cast<double>(servo.missed), static_cast<double>(relayedChain.missed)).c_str(),
      Ratio(static_cast<double>(servo.late), static_cast<double>(relayedChain.late)).c_str(),
      Ratio(servo.p99, relayedChain.p99).c_str());
  std::printf(
      "library time per tick, update_tandrel + get_tandrel_pos + send_tandrel_force (wall time on the servo "
      "thread, at least its CPU time):\n");
  std::printf("  mean %.2f us  p50 %.2f us  p99 %.2f us  max %.1f us (target below 5 us)\n", library.mean,
              library.p50, library.p99, library.max);
  std::printf(
      "  of which send_tandrel_force, the simulated device taking the packet in included: mean %.2f us  "
      "p50 %.2f us  p99 %.2f us\n",
      send.mean, send.p50, send.p99);
  std::printf(
      "library time per tick on the connection without I/O (streams off), %zu ticks of each, 1 ms apart, "
      "woken through an event:\n",
      app.libraryNs.empty() ? size_t(0) : static_cast<size_t>(std::min(seconds, 10.0) * 1000));
  std::printf(
      "  library  mean %.2f us  p50 %.2f us  p99 %.2f us  max %.1f us  (calls not 0: %d; packets sent: "
      "%llu)\n",
      noIo.library.mean, noIo.library.p50, noIo.library.p99, noIo.library.max, noIo.failedCalls,
      static_cast<unsigned long long>(noIo.packetsDuring));
  std::printf(
      "  bare, the tick's whole work (kinematics and every duty of the tick) on plain arrays:\n"
      "           mean %.2f us  p50 %.2f us  p99 %.2f us  max %.1f us\n",
      noIo.whole.mean, noIo.whole.p50, noIo.whole.p99, noIo.whole.max);
  std::printf("  library / bare whole work: mean %s, p50 %s (target at most 2)\n",
              Ratio(noIo.library.mean, noIo.whole.mean).c_str(),
              Ratio(noIo.library.p50, noIo.whole.p50).c_str());
  std::printf(
      "  bare, kinematics and frame packing only: mean %.2f us  p50 %.2f us  p99 %.2f us  max %.1f us; "
      "library / it: mean %s, p50 %s\n",
      noIo.bare.mean, noIo.bare.p50, noIo.bare.p99, noIo.bare.max,
      Ratio(noIo.library.mean, noIo.bare.mean).c_str(), Ratio(noIo.library.p50, noIo.bare.p50).c_str());
  std::printf(
      "  the same back to back, caches warm (2000 ticks of each): library p50 %.2f us, bare whole work p50 "
      "%.2f us (library / it %s), kinematics only p50 %.2f us (library / it %s)\n",
      warm.library.p50, warm.whole.p50, Ratio(warm.library.p50, warm.whole.p50).c_str(), warm.bare.p50,
      Ratio(warm.library.p50, warm.bare.p50).c_str());
  // Means add up where percentiles do not: the transport's share is the difference of the means of
  // the two measurements (a difference of their p50s can even come out below zero).
  std::printf(
      "servo loop's time per tick split by the means: library %.2f us (measured without I/O) + transport "
      "%.2f us = %.2f us (p50 %.2f us in the loop, %.2f us without I/O)\n",
      noIo.library.mean, library.mean - noIo.library.mean, library.mean, library.p50, noIo.library.p50);
  std::printf("tick waits without a frame (servo error callback): %d; force commands refused: %d\n",
              app.tickErrors.load(), app.failedSends.load());
  // Each thread of the chains blocks once per period when nothing else holds it up; more tells of
  // a lock it met taken or a wake-up that came in two steps.
  std::printf(
      "voluntary context switches per period of the threads that block more than once every 10 periods:");
  for (const auto& [thread, after] : switchesAfter) {
    const auto before = switchesBefore.find(thread);
    if (before == switchesBefore.end()) continue;
    const double perPeriod =
        static_cast<double>(after - before->second) * kPeriodNs / (switchesTo - switchesFrom);
    if (perPeriod > 0.1) std::printf(" %.3f", perPeriod);
  }
  std::printf(
      " (the simulated device, listener, servo, bare device, bare waiting, relay and relayed waiting "
      "threads)\n");
  std::printf("device frames sent %llu, deadlines missed %llu, latest send after its deadline %.1f us\n",
              static_cast<unsigned long long>(stream.framesSent),
              static_cast<unsigned long long>(stream.deadlinesMissed), stream.maxLatenessNs / 1e3);
  return 0;
}
