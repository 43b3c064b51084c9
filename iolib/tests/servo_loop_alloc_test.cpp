// The servo thread allocates nothing from one tick to the next on the default tick source, with
// ticks that come and with ticks that are missed: this executable counts every allocation the
// servo thread makes while the test looks.
#include <atomic>

#include <gtest/gtest.h>

#include "support/allocation_counter.h"

#include "devaccess/tandrel_device.h"
#include "iolib/servo_loop.h"
#include "support/servo_loop_rig.h"
#include "support/timer_device.h"

using namespace allocation_counter;

namespace {

int Tick(void* data) {
  countThisThread = true;
  ++*static_cast<std::atomic<int>*>(data);
  return 0;
}

void Missed(int, void*) {}

TEST(ServoLoopAllocation, TheServoThreadAllocatesNothingBetweenTicks) {
  struct Case {
    const char* name;
    int32_t cardType;
    bool ticking;
    int ticks;
  };
  const Case cases[] = {
      {"ticks from a 1394 timing device", kCard1394, true, 2000},
      {"missed ticks, reported to the error callback", kCardLAN, false, 4},
  };
  ServoLoopRig rig;
  setServoErrorCallback(Missed, nullptr);
  ASSERT_EQ(createServoLoop(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecord record;
    TimerDevice device("t", c.cardType, 0, 0, &record);
    device.firstTickOnEnable = true;
    device.ticking = c.ticking;
    std::atomic<int> calls{0};
    ASSERT_EQ(startServoLoop(Tick, &calls), 0);
    ASSERT_TRUE(WaitUntil([&] { return calls >= 2; }));  // past the first tick
    allocations = 0;
    onlyMarkedThreads = true;
    counting = true;
    const int from = calls;
    EXPECT_TRUE(WaitUntil([&] { return calls >= from + c.ticks; }));
    counting = false;
    stopServoLoop();
    EXPECT_EQ(allocations.load(), 0);
  }
}

}  // namespace
