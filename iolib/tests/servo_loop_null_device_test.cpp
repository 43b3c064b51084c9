// The servo loop on the default tick source with the null device opened as applications open it:
// the null device never signals a tick, so every tick is a missed one and the callback runs all
// the same, once per tick wait.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "iolib/servo_loop.h"
#include "support/api_open_sandbox.h"
#include "support/servo_loop_rig.h"
#include "support/timer_device.h"

namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::string>;

// The callback's view: an application's tick updates the device and counts.
struct Application {
  CIOLibAPI* api = nullptr;
  CallRecord record;
  std::atomic<int> calls{0};
  std::atomic<int> failedUpdates{0};
  int endAt = 0;               // the call that ends the loop
  bool endByStopping = false;  // by calling stopServoLoop, else by a negative result
};

int Tick(void* data) {
  auto* app = static_cast<Application*>(data);
  if (app->api->UpdateTandrel() != 0) ++app->failedUpdates;
  app->record.Add("tick");
  const int call = ++app->calls;
  if (call != app->endAt) return 0;
  if (!app->endByStopping) return -1;
  stopServoLoop();
  return 0;
}

void Pre(void* data) { static_cast<Application*>(data)->record.Add("pre"); }
void Post(void* data) { static_cast<Application*>(data)->record.Add("post"); }
void Error(int code, void* data) {
  static_cast<Application*>(data)->record.Add("error " + std::to_string(code));
}

class ServoLoopNullDeviceTest : public ApiOpenSandbox {
 protected:
  void SetUp() override {
    WriteConfig("Null", {"ModelType=NULL", "CardType=NULL"});
    AllowNullDevice();
    setPreServoCallback(Pre, &app_);
    setPostServoCallback(Post, &app_);
    setServoErrorCallback(Error, &app_);
    ASSERT_EQ(createServoLoop(), 0);
  }

  CIOLibAPI& OpenNullDevice() {
    CIOLibAPI& api = NewApi();
    EXPECT_GE(api.InitTandrel("Null"), 0);
    app_.api = &api;
    return api;
  }

  bool CallsReach(int calls) {
    return WaitUntil([&] { return app_.calls >= calls; });
  }

  Application app_;
  ServoLoopRig rig_;  // destroyed first: the loop ends before the devices are deleted
};

TEST_F(ServoLoopNullDeviceTest, TheLoopStartsOnceADeviceIsOpenAndEveryTickIsAMissedOne) {
  EXPECT_EQ(startServoLoop(Tick, &app_), -7) << "no device open";
  EXPECT_FALSE(isServoLoopRunning());
  EXPECT_TRUE(app_.record.Entries().empty()) << "no hook ran";

  OpenNullDevice();
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  EXPECT_EQ(app_.record.Entries(), (Entries{"pre"}));
  EXPECT_TRUE(getTandrelTimer().isRunning());
  EXPECT_EQ(destroyServoLoop(), -2);
  ASSERT_TRUE(CallsReach(3));
  stopServoLoop();
  EXPECT_FALSE(getTandrelTimer().isRunning());
  EXPECT_FALSE(isServoLoopRunning());

  Entries runs = app_.record.Runs();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs.front(), "pre");
  EXPECT_EQ(runs.back(), "post") << "stop returns once the post-callback has run";
  runs = Entries(runs.begin() + 1, runs.end() - 1);
  if (!runs.empty() && runs.back() == "error -6") runs.pop_back();  // the stop came during a wait
  for (size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(runs[i], i % 2 == 0 ? "error -5" : "tick") << "each call follows its missed tick, entry " << i;
  EXPECT_EQ(app_.failedUpdates, 0) << "the null device updates without data";
  EXPECT_EQ(destroyServoLoop(), 0);
}

TEST_F(ServoLoopNullDeviceTest, ACallbackEndsTheLoopAndANewStartWorks) {
  OpenNullDevice();
  for (const bool byStopping : {false, true}) {
    SCOPED_TRACE(byStopping ? "stop from the callback" : "negative result");
    app_.record.Clear();
    app_.calls = 0;
    app_.endAt = 3;
    app_.endByStopping = byStopping;
    ASSERT_EQ(startServoLoop(Tick, &app_), 0);
    ASSERT_TRUE(WaitUntil([] { return !isServoLoopRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return app_.record.Count("post") == 1; }));
    std::this_thread::sleep_for(150ms);  // longer than a tick wait
    EXPECT_EQ(app_.calls, 3);
    EXPECT_FALSE(getTandrelTimer().isRunning()) << "the loop stopped its tick source";
  }
  app_.endAt = 0;
  app_.calls = 0;
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  EXPECT_TRUE(CallsReach(1));
  stopServoLoop();
}

TEST_F(ServoLoopNullDeviceTest, TheRateIsSetWhileTheLoopIsStopped) {
  OpenNullDevice();
  EXPECT_EQ(setServoLoopRate(1000), 0) << "the null device takes any rate";
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  EXPECT_EQ(setServoLoopRate(1000), -8);
  EXPECT_EQ(getTandrelTimer().getTimerRate(), 0) << "the null device has no servo rate";
  stopServoLoop();
  EXPECT_EQ(setServoLoopRate(2000), 0);
}

TEST_F(ServoLoopNullDeviceTest, An1394DeviceBesideTheNullDeviceTimesTheLoop) {
  CIOLibAPI& null = OpenNullDevice();
  ASSERT_EQ(null.m_Handle, 0);
  CallRecord devices;
  TimerDevice arm("arm", kCard1394, 0, 1, &devices);
  arm.ticking = true;
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  ASSERT_TRUE(CallsReach(200));
  stopServoLoop();
  EXPECT_EQ(devices.Entries(), (Entries{"arm on event", "arm off"}));
  // At 1 kHz of ticks a missed one is rare (a stall of the machine of 100 ms).
  EXPECT_LE(app_.record.Count("error -5"), 2);
}

// Opened after the null device, any device with a tick times the loop: its connection gets the
// event, and the ticks come at its pace rather than one per missed wait.
TEST_F(ServoLoopNullDeviceTest, ADeviceOpenedAfterTheNullDeviceTimesTheLoop) {
  CIOLibAPI& null = OpenNullDevice();
  ASSERT_EQ(null.m_Handle, 0);
  struct Case {
    const char* name;
    int32_t cardType;
    int32_t channel;
  };
  for (const Case& c : {Case{"a network arm", kCardLAN, 0}, Case{"a parallel port on channel 1", kCardEPP, 1},
                        Case{"a double parallel port", kCardDoubleEPP, 0}}) {
    SCOPED_TRACE(c.name);
    CallRecord devices;
    TimerDevice arm("arm", c.cardType, c.channel, 1, &devices);
    arm.ticking = true;
    app_.record.Clear();
    app_.calls = 0;
    ASSERT_EQ(startServoLoop(Tick, &app_), 0);
    ASSERT_TRUE(CallsReach(200));
    stopServoLoop();
    EXPECT_EQ(devices.Entries(), (Entries{"arm on event", "arm off"}));
    EXPECT_LE(app_.record.Count("error -5"), 2);
  }
}

TEST_F(ServoLoopNullDeviceTest, ATickSourceOfTheApplicationsReplacesTheDevicesTicks) {
  OpenNullDevice();
  TestTickSource source;
  ASSERT_EQ(setServoLoopTimer(&source), 0);
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  EXPECT_FALSE(getTandrelTimer().isRunning()) << "the default source is left alone";
  ASSERT_TRUE(CallsReach(50));
  EXPECT_EQ(setServoLoopTimer(&getTandrelTimer()), -2);
  stopServoLoop();
  EXPECT_EQ(app_.record.Count("error -5"), 0) << "every tick came";

  ASSERT_EQ(setServoLoopTimer(&getTandrelTimer()), 0);
  app_.record.Clear();
  ASSERT_EQ(startServoLoop(Tick, &app_), 0);
  EXPECT_TRUE(getTandrelTimer().isRunning());
  EXPECT_TRUE(WaitUntil([&] { return app_.record.Count("error -5") >= 1; }))
      << "the null device's ticks again";
  stopServoLoop();
}

}  // namespace
