// The ways a program lets go of an arm, and the pauses in its servo loop, as one table over IEEE
// 1394, the parallel-port card and Ethernet with a one-arm and a two-arm model each, judged on
// the commands the simulated arms receive. However the program lets go (forces off, a close, a
// deleted device object, exit, unloading the library, a forked child's exit) and whatever its
// loop does then (never started, running, the callback itself letting go, stopped, destroyed,
// ended by a negative result), the last command is idle with the amplifiers off, and a forked
// child's exit leaves the parent's arm to the parent. After any pause longer than the device's
// watchdog (a stalled callback, a suspend, a loop stopped while the program updates, a loop
// started again, a device hung and back, a link down and up) the torque ramps from zero.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/iolib_api.h"
#include "devaccess/key_text.h"
#include "iolib/servo_loop.h"
#include "iolib/tandrel.h"
#include "platform/clock.h"
#include "sim/bus1394.h"
#include "sim/eppcard.h"
#include "sim/netdevice.h"
#include "sim/realtime.h"
#include "support/pushing_application.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"
#include "testing/netns_rig.h"

namespace {

using namespace std::chrono_literals;

// --- the table ---

enum class Bus { k1394, kEpp, kLan };

const char* BusName(Bus bus) {
  return bus == Bus::k1394 ? "Ieee1394" : bus == Bus::kEpp ? "ParallelPort" : "Ethernet";
}
void PrintTo(Bus bus, std::ostream* out) { *out << BusName(bus); }

struct Kind {
  const char* name;  // also the configuration's
  Bus bus;
  int model;
  int arms;            // the arms the model drives
  const char* config;  // a network one gets the device's host name and key too
};

const Kind kKinds[] = {
    {"Corvo1394", Bus::k1394, 5, 1, "ModelType=CORVO\nCardType=1394\n1394SerialNumber=4242\n"},
    {"Six1394", Bus::k1394, 4, 2,
     "ModelType=P6\nCardType=1394\n1394SerialNumber=4242\nL1=209.55\nL2=209.55\n"},
    {"CorvoEpp", Bus::kEpp, 5, 1, "ModelType=CORVO\nCardType=EPP\nEPPDevice=2\n"},
    {"SixEpp", Bus::kEpp, 4, 2, "ModelType=P6\nCardType=DBLEPP\nEPPDevice=2\nL1=209.55\nL2=209.55\n"},
    {"CorvoLan", Bus::kLan, 5, 1, "ModelType=CORVO\nCardType=LAN\n"},
    {"SixLan", Bus::kLan, 4, 2, "ModelType=P6\nCardType=LAN\nL1=209.55\nL2=209.55\n"},
};

// How the program lets go of the arm.
enum class Way { kForcesOff, kClose, kDelete, kExit, kUnload, kForkedChildExits };
// What its servo loop does then.
enum class Loop { kNeverStarted, kRunning, kInCallback, kStopped, kDestroyed, kNegative };
// A pause in the commands while the arm is pushed, before the program lets go.
enum class Pause {
  kNone,
  kStall,                 // a callback that takes 200 ms
  kSuspend,               // the machine sleeps 3 s (the clocks jump as after a resume)
  kStoppedWithUpdates,    // the loop stopped 0.3 s while the program updates every 5 ms
  kRestartAfterNegative,  // the callback's -1, the loop started again 0.3 s later
  kRestartAfterDestroy,   // stopped and destroyed, made and started again 0.3 s later
  kHung,                  // the device takes no command for 0.4 s
  kLinkDown,              // the PC's link down for 0.3 s
};

struct Row {
  Way way;
  Loop loop;
  Pause pause = Pause::kNone;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const Loop every[] = {Loop::kNeverStarted, Loop::kRunning,   Loop::kInCallback,
                        Loop::kStopped,      Loop::kDestroyed, Loop::kNegative};
  for (Way way : {Way::kForcesOff, Way::kClose}) {
    for (Loop loop : every) rows.push_back({way, loop});
  }
  // A C++ application deletes its object after its loop no longer uses it, or from the callback.
  for (Loop loop :
       {Loop::kNeverStarted, Loop::kInCallback, Loop::kStopped, Loop::kDestroyed, Loop::kNegative})
    rows.push_back({Way::kDelete, loop});
  for (Loop loop : {Loop::kNeverStarted, Loop::kRunning, Loop::kInCallback, Loop::kStopped, Loop::kDestroyed})
    rows.push_back({Way::kExit, loop});
  for (Loop loop : {Loop::kNeverStarted, Loop::kRunning, Loop::kStopped, Loop::kDestroyed})
    rows.push_back({Way::kUnload, loop});
  for (Loop loop : {Loop::kRunning, Loop::kInCallback, Loop::kStopped, Loop::kDestroyed})
    rows.push_back({Way::kForkedChildExits, loop});
  // After the pause the loop runs on; it is then stopped and destroyed, and the device closed.
  for (Pause pause :
       {Pause::kStall, Pause::kSuspend, Pause::kStoppedWithUpdates, Pause::kRestartAfterNegative,
        Pause::kRestartAfterDestroy, Pause::kHung, Pause::kLinkDown})
    rows.push_back({Way::kClose, Loop::kDestroyed, pause});
  return rows;
}

// A link is the network's; and only the parallel port takes commands without the loop (the
// IEEE 1394 streams and the network's transfers run with it), so a program pushes the other
// arms only from its loop.
bool Applies(const Kind& kind, const Row& row) {
  if (row.pause == Pause::kLinkDown) return kind.bus == Bus::kLan;
  return row.loop != Loop::kNeverStarted || kind.bus == Bus::kEpp;
}

std::string Describe(const Row& row) {
  static const char* const ways[] = {"forces off", "close",  "delete",
                                     "exit",       "unload", "a forked child exits"};
  static const char* const loops[] = {"never started", "running",   "in the callback",
                                      "stopped",       "destroyed", "ended by -1"};
  static const char* const pauses[] = {
      "",
      "a 200 ms callback, then ",
      "a 3 s suspend, then ",
      "a stopped loop with updates, then ",
      "a restart after -1, then ",
      "a restart after destroy, then ",
      "a device hung 0.4 s, then ",
      "the link down 0.3 s, then ",
  };
  return std::string(pauses[int(row.pause)]) + ways[int(row.way)] + ", loop " + loops[int(row.loop)];
}

// --- the application ---

template <class Function>
bool Look(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  return function != nullptr;
}

// The library's functions the application calls: those linked into the test, or those of a
// copy of the shared library loaded at run time.
struct Library {
  int (*init)(const char*) = init_tandrel;
  int (*close)(int) = disable_tandrel;
  int (*enableForces)(int) = enable_tandrel_forces;
  int (*disableForces)(int) = disable_tandrel_forces;
  int (*forcesEnabled)(int) = is_tandrel_forces_enabled;
  int (*update)(int) = update_tandrel;
  int (*sendForce)(int, const float*) = send_tandrel_force_6dof;
  int (*rampRate)(int, float) = set_tandrel_ramp_forces_rate;
  int (*createLoop)() = createServoLoop;
  int (*destroyLoop)() = destroyServoLoop;
  int (*startLoop)(ServoLoopCallback, void*) = startServoLoop;
  void (*stopLoop)() = stopServoLoop;
  bool (*loopRunning)() = isServoLoopRunning;

  // The functions of the library loaded at `handle`; false when one is missing.
  bool Find(void* handle) {
    return Look(handle, "init_tandrel", init) && Look(handle, "disable_tandrel", close) &&
           Look(handle, "enable_tandrel_forces", enableForces) &&
           Look(handle, "disable_tandrel_forces", disableForces) &&
           Look(handle, "is_tandrel_forces_enabled", forcesEnabled) &&
           Look(handle, "update_tandrel", update) && Look(handle, "send_tandrel_force_6dof", sendForce) &&
           Look(handle, "set_tandrel_ramp_forces_rate", rampRate) &&
           Look(handle, "createServoLoop", createLoop) && Look(handle, "destroyServoLoop", destroyLoop) &&
           Look(handle, "startServoLoop", startLoop) && Look(handle, "stopServoLoop", stopLoop) &&
           Look(handle, "isServoLoopRunning", loopRunning);
  }
};
const Library kLinked;

struct ApiDeleter {
  void operator()(CIOLibAPI* api) const { DeleteApiObject(api); }
};
using OwnedApi = std::unique_ptr<CIOLibAPI, ApiDeleter>;

constexpr int kNoAct = -1;

// Each tick reads the device, switches forces on once (when it should) and pushes with a
// constant force while the library says forces are on. A tick can be made to take long, to
// live through a suspend, to let go of the arm itself, or to end the loop.
struct Application {
  const Library* lib = &kLinked;
  int handle = -1;
  OwnedApi* owned = nullptr;  // the device object a C++ application deletes
  bool enableForces = true;
  int arms = 1;  // that the model drives
  // A force and, on a six-axis arm, the torque of its second arm.
  float force[6] = {0.6f, 0.4f, 0.3f, 0.2f, 0.2f, 0.2f};
  std::atomic<int> enableResult{1};  // 1 until enable_tandrel_forces has run
  std::atomic<int> ticks{0};
  std::atomic<int> stallMs{0};  // the next tick first takes this long
  std::atomic<int> stalls{0};
  std::atomic<bool> suspend{false};     // the next tick lives through a 3 s suspend
  std::atomic<int64_t> resumedAtNs{0};  // the simulation's time right after it
  std::atomic<bool> end{false};         // the next tick returns -1
  std::atomic<int> act{kNoAct};         // a Way the next tick lets go by
  std::atomic<bool> acted{false};
  std::atomic<pid_t> child{0};  // forked by a tick
};

int Tick(void* data) {
  Application& app = *static_cast<Application*>(data);
  if (const int ms = app.stallMs.exchange(0); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++app.stalls;
  }
  if (app.suspend.exchange(false)) {
    platform::AdvanceClocksAsAfterSuspend(3000);
    // A command made before the jump may still be on its way over the network.
    std::this_thread::sleep_for(10ms);
    app.resumedAtNs = sim::MonotonicNanoseconds();
  }
  if (const int act = app.act.exchange(kNoAct); act != kNoAct) {
    switch (Way(act)) {
      case Way::kForcesOff:
        app.lib->disableForces(app.handle);
        break;
      case Way::kClose:
        app.lib->close(app.handle);
        app.handle = -1;
        break;
      case Way::kDelete:
        app.owned->reset();
        app.handle = -1;
        break;
      case Way::kExit:
        std::exit(0);
      case Way::kForkedChildExits: {
        const pid_t child = fork();
        if (child == 0) std::exit(0);
        app.child = child;
        break;
      }
      case Way::kUnload:
        break;
    }
    app.acted = true;
  }
  if (app.handle >= 0) {
    app.lib->update(app.handle);
    if (app.enableForces && app.enableResult == 1) app.enableResult = app.lib->enableForces(app.handle);
    if (app.lib->forcesEnabled(app.handle) == 1) app.lib->sendForce(app.handle, app.force);
  }
  ++app.ticks;
  return app.end.exchange(false) ? -1 : 0;
}

bool WaitTicks(const Application& app, int count) {
  const int from = app.ticks;
  return WaitUntil([&] { return app.ticks >= from + count; });
}

// The first `arms` arms of `arm` receive torque with their amplifiers on.
bool ArmPushed(const sim::ArmPlant& arm, int arms) {
  for (int a = 0; a < arms; ++a) {
    if (!Amplifiers(arm.LastCommand(a)) || Torque(arm.LastCommand(a)) <= 20) return false;
  }
  return true;
}

bool Pushed(const Application& app, const sim::ArmPlant& arm) {
  return app.enableResult == 0 && ArmPushed(arm, app.arms);
}

// The application pushes the arm: by its own updates from this thread when the loop is never to
// run, else from the loop. False when the arm does not get there (a bound against hangs).
bool Push(Application& app, const sim::ArmPlant& arm, Loop loop) {
  if (loop == Loop::kNeverStarted) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!Pushed(app, arm)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Tick(&app);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  return app.lib->createLoop() == 0 && app.lib->startLoop(Tick, &app) == 0 &&
         WaitUntil([&] { return Pushed(app, arm); });
}

// Brings the loop that pushes into `loop`; with kInCallback the next tick lets go by `way`
// (and this waits until it has, unless the tick ends the process).
bool BringLoopTo(Application& app, Loop loop, Way way) {
  switch (loop) {
    case Loop::kNeverStarted:
    case Loop::kRunning:
      return true;
    case Loop::kInCallback:
      app.act = int(way);
      return way == Way::kExit || WaitUntil([&] { return app.acted.load(); });
    case Loop::kStopped:
      app.lib->stopLoop();
      return true;
    case Loop::kDestroyed:
      app.lib->stopLoop();
      return app.lib->destroyLoop() == 0;
    case Loop::kNegative:
      app.end = true;
      return WaitUntil([&] { return !app.lib->loopRunning(); });
  }
  return false;
}

// Stops and destroys the linked library's loop when it goes.
struct EndOfLoop {
  ~EndOfLoop() {
    stopServoLoop();
    destroyServoLoop();
  }
};

bool ArmOff(const sim::ArmPlant& arm) {
  for (int a = 0; a < arm.Arms(); ++a) {
    if (!IsOffCommand(arm.LastCommand(a)) || arm.AmplifiersActive(a)) return false;
  }
  return true;
}

std::string Words(const sim::OutputFrame& frame) {
  char text[64];
  std::snprintf(text, sizeof text, "words %u, %u, %u, control 0x%02x", frame.dac[0], frame.dac[1],
                frame.dac[2], frame.control);
  return text;
}

// Reads `size` bytes from `fd` within `limit` (a bound against a child that hangs).
bool ReadWithin(int fd, void* to, size_t size, std::chrono::seconds limit) {
  auto* bytes = static_cast<char*>(to);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (size > 0) {
    pollfd poller{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&poller, 1, int(left.count())) <= 0) return false;
    const ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= size_t(got);
  }
  return true;
}

// Reports the last command of each arm once the program's exit has run the library's unload
// step: made before the library's load-time objects, it is destroyed after them.
struct AfterUnloadReport {
  AfterUnloadReport() {}
  ~AfterUnloadReport() {
    if (fd < 0 || arm == nullptr) return;
    const sim::OutputFrame frames[2] = {arm->LastCommand(0), arm->LastCommand(arm->Arms() - 1)};
    (void)!write(fd, frames, sizeof frames);
  }
  int fd = -1;
  const sim::ArmPlant* arm = nullptr;
};
__attribute__((init_priority(101))) AfterUnloadReport afterUnload;

// What a child that unloaded the library saw.
struct UnloadReport {
  int failedStep = 0;  // 0: it got through
  bool stillLoaded = true;
  bool temperatureWritten = false;
  sim::OutputFrame last[2] = {};  // its own arm's (not for a network arm)
  int reopened = -1;              // init_tandrel of the library loaded again
  int forcesEnabled = -1;         // then
  uint64_t commandsAfter = 0;     // the commands its arm received since (not for a network arm)
  uint64_t drivenAfter = 0;       // of those, with torque or the amplifiers on
};

// --- the rig ---

constexpr const char* kHost = "ET5550004";
constexpr uint16_t kServicePort = 63955;
const std::array<uint8_t, 16> kKey = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98,
                                      0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x10};

class LetGoServoLoop : public testing::TestWithParam<Bus> {
 protected:
  void SetUp() override {
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    sim::Bus1394::Instance().RemoveAllDevices();
    if (GetParam() == Bus::kLan) netns_ = testsupport::NetnsRigForTest();
    library_ = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libTandrelIoLib42.so";
  }
  void TearDown() override {
    stopServoLoop();
    destroyServoLoop();
    sim::Bus1394::Instance().RemoveAllDevices();
    if (card_) sim::EppCards::Instance().RemoveCard(card_);
    net_.reset();
    netns_.reset();
  }

  // The simulated device of `kind`, and its configuration.
  bool Place(const Kind& kind) {
    std::string config = kind.config;
    std::string error;
    if (kind.bus == Bus::k1394) {
      sim::Bus1394::Instance().RemoveAllDevices();
      sim::Device1394Options options;
      options.arm.modelType = kind.model;
      options.serial = 4242;
      device1394_ = sim::Bus1394::Instance().AddDevice(options);
      arm_ = device1394_ ? &device1394_->Arm() : nullptr;
    } else if (kind.bus == Bus::kEpp) {
      if (card_) sim::EppCards::Instance().RemoveCard(card_);
      sim::EppCardOptions options;
      options.port = 2;
      options.arm.modelType = kind.model;
      card_ = sim::EppCards::Instance().AddCard(options, &error);
      arm_ = card_ ? &card_->Arm() : nullptr;
    } else {
      net_.reset();
      net_ = netns_->StartDevice(kHost, kServicePort, &error, kind.model, kKey);
      arm_ = net_ ? net_->plant() : nullptr;
      uint8_t key[16];
      std::copy(kKey.begin(), kKey.end(), key);
      config += std::string("HostName=") + kHost + "\nSafetyKey=" + FormatSafetyKeyText(key) + "\n";
    }
    EXPECT_NE(arm_, nullptr) << error;
    std::ofstream(config_.configDir() / (std::string(kind.name) + ".config")) << config;
    return arm_ != nullptr;
  }

  sim::ArmPlant& Arm() { return *arm_; }
  bool Network() const { return netns_ != nullptr; }

  // Opens `name` as an application does: with `owned`, on a device object of its own, else by
  // init_tandrel of `lib`. A network device is opened from the PC namespace and tried a few
  // times: on a loaded machine its search may miss a late answer.
  int Open(const Library& lib, const char* name, OwnedApi* owned) {
    int result = -100;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto open = [&] {
        if (owned == nullptr) {
          result = lib.init(name);
          return;
        }
        CIOLibAPISystem system;
        system.discoverySeconds = 0.3;
        owned->reset(new CIOLibAPI(system));
        result = (*owned)->InitTandrel(name);
        if (result < 0) owned->reset();
      };
      if (!Network()) {
        open();
        return result;
      }
      std::string error;
      if (!netns_->RunIn(netns_->pcNamespace(), open, &error)) return -100;
      if (result >= 0) return result;
    }
    return result;
  }

  // Waits until every arm's last command is off (the network's are on their way); with the loop
  // still running, they stay off.
  void ExpectArmOff(bool loopRuns) {
    EXPECT_TRUE(WaitUntil([&] { return ArmOff(Arm()); }, 5s));
    if (loopRuns) std::this_thread::sleep_for(30ms);
    for (int a = 0; a < Arm().Arms(); ++a) {
      EXPECT_TRUE(IsOffCommand(Arm().LastCommand(a))) << "arm " << a << ": " << Words(Arm().LastCommand(a));
      EXPECT_FALSE(Arm().AmplifiersActive(a)) << "arm " << a;
    }
  }

  void RunRow(const Kind& kind, const Row& row) {
    if (row.way == Way::kExit) return RunExit(kind, row);
    if (row.way == Way::kUnload) return RunUnload(kind, row);
    Application app;
    app.arms = kind.arms;
    OwnedApi owned;
    app.owned = &owned;
    const EndOfLoop endOfLoop;  // before the application goes, also after a failed assertion
    app.handle = Open(kLinked, kind.name, row.way == Way::kDelete ? &owned : nullptr);
    ASSERT_GE(app.handle, 0) << "opening";
    ASSERT_EQ(set_tandrel_ramp_forces_rate(app.handle, row.pause == Pause::kNone ? 50.0f : 5.0f), 0);
    ASSERT_TRUE(Push(app, Arm(), row.loop))
        << "the force in the words the arm receives; enable " << app.enableResult << "; arm 0 "
        << Words(Arm().LastCommand(0)) << "; arm " << Arm().Arms() - 1 << " "
        << Words(Arm().LastCommand(Arm().Arms() - 1));
    if (row.pause != Pause::kNone) {
      PauseAndJudge(app, row.pause);
      if (HasFatalFailure()) return;
    }
    const bool loopRuns = row.loop == Loop::kRunning || row.loop == Loop::kInCallback;
    uint64_t atFork = Arm().CommandsReceived();
    ASSERT_TRUE(BringLoopTo(app, row.loop, row.way)) << "the loop's state";
    if (row.loop != Loop::kInCallback) {
      if (Network() && !loopRuns) std::this_thread::sleep_for(50ms);  // the last commands on their way
      atFork = Arm().CommandsReceived();
      switch (row.way) {
        case Way::kForcesOff:
          EXPECT_EQ(disable_tandrel_forces(app.handle), 0);
          break;
        case Way::kClose:
          EXPECT_EQ(disable_tandrel(app.handle), 0);
          app.handle = -1;
          break;
        case Way::kDelete:
          owned.reset();
          app.handle = -1;
          break;
        case Way::kForkedChildExits: {
          const pid_t child = fork();
          ASSERT_GE(child, 0);
          if (child == 0) std::exit(0);
          app.child = child;
          break;
        }
        case Way::kExit:
        case Way::kUnload:
          break;
      }
    }
    if (row.way == Way::kForkedChildExits) {
      JudgeForkedChild(app, atFork, loopRuns);
      stopServoLoop();
      destroyServoLoop();
      EXPECT_EQ(disable_tandrel(app.handle), 0);
      app.handle = -1;
    }
    ExpectArmOff(loopRuns && row.way != Way::kForkedChildExits);
    stopServoLoop();
    destroyServoLoop();
    if (app.handle >= 0) {
      EXPECT_EQ(disable_tandrel(app.handle), 0);
    }
  }

  // The child ends at once, and the parent's loop drives the arm on: the child sent nothing to
  // it (on the network, where the parent sees what the child sends, not one command).
  void JudgeForkedChild(const Application& app, uint64_t atFork, bool loopRuns) {
    ASSERT_GT(app.child, 0);
    EXPECT_EQ(WaitForExit(app.child, 20s), 0) << "-1: the child of the fork hangs";
    if (loopRuns) {
      const uint64_t now = Arm().CommandsReceived();
      EXPECT_TRUE(WaitUntil([&] { return Arm().CommandsReceived() > now + 20; }));
      EXPECT_TRUE(Amplifiers(Arm().LastCommand(0)) && Torque(Arm().LastCommand(0)) > 20)
          << "the parent's arm is pushed on: " << Words(Arm().LastCommand(0));
    }
    if (!Network()) return;
    std::this_thread::sleep_for(20ms);
    for (int a = 0; a < Arm().Arms(); ++a) {
      for (const sim::ReceivedCommand& command : Arm().CommandsSince(a, atFork)) {
        EXPECT_TRUE(loopRuns && Amplifiers(command.frame)) << "arm " << a << ": " << Words(command.frame);
      }
    }
  }

  // The pushed arm pauses; then the first commands each arm receives start again from (near)
  // no torque and ramp.
  void PauseAndJudge(Application& app, Pause pause) {
    ASSERT_TRUE(WaitTicks(app, 200));
    const int pushed[2] = {Torque(Arm().LastCommand(0)), Torque(Arm().LastCommand(app.arms - 1))};
    const uint64_t before = Arm().CommandsReceived() - 2;  // the last one before the pause too
    switch (pause) {
      case Pause::kNone:
        break;
      case Pause::kStall:
        app.stallMs = 200;
        ASSERT_TRUE(WaitUntil([&] { return app.stalls == 1; }));
        break;
      case Pause::kSuspend:
        app.suspend = true;
        ASSERT_TRUE(WaitUntil([&] { return app.resumedAtNs != 0; }));
        break;
      case Pause::kStoppedWithUpdates:
        stopServoLoop();
        for (int i = 0; i < 60; ++i) {
          update_tandrel(app.handle);
          std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(startServoLoop(Tick, &app), 0);
        break;
      case Pause::kRestartAfterNegative:
        app.end = true;
        ASSERT_TRUE(WaitUntil([] { return !isServoLoopRunning(); }));
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(startServoLoop(Tick, &app), 0);
        break;
      case Pause::kRestartAfterDestroy:
        stopServoLoop();
        ASSERT_EQ(destroyServoLoop(), 0);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(createServoLoop(), 0);
        ASSERT_EQ(startServoLoop(Tick, &app), 0);
        break;
      case Pause::kHung:
        SetHung(true);
        std::this_thread::sleep_for(400ms);
        SetHung(false);
        break;
      case Pause::kLinkDown:
        ASSERT_TRUE(SetLink("down"));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(SetLink("up"));
        break;
    }
    const uint64_t resumed = Arm().CommandsReceived();
    ASSERT_TRUE(WaitUntil([&] { return Arm().CommandsReceived() >= resumed + 60; }))
        << "commands after the pause";
    for (int a = 0; a < app.arms; ++a) {
      SCOPED_TRACE("arm " + std::to_string(a));
      const std::vector<sim::ReceivedCommand> commands = Arm().CommandsSince(a, before);
      size_t first = 0;
      if (pause == Pause::kSuspend) {
        // The device saw no gap: the library alone knows the machine slept.
        while (first < commands.size() && commands[first].timeNs <= app.resumedAtNs) ++first;
      } else if (pause == Pause::kStoppedWithUpdates && GetParam() == Bus::kEpp) {
        // Each update exchanges the frame with the card: the device never paused.
        EXPECT_EQ(FirstAfterGap(commands), 0u) << "the updates reach the card";
        continue;
      } else {
        first = FirstAfterGap(commands);
        ASSERT_GT(first, 0u) << "the gap in the commands";
      }
      ExpectRampFrom(commands, first, pushed[a > 0 ? 1 : 0]);
    }
  }

  void SetHung(bool hung) {
    if (device1394_) device1394_->SetHung(hung);
    if (card_) card_->SetUnresponsive(hung);
    if (net_) {
      if (hung) {
        net_->servo()->InjectFault(sim::ServoFault::kHung);
      } else {
        net_->servo()->ClearFault();
      }
    }
  }

  bool SetLink(const char* state) {
    std::string output;
    const int status = testsupport::RunProgram(
        {"ip", "-n", netns_->pcNamespace(), "link", "set", testsupport::NetnsRig::kPcInterface, state},
        &output);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
  }

  // The program pushes the arm and exits (its tick does, with kInCallback): the library's unload
  // step leaves the arm off.
  // In a child: the application pushes the arm. A network arm is the parent's to see, which
  // tells by `go` once it is pushed (TellPushed).
  bool PushInChild(Application& app, Loop loop, int go) {
    if (!Network()) return Push(app, Arm(), loop);
    char pushed = 0;
    return app.lib->createLoop() == 0 && app.lib->startLoop(Tick, &app) == 0 &&
           ReadWithin(go, &pushed, 1, 30s) && pushed == 'g';
  }

  // For a child's network arm: tells it by `go` whether its first `arms` arms are pushed.
  void TellPushed(int go, int arms) {
    if (!Network()) return;
    const bool pushed = WaitUntil([&] { return ArmPushed(Arm(), arms); });
    EXPECT_TRUE(pushed) << "the child's force in the words the arm receives: " << Words(Arm().LastCommand(0));
    EXPECT_EQ(write(go, pushed ? "g" : "n", 1), 1);
  }

  void RunExit(const Kind& kind, const Row& row) {
    int report[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      close(go[1]);
      Application app;
      app.arms = kind.arms;
      app.handle = Open(kLinked, kind.name, nullptr);
      if (app.handle < 0) _exit(3);
      if (set_tandrel_ramp_forces_rate(app.handle, 50.0f) != 0 || !PushInChild(app, row.loop, go[0]))
        _exit(4);
      if (!Network()) {
        afterUnload.fd = report[1];
        afterUnload.arm = &Arm();
      }
      if (!BringLoopTo(app, row.loop, Way::kExit)) _exit(5);
      if (row.loop == Loop::kInCallback) {
        std::this_thread::sleep_for(20s);
        _exit(6);
      }
      std::exit(0);  // the device stays open, the loop as it is
    }
    close(report[1]);
    close(go[0]);
    TellPushed(go[1], kind.arms);
    close(go[1]);
    EXPECT_EQ(WaitForExit(child, 30s), 0)
        << "-1: the child hangs; 3: no device opened; 4: the arm never pushed; 5: the loop's state; 6: the "
           "callback's exit did not end the process";
    if (Network()) {
      ExpectArmOff(false);
    } else {
      sim::OutputFrame frames[2];
      ASSERT_TRUE(ReadWithin(report[0], frames, sizeof frames, 5s)) << "the last commands after the exit";
      for (const sim::OutputFrame& frame : frames) EXPECT_TRUE(IsOffCommand(frame)) << Words(frame);
    }
    close(report[0]);
  }

  // The program loads the library, pushes the arm and unloads it: the library's unload step
  // leaves the arm off and writes the temperature file; a copy loaded again opens the device
  // with forces off, and a tick that pushes only while forces are on gives no torque.
  void RunUnload(const Kind& kind, const Row& row) {
    if (!std::filesystem::exists(library_)) GTEST_SKIP() << library_ << " is not built";
    const std::filesystem::path temperature =
        config_.configDir() / ("TANDReL Temperature (" + std::string(kind.name) + ")");
    std::filesystem::remove(temperature);
    int report[2], sync[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(sync), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      close(sync[0]);
      close(go[1]);
      UnloadReport seen;
      seen.failedStep = UnloadInChild(kind, row, temperature, sync[1], go[0], seen);
      (void)!write(report[1], &seen, sizeof seen);
      _exit(0);
    }
    close(report[1]);
    close(sync[1]);
    close(go[0]);
    uint64_t reloadedFrom = 0;
    TellPushed(go[1], kind.arms);
    if (Network()) {
      // The child unloaded the library: the parent sees the network arm.
      char step = 0;
      if (ReadWithin(sync[0], &step, 1, 20s)) {
        ExpectArmOff(false);
        reloadedFrom = Arm().CommandsReceived();
        EXPECT_EQ(write(go[1], "g", 1), 1);
      }
    }
    UnloadReport seen;
    const bool reported = ReadWithin(report[0], &seen, sizeof seen, 30s);
    EXPECT_EQ(WaitForExit(child, 20s), 0) << "-1: the child hangs";
    close(report[0]);
    close(sync[0]);
    close(go[1]);
    ASSERT_TRUE(reported) << "the child's report";
    ASSERT_EQ(seen.failedStep, 0)
        << "1 no library, 2 missing names, 3 no device opened, 4 the arm never pushed, 5 "
           "the loop's state, 6 dlclose failed, 7 no second load, 8 the loop of the "
           "second load, 9 no word from the parent";
    EXPECT_FALSE(seen.stillLoaded) << "dlclose unloads the library";
    EXPECT_TRUE(seen.temperatureWritten) << "the unload writes the temperature file";
    if (Network()) {
      const auto commands = Arm().CommandsSince(0, reloadedFrom);
      seen.commandsAfter = commands.size();
      seen.drivenAfter =
          std::count_if(commands.begin(), commands.end(), [](const sim::ReceivedCommand& command) {
            return Torque(command.frame) != 0 || Amplifiers(command.frame);
          });
    } else {
      for (const sim::OutputFrame& frame : seen.last) EXPECT_TRUE(IsOffCommand(frame)) << Words(frame);
    }
    EXPECT_GE(seen.reopened, 0) << "init_tandrel of the library loaded again";
    EXPECT_EQ(seen.forcesEnabled, 0) << "a library loaded again opens with forces off";
    if (kind.bus != Bus::k1394) {
      // IEEE 1394 streams carry no command while forces are off.
      EXPECT_GT(seen.commandsAfter, 0u) << "the loop of the second load ran";
    }
    EXPECT_EQ(seen.drivenAfter, 0u) << "of " << seen.commandsAfter << " commands after the second load";
  }

  // The child's part of RunUnload: the step that failed, or 0.
  int UnloadInChild(const Kind& kind, const Row& row, const std::filesystem::path& temperature, int sync,
                    int go, UnloadReport& seen) {
    void* handle = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return 1;
    Library lib;
    if (!lib.Find(handle)) return 2;
    Application app;
    app.lib = &lib;
    app.arms = kind.arms;
    app.handle = Open(lib, kind.name, nullptr);
    if (app.handle < 0) return 3;
    if (lib.rampRate(app.handle, 50.0f) != 0 || !PushInChild(app, row.loop, go)) return 4;
    if (!BringLoopTo(app, row.loop, Way::kUnload)) return 5;
    if (dlclose(handle) != 0) return 6;
    seen.stillLoaded = dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
    seen.temperatureWritten = std::filesystem::exists(temperature);
    const uint64_t reloadedFrom = Arm().CommandsReceived();
    if (Network()) {
      char step = 0;
      if (write(sync, "u", 1) != 1 || !ReadWithin(go, &step, 1, 20s)) return 9;
    } else {
      seen.last[0] = Arm().LastCommand(0);
      seen.last[1] = Arm().LastCommand(Arm().Arms() - 1);
    }

    handle = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr || !lib.Find(handle)) return 7;
    Application again;
    again.lib = &lib;
    again.enableForces = false;
    again.handle = seen.reopened = Open(lib, kind.name, nullptr);
    if (again.handle < 0) return 0;
    seen.forcesEnabled = lib.forcesEnabled(again.handle);
    if (lib.createLoop() != 0 || lib.startLoop(Tick, &again) != 0 || !WaitTicks(again, 100)) return 8;
    lib.stopLoop();
    lib.destroyLoop();
    if (!Network()) {
      for (int a = 0; a < Arm().Arms(); ++a) {
        for (const sim::ReceivedCommand& command : Arm().CommandsSince(a, reloadedFrom)) {
          ++seen.commandsAfter;
          if (Torque(command.frame) != 0 || Amplifiers(command.frame)) ++seen.drivenAfter;
        }
      }
    }
    lib.close(again.handle);
    dlclose(handle);
    return 0;
  }

  ServoLoopRig rig_;
  testsupport::ConfigRoot config_{"letgo"};
  std::unique_ptr<testsupport::NetnsRig> netns_;
  std::shared_ptr<sim::Device1394> device1394_;
  std::shared_ptr<sim::EppCard> card_;
  std::unique_ptr<sim::NetDevice> net_;
  sim::ArmPlant* arm_ = nullptr;
  std::filesystem::path library_;
};

TEST_P(LetGoServoLoop, TheLastCommandIsOffHoweverTheProgramLetsGoAndTorqueRampsAfterEveryPause) {
  if (GetParam() == Bus::kLan && !netns_) return;  // skipped or failed in the rig
  const std::vector<Row> rows = Rows();
  for (const Kind& kind : kKinds) {
    if (kind.bus != GetParam()) continue;
    SCOPED_TRACE(kind.name);
    if (!Place(kind)) return;
    for (const Row& row : rows) {
      if (!Applies(kind, row)) continue;
      SCOPED_TRACE(Describe(row));
      RunRow(kind, row);
      stopServoLoop();
      destroyServoLoop();
      if (HasFatalFailure() || IsSkipped()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, LetGoServoLoop, testing::Values(Bus::k1394, Bus::kEpp, Bus::kLan),
                         [](const testing::TestParamInfo<Bus>& info) {
                           return std::string(BusName(info.param));
                         });

}  // namespace
