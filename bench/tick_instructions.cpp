// Instructions per tick of the library's own work, for callgrind: a simulated Corvo arm opened
// through the flat API and its servo loop started. In one servo tick, with the streams running and
// every command reaching the device, update_tandrel + get_tandrel_pos + send_tandrel_force run back
// to back: first uncollected until the force ramp is over, then with collection on only around
// those calls. Each of those ticks is checked to be a steady one (forces on, the ramp over). Then,
// with the loop stopped (no transfer reaches the device, so each tick is a transfer gap: the words
// zeroed and the ramp held at 0), as many gap ticks. Then as many ticks of each bare reference at
// the library's joint angles, with collection on around its steps: the kinematics and frame packing
// (bench/bare_kinematics.h), and the tick's whole work, the kinematics with the other duties of the
// tick (bench/bare_duties.h). The transport's part of the steady tick (taking and parsing the
// device's frame, numbering and sending the command frame) shows in the profile under
// C1394Connection::ReadOneArm and C1394Connection::SendFrames; the script leaves it out, as the
// references do no I/O.
//
//   bench/tick_instructions.sh [build directory] [ticks]   (runs the two steps below, prints the ratios)
//   valgrind --tool=callgrind --collect-atstart=no tick_instructions [ticks]
//   callgrind_annotate --inclusive=yes callgrind.out.<pid>
//
// Run without valgrind (`tick_instructions [ticks [cold ticks]]`), the program also times ticks
// with the caches and translations cold: before each tick it writes a buffer far larger than the
// caches, as when other work has run on the core since the last tick, and the three ticks (the
// library's steady tick in the servo loop, with its I/O, and the two references) take turns. The
// p50 times and their ratios are printed.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bare_duties.h"
#include "bare_kinematics.h"
#include "iolib/device_data.h"
#include "iolib/tandrel.h"
#include "platform/clock.h"
#include "sim/bus1394.h"
#include "sim/realtime.h"
#include "testing/config_root.h"
#include "testing/runtime_dir.h"

namespace {

constexpr int kRampTicks = 3000;
// The measured ticks come one servo period (1000 Hz) apart, each timed from the start of the one
// before, as in a servo loop: the update rate is then a plausible one and the velocity filter
// takes its steady branch. A few such ticks first fill the rate's window.
constexpr int64_t kPeriodNs = 1'000'000;
constexpr int kWindowTicks = 20;

// Kept out of line so that the profile shows the library's and the bare reference's work as
// separate calls.
[[gnu::noinline]] void LibraryTick(int handle, float position[3], const float force[3], int& failed) {
  failed += update_tandrel(handle) != 0;
  get_tandrel_pos(handle, position);
  failed += send_tandrel_force(handle, force) != 0;
}

// The same calls, made with the loop stopped: every one a transfer gap. Not folded into LibraryTick
// by the optimiser, so that the profile keeps the two apart.
[[gnu::noipa]] void GapTick(int handle, float position[3], const float force[3], int& failed) {
  failed += update_tandrel(handle) != 0;
  get_tandrel_pos(handle, position);
  failed += send_tandrel_force(handle, force) != 0;
}

[[gnu::noinline]] void BareTick(benchref::Arm& arm, const int16_t raw[6], float position[3],
                                const float force[3]) {
  benchref::Update(arm, raw, 1000.0);
  benchref::Position(arm, position);
  benchref::Force(arm, force);
}

// The kinematics with the tick's other duties (bench/bare_duties.h): the library's whole work.
[[gnu::noinline]] void WholeTick(benchref::Arm& arm, benchref::Duties& duties, const benchref::Image& image,
                                 float position[3], const float force[3], int& failed) {
  int16_t raw[6];
  benchref::BeforeKinematics(duties, image, raw);
  benchref::Update(arm, raw, duties.rate);
  benchref::AfterKinematics(duties, image);
  benchref::Position(arm, position);
  failed += !benchref::CommandForce(duties, arm, image, force);
}

// Writes one byte of each cache line of 64 MB: afterwards none of a tick's code or data is in a
// cache or a translation buffer.
class CacheEvictor {
 public:
  void operator()() {
    for (size_t i = 0; i < buffer_.size(); i += 64) ++buffer_[i];
  }

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(64u << 20);
};

double MedianMicroseconds(std::vector<int64_t> ns) {
  if (ns.empty()) return 0.0;
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2] / 1e3;
}

constexpr float kForce[3] = {0.4f, -0.3f, 0.2f};

// The references, placed at the library's pose once forces are on.
struct References {
  benchref::Arm arm;
  int16_t raw[6] = {};
  benchref::Arm wholeArm;
  benchref::Duties duties;
  benchref::Image image;
  float angles[6] = {};
  int refused = 0;

  void PlaceAt(int handle) {
    get_tandrel_joint_angles(handle, angles);
    benchref::PlaceAt(arm, angles, raw);
    benchref::PlaceAt(wholeArm, duties, image, angles);
  }
};

struct Run {
  int handle = -1;
  int ticks = 0;
  int coldTicks = 0;
  int enabled = 1;
  int failed = 0;
  int notSteady = 0;  // measured ticks that were not steady: forces off or the ramp restarted
  int offRate = 0;    // measured ticks whose update rate the velocity filter found implausible
  float position[3] = {};
  References references;
  std::vector<int64_t> cold[3];
  std::atomic<bool> done{false};
};

bool Steady(int handle) {
  const _TANDREL_DEVICE_DATA& d = *get_member_data(handle);
  return d.forcesEnabled != 0 && d.rampActive == 0;
}

bool AtPlausibleRate(int handle) {
  const _TANDREL_DEVICE_DATA& d = *get_member_data(handle);
  return d.rateLowerBound < d.instantRate && d.instantRate < d.rateUpperBound;
}

// Waits until a servo period has passed since `last`, then moves `last` to now.
void WaitOnePeriod(int64_t& last) {
  int64_t now = sim::MonotonicNanoseconds();
  while (now - last < kPeriodNs) now = sim::MonotonicNanoseconds();
  last = now;
}

// The whole measurement in one servo tick: the per-tick calls come from the callback, as an
// application makes them, while the streams run and each command reaches the device.
void MeasureInServoTick(Run& r) {
  r.enabled = enable_tandrel_forces(r.handle);
  if (r.enabled != 0) return;
  for (int k = 0; k < kRampTicks; ++k) LibraryTick(r.handle, r.position, kForce, r.failed);
  int64_t last = sim::MonotonicNanoseconds();
  for (int k = 0; k < kWindowTicks; ++k) {
    WaitOnePeriod(last);
    LibraryTick(r.handle, r.position, kForce, r.failed);
  }
  for (int k = 0; k < r.ticks; ++k) {
    WaitOnePeriod(last);
    CALLGRIND_TOGGLE_COLLECT;
    LibraryTick(r.handle, r.position, kForce, r.failed);
    CALLGRIND_TOGGLE_COLLECT;
    r.notSteady += !Steady(r.handle);
    r.offRate += !AtPlausibleRate(r.handle);
  }
  References& ref = r.references;
  ref.PlaceAt(r.handle);
  // Cold: each tick after the caches were emptied, the three in turn (library, whole work, bare).
  // The evictions between two library ticks stay well inside the transfer-gap time.
  CacheEvictor evict;
  for (int k = 0; k < 3 * r.coldTicks; ++k) {
    evict();
    const int64_t start = sim::MonotonicNanoseconds();
    if (k % 3 == 0) {
      LibraryTick(r.handle, r.position, kForce, r.failed);
    } else if (k % 3 == 1) {
      WholeTick(ref.wholeArm, ref.duties, ref.image, r.position, kForce, ref.refused);
    } else {
      BareTick(ref.arm, ref.raw, r.position, kForce);
    }
    r.cold[k % 3].push_back(sim::MonotonicNanoseconds() - start);
    if (k % 3 == 0) r.notSteady += !Steady(r.handle);
  }
}

int ServoTick(void* data) {
  Run& r = *static_cast<Run*>(data);
  if (r.done) {
    // Until the loop stops, the device is commanded as before: its watchdog stays good.
    int failed = 0;
    LibraryTick(r.handle, r.position, kForce, failed);
    return 0;
  }
  update_tandrel(r.handle);
  MeasureInServoTick(r);
  r.done = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  run.ticks = argc > 1 ? std::atoi(argv[1]) : 1000;
  run.coldTicks = RUNNING_ON_VALGRIND ? 0 : argc > 2 ? std::atoi(argv[2]) : 500;
  testsupport::ConfigRoot folders("bench");
  const testsupport::RuntimeDir runtime("bench");
  folders.environment().Set("TANDREL_SIMULATION", std::nullopt);
  sim::Device1394Options options;
  options.arm.modelType = 5;  // Corvo
  const std::shared_ptr<sim::Device1394> device = sim::Bus1394::Instance().AddDevice(options);
  if (device == nullptr) return 1;
  // The hand holds the arm, but the forces would still move it a little: with the encoders held,
  // the ticks are counted at the rest pose, as every earlier figure was.
  for (int channel = 0; channel < 6; ++channel) device->Arm().SetEncoderFrozen(channel, true);

  run.handle = init_tandrel("");
  if (run.handle < 0) {
    std::fprintf(stderr, "init_tandrel failed: %d\n", run.handle);
    return 1;
  }
  if (createServoLoop() != 0 || startServoLoop(ServoTick, &run) != 0) return 1;
  for (int i = 0; i < 6000 && !run.done; ++i) platform::SleepMs(50);
  stopServoLoop();
  if (!run.done || run.enabled != 0) {
    std::fprintf(stderr, "no measuring tick ran, or enable_tandrel_forces failed: %d\n", run.enabled);
    return 1;
  }

  // With the loop stopped nothing reaches the device: once the gap time has passed, each of these
  // ticks is a transfer gap. The last frame the stop read must show a device whose watchdog held
  // (under valgrind the stop can take longer than the watchdog): if not, the loop runs a little
  // longer and stops again, so that the gap ticks go as far as an application's would.
  platform::SleepMs(200);
  for (int attempt = 1; attempt < 5 && unfiltered_device_fault(run.handle) != 0; ++attempt) {
    if (startServoLoop(ServoTick, &run) != 0) return 1;
    platform::SleepMs(200);
    stopServoLoop();
    platform::SleepMs(200);
  }
  int gapFailed = 0;
  int notGaps = 0;
  for (int k = 0; k < run.ticks; ++k) {
    CALLGRIND_TOGGLE_COLLECT;
    GapTick(run.handle, run.position, kForce, gapFailed);
    CALLGRIND_TOGGLE_COLLECT;
    notGaps += Steady(run.handle);
  }

  References& ref = run.references;
  for (int k = 0; k < run.ticks; ++k) {
    CALLGRIND_TOGGLE_COLLECT;
    BareTick(ref.arm, ref.raw, run.position, kForce);
    CALLGRIND_TOGGLE_COLLECT;
  }
  for (int k = 0; k < run.ticks; ++k) {
    CALLGRIND_TOGGLE_COLLECT;
    WholeTick(ref.wholeArm, ref.duties, ref.image, run.position, kForce, ref.refused);
    CALLGRIND_TOGGLE_COLLECT;
  }
  double off = 0.0;  // how far the references' pose is from the library's
  for (int i = 0; i < 6; ++i) {
    off = std::max(off, std::fabs(ref.arm.angle[i] - ref.angles[i]));
    off = std::max(off, std::fabs(ref.wholeArm.angle[i] - ref.angles[i]));
  }
  destroyServoLoop();
  disable_tandrel(run.handle);
  sim::Bus1394::Instance().RemoveAllDevices();
  std::printf(
      "%d ticks of each; library calls not 0: %d (in the gap ticks %d); ticks not steady: %d, at an "
      "implausible rate: %d; gap ticks that were not: %d; whole reference's commands refused: %d; "
      "references' pose off by %.1e rad\n",
      run.ticks, run.failed, gapFailed, run.notSteady, run.offRate, notGaps, ref.refused, off);
  if (run.coldTicks > 0) {
    const double library = MedianMicroseconds(run.cold[0]);
    const double whole = MedianMicroseconds(run.cold[1]);
    const double bare = MedianMicroseconds(run.cold[2]);
    std::printf(
        "cold caches (64 MB written before each tick), p50 of %d ticks of each: library %.2f us "
        "(steady, with its I/O); bare whole work %.2f us, library / it %.2f; kinematics and frame "
        "packing only %.2f us, library / it %.2f\n",
        run.coldTicks, library, whole, library / whole, bare, library / bare);
  }
  return run.failed == 0 && run.notSteady == 0 && notGaps == 0 ? 0 : 2;
}
