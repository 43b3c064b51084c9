// Instructions per tick of the library's own work, for callgrind: a simulated Corvo arm opened
// through the flat API, forces enabled in one servo tick, the loop stopped (the connection then
// does no I/O), then update_tandrel + get_tandrel_pos + send_tandrel_force run back to back, first
// uncollected until the force ramp is over, then with collection on only around those calls, and as many
// ticks of each bare reference at the library's joint angles with collection on around its steps: the
// kinematics and frame packing (bench/bare_kinematics.h), and the tick's whole work, the kinematics with
// the other duties of the tick (bench/bare_duties.h).
//
//   bench/tick_instructions.sh [build directory] [ticks]   (runs the two steps below, prints the ratios)
//   valgrind --tool=callgrind --collect-atstart=no tick_instructions [ticks]
//   callgrind_annotate --inclusive=yes callgrind.out.<pid>
//
// Run without valgrind (`tick_instructions [ticks [cold ticks]]`), the program also times ticks
// with the caches and translations cold: before each tick it writes a buffer far larger than the
// caches, as when other work has run on the core since the last tick, and the three ticks take
// turns. The p50 times and their ratios are printed.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bare_duties.h"
#include "bare_kinematics.h"
#include "iolib/tandrel.h"
#include "platform/clock.h"
#include "sim/bus1394.h"
#include "sim/realtime.h"
#include "testing/config_root.h"
#include "testing/runtime_dir.h"

namespace {

constexpr int kRampTicks = 3000;

struct State {
  int handle = -1;
  std::atomic<int> enabled{1};
  bool done = false;
};

int EnableOnce(void* data) {
  State& s = *static_cast<State*>(data);
  if (!s.done) {
    update_tandrel(s.handle);
    s.enabled = enable_tandrel_forces(s.handle);
    s.done = true;
  }
  return 0;
}

// Kept out of line so that the profile shows the library's and the bare reference's work as two
// calls.
[[gnu::noinline]] void LibraryTick(int handle, float position[3], const float force[3], int& failed) {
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

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int coldTicks = RUNNING_ON_VALGRIND ? 0 : argc > 2 ? std::atoi(argv[2]) : 500;
  testsupport::ConfigRoot folders("bench");
  const testsupport::RuntimeDir runtime("bench");
  folders.environment().Set("TANDREL_SIMULATION", std::nullopt);
  sim::Device1394Options options;
  options.arm.modelType = 5;  // Corvo
  sim::Bus1394::Instance().AddDevice(options);

  State state;
  state.handle = init_tandrel("");
  if (state.handle < 0) {
    std::fprintf(stderr, "init_tandrel failed: %d\n", state.handle);
    return 1;
  }
  if (createServoLoop() != 0 || startServoLoop(EnableOnce, &state) != 0) return 1;
  for (int i = 0; i < 200 && state.enabled == 1; ++i) platform::SleepMs(50);
  stopServoLoop();
  if (state.enabled != 0) {
    std::fprintf(stderr, "enable_tandrel_forces failed: %d\n", state.enabled.load());
    return 1;
  }

  const float force[3] = {0.4f, -0.3f, 0.2f};
  float position[3];
  int failed = 0;
  // The steady state: the force ramp that follows the enable is over after these ticks (0.5 N a
  // second at the default rate, one tick a millisecond of the update count).
  for (int k = 0; k < kRampTicks; ++k) LibraryTick(state.handle, position, force, failed);
  for (int k = 0; k < ticks; ++k) {
    CALLGRIND_TOGGLE_COLLECT;
    LibraryTick(state.handle, position, force, failed);
    CALLGRIND_TOGGLE_COLLECT;
  }
  benchref::Arm arm;
  float angles[6] = {};
  get_tandrel_joint_angles(state.handle, angles);
  int16_t raw[6];
  benchref::PlaceAt(arm, angles, raw);
  for (int k = 0; k < ticks; ++k) {
    CALLGRIND_TOGGLE_COLLECT;
    BareTick(arm, raw, position, force);
    CALLGRIND_TOGGLE_COLLECT;
  }
  benchref::Arm wholeArm;
  benchref::Duties duties;
  benchref::Image image;
  benchref::PlaceAt(wholeArm, duties, image, angles);
  int refused = 0;
  for (int k = 0; k < ticks; ++k) {
    CALLGRIND_TOGGLE_COLLECT;
    WholeTick(wholeArm, duties, image, position, force, refused);
    CALLGRIND_TOGGLE_COLLECT;
  }
  // Cold: each tick after the caches were emptied, the three in turn (library, whole work, bare).
  std::vector<int64_t> cold[3];
  CacheEvictor evict;
  for (int k = 0; k < 3 * coldTicks; ++k) {
    evict();
    const int64_t start = sim::MonotonicNanoseconds();
    if (k % 3 == 0)
      LibraryTick(state.handle, position, force, failed);
    else if (k % 3 == 1)
      WholeTick(wholeArm, duties, image, position, force, refused);
    else
      BareTick(arm, raw, position, force);
    cold[k % 3].push_back(sim::MonotonicNanoseconds() - start);
  }
  double off = 0.0;  // how far the references' pose is from the library's
  for (int i = 0; i < 6; ++i) {
    off = std::max(off, std::fabs(arm.angle[i] - angles[i]));
    off = std::max(off, std::fabs(wholeArm.angle[i] - angles[i]));
  }
  destroyServoLoop();
  disable_tandrel(state.handle);
  sim::Bus1394::Instance().RemoveAllDevices();
  std::printf(
      "%d ticks of each; library calls not 0: %d; whole reference's commands refused: %d; "
      "references' pose off by %.1e rad\n",
      ticks, failed, refused, off);
  if (coldTicks > 0) {
    const double library = MedianMicroseconds(cold[0]);
    const double whole = MedianMicroseconds(cold[1]);
    const double bare = MedianMicroseconds(cold[2]);
    std::printf(
        "cold caches (64 MB written before each tick), p50 of %d ticks of each: library %.2f us; "
        "bare whole work %.2f us, library / it %.2f; kinematics and frame packing only %.2f us, "
        "library / it %.2f\n",
        coldTicks, library, whole, library / whole, bare, library / bare);
  }
  return 0;
}
