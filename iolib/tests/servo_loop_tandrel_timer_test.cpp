// The default tick source over registered devices of the test's: the timing-device rule, the
// order of the servo-timer starts and stops, the first tick of an IEEE 1394 device, a start
// that fails part-way, the tick event's reset rule and the rate; and the API object's side.
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/iolib_api.h"
#include "devaccess/tandrel_device.h"
#include "iolib/servo_loop.h"
#include "platform/sync.h"
#include "servo/tandrel_timer.h"
#include "support/fake_connection.h"
#include "support/servo_loop_rig.h"
#include "support/timer_device.h"

namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::string>;

// The tests open the event by this name from outside the timer, so it must match the name
// startTimer gives it. With another spelling EventIsOpen would report false even while the timer
// runs.
constexpr char kEventName[] = "TandrelSignalEvent";

class ServoLoopTandrelTimerTest : public ::testing::Test {
 protected:
  // Stops the timer while the devices are still registered, because stopping calls into each of
  // them. The event is looked up only after that. A handle that turns up is closed here as well,
  // so that one failing test does not leave the name in use for the next.
  ~ServoLoopTandrelTimerTest() override {
    timer().stopTimer();
    devices_.clear();
    platform::EventHandle left = platform::OpenEventHandle(kEventName);
    EXPECT_EQ(left, 0) << "the tick event is closed when the timer stops";
    if (left != 0) platform::CloseEventHandle(left);
  }

  // The card type decides the timing device together with the channel, which is 0 unless given.
  // The constructor takes channel before slot, the reverse of the order here. The returned
  // reference lets a test change a device's results after it is registered.
  TimerDevice& Add(const char* name, int32_t cardType, int slot, int32_t channel = 0) {
    return devices_.emplace_back(name, cardType, channel, slot, &record_);
  }
  static ServoLoopTimer& timer() { return getTandrelTimer(); }
  // Opening by name succeeds only while some handle keeps the event alive. The probe closes its
  // own handle at once, so asking does not prolong the event's life; afterwards only the handle's
  // value is compared.
  static bool EventIsOpen() {
    const platform::EventHandle probe = platform::OpenEventHandle(kEventName);
    if (probe != 0) platform::CloseEventHandle(probe);
    return probe != 0;
  }

  // Declared before devices_ and so destroyed after it: the devices hold a pointer to this record.
  CallRecord record_;
  // A deque, because adding at the end leaves references to earlier elements valid; tests keep the
  // reference from Add while they add more devices.
  std::deque<TimerDevice> devices_;
};

TEST_F(ServoLoopTandrelTimerTest,
       TheTimingDeviceIsTheFirst1394ElseTheLastParallelPortOnChannel0ElseTheFirstWithATick) {
  struct Device {
    int slot;
    int32_t cardType;
    int32_t channel;
    int32_t model = kModelCorvo;
  };
  struct Case {
    const char* name;
    std::vector<Device> devices;
    // The slot whose entry in m_TandrelArray the lookup must return, not a position in the devices
    // list above.
    int timingSlot;
  };
  const Case cases[] = {
      {"1394 after a network device", {{0, kCardLAN, 0}, {3, kCard1394, 0}}, 3},
      {"1394 before a network device", {{0, kCard1394, 0}, {1, kCardLAN, 0}}, 0},
      {"the first of two 1394 devices", {{2, kCard1394, 0}, {6, kCard1394, 0}}, 2},
      {"1394 among parallel ports", {{1, kCardEPP, 0}, {9, kCard1394, 0}, {12, kCardEPP, 0}}, 9},
      {"two parallel ports on channel 0: the higher slot", {{1, kCardEPP, 0}, {4, kCardEPP, 0}}, 4},
      {"a parallel port on channel 0 after others",
       {{0, kCardEPP, 1}, {2, kCardEPP, 0}, {3, kCardLAN, 0}},
       2},
      {"no parallel port on channel 0: the first", {{0, kCardEPP, 1}, {1, kCardLAN, 0}}, 0},
      {"a double parallel port is not preferred", {{0, kCardLAN, 0}, {1, kCardDoubleEPP, 0}}, 0},
      {"the null device alone", {{19, kCardNull, 0, kModelNull}}, 19},
      // A device without a tick is taken only when no other is open, whatever the order.
      {"a network device after the null device", {{0, kCardNull, 0, kModelNull}, {1, kCardLAN, 0}}, 1},
      {"a parallel port on channel 1 after the null device",
       {{0, kCardNull, 0, kModelNull}, {1, kCardEPP, 1}},
       1},
      {"a double parallel port after the null device",
       {{0, kCardNull, 0, kModelNull}, {4, kCardDoubleEPP, 0}},
       4},
      {"a null model on an IEEE 1394 card before a network device",
       {{0, kCard1394, 0, kModelNull}, {1, kCardLAN, 0}},
       1},
      {"two null devices: the first", {{3, kCardNull, 0, kModelNull}, {5, kCardNull, 0, kModelNull}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the slots of the previous case, since most cases use slot 0 or 1 again.
    devices_.clear();
    for (const Device& d : c.devices)
      Add("d", d.cardType, d.slot, d.channel).m_DeviceData.modelType = d.model;
    CIOLibAPI* device = nullptr;
    ASSERT_EQ(GetTandrelTimingDevice(&device), 0);
    EXPECT_EQ(device, CIOLibAPI::m_TandrelArray[c.timingSlot]);
  }
  devices_.clear();
  // The pointer starts out non-null, so the nullptr expected below shows that a failed lookup
  // overwrites it instead of leaving the old value.
  CIOLibAPI* device = &devices_.emplace_back("x", kCardLAN, 0, 0, &record_);
  devices_.clear();
  EXPECT_EQ(GetTandrelTimingDevice(&device), -7) << "no device registered";
  EXPECT_EQ(device, nullptr);
}

TEST_F(ServoLoopTandrelTimerTest, StartEnablesTheOthersFirstAndHandsTheEventToTheTimingDeviceOnly) {
  Add("a", kCardLAN, 0);
  Add("b", kCardEPP, 1);  // the timing device
  Add("c", kCardNull, 2);
  ASSERT_EQ(timer().startTimer(), 0);
  EXPECT_TRUE(timer().isRunning());
  EXPECT_EQ(record_.Entries(), (Entries{"a on", "c on", "b on event"}));
  EXPECT_TRUE(EventIsOpen()) << "the event is named";
  EXPECT_EQ(timer().startTimer(), 0) << "already started";
  EXPECT_EQ(record_.Entries().size(), 3u) << "nothing enabled twice";

  record_.Clear();
  EXPECT_EQ(timer().stopTimer(), 0);
  EXPECT_FALSE(timer().isRunning());
  EXPECT_EQ(record_.Entries(), (Entries{"a off", "b off", "c off"})) << "every device, in slot order";
  EXPECT_FALSE(EventIsOpen());
  EXPECT_EQ(timer().waitForTick(0), -4) << "no event once stopped";
  EXPECT_EQ(timer().stopTimer(), 0) << "not running";
}

// Whatever the timing device, a wait takes its tick: a parallel-port device's exchange clears it
// too, but a callback that never exchanges with that device must not find it set again.
TEST_F(ServoLoopTandrelTimerTest, EveryTimingDevicesTickIsClearedByTheWaitThatSawIt) {
  for (const int32_t cardType : {kCardEPP, kCardDoubleEPP, kCardLAN, kCard1394}) {
    SCOPED_TRACE(cardType);
    devices_.clear();
    Add("t", cardType, 0).firstTickOnEnable = true;
    ASSERT_EQ(timer().startTimer(), 0);
    if (cardType != kCard1394) {
      EXPECT_EQ(timer().waitForTick(100), 0);  // the start itself waits for a 1394 device's tick
    }
    EXPECT_EQ(timer().waitForTick(10), -5) << "the tick was taken";
    // Sets the timer's own event through a second handle, as a device would on a tick. Closing
    // that handle leaves the event set, because the timer still holds its own. Without resetTick
    // the wait below would return 0 rather than time out with -5.
    const platform::EventHandle named = platform::OpenEventHandle(kEventName);
    ASSERT_NE(named, 0);
    platform::SetEvent(named);
    platform::CloseEventHandle(named);
    EXPECT_EQ(timer().resetTick(), 0);
    EXPECT_EQ(timer().waitForTick(10), -5) << "cleared by resetTick";
    EXPECT_EQ(timer().stopTimer(), 0);
  }
}

TEST_F(ServoLoopTandrelTimerTest, An1394TimingDeviceMustDeliverItsFirstTick) {
  Add("a", kCardLAN, 0);
  // firstTickOnEnable stays off, so enabling succeeds but no tick follows. The timing device was
  // therefore enabled and must be turned off along with the others.
  TimerDevice& t = Add("t", kCard1394, 1);
  EXPECT_EQ(timer().startTimer(), -5) << "no tick within 100 ms";
  EXPECT_FALSE(timer().isRunning());
  EXPECT_EQ(record_.Entries(), (Entries{"a on", "t on event", "a off", "t off"}))
      << "enabled devices are disabled again";

  record_.Clear();
  t.firstTickOnEnable = true;
  ASSERT_EQ(timer().startTimer(), 0);
  EXPECT_EQ(record_.Entries(), (Entries{"a on", "t on event"}));
}

TEST_F(ServoLoopTandrelTimerTest, AStartThatFailsPartWayDisablesAgainWhatItEnabled) {
  Add("a", kCardLAN, 0);
  // On channel 1 and beside an IEEE 1394 card, so b is one of the others and is enabled before t.
  // Its failed enable is recorded as "b on" but gets no "b off": only devices whose enable
  // succeeded are undone.
  TimerDevice& b = Add("b", kCardEPP, 1, 1);
  Add("t", kCard1394, 2).firstTickOnEnable = true;
  b.enableResult = -26;
  EXPECT_EQ(timer().startTimer(), -26);
  EXPECT_FALSE(timer().isRunning());
  EXPECT_EQ(record_.Entries(), (Entries{"a on", "b on", "a off"})) << "the timing device is never reached";

  record_.Clear();
  // A positive status counts as success, so the start goes on to the timing device.
  b.enableResult = 1;
  ASSERT_EQ(timer().startTimer(), 0) << "a later start uses the event the failed one left open";
  EXPECT_EQ(record_.Entries(), (Entries{"a on", "b on", "t on event"}));
}

TEST_F(ServoLoopTandrelTimerTest, StopDisablesEveryDeviceAndReportsTheFirstFailure) {
  // Two different failures show which one is kept: -26 from the lower slot is returned, -13 is
  // dropped, and c is still disabled after both.
  Add("a", kCardLAN, 0).disableResult = -26;
  Add("b", kCardLAN, 1).disableResult = -13;
  Add("c", kCardEPP, 2);
  ASSERT_EQ(timer().startTimer(), 0);
  record_.Clear();
  EXPECT_EQ(timer().stopTimer(), -26);
  EXPECT_EQ(record_.Entries(), (Entries{"a off", "b off", "c off"}))
      << "a device left running would act on its last command without a servo loop";
  EXPECT_FALSE(timer().isRunning());
  EXPECT_FALSE(EventIsOpen());
}

TEST_F(ServoLoopTandrelTimerTest, TheRateIsTheTimingDevicesAndCannotChangeWhileRunning) {
  EXPECT_EQ(timer().setTimerRate(1000), -7) << "no device";
  EXPECT_EQ(timer().getTimerRate(), 0);

  Add("a", kCardLAN, 0);
  TimerDevice& t = Add("t", kCard1394, 1);
  t.firstTickOnEnable = true;
  EXPECT_EQ(timer().setTimerRate(1333), 0);
  EXPECT_EQ(record_.Entries(), (Entries{"t rate 1333"})) << "only the timing device's rate changes";
  EXPECT_EQ(timer().getTimerRate(), 1333);
  // A refusal by the device comes back from setTimerRate unchanged.
  t.rateResult = -20;
  EXPECT_EQ(timer().setTimerRate(2000), -20);
  t.rateResult = 0;

  ASSERT_EQ(timer().startTimer(), 0);
  record_.Clear();
  EXPECT_EQ(timer().setTimerRate(500), -8);
  EXPECT_EQ(setServoLoopRate(500), -8) << "through the loop's function too";
  EXPECT_TRUE(record_.Entries().empty());
  EXPECT_EQ(timer().stopTimer(), 0);

  // The device of the last start, once closed, is never asked again: the rule's device is.
  devices_.pop_back();
  // With t gone, a is the timing device. It was never given a rate, so 1000 is its initial one and
  // not the 1333 set on t.
  EXPECT_EQ(timer().getTimerRate(), 1000);
  devices_.clear();
  EXPECT_EQ(timer().getTimerRate(), 0);
}

// The loop on the default tick source: no device, then a device that ticks as a connection would.
TEST_F(ServoLoopTandrelTimerTest, TheLoopStartsOnlyWithADeviceOpen) {
  ServoLoopRig rig;
  std::atomic<int> calls{0};
  auto callback = [](void* data) {
    // The counter is atomic because the loop's thread increments it while the test reads it.
    ++*static_cast<std::atomic<int>*>(data);
    return 0;
  };
  ASSERT_EQ(createServoLoop(), 0);
  // Creating the loop needs no device; only the start does. The failed start leaves the loop
  // created, so the second start below needs no new createServoLoop.
  EXPECT_EQ(startServoLoop(callback, &calls), -7);
  EXPECT_FALSE(isServoLoopRunning());

  TimerDevice& t = Add("t", kCardLAN, 4);
  t.ticking = true;
  ASSERT_EQ(startServoLoop(callback, &calls), 0) << "a later start after a device was opened";
  EXPECT_TRUE(WaitUntil([&] { return calls >= 20; }));
  EXPECT_EQ(setServoLoopRate(2000), -8);
  // Must come before calls and the device go out of scope, as the loop uses both. It also stops
  // the tick source, hence "t off" in the record.
  stopServoLoop();
  EXPECT_EQ(record_.Entries(), (Entries{"t on event", "t off"}));
  EXPECT_EQ(destroyServoLoop(), 0);
}

// Slots 76 and 78 of the API object, which the default tick source calls.
class ServoTimerConnection final : public FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  int EnableServoLoopTimer(platform::EventHandle event, int on) override {
    lastEvent = event;
    lastOn = on;
    return status;
  }
  // Starts at -1, as does lastOn, because 0 is a value that a real call passes when turning the
  // timer off.
  platform::EventHandle lastEvent = -1;
  int lastOn = -1;
  int status = 1;
};

TEST(ServoLoopApiTimer, TheNullDeviceHasNoTimerAndAConnectionsStatusComesBackUnmapped) {
  CIOLibAPI api;
  api.m_DeviceData.modelType = kModelNull;
  // The null model is answered before the connection is looked at: none is attached here, yet the
  // result is 0 and not -10.
  EXPECT_EQ(api.EnableServoLoopTimer(7, 1), 0);
  EXPECT_EQ(api.GetServoLoopRate(), 0u);

  api.m_DeviceData.modelType = kModelCorvo;
  EXPECT_EQ(api.EnableServoLoopTimer(7, 1), -10) << "no connection";
  // The rate is returned unsigned, so an error arrives wrapped: -10 in 32 bits reads as
  // 4294967286, and a caller must cast it back to recognise it.
  EXPECT_EQ(static_cast<int32_t>(api.GetServoLoopRate()), -10);

  ServoTimerConnection connection(&api.m_DeviceData.descriptor);
  connection.servoRate = 1600;
  api.m_Connection = &connection;
  EXPECT_EQ(api.EnableServoLoopTimer(7, 1), 1) << "the connection's own success status";
  EXPECT_EQ(connection.lastEvent, 7);
  EXPECT_EQ(connection.lastOn, 1);
  connection.status = -13;
  EXPECT_EQ(api.EnableServoLoopTimer(0, 0), -13) << "not mapped to a library code";
  EXPECT_EQ(connection.lastOn, 0);
  EXPECT_EQ(api.GetServoLoopRate(), 1600u);
  // The connection is declared after api and so destroyed first; clearing the pointer keeps api
  // from holding it beyond that.
  api.m_Connection = nullptr;  // the test's, not the device's
}

}  // namespace
