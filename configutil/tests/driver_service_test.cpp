// The parallel-port driver's service after OK, against the fake service manager: the result
// codes of the two operations, and stop only or stop, wait and start, with a clock of its own.
#include "src/driver_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake_services.h"

namespace configutil {
namespace {

using platform::DWORD;
using platform::FakeServiceManager;

// Time passes only by sleeping.
class FakeClock final : public platform::Clock {
 public:
  // Reading the time does not advance it, so a wait loop that polls without sleeping would never
  // reach its deadline here.
  uint32_t TickCountMs() override { return now; }
  void SleepMs(uint32_t ms) override {
    now += ms;
    // Each wait is recorded in order, so a test can check how many there were as well as the
    // total.
    sleeps.push_back(ms);
  }
  uint32_t now = 1000;
  std::vector<uint32_t> sleeps;
};

// Turns literals into std::string, so that a list compares directly with the fake's Journal().
std::vector<std::string> Lines(std::initializer_list<const char*> lines) {
  return {lines.begin(), lines.end()};
}

// What a restart logs for a running service that accepts the stop. The manager's handle is still
// open after these four lines; a test that expects the whole journal appends the manager's close
// as the last one.
const std::vector<std::string> kStop = Lines({
    "OpenManager(0xF003F) = 0",
    "OpenService(TandrelEPP, 0xF01FF) = 0",
    "ControlService(TandrelEPP, 1) = 0",
    "CloseServiceHandle(TandrelEPP) = 0",
});

TEST(DriverServiceCodes, EachOperationSaysWhatHappened) {
  struct Case {
    const char* what;
    bool service;         // TandrelEPP exists
    DWORD state;          // its state
    // Name of the fake's call that is made to fail with `error`; null injects nothing.
    const char* failing;  // an injected failure
    DWORD error;
    int start;
    int stop;
  };
  // A service that is missing and one that refuses to open both give 110, so the injected 5 does
  // not come through. Errors of the start and stop calls do come through unchanged, such as 1058
  // and 1052. Starting a running service counts as success (0), while stopping a stopped one gives
  // 1062.
  const Case cases[] = {
      {"no manager", true, platform::SERVICE_RUNNING, "OpenManager", 5, 6, 6},
      {"no such service", false, 0, nullptr, 0, 110, 110},
      {"service refused to open", true, platform::SERVICE_RUNNING, "OpenService", 5, 110, 110},
      {"running", true, platform::SERVICE_RUNNING, nullptr, 0, 0, 0},
      {"stopped", true, platform::SERVICE_STOPPED, nullptr, 0, 0, 1062},
      {"disabled", true, platform::SERVICE_STOPPED, "StartService", 1058, 1058, 1062},
      {"stop refused", true, platform::SERVICE_RUNNING, "ControlService", 1052, 0, 1052},
  };
  for (const Case& c : cases) {
    for (const bool stopFirst : {false, true}) {
      FakeServiceManager fake;
      if (c.service) fake.AddService("TandrelEPP", c.state);
      if (c.failing != nullptr) fake.Fail(c.failing, c.error);
      FakeClock clock;
      DriverServiceControl control(fake, clock);
      // A null `failing` must become an empty string first, because building a std::string from
      // null is undefined.
      EXPECT_EQ(control.OpenManager(), std::string(c.failing ? c.failing : "") != "OpenManager") << c.what;
      // Each operation on a fresh service: the other one must not have changed it.
      if (stopFirst) {
        EXPECT_EQ(control.StopDriverService(kDriverServiceName), c.stop) << c.what;
      } else {
        EXPECT_EQ(control.StartDriverService(kDriverServiceName), c.start) << c.what;
      }
      // Also runs in the row where OpenManager failed, so closing must cope with a manager that
      // never opened.
      control.CloseManager();
      EXPECT_EQ(fake.OpenHandles(), 0u) << c.what << ": every handle is closed";
      EXPECT_TRUE(clock.sleeps.empty()) << c.what << ": neither operation waits";
    }
  }
}

// The result is the same 6 as after a failed OpenManager. The empty journal shows that neither
// operation reaches the service manager without its handle.
TEST(DriverServiceCodes, WithoutOpeningTheManagerBothGiveInvalidHandle) {
  FakeServiceManager fake;
  fake.AddService("TandrelEPP");
  FakeClock clock;
  DriverServiceControl control(fake, clock);
  EXPECT_EQ(control.StartDriverService(kDriverServiceName), 6);
  EXPECT_EQ(control.StopDriverService(kDriverServiceName), 6);
  EXPECT_TRUE(fake.Journal().empty());
}

TEST(DriverServiceRestart, WithoutAParallelPortConfigurationTheServiceIsOnlyStopped) {
  FakeServiceManager fake;
  // The 3 is how many state reads still show the stop pending before the service reads as stopped.
  // Without a start to follow, the state is not read at all.
  fake.AddService("TandrelEPP", platform::SERVICE_RUNNING, 3);
  FakeClock clock;
  RestartDriverService(fake, clock, false);
  std::vector<std::string> expected = kStop;
  expected.push_back("CloseServiceHandle(manager) = 0");
  EXPECT_EQ(fake.Journal(), expected);
  EXPECT_TRUE(clock.sleeps.empty()) << "nothing waits for a stop that no start follows";
}

// The wait uses a handle of its own, opened with 0x4 and closed before the start opens the service
// again. The manager stays open across all three phases and is closed last.
TEST(DriverServiceRestart, WithAParallelPortConfigurationItIsStartedOnceItHasStopped) {
  FakeServiceManager fake;
  fake.AddService("TandrelEPP", platform::SERVICE_RUNNING, 3);
  FakeClock clock;
  RestartDriverService(fake, clock, true);
  std::vector<std::string> expected = kStop;
  for (const char* line : {
           "OpenService(TandrelEPP, 0x4) = 0",
           "QueryServiceState(TandrelEPP) = 0 state 3",
           "QueryServiceState(TandrelEPP) = 0 state 3",
           "QueryServiceState(TandrelEPP) = 0 state 3",
           "QueryServiceState(TandrelEPP) = 0 state 1",
           "CloseServiceHandle(TandrelEPP) = 0",
           "OpenService(TandrelEPP, 0xF01FF) = 0",
           "StartService(TandrelEPP) = 0",
           "CloseServiceHandle(TandrelEPP) = 0",
           "CloseServiceHandle(manager) = 0",
       }) {
    expected.push_back(line);
  }
  EXPECT_EQ(fake.Journal(), expected);
  // Each of the three reads of state 3 is followed by a 100 ms sleep; the fourth reads state 1 and
  // ends the wait without another.
  EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{100, 100, 100}));
  EXPECT_EQ(fake.State("TandrelEPP"), platform::SERVICE_RUNNING);
}

TEST(DriverServiceRestart, AServiceThatStopsAtOnceIsStartedWithoutWaiting) {
  FakeServiceManager fake;
  // With 0 pending reads the first query already finds the service stopped, so the loop must read
  // before it sleeps.
  fake.AddService("TandrelEPP", platform::SERVICE_RUNNING, 0);
  FakeClock clock;
  RestartDriverService(fake, clock, true);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(fake.State("TandrelEPP"), platform::SERVICE_RUNNING);
  const std::vector<std::string> journal = fake.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "StartService(TandrelEPP) = 0"), 1);
}

TEST(DriverServiceRestart, AStoppedServiceIsStarted) {
  FakeServiceManager fake;
  fake.AddService("TandrelEPP", platform::SERVICE_STOPPED);
  FakeClock clock;
  RestartDriverService(fake, clock, true);
  EXPECT_EQ(fake.State("TandrelEPP"), platform::SERVICE_RUNNING);
  // Entry 2 follows the opening of the manager and of the service. The failed stop, 1062, must not
  // keep the restart from going on to the start.
  EXPECT_EQ(fake.Journal()[2], "ControlService(TandrelEPP, 1) = 1062");
}

// The limit is 50 sleeps of 100 ms, with a read before the first and after the last, hence 51
// reads. Running out of time does not cancel the start, whose error 1056 is merely logged.
TEST(DriverServiceRestart, AServiceNotStoppedInFiveSecondsIsStartedAnyway) {
  FakeServiceManager fake;
  fake.AddService("TandrelEPP", platform::SERVICE_RUNNING, FakeServiceManager::kNeverStops);
  FakeClock clock;
  RestartDriverService(fake, clock, true);
  // Read at 0, 100, ... 5000 ms.
  EXPECT_EQ(clock.sleeps, std::vector<uint32_t>(50, 100));
  const std::vector<std::string> journal = fake.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "QueryServiceState(TandrelEPP) = 0 state 3"), 51);
  // The index below is unsigned, so a journal shorter than three entries would wrap it to a huge
  // value; the assertion ends the test first.
  ASSERT_GE(journal.size(), 4u);
  EXPECT_EQ(journal[journal.size() - 3], "StartService(TandrelEPP) = 1056");
  EXPECT_EQ(journal.back(), "CloseServiceHandle(manager) = 0");
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST(DriverServiceRestart, AStateThatCannotBeReadEndsTheWait) {
  FakeServiceManager fake;
  // A service that never stops makes sure that the failed read, and not a finished stop, is what
  // ends the wait.
  fake.AddService("TandrelEPP", platform::SERVICE_RUNNING, FakeServiceManager::kNeverStops);
  fake.Fail("QueryServiceState", 5);
  FakeClock clock;
  RestartDriverService(fake, clock, true);
  EXPECT_TRUE(clock.sleeps.empty());
  const std::vector<std::string> journal = fake.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "QueryServiceState(TandrelEPP) = 5"), 1);
  // Third from the end, since the closes of the service and of the manager follow the start. The
  // start is tried even though the state is unknown.
  EXPECT_EQ(journal[journal.size() - 3], "StartService(TandrelEPP) = 1056");
}

// The real service manager of this platform opens, but the driver's service is not found in it.
// Start and stop therefore give 110, and the wait returns false at once instead of polling to its
// limit.
TEST(DriverServiceRestart, OnThisSystemNothingExistsAndNothingWaits) {
  FakeClock clock;
  RestartDriverService(platform::SystemServiceManager(), clock, true);
  RestartDriverService(platform::SystemServiceManager(), clock, false);
  EXPECT_TRUE(clock.sleeps.empty());
  DriverServiceControl control(platform::SystemServiceManager(), clock);
  ASSERT_TRUE(control.OpenManager());
  EXPECT_EQ(control.StopDriverService(kDriverServiceName), 110);
  EXPECT_EQ(control.StartDriverService(kDriverServiceName), 110);
  EXPECT_FALSE(control.WaitUntilStopped(kDriverServiceName));
}

TEST(DriverServiceRestart, WithoutAManagerNothingIsCalledButTheOpen) {
  FakeServiceManager fake;
  fake.AddService("TandrelEPP");
  fake.Fail("OpenManager", 5);
  FakeClock clock;
  RestartDriverService(fake, clock, true);
  // The failed open is the whole journal: with no handle obtained, there is not even a close.
  EXPECT_EQ(fake.Journal(), Lines({"OpenManager(0xF003F) = 5"}));
  EXPECT_EQ(fake.State("TandrelEPP"), platform::SERVICE_RUNNING);
}

}  // namespace
}  // namespace configutil
