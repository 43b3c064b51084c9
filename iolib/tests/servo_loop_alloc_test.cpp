// The servo thread allocates nothing from one tick to the next on the default tick source, with
// ticks that come and with ticks that are missed: this executable counts every allocation the
// servo thread makes while the test looks.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "devaccess/tandrel_device.h"
#include "iolib/servo_loop.h"
#include "support/servo_loop_rig.h"
#include "support/timer_device.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
thread_local bool onServoThread = false;

}  // namespace

// The replacements pair malloc with free, which the compiler cannot see through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (onServoThread && counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace {

int Tick(void* data) {
  onServoThread = true;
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
    ASSERT_TRUE(WaitUntil([&] { return calls >= 2; }));   // past the first tick
    allocations = 0;
    counting = true;
    const int from = calls;
    EXPECT_TRUE(WaitUntil([&] { return calls >= from + c.ticks; }));
    counting = false;
    stopServoLoop();
    EXPECT_EQ(allocations.load(), 0);
  }
}

}  // namespace
