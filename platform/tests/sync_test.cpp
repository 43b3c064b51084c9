/*
 * Checks the locks and events that threads use to wait for each other, first as objects and then
 * through the handles and names of the event registry. What must happen is polled for with a time
 * limit; what must not happen is given a short sleep in which to show itself. Event names are
 * shared by the whole process, so the registry tests close the handles they open, and a name left
 * open would change what a later create or open finds.
 */
#include "platform/sync.h"

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace platform {
namespace {

// Waits (bounded, against hangs) until `done` holds.
template <typename Predicate>
bool Eventually(Predicate done, uint32_t timeoutMs = 5000) {
  // The predicate is tested before the time, so a condition that already holds returns true
  // without a sleep; otherwise it is polled about every millisecond.
  const uint32_t start = TickCountMs();
  while (!done()) {
    if (TickCountMs() - start > timeoutMs) return false;
    SleepMs(1);
  }
  return true;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter()) << "the owner enters again";
  // Tries from a new thread, since a try by the owner would succeed. The join makes `got` readable
  // here, and a successful try is undone at once so that the section is left as it was.
  auto otherTries = [&] {
    bool got = false;
    std::thread([&] {
      got = cs.TryEnter();
      if (got) cs.Leave();
    }).join();
    return got;
  };
  EXPECT_FALSE(otherTries());
  // Enter and TryEnter each count as one entry, so it takes two Leaves to free the section: after
  // this one the count is 1.
  cs.Leave();
  EXPECT_FALSE(otherTries()) << "entered twice, left once: still owned";
  cs.Leave();
  EXPECT_TRUE(otherTries());
}

TEST(Event, SignaledStateAfterEachWait) {
  // `first` and `second` are the results of two waits in a row that don't block; the second shows
  // whether the first used up the signal.
  struct Case {
    bool manual, initial;
    WaitResult first, second;
  };
  const Case cases[] = {
      {true, true, WaitResult::Signaled, WaitResult::Signaled},
      {false, true, WaitResult::Signaled, WaitResult::Timeout},  // the wait that takes it clears it
      {true, false, WaitResult::Timeout, WaitResult::Timeout},
      {false, false, WaitResult::Timeout, WaitResult::Timeout},
  };
  for (const auto& c : cases) {
    Event event(c.manual, c.initial);
    EXPECT_EQ(event.IsManualReset(), c.manual);
    EXPECT_EQ(event.Wait(0), c.first) << "manual " << c.manual << " initial " << c.initial;
    EXPECT_EQ(event.Wait(0), c.second) << "manual " << c.manual << " initial " << c.initial;
    // Sets don't add up: after two of them a single Reset is enough to leave the event clear.
    event.Set();
    event.Set();
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::Timeout) << "Reset clears";
  }
}

TEST(Event, TimedWaitTimesOutNoEarlier) {
  Event event(false, false);
  const int64_t start = MicrosecondsNow();
  EXPECT_EQ(event.Wait(50), WaitResult::Timeout);
  const int64_t elapsed = MicrosecondsNow() - start;
  // Wait takes milliseconds and the clock gives microseconds, so 50 ms is 50'000 here; the upper
  // bound only catches a hang.
  EXPECT_GE(elapsed, 50'000);
  EXPECT_LT(elapsed, 5'000'000);
}

// Waiters on one event, each counting once it got through.
class Waiters {
 public:
  // Returns once the threads have announced themselves. They count up just before they wait, not
  // in the wait, which is why the sleep follows. The threads use the caller's event by reference,
  // so it has to outlive this object.
  Waiters(Event& event, int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([&] {
        ++waiting_;
        if (event.Wait(kInfinite) == WaitResult::Signaled) ++through_;
      });
    Eventually([&] { return waiting_ == count; });
    SleepMs(20);  // let them block in the wait
  }
  // The waits have no time limit, so the event must have been set often enough to let every thread
  // through before this runs, or the join never returns.
  ~Waiters() {
    for (auto& t : threads_) t.join();
  }
  int through() const { return through_; }

 private:
  std::atomic<int> waiting_{0}, through_{0};
  std::vector<std::thread> threads_;
};

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event event(false, false);
  Waiters waiters(event, 3);
  for (int released = 1; released <= 3; ++released) {
    event.Set();
    // `>=` rather than `==`, so that if one Set lets two through, the poll ends and the exact
    // check below reports it.
    ASSERT_TRUE(Eventually([&] { return waiters.through() >= released; }));
    SleepMs(20);
    EXPECT_EQ(waiters.through(), released) << "one Set let more than one waiter through";
  }
  EXPECT_EQ(event.Wait(0), WaitResult::Timeout) << "the last waiter cleared the event";
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet) {
  Event event(true, false);
  {
    // The inner scope joins the three threads before the last wait, which then shows that none of
    // them cleared the event.
    Waiters waiters(event, 3);
    EXPECT_EQ(waiters.through(), 0);
    event.Set();
    EXPECT_TRUE(Eventually([&] { return waiters.through() == 3; }));
  }
  EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
}

// Every thread that waits on a manual-reset event when it is set gets through, also when the
// event is reset at once, before those threads run (as a thread that sets its "sleeping" event
// and finds its next work already signaled does).
TEST(Event, ManualResetReleasesItsWaitersEvenWhenResetAtOnce) {
  Event event(true, false);
  std::atomic<int> waiting{0}, through{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      ++waiting;
      // A time limit instead of kInfinite: a thread that missed the Set times out and leaves the
      // count short, where the join would otherwise hang.
      if (event.Wait(10'000) == WaitResult::Signaled) ++through;
    });
  ASSERT_TRUE(Eventually([&] { return waiting == 3; }));
  SleepMs(20);  // let them block in the wait
  event.Set();
  event.Reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(through, 3) << "a waiter missed the Set";
  EXPECT_EQ(event.Wait(0), WaitResult::Timeout) << "the event stays reset";
}

TEST(EventRegistry, OneNameIsOneEventUntilItsLastHandleCloses) {
  bool existed = true;
  const EventHandle first = CreateEventHandle(true, false, "Tandrel test event", &existed);
  ASSERT_GT(first, 0);
  EXPECT_FALSE(existed);
  // Asks for the opposite kind and state, auto-reset and set, but gets another handle to the first
  // event. The Timeout further down shows that the initial state was ignored as well.
  const EventHandle second = CreateEventHandle(false, true, "Tandrel test event", &existed);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(existed);
  EXPECT_NE(first, second);
  const EventHandle opened = OpenEventHandle("Tandrel test event");
  ASSERT_GT(opened, 0);

  EXPECT_EQ(EventFromHandle(first), EventFromHandle(second));
  EXPECT_EQ(EventFromHandle(first), EventFromHandle(opened));
  EXPECT_TRUE(EventFromHandle(second)->IsManualReset()) << "the second create's arguments are ignored";
  EXPECT_EQ(WaitForEvent(opened, 0), WaitResult::Timeout);
  EXPECT_TRUE(SetEvent(second));
  EXPECT_EQ(WaitForEvent(first, 0), WaitResult::Signaled);
  EXPECT_TRUE(ResetEvent(opened));
  EXPECT_EQ(WaitForEvent(first, 0), WaitResult::Timeout);

  // Two of three handles go; the name can still be opened as long as `opened` is there.
  EXPECT_TRUE(CloseEventHandle(first));
  EXPECT_TRUE(CloseEventHandle(second));
  EXPECT_EQ(WaitForEvent(opened, 0), WaitResult::Timeout) << "still open through the last handle";
  const EventHandle again = OpenEventHandle("Tandrel test event");
  EXPECT_GT(again, 0);
  EXPECT_TRUE(CloseEventHandle(again));
  EXPECT_TRUE(CloseEventHandle(opened));

  EXPECT_EQ(OpenEventHandle("Tandrel test event"), 0) << "the name outlived its last handle";
  // The same arguments that were ignored above now take effect, which proves that this is a new
  // event.
  const EventHandle fresh = CreateEventHandle(false, true, "Tandrel test event", &existed);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(EventFromHandle(fresh)->IsManualReset());
  EXPECT_TRUE(CloseEventHandle(fresh));
}

TEST(EventRegistry, UnnamedEventsAreDistinct) {
  bool existed = true;
  const EventHandle a = CreateEventHandle(false, false, nullptr, &existed);
  EXPECT_FALSE(existed);
  const EventHandle b = CreateEventHandle(false, false, "", &existed);
  EXPECT_FALSE(existed);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(EventFromHandle(a), EventFromHandle(b));
  // Opening by an empty name finds nothing, although the event created with "" is still open.
  EXPECT_EQ(OpenEventHandle(""), 0);
  EXPECT_EQ(OpenEventHandle(nullptr), 0);
  EXPECT_TRUE(CloseEventHandle(a));
  EXPECT_TRUE(CloseEventHandle(b));
}

TEST(EventRegistry, BadHandlesFailCleanly) {
  const EventHandle closed = CreateEventHandle(false, false);
  ASSERT_TRUE(CloseEventHandle(closed));
  // Kept open during the loop, so that a closed handle whose number was given out again would
  // reach it and fail the checks.
  const EventHandle live = CreateEventHandle(false, false);
  EXPECT_NE(live, closed) << "a handle just closed names no new event";
  for (const EventHandle bad : {EventHandle{0}, EventHandle{-1}, closed, EventHandle{INT32_MAX}}) {
    EXPECT_FALSE(SetEvent(bad)) << bad;
    EXPECT_FALSE(ResetEvent(bad)) << bad;
    EXPECT_EQ(WaitForEvent(bad, 0), WaitResult::Failed) << bad;
    EXPECT_EQ(EventFromHandle(bad), nullptr) << bad;
    EXPECT_FALSE(CloseEventHandle(bad)) << bad;
  }
  EXPECT_TRUE(CloseEventHandle(live));
}

TEST(EventRegistry, SetFromAnotherThreadWakesAWaiterThroughItsHandle) {
  const EventHandle handle = CreateEventHandle(false, false, "Tandrel wake test");
  ASSERT_GT(handle, 0);
  std::thread setter([] {
    // The delay lets the main thread reach its wait first. The result doesn't hang on it: a Set
    // that comes earlier stays in the auto-reset event until the wait takes it.
    SleepMs(20);
    const EventHandle other = OpenEventHandle("Tandrel wake test");
    SetEvent(other);
    CloseEventHandle(other);
  });
  EXPECT_EQ(WaitForEvent(handle, 5000), WaitResult::Signaled);
  setter.join();
  EXPECT_TRUE(CloseEventHandle(handle));
}

}  // namespace
}  // namespace platform
