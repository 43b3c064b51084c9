// End to end on the parallel port: an application opens a Tabla arm on a simulated parallel-port
// card (from a TANDREL_SIMULATION file) through the flat API and runs the servo loop on it,
// timed by the card's timer event, at every rate the rate rule allows, with and without the
// software interrupt; a refused rate gives -14; a device that stops answering gives its codes.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "iolib/servo_loop.h"
#include "iolib/tandrel.h"
#include "platform/sync.h"
#include "sim/eppcard.h"
#include "support/api_open_sandbox.h"
#include "support/servo_loop_rig.h"
#include "testing/scoped_env.h"
#include "testing/servo_application.h"
#include "testing/temp_dir.h"

namespace {

constexpr int kRateOutOfRange = -14;
constexpr int kCannotCommunicate = -28;  // a parallel-port device's -15
constexpr int kTalkTestFailed = -29;
constexpr int kTicksPerRun = 300;

// The process's simulated hardware: a Tabla arm on the parallel-port card of port 0 and a
// six-axis arm on that of port 1. The file is read when the process first looks for a device,
// so it is in place before any test runs.
class SimulationFile : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>("epp-e2e");
    const std::filesystem::path file = dir_->path() / "devices.sim";
    std::ofstream(file) << "[device]\nbus = epp\nmodel = P\nport = 0\nrevision = 9\n"
                        << "[device]\nbus = epp\nmodel = P6\nport = 1\n";
    simulation_ = std::make_unique<testsupport::ScopedEnv>("TANDREL_SIMULATION", file.string());
  }
  void TearDown() override {
    simulation_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
  std::unique_ptr<testsupport::ScopedEnv> simulation_;
};
[[maybe_unused]] testing::Environment* const simulationFile =
    testing::AddGlobalTestEnvironment(new SimulationFile);

// What the application's servo callback did, read by the test while the loop runs.
struct Application : testsupport::ServoApplication {
  std::atomic<int> updatesFailed{0};
  std::atomic<int> lastUpdate{0};
  std::atomic<int> lastStatus{0};
  std::atomic<int> lastForce{0};
  std::atomic<int> missedTicks{0};
};

// A typical tick: read the device, its position, command a force.
int Tick(void* data) {
  auto* app = static_cast<Application*>(data);
  const int update = update_tandrel(app->handle);
  app->lastUpdate = update;
  if (update != 0) ++app->updatesFailed;
  app->lastStatus = unfiltered_device_fault(app->handle);
  float position[3];
  get_tandrel_pos(app->handle, position);
  const float force[3] = {0.0f, 0.0f, 0.0f};
  app->lastForce = send_tandrel_force(app->handle, force);
  ++app->ticks;
  return 0;
}

void Missed(int code, void* data) {
  if (code == -5) ++static_cast<Application*>(data)->missedTicks;
}

class EppServoLoopTest : public ApiOpenSandbox {
 protected:
  void SetUp() override {
    card_ = sim::EppCards::Instance().CardOnPort(0);
    ASSERT_NE(card_, nullptr) << "the simulation file's card";
    card_->SetUnresponsive(false);
    setServoErrorCallback(Missed, &app_);
    ASSERT_EQ(createServoLoop(), 0);
  }
  void TearDown() override {
    stopServoLoop();
    if (app_.handle >= 0) {
      EXPECT_EQ(disable_tandrel(app_.handle), 0);
    }
    if (card_) card_->SetUnresponsive(false);
  }

  // The application's configuration of the arm, opened through the flat API.
  int Open(bool softwareInterrupt) {
    WriteConfig("Tabla", {"ModelType=P", "CardType=EPP", "EPPDevice=0",
                          softwareInterrupt ? "SoftwareInterrupt=1" : "SoftwareInterrupt=0"});
    app_.handle = init_tandrel("Tabla");
    return app_.handle;
  }

  bool TicksReach(int ticks) {
    return WaitUntil([&] { return app_.ticks >= ticks; });
  }

  Application app_;
  std::shared_ptr<sim::EppCard> card_;
  ServoLoopRig rig_;
};

// ---------------------------------------------------------------------------------------------
// Every rate the rate rule allows.

struct RateCase {
  bool softwareInterrupt;
  int rate;
  bool softwareTimer;    // the driver's timer, else the card's hardware timer
  int32_t periodMs;      // asked of the driver
  int64_t cardPeriodNs;  // what the card then signals at
};

void PrintTo(const RateCase& c, std::ostream* out) {
  *out << c.rate << " Hz" << (c.softwareInterrupt ? " with the software interrupt" : "");
}

class EppServoLoopRates : public EppServoLoopTest, public testing::WithParamInterface<RateCase> {};

TEST_P(EppServoLoopRates, TheCardsTimerEventTimesTheLoop) {
  const RateCase& c = GetParam();
  ASSERT_GE(Open(c.softwareInterrupt), 0);
  ASSERT_EQ(setServoLoopRate(c.rate), 0);
  EXPECT_EQ(getTandrelTimer().getTimerRate(), c.rate);
  ASSERT_EQ(enable_tandrel_forces(app_.handle), 0);

  const uint64_t signalsBefore = card_->Timer().eventsSignalled;
  const uint64_t exchangesBefore = card_->Exchanges();
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);

  const sim::EppTimerState timer = card_->Timer();
  EXPECT_TRUE(timer.eventEnabled);
  EXPECT_EQ(timer.softwareTimer, c.softwareTimer);
  EXPECT_EQ(timer.periodMs, c.periodMs);
  EXPECT_EQ(card_->TimerPeriodNs(), c.cardPeriodNs);
  {
    // The driver signals the servo loop's own named event.
    const platform::EventHandle named = platform::OpenEventHandle("TandrelSignalEvent");
    ASSERT_NE(named, 0);
    EXPECT_EQ(platform::EventFromHandle(static_cast<platform::EventHandle>(timer.eventHandle)),
              platform::EventFromHandle(named));
    platform::CloseEventHandle(named);
  }
  EXPECT_EQ(setServoLoopRate(c.rate), -8) << "no rate change while the loop runs";

  // At a missed tick per 100 ms this many ticks would outlast the wait's bound.
  ASSERT_TRUE(TicksReach(kTicksPerRun));
  stopServoLoop();
  EXPECT_FALSE(card_->Timer().eventEnabled) << "stopping the loop stops the card's timer";

  const int ticks = app_.ticks;
  const uint64_t signals = card_->Timer().eventsSignalled - signalsBefore;
  // The wait and each exchange clear the card's event, so a tick needs a signal of its own (or
  // is a missed one): the loop never runs ahead of the card.
  EXPECT_LE(static_cast<uint64_t>(ticks), signals + static_cast<uint64_t>(app_.missedTicks) + 1);
  EXPECT_GE(card_->Exchanges() - exchangesBefore, 2u * static_cast<uint64_t>(ticks))
      << "each tick reads and writes the device";
  EXPECT_EQ(app_.updatesFailed, 0) << "last update " << app_.lastUpdate;
  EXPECT_EQ(app_.lastStatus, 0);
  EXPECT_EQ(app_.lastForce, 0);
  EXPECT_TRUE(card_->Arm().WatchdogGood(0)) << "the arm got its commands";
  EXPECT_TRUE(card_->Arm().AmplifiersActive(0));

  EXPECT_EQ(disable_tandrel_forces(app_.handle), 0);
  EXPECT_FALSE(card_->Arm().AmplifiersActive(0));
}

INSTANTIATE_TEST_SUITE_P(AllowedRates, EppServoLoopRates,
                         testing::Values(RateCase{false, 500, true, 2, 2'000'000},
                                         RateCase{false, 1000, false, 1, 1'000'000},
                                         RateCase{false, 2000, false, 1, 500'000},
                                         RateCase{true, 500, true, 2, 2'000'000},
                                         RateCase{true, 1000, true, 1, 1'000'000}));

// ---------------------------------------------------------------------------------------------
// Refused rates, a device that stops answering.

TEST_F(EppServoLoopTest, ARefusedRateGivesMinus14AndKeepsTheRate) {
  for (const bool softwareInterrupt : {false, true}) {
    SCOPED_TRACE(softwareInterrupt ? "software interrupt" : "hardware timer");
    ASSERT_GE(Open(softwareInterrupt), 0);
    ASSERT_EQ(setServoLoopRate(500), 0);
    for (const int refused : {750, 0, -1000, 4000})
      EXPECT_EQ(setServoLoopRate(refused), kRateOutOfRange) << refused;
    EXPECT_EQ(setServoLoopRate(2000), softwareInterrupt ? kRateOutOfRange : 0);
    EXPECT_EQ(getTandrelTimer().getTimerRate(), softwareInterrupt ? 500 : 2000);

    ASSERT_EQ(startServoLoop(Tick, &app_), 0);
    EXPECT_TRUE(TicksReach(20));
    stopServoLoop();
    EXPECT_EQ(disable_tandrel(app_.handle), 0);
    app_.handle = -1;
    app_.ticks = 0;
  }
}

TEST_F(EppServoLoopTest, ADeviceThatStopsAnsweringIsReportedAndTheLoopGoesOn) {
  ASSERT_GE(Open(false), 0);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(TicksReach(20));
  EXPECT_EQ(app_.updatesFailed, 0);

  const uint64_t signalsBefore = card_->Timer().eventsSignalled;
  const int ticksBefore = app_.ticks;
  const int missedBefore = app_.missedTicks;
  card_->SetUnresponsive(true);
  ASSERT_TRUE(WaitUntil([&] { return app_.updatesFailed >= 50; }));
  EXPECT_EQ(app_.lastUpdate, kCannotCommunicate);
  EXPECT_EQ(app_.lastStatus, kCannotCommunicate);
  EXPECT_TRUE(card_->Timer().eventEnabled) << "the card's timer keeps the loop ticking";
  // Without the device the loop still runs at the card's pace, not flat out.
  const uint64_t signals = card_->Timer().eventsSignalled - signalsBefore;
  EXPECT_LE(static_cast<uint64_t>(app_.ticks - ticksBefore),
            signals + static_cast<uint64_t>(app_.missedTicks - missedBefore) + 2);

  card_->SetUnresponsive(false);
  const int failed = app_.updatesFailed;
  const int ticks = app_.ticks;
  ASSERT_TRUE(TicksReach(ticks + 20));
  EXPECT_LE(app_.updatesFailed, failed + 1) << "the talk test finds the device again";
  EXPECT_EQ(app_.lastUpdate, 0);
  stopServoLoop();
  EXPECT_EQ(tandrel_status(app_.handle), 0);
}

// A callback that never exchanges with the timing card (it serves another device, or only
// counts) still gets one call per signal of the card, not a loop that runs flat out.
TEST_F(EppServoLoopTest, TheCardTimesTheLoopAlsoWhenTheCallbackNeverExchangesWithIt) {
  ASSERT_GE(Open(false), 0);
  const uint64_t signalsBefore = card_->Timer().eventsSignalled;
  const uint64_t exchangesBefore = card_->Exchanges();
  auto count = [](void* data) {
    ++static_cast<Application*>(data)->ticks;
    return 0;
  };
  ASSERT_EQ(startServoLoop(count, &app_), 0);
  EXPECT_TRUE(card_->Timer().eventEnabled) << "the only device times the loop";
  ASSERT_TRUE(card_->WaitForSignals(signalsBefore + 300, 20000));
  stopServoLoop();
  const uint64_t signals = card_->Timer().eventsSignalled - signalsBefore;
  EXPECT_LE(static_cast<uint64_t>(app_.ticks.load()), signals + static_cast<uint64_t>(app_.missedTicks) + 2);
  EXPECT_GE(app_.ticks, 100) << "the loop ran";
  EXPECT_EQ(card_->Exchanges(), exchangesBefore) << "nothing exchanged with the card";
}

TEST_F(EppServoLoopTest, ADeviceThatDoesNotAnswerCannotBeOpened) {
  card_->SetUnresponsive(true);
  EXPECT_EQ(Open(false), kTalkTestFailed);
  app_.handle = -1;
  EXPECT_EQ(card_->OpenHandles(), 0) << "the failed open gave its driver handle back";
  EXPECT_EQ(startServoLoop(Tick, &app_), -7) << "no device open";
}

TEST_F(EppServoLoopTest, TheSixAxisArmRunsBothArmsThroughOneExchangePerTransfer) {
  const std::shared_ptr<sim::EppCard> six = sim::EppCards::Instance().CardOnPort(1);
  ASSERT_NE(six, nullptr);
  WriteConfig("Six", {"ModelType=P6", "CardType=DBLEPP", "EPPDevice=1", "L1=209.55", "L2=209.55"});
  app_.handle = init_tandrel("Six");
  ASSERT_GE(app_.handle, 0);
  const uint64_t exchangesBefore = six->Exchanges();
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  EXPECT_TRUE(six->Timer().eventEnabled) << "the only device times the loop";
  ASSERT_TRUE(TicksReach(100));
  stopServoLoop();
  EXPECT_EQ(app_.updatesFailed, 0) << "last update " << app_.lastUpdate;
  // Forces are off, so a tick reads the arms and writes nothing.
  EXPECT_GE(six->Exchanges() - exchangesBefore, static_cast<uint64_t>(app_.ticks.load()));
  EXPECT_EQ(app_.lastForce, -12) << "forces not enabled";
  const auto last = six->LastExchange();
  EXPECT_EQ(last[0], 0x03) << "both arms in every exchange";
  EXPECT_TRUE(six->Arm().WatchdogGood(0));
  EXPECT_TRUE(six->Arm().WatchdogGood(1));
  float angles[6];
  EXPECT_EQ(get_tandrel_encoders_6dof(app_.handle, angles), 0);
}

TEST_F(EppServoLoopTest, APortWithoutACardCannotBeOpened) {
  WriteConfig("Elsewhere", {"ModelType=P", "CardType=EPP", "EPPDevice=3"});
  EXPECT_EQ(init_tandrel("Elsewhere"), -10) << "the driver has no such device object";
  WriteConfig("Nowhere", {"ModelType=P", "CardType=EPP", "EPPDevice=4"});
  EXPECT_EQ(init_tandrel("Nowhere"), -24) << "a port index above 3";
  WriteConfig("Below", {"ModelType=P", "CardType=EPP", "EPPDevice=-1"});
  EXPECT_EQ(init_tandrel("Below"), -24) << "a port index below 0";
  EXPECT_EQ(card_->OpenHandles(), 0);
}

}  // namespace
