// End to end on IEEE 1394 and the parallel port, judged on the command frames the simulated
// devices receive: however a servo loop that drove an arm ends (stopped and destroyed before the
// close, as the header's example does, or before forces are switched off; stopped by its
// callback's negative result; the device object deleted without a close, also by an exception
// that unwinds it; closed while its callback hangs; or the program exits without a close), the
// last command every arm gets is idle with the amplifiers off; and after a gap in the transfers
// longer than the device's watchdog (a callback that takes 200 ms, a card that does not answer
// for 0.4 s) the torque starts again from idle and ramps.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/iolib_api.h"
#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "sim/eppcard.h"
#include "sim/realtime.h"
#include "support/pushing_application.h"
#include "support/servo_loop_rig.h"
#include "testing/config_root.h"

namespace {

using namespace std::chrono_literals;

// Reports the last command each arm of `device` received once the program's exit has run the
// library's unload step: made before the library's load-time objects, it is destroyed after them.
struct AfterUnloadReport {
  AfterUnloadReport() {}
  ~AfterUnloadReport() {
    if (fd < 0 || device == nullptr) return;
    const sim::OutputFrame frames[2] = {device->Arm().LastCommand(0), device->Arm().LastCommand(1)};
    (void)!write(fd, frames, sizeof frames);
  }
  int fd = -1;
  sim::Device1394* device = nullptr;
};
__attribute__((init_priority(101))) AfterUnloadReport afterUnload;

struct Model {
  const char* name;
  int type;
  std::optional<double> workspace;
  const char* config;
};

const Model kCorvo = {"Corvo", 5, std::nullopt, "ModelType=CORVO\nCardType=1394\n1394SerialNumber=4242\n"};
const Model kSixAxis = {"SixAxis", 4, 1.5,
                        "ModelType=P6\nCardType=1394\n1394SerialNumber=4242\nL1=209.55\nL2=209.55\n"};
const Model kModels[] = {
    {"GrandisA", 1, 1.5, "ModelType=A\nCardType=1394\n1394SerialNumber=4242\nL1=209.55\nL2=209.55\n"},
    kCorvo,
    {"Tabla", 3, std::nullopt, "ModelType=P\nCardType=1394\n1394SerialNumber=4242\n"},
    kSixAxis,
    {"Ulmar", 6, std::nullopt, "ModelType=ULMAR\nCardType=1394\n1394SerialNumber=4242\n"},
    {"Halvern", 8, std::nullopt, "ModelType=2DOF\nCardType=1394\n1394SerialNumber=4242\n"},
};

class ForcesOffServoLoop : public testing::Test {
 protected:
  ForcesOffServoLoop() {
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    sim::Bus1394::Instance().RemoveAllDevices();
  }
  ~ForcesOffServoLoop() override {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    sim::Bus1394::Instance().RemoveAllDevices();
  }

  std::shared_ptr<sim::Device1394> AddDevice(const Model& model) {
    sim::Device1394Options options;
    options.arm.modelType = model.type;
    options.arm.workspace = model.workspace;
    options.serial = 4242;
    return sim::Bus1394::Instance().AddDevice(options);
  }

  void WriteConfig(const std::string& name, const std::string& text) {
    std::ofstream(config_.configDir() / (name + ".config")) << text;
  }

  // Opens `name`, runs the loop, switches forces on and waits until the arm receives the force
  // with its amplifiers on. False (with a failure) when it does not get there. With `own`, the
  // device object is the test's (`own_`), as a C++ application makes it, rather than the flat
  // API's.
  bool Push(const char* name, sim::ArmPlant& arm, double rampRate, bool own = false) {
    if (own) {
      own_.reset(new CIOLibAPI());
      app_.handle = own_->InitTandrel(name);
    } else {
      app_.handle = init_tandrel(name);
    }
    EXPECT_GE(app_.handle, 0) << "init_tandrel";
    if (app_.handle < 0) return false;
    EXPECT_EQ(set_tandrel_ramp_forces_rate(app_.handle, static_cast<float>(rampRate)), 0);
    EXPECT_EQ(createServoLoop(), 0);
    EXPECT_EQ(startServoLoop(PushTick, &app_), 0);
    const bool pushing = app_.WaitPushing(arm);
    EXPECT_TRUE(pushing) << "the force in the words the arm receives; enable " << app_.enableResult;
    return pushing;
  }

  struct ApiDeleter {
    void operator()(CIOLibAPI* api) const { DeleteApiObject(api); }
  };
  using OwnedApi = std::unique_ptr<CIOLibAPI, ApiDeleter>;

  ServoLoopRig rig_;
  testsupport::ConfigRoot config_{"off"};
  OwnedApi own_;  // a C++ application's device object; deleted after the loop has stopped
  Pusher app_;
};

TEST_F(ForcesOffServoLoop, TheLastCommandIsIdleWithTheAmplifiersOffHoweverTheLoopEnded) {
  enum class Ending { kStopThenClose, kNegativeResult, kStopThenForcesOff, kStopThenDelete, kStopThenUnwind };
  struct Case {
    const Model* model;
    Ending ending;
  };
  std::vector<Case> cases;
  for (const Model& model : kModels) cases.push_back({&model, Ending::kStopThenClose});
  for (const Model* model : {&kCorvo, &kSixAxis}) cases.push_back({model, Ending::kNegativeResult});
  for (const Model* model : {&kCorvo, &kSixAxis}) cases.push_back({model, Ending::kStopThenForcesOff});
  for (const Model& model : kModels) cases.push_back({&model, Ending::kStopThenDelete});
  for (const Model* model : {&kCorvo, &kSixAxis}) cases.push_back({model, Ending::kStopThenUnwind});

  for (const Case& c : cases) {
    const bool own = c.ending == Ending::kStopThenDelete || c.ending == Ending::kStopThenUnwind;
    SCOPED_TRACE(std::string(c.model->name) +
                 (c.ending == Ending::kStopThenClose       ? ": stopped, destroyed, closed"
                  : c.ending == Ending::kNegativeResult    ? ": negative result"
                  : c.ending == Ending::kStopThenForcesOff ? ": stopped, then forces off"
                  : c.ending == Ending::kStopThenDelete    ? ": stopped, then the object deleted"
                                                           : ": stopped, then the object unwound"));
    sim::Bus1394::Instance().RemoveAllDevices();
    const std::shared_ptr<sim::Device1394> device = AddDevice(*c.model);
    ASSERT_NE(device, nullptr);
    WriteConfig(c.model->name, c.model->config);
    app_.enableResult = 1;
    if (!Push(c.model->name, device->Arm(), 50.0, own)) return;

    if (c.ending == Ending::kNegativeResult) {
      app_.end = true;
      ASSERT_TRUE(WaitUntil([] { return !isServoLoopRunning(); }));
    } else {
      stopServoLoop();
    }
    EXPECT_EQ(destroyServoLoop(), 0);
    EXPECT_FALSE(device->Streaming());
    if (c.ending == Ending::kStopThenForcesOff) {
      EXPECT_EQ(disable_tandrel_forces(app_.handle), 0);
      EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);
    } else if (c.ending == Ending::kStopThenDelete) {
      own_.reset();
      app_.handle = -1;
    } else if (c.ending == Ending::kStopThenUnwind) {
      try {
        const OwnedApi held = std::move(own_);
        throw std::runtime_error("the application gives up");
      } catch (const std::runtime_error&) {
      }
      app_.handle = -1;
    } else {
      EXPECT_EQ(disable_tandrel(app_.handle), 0);
      app_.handle = -1;
    }
    for (int arm = 0; arm < device->Arm().Arms(); ++arm) {
      const sim::OutputFrame last = device->Arm().LastCommand(arm);
      EXPECT_TRUE(IsOffCommand(last))
          << "arm " << arm << ": words " << last.dac[0] << ", " << last.dac[1] << ", " << last.dac[2]
          << ", control 0x" << std::hex << int(last.control);
      EXPECT_FALSE(device->Arm().AmplifiersActive(arm));
    }
    if (app_.handle >= 0) {
      EXPECT_EQ(disable_tandrel(app_.handle), 0);
    }
    app_.handle = -1;
  }
}

// The program ends while its loop pushes, without a close: the library's unload step stops the
// loop and then releases the device, which still gets the off command.
TEST_F(ForcesOffServoLoop, AProgramThatEndsWithoutACloseLeavesTheArmOff) {
  for (const Model* model : {&kCorvo, &kSixAxis}) {
    SCOPED_TRACE(model->name);
    sim::Bus1394::Instance().RemoveAllDevices();
    const std::shared_ptr<sim::Device1394> device = AddDevice(*model);
    ASSERT_NE(device, nullptr);
    WriteConfig(model->name, model->config);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      afterUnload.device = device.get();
      const bool pushing = Push(model->name, device->Arm(), 50.0);
      afterUnload.fd = pushing ? report[1] : -1;
      std::exit(pushing ? 0 : 3);  // the loop still runs and the device is open
    }
    close(report[1]);
    ASSERT_EQ(WaitForExit(child, 20s), 0) << "-1: the child hangs; 3: the arm was never pushed";
    sim::OutputFrame frames[2];
    ASSERT_EQ(read(report[0], frames, sizeof frames), static_cast<ssize_t>(sizeof frames));
    close(report[0]);
    for (int arm = 0; arm < device->Arm().Arms(); ++arm) {
      EXPECT_TRUE(IsOffCommand(frames[arm]))
          << "arm " << arm << ": words " << frames[arm].dac[0] << ", " << frames[arm].dac[1] << ", "
          << frames[arm].dac[2] << ", control 0x" << std::hex << int(frames[arm].control);
    }
  }
}

// A close from another thread waits for the tick in flight, which may be using the device;
// a callback that does not come back keeps the arm from its off command only for a bound.
TEST_F(ForcesOffServoLoop, AnArmClosedWhileItsCallbackHangsStillGetsTheOffCommand) {
  struct Held {
    Pusher* app;
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
  };
  static Held held;
  held.app = &app_;
  const std::shared_ptr<sim::Device1394> device = AddDevice(kCorvo);
  ASSERT_NE(device, nullptr);
  WriteConfig(kCorvo.name, kCorvo.config);
  app_.handle = init_tandrel(kCorvo.name);
  ASSERT_GE(app_.handle, 0);
  ASSERT_EQ(createServoLoop(), 0);
  const auto tick = [](void*) {
    if (held.hold) {
      held.holding = true;
      while (held.hold) std::this_thread::sleep_for(1ms);
      held.holding = false;
    }
    return PushTick(held.app);
  };
  ASSERT_EQ(startServoLoop(tick, nullptr), 0);
  ASSERT_TRUE(app_.WaitPushing(device->Arm()));

  held.hold = true;
  ASSERT_TRUE(WaitUntil([] { return held.holding.load(); }));
  EXPECT_EQ(disable_tandrel(app_.handle), 0) << "within the bound";
  EXPECT_TRUE(held.holding) << "the callback still hangs";
  EXPECT_TRUE(IsOffCommand(device->Arm().LastCommand(0))) << "words " << device->Arm().LastCommand(0).dac[0];
  app_.handle = -1;
  held.hold = false;
}

// A close from the pre-callback of a start, which runs while that start holds the loop's lock
// and waits for it, sends the off command at once: no tick is in flight to wait for.
TEST_F(ForcesOffServoLoop, AnArmClosedFromThePreCallbackOfAStartGetsTheOffCommandAtOnce) {
  struct Close {
    int handle = -1;
    int result = 1;
    std::chrono::steady_clock::duration took{};
  };
  static Close close;
  const std::shared_ptr<sim::Device1394> device = AddDevice(kCorvo);
  ASSERT_NE(device, nullptr);
  WriteConfig(kCorvo.name, kCorvo.config);
  if (!Push(kCorvo.name, device->Arm(), 5.0)) return;
  stopServoLoop();
  close = Close{app_.handle};
  app_.handle = -1;  // the ticks after the close find no device
  setPreServoCallback(
      [](void*) {
        const auto start = std::chrono::steady_clock::now();
        close.result = disable_tandrel(close.handle);
        close.took = std::chrono::steady_clock::now() - start;
      },
      nullptr);
  EXPECT_EQ(startServoLoop(PushTick, &app_), 0);
  setPreServoCallback(nullptr, nullptr);
  EXPECT_EQ(close.result, 0);
  // The wait it must not make is the 5 s bound of a close waiting for a tick.
  EXPECT_LT(close.took, 2500ms) << "the close waited for the start that waits for it";
  EXPECT_TRUE(IsOffCommand(device->Arm().LastCommand(0))) << "words " << device->Arm().LastCommand(0).dac[0];
}

// The reference: IEEE 1394, where the device reports its watchdog fault after the gap.
TEST_F(ForcesOffServoLoop, AfterACallbackThatTakes200MsTheTorqueRampsFromIdleOnIeee1394) {
  const std::shared_ptr<sim::Device1394> device = AddDevice(kCorvo);
  ASSERT_NE(device, nullptr);
  WriteConfig(kCorvo.name, kCorvo.config);
  // A slow ramp: the force takes about 100 ticks to build up.
  if (!Push(kCorvo.name, device->Arm(), 5.0)) return;
  ASSERT_TRUE(app_.WaitTicks(200));
  const int pushed = Torque(device->Arm().LastCommand(0));
  const uint64_t before = device->Arm().CommandsReceived() - 1;
  app_.stallMs = 200;
  ASSERT_TRUE(WaitUntil([&] { return app_.stalls == 1; }));
  ASSERT_TRUE(app_.WaitTicks(50));
  ExpectRampAfterGap(device->Arm().CommandsSince(0, before), pushed);
}

// A page that asks for forces on every tick (the test application's passivity and typed-DAC
// pages): update, switch forces on when they are off, push.
int EnableAndPushTick(void* data) {
  auto* app = static_cast<Pusher*>(data);
  if (update_tandrel(app->handle) != 0) ++app->failedUpdates;
  if (is_tandrel_forces_enabled(app->handle) == 0) app->enableResult = enable_tandrel_forces(app->handle);
  if (send_tandrel_force(app->handle, app->force) != 0) ++app->failedSends;
  ++app->ticks;
  return 0;
}

// The hand sweeps the arm at several times the velocity limit while such a page asks for forces
// on every tick, with the force ramp off: from the cut-off on, the arm receives no torque and no
// amplifiers for as long as the sweep lasts.
TEST_F(ForcesOffServoLoop, ForcesAskedForOnEveryTickDoNotDriveAnArmMovingOverTheLimit) {
  const std::shared_ptr<sim::Device1394> device = AddDevice(kCorvo);
  ASSERT_NE(device, nullptr);
  WriteConfig(kCorvo.name, kCorvo.config);
  sim::ArmPlant& arm = device->Arm();
  app_.handle = init_tandrel(kCorvo.name);
  ASSERT_GE(app_.handle, 0) << "init_tandrel";
  ASSERT_EQ(enable_tandrel_ramp_forces(app_.handle, 0), 0);
  ASSERT_EQ(set_tandrel_max_velocity(app_.handle, 50.0f), 0);
  ASSERT_EQ(createServoLoop(), 0);
  ASSERT_EQ(startServoLoop(EnableAndPushTick, &app_), 0);
  ASSERT_TRUE(app_.WaitPushing(arm)) << "enable " << app_.enableResult;
  ASSERT_TRUE(app_.WaitTicks(100));

  ASSERT_EQ(is_tandrel_forces_enabled(app_.handle), 1) << "the held arm is driven";

  // About 0.8 rad/s on the base joint for 1.2 s: a few hundred mm/s at the stylus.
  const uint64_t before = arm.CommandsReceived();
  const int64_t start = sim::MonotonicNanoseconds();
  sim::Pose far = arm.GetPose();
  far[0] += 1.0;
  far[1] += 0.5;
  far[2] -= 0.4;
  arm.FollowPath({{1.2, far}});
  // The sweep from 50 ms on (time for the check to see it) to 0.6 s is judged; the hand is still
  // carrying the arm then.
  std::this_thread::sleep_for(600ms);
  const int64_t judgedUntil = sim::MonotonicNanoseconds();
  ASSERT_TRUE(arm.FollowingPath()) << "the sweep outlasted the judged part (a stalled machine)";
  EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 0);
  size_t judged = 0, driven = 0;
  for (const sim::ReceivedCommand& command : arm.CommandsSince(0, before)) {
    if (command.timeNs < start + 50'000'000 || command.timeNs >= judgedUntil) continue;
    ++judged;
    if (Torque(command.frame) != 0 || Amplifiers(command.frame)) ++driven;
  }
  EXPECT_EQ(driven, 0u) << "of " << judged << " commands while the hand swept the arm";
  EXPECT_NE(app_.enableResult, 0) << "the enables were refused";
}

class EppForcesOffServoLoop : public ForcesOffServoLoop {
 protected:
  void SetUp() override {
    sim::EppCardOptions options;
    options.port = 2;
    options.arm.modelType = 3;
    std::string error;
    card_ = sim::EppCards::Instance().AddCard(options, &error);
    ASSERT_NE(card_, nullptr) << error;
    WriteConfig("Tabla", "ModelType=P\nCardType=EPP\nEPPDevice=2\n");
  }
  void TearDown() override {
    stopServoLoop();
    destroyServoLoop();
    if (app_.handle >= 0) disable_tandrel(app_.handle);
    app_.handle = -1;
    sim::EppCards::Instance().RemoveCard(card_);
  }

  std::shared_ptr<sim::EppCard> card_;
};

TEST_F(EppForcesOffServoLoop, AfterAGapLongerThanTheWatchdogTheTorqueRampsFromIdle) {
  struct Case {
    const char* name;
    bool callbackStalls;  // else the card does not answer for 0.4 s
  };
  for (const Case& c : {Case{"a callback that takes 200 ms", true}, Case{"a card silent for 0.4 s", false}}) {
    SCOPED_TRACE(c.name);
    app_.enableResult = 1;
    if (!Push("Tabla", card_->Arm(), 5.0)) return;
    ASSERT_TRUE(app_.WaitTicks(200));
    const int pushed = Torque(card_->Arm().LastCommand(0));
    const uint64_t before = card_->Arm().CommandsReceived() - 1;
    if (c.callbackStalls) {
      app_.stallMs = 200;
      ASSERT_TRUE(WaitUntil([&] { return app_.stalls == 1; }));
    } else {
      card_->SetUnresponsive(true);
      std::this_thread::sleep_for(400ms);
      card_->SetUnresponsive(false);
    }
    ASSERT_TRUE(app_.WaitTicks(50));
    ExpectRampAfterGap(card_->Arm().CommandsSince(0, before), pushed);
    EXPECT_EQ(is_tandrel_forces_enabled(app_.handle), 1);
    stopServoLoop();
    EXPECT_EQ(destroyServoLoop(), 0);
    EXPECT_EQ(disable_tandrel(app_.handle), 0);
    app_.handle = -1;
  }
}

}  // namespace
