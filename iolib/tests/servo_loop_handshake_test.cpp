// The servo loop against a tick source of the test's: create/start/stop/destroy handshakes, the
// hooks and their order, the ways a callback ends the loop, missed ticks, the tick source and
// the time stamp.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "iolib/servo_loop.h"
#include "platform/named_mutex.h"
#include "support/fake_library_clock.h"
#include "support/servo_loop_rig.h"

namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::string>;

// What the hooks and the callback see; `data` of every one of them.
struct Probe {
  // StopAndStart: the callback stops the loop and starts it again with itself, in one tick.
  enum class End { Never, NegativeResult, StopFromCallback, StopAndStart };

  CallRecord record;
  std::atomic<int> calls{0};
  End end = End::Never;
  int endAt = 0;                           // the call that ends the loop
  std::atomic<bool> restartInPost{false};  // the next post-callback starts the loop again
  std::atomic<int> restartResult{1};       // what that start returned
  std::atomic<int> runningInPost{-1};      // isServoLoopRunning in the last post-callback
  std::chrono::milliseconds hookDelay{0};  // the pre- and post-callback take this long
  std::atomic<int> schedulerPolicy{-1};
  std::atomic<double> stampInCallback{-1.0};
};

int Callback(void* data) {
  auto* probe = static_cast<Probe*>(data);
  const int call = ++probe->calls;
  probe->record.Add("tick");
  probe->schedulerPolicy = sched_getscheduler(0);
  probe->stampInCallback = getServoLoopTimeStamp();
  if (call != probe->endAt) return 0;
  if (probe->end == Probe::End::NegativeResult) return -1;
  if (probe->end == Probe::End::StopFromCallback) stopServoLoop();
  if (probe->end == Probe::End::StopAndStart) {
    stopServoLoop();
    probe->record.Add("start " + std::to_string(startServoLoop(Callback, probe)));
  }
  return 0;
}

void Pre(void* data) {
  auto* probe = static_cast<Probe*>(data);
  std::this_thread::sleep_for(probe->hookDelay);
  probe->record.Add("pre");
}

void Post(void* data) {
  auto* probe = static_cast<Probe*>(data);
  std::this_thread::sleep_for(probe->hookDelay);
  probe->record.Add("post");
  probe->runningInPost = isServoLoopRunning() ? 1 : 0;
  if (probe->restartInPost.exchange(false)) {
    probe->end = Probe::End::Never;
    probe->restartResult = startServoLoop(Callback, probe);
  }
}

void Error(int code, void* data) { static_cast<Probe*>(data)->record.Add("error " + std::to_string(code)); }

int ThreadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Whether this process holds the "ServoLoop" lock.
bool HoldsServoLoopLock() {
  auto mutex = platform::NamedMutex::Open("ServoLoop");
  return mutex && mutex->IsHeld();
}

class ServoLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setServoLoopTimer(&source_), 0);
    setPreServoCallback(Pre, &probe_);
    setPostServoCallback(Post, &probe_);
    setServoErrorCallback(Error, &probe_);
    ASSERT_EQ(createServoLoop(), 0);
  }

  bool TicksReach(int calls) {
    return WaitUntil([&] { return probe_.calls >= calls; });
  }

  Probe probe_;
  TestTickSource source_{&probe_.record};
  ServoLoopRig rig_;  // last, so the loop ends before the probe and the source go
};

TEST(ServoLoopLifecycle, CallsBeforeCreateAreRefusedAndASecondCreateMakesNothing) {
  ServoLoopRig rig;
  EXPECT_EQ(startServoLoop(Callback, nullptr), -4);
  EXPECT_EQ(destroyServoLoop(), -4);
  EXPECT_FALSE(isServoLoopRunning());
  stopServoLoop();  // logs only

  ASSERT_EQ(createServoLoop(), 0);
  const int withLoop = ThreadsOfThisProcess();
  EXPECT_EQ(initOSExtender(), 0);
  EXPECT_EQ(createServoLoop(), 0);
  EXPECT_EQ(ThreadsOfThisProcess(), withLoop) << "a second create makes no second thread";
  EXPECT_FALSE(isServoLoopRunning()) << "created, not started";

  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ThreadsOfThisProcess() == withLoop - 1; }))
      << "the thread ends with the loop";
  EXPECT_EQ(destroyServoLoop(), -4);
  EXPECT_EQ(startServoLoop(Callback, nullptr), -4);
}

TEST_F(ServoLoopTest, StartReturnsAfterThePreCallbackAndStopAfterThePostCallback) {
  probe_.hookDelay = 50ms;  // a start or stop that did not wait would return before the hook ends
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    probe_.record.Clear();
    ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
    const Entries started = probe_.record.Entries();
    ASSERT_GE(started.size(), 2u);
    EXPECT_EQ(Entries(started.begin(), started.begin() + 2), (Entries{"startTimer", "pre"}));
    EXPECT_TRUE(isServoLoopRunning());
    EXPECT_TRUE(HoldsServoLoopLock());
    ASSERT_TRUE(TicksReach(probe_.calls + 3));

    stopServoLoop();
    Entries runs = probe_.record.Runs();
    // A stop that lands while the thread waits for a tick finds no callback at that tick.
    std::erase(runs, "error -6");
    EXPECT_EQ(runs, (Entries{"startTimer", "pre", "tick", "post", "stopTimer"}));
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_FALSE(HoldsServoLoopLock());
  }
  const int calls = probe_.calls;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(probe_.calls, calls) << "no tick after the stop";
}

TEST_F(ServoLoopTest, TheLoopStartsOnceAndIsDestroyedOnlyWhenStopped) {
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  EXPECT_EQ(startServoLoop(Callback, &probe_), 0) << "already started";
  EXPECT_EQ(source_.Starts(), 1) << "a second start changes nothing";
  EXPECT_EQ(probe_.record.Count("pre"), 1);
  EXPECT_EQ(destroyServoLoop(), -2);
  EXPECT_TRUE(isServoLoopRunning());

  stopServoLoop();
  stopServoLoop();  // already stopped: logs only
  EXPECT_EQ(source_.Stops(), 1);
  EXPECT_EQ(probe_.record.Count("post"), 1);
  EXPECT_EQ(destroyServoLoop(), 0);
  EXPECT_EQ(startServoLoop(Callback, &probe_), -4);
}

TEST_F(ServoLoopTest, AStartWithoutACallbackIsRefused) {
  EXPECT_EQ(startServoLoop(nullptr, &probe_), -6);
  EXPECT_FALSE(isServoLoopRunning());
  EXPECT_EQ(source_.Starts(), 0) << "the tick source was not started";
  EXPECT_FALSE(HoldsServoLoopLock());
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  EXPECT_EQ(startServoLoop(nullptr, &probe_), -6) << "also while the loop runs";
  EXPECT_TRUE(TicksReach(3));
  stopServoLoop();
}

// A start from another thread while a stop is finishing: the stop has cleared the callback and
// let go of the loop lock, and waits for the thread, which the tick source holds inside its tick
// meanwhile. The start either runs its callback or fails; it never reads as done while no loop
// runs.
TEST_F(ServoLoopTest, AStartWhileAnotherThreadsStopFinishesRunsItsCallbackOrFails) {
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  ASSERT_TRUE(TicksReach(2));
  source_.Hold();
  struct LetGo {
    TestTickSource& source;
    ~LetGo() { source.Release(); }
  } letGo{source_};
  ASSERT_TRUE(source_.WaitHeld()) << "the thread stands still inside its tick";
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    stopServoLoop();
    stopped = true;
  });
  EXPECT_TRUE(WaitUntil([] { return !isServoLoopRunning(); })) << "the stop has cleared the callback";
  EXPECT_FALSE(stopped) << "the stop waits for the held thread";

  Probe second;
  std::atomic<int> started{1};
  std::thread starter([&] { started = startServoLoop(Callback, &second); });
  // A start that does not wait for the stop returns at once; one that waits returns only once
  // the thread is let go, and this wait ends at its bound (which decides nothing).
  WaitUntil([&] { return started != 1; }, 500ms);
  source_.Release();
  starter.join();
  stopper.join();
  if (started == 0) {
    EXPECT_TRUE(WaitUntil([&] { return second.calls >= 3; })) << "the new start's callback runs";
    EXPECT_TRUE(isServoLoopRunning());
    EXPECT_TRUE(HoldsServoLoopLock());
  } else {
    EXPECT_FALSE(isServoLoopRunning());
  }
  stopServoLoop();
  EXPECT_FALSE(HoldsServoLoopLock());
}

int OtherCallback(void* data) { return Callback(data); }

// Success says that the given callback runs: a start while the loop runs the same callback with
// the same data changes nothing and succeeds, any other start is refused and that run goes on.
TEST_F(ServoLoopTest, AStartWhileAnotherCallbackRunsIsRefused) {
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  Probe other;
  struct Case {
    const char* what;
    ServoLoopCallback callback;
    Probe* data;
    int result;
  };
  const Case cases[] = {
      {"the same callback and data", Callback, &probe_, 0},
      {"another callback", OtherCallback, &probe_, -2},
      {"the same callback with other data", Callback, &other, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(startServoLoop(c.callback, c.data), c.result);
    EXPECT_TRUE(TicksReach(probe_.calls + 3)) << "the running callback goes on";
    EXPECT_TRUE(isServoLoopRunning());
  }
  EXPECT_EQ(other.calls, 0);
  EXPECT_EQ(source_.Starts(), 1);
  EXPECT_EQ(probe_.record.Count("pre"), 1);
  stopServoLoop();
  EXPECT_EQ(other.calls, 0);
}

// A stop from one thread and a start of another callback from a second, both waiting while the
// running callback holds the loop lock: whichever takes the lock first, the start either runs
// its callback or is refused; it never succeeds for a callback that does not run.
TEST_F(ServoLoopTest, AStartRacingAStopBehindARunningTickRunsItsCallbackOrIsRefused) {
  struct Holder {
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
  };
  static Holder holder;
  auto holding = [](void*) {
    while (holder.hold) {
      holder.held = true;
      std::this_thread::sleep_for(1ms);
    }
    holder.held = false;
    return 0;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    holder.hold = true;
    ASSERT_EQ(startServoLoop(holding, nullptr), 0);
    ASSERT_TRUE(WaitUntil([] { return holder.held.load(); })) << "the tick holds the loop lock";
    Probe second;
    std::atomic<int> started{1};
    // The rounds take turns at which of the two comes to the lock first (the pauses let each
    // wait there; they decide nothing about the outcome checked).
    const bool startFirst = round % 2 == 0;
    std::thread first([&] {
      if (startFirst) {
        started = startServoLoop(Callback, &second);
      } else {
        stopServoLoop();
      }
    });
    std::this_thread::sleep_for(10ms);
    std::thread then([&] {
      if (startFirst) {
        stopServoLoop();
      } else {
        started = startServoLoop(Callback, &second);
      }
    });
    std::this_thread::sleep_for(10ms);
    holder.hold = false;
    first.join();
    then.join();
    if (started == 0) {
      EXPECT_TRUE(WaitUntil([&] { return second.calls >= 3; })) << "the start's callback runs";
      EXPECT_TRUE(isServoLoopRunning());
    } else {
      EXPECT_EQ(started, -2);
      EXPECT_EQ(second.calls, 0);
    }
    stopServoLoop();
    EXPECT_FALSE(isServoLoopRunning());
  }
}

// The ways a callback ends the loop from the signaler thread; each leaves a loop that starts again.
TEST_F(ServoLoopTest, ACallbackEndsTheLoopAfterThatTick) {
  struct Case {
    const char* name;
    Probe::End end;
    Entries order;
  };
  const Case cases[] = {
      // The thread stops the loop itself at the end of that tick; the post-callback follows.
      {"negative result", Probe::End::NegativeResult, {"startTimer", "pre", "tick", "stopTimer", "post"}},
      // The stop runs inside the tick; the post-callback follows when the tick is over.
      {"stop from the callback",
       Probe::End::StopFromCallback,
       {"startTimer", "pre", "tick", "stopTimer", "post"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe_.record.Clear();
    probe_.calls = 0;
    probe_.end = c.end;
    probe_.endAt = 5;
    const int stops = source_.Stops();
    ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
    ASSERT_TRUE(WaitUntil([] { return !isServoLoopRunning(); }));
    ASSERT_TRUE(WaitUntil([&] { return probe_.record.Count("post") == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe_.calls, 5) << "exactly five calls";
    EXPECT_EQ(probe_.record.Runs(), c.order);
    EXPECT_EQ(source_.Stops(), stops + 1);
    EXPECT_TRUE(WaitUntil([] { return !HoldsServoLoopLock(); })) << "the lock is given up";

    probe_.end = Probe::End::Never;
    ASSERT_EQ(startServoLoop(Callback, &probe_), 0) << "a new start works";
    EXPECT_TRUE(TicksReach(8));
    stopServoLoop();
  }
  EXPECT_EQ(destroyServoLoop(), 0);
}

// However the callback ended the loop, the post-callback sees it ended, and a start from there
// begins a new run that calls its callback.
TEST_F(ServoLoopTest, AStartFromThePostCallbackOfAnEndedLoopRuns) {
  for (const Probe::End end : {Probe::End::NegativeResult, Probe::End::StopFromCallback}) {
    SCOPED_TRACE(end == Probe::End::NegativeResult ? "negative result" : "stop from the callback");
    probe_.record.Clear();
    probe_.calls = 0;
    probe_.end = end;
    probe_.endAt = 5;
    probe_.restartInPost = true;
    ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
    ASSERT_TRUE(TicksReach(8)) << "the new run's callback is called";
    EXPECT_EQ(probe_.restartResult, 0);
    EXPECT_EQ(probe_.runningInPost, 0) << "inside the post-callback the loop counts as ended";
    EXPECT_TRUE(isServoLoopRunning());
    stopServoLoop();
    Entries runs = probe_.record.Runs();
    std::erase(runs, "error -6");
    EXPECT_EQ(runs, (Entries{"startTimer", "pre", "tick", "stopTimer", "post", "startTimer", "pre", "tick",
                             "post", "stopTimer"}));
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_FALSE(HoldsServoLoopLock());
  }
}

// A callback that stops the loop and starts it again in one tick: the first run gets its
// post-callback and the second its pre-callback.
TEST_F(ServoLoopTest, AStopAndStartInOneTickGivesEachRunItsOwnHooks) {
  probe_.end = Probe::End::StopAndStart;
  probe_.endAt = 5;
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  ASSERT_TRUE(TicksReach(8));
  EXPECT_TRUE(isServoLoopRunning());
  stopServoLoop();
  Entries runs = probe_.record.Runs();
  std::erase(runs, "error -6");
  EXPECT_EQ(runs, (Entries{"startTimer", "pre", "tick", "stopTimer", "startTimer", "start 0", "post", "pre",
                           "tick", "post", "stopTimer"}));
  EXPECT_FALSE(HoldsServoLoopLock());
}

TEST_F(ServoLoopTest, MissedTicksAreReportedAndTheCallbackRunsAllTheSame) {
  source_.OnDemand();  // no tick comes: every wait times out
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  ASSERT_TRUE(TicksReach(3));
  stopServoLoop();
  const Entries entries = probe_.record.Entries();
  // Each call is preceded by the report of its missed tick.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == "tick") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(entries[i - 1], "error -5") << "entry " << i;
    }
  }
  EXPECT_GE(source_.Waits(), 3);

  setServoErrorCallback(nullptr, nullptr);
  probe_.record.Clear();
  const int calls = probe_.calls;
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  EXPECT_TRUE(TicksReach(calls + 2)) << "no error callback: the ticks go on";
  stopServoLoop();
  EXPECT_EQ(probe_.record.Count("error -5"), 0);
}

TEST_F(ServoLoopTest, AStopWhileTheThreadWaitsForATickFindsNoCallback) {
  source_.OnDemand();
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  source_.Tick(2);
  ASSERT_TRUE(TicksReach(2));
  ASSERT_TRUE(WaitUntil([&] { return source_.Waits() >= 3; })) << "the thread waits for the third tick";
  stopServoLoop();
  EXPECT_EQ(probe_.calls, 2);
  const Entries runs = probe_.record.Runs();
  ASSERT_GE(runs.size(), 4u);
  EXPECT_EQ(Entries(runs.end() - 3, runs.end()), (Entries{"error -6", "post", "stopTimer"}));
  EXPECT_FALSE(isServoLoopRunning());
  EXPECT_FALSE(HoldsServoLoopLock());
}

TEST_F(ServoLoopTest, TheTickSourceIsReplacedOnlyWhileTheLoopIsStopped) {
  EXPECT_EQ(setServoLoopTimer(nullptr), -7);
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  TestTickSource other;
  EXPECT_EQ(setServoLoopTimer(&other), -2);
  EXPECT_EQ(setServoLoopTimer(nullptr), -2);
  EXPECT_EQ(setServoLoopRate(2000), 0) << "the rate goes to the current source";
  EXPECT_EQ(source_.getTimerRate(), 2000);
  source_.RateResult(-8);
  EXPECT_EQ(setServoLoopRate(500), -8) << "and its result comes back";
  stopServoLoop();

  ASSERT_EQ(setServoLoopTimer(&other), 0);
  const int waits = source_.Waits();
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  EXPECT_TRUE(WaitUntil([&] { return other.Waits() >= 3; })) << "the new source's ticks drive the loop";
  EXPECT_EQ(other.Starts(), 1);
  stopServoLoop();
  EXPECT_EQ(other.Stops(), 1);
  EXPECT_EQ(source_.Waits(), waits);

  EXPECT_EQ(setServoLoopTimer(&getTandrelTimer()), 0) << "the default source can be put back";
  EXPECT_EQ(&getTandrelTimer(), &getTandrelTimer());
}

TEST_F(ServoLoopTest, AStartTheTickSourceRefusesLeavesTheLoopStopped) {
  source_.StartResult(-5);
  EXPECT_EQ(startServoLoop(Callback, &probe_), -5);
  EXPECT_FALSE(isServoLoopRunning());
  EXPECT_FALSE(HoldsServoLoopLock());
  EXPECT_EQ(probe_.record.Entries(), (Entries{"startTimer", "stopTimer"})) << "no pre-callback, no tick";
  EXPECT_EQ(destroyServoLoop(), 0) << "not started";
  ASSERT_EQ(createServoLoop(), 0);

  source_.StartResult(1);  // only a negative result is a failure
  probe_.record.Clear();
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  EXPECT_TRUE(TicksReach(2));
  stopServoLoop();
}

TEST_F(ServoLoopTest, TheTimeStampCountsFromTheStartOfTheTick) {
  FakeLibraryClock clock;
  clock.counter = 123'456'789;
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  ASSERT_TRUE(TicksReach(2));
  stopServoLoop();
  EXPECT_EQ(probe_.stampInCallback, 0.0) << "the clock stood still during the tick";
  clock.AdvanceCounter(25'000);
  EXPECT_DOUBLE_EQ(getServoLoopTimeStamp(), 0.0025);
  clock.counter -= 50'000;  // a stamp in the future reads negative: the difference is signed
  EXPECT_DOUBLE_EQ(getServoLoopTimeStamp(), -0.0025);
}

TEST_F(ServoLoopTest, TheSignalerThreadRunsAtTimeCriticalPriorityWhenPermitted) {
  ASSERT_EQ(startServoLoop(Callback, &probe_), 0);
  ASSERT_TRUE(TicksReach(1));
  stopServoLoop();
  bool permitted = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  EXPECT_EQ(probe_.schedulerPolicy, permitted ? SCHED_FIFO : SCHED_OTHER);
}

// A process without the right to real-time priority still gets its loop (at normal priority).
TEST(ServoLoopPriority, WithoutTheRightToTimeCriticalPriorityTheLoopStillRuns) {
  ServoLoopRig rig;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    bool ok = setrlimit(RLIMIT_RTPRIO, &none) == 0;
    if (ok && geteuid() == 0) {
      // Root may always raise its priority: become an ordinary user that owns the lock folder.
      constexpr uid_t kNobody = 65534;
      ok = chown(rig.runtimeDir().c_str(), kNobody, kNobody) == 0 && setgid(kNobody) == 0 &&
           setuid(kNobody) == 0;
    }
    Probe probe;
    TestTickSource source;
    ok = ok && setServoLoopTimer(&source) == 0 && createServoLoop() == 0 &&
         startServoLoop(Callback, &probe) == 0 && WaitUntil([&] { return probe.calls >= 2; });
    const int policy = probe.schedulerPolicy;
    stopServoLoop();
    ok = ok && destroyServoLoop() == 0 && policy == SCHED_OTHER;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
