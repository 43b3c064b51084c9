#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/sync.h"

namespace platform {
namespace {

int CurrentPolicy(int* priority = nullptr) {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  if (priority) *priority = param.sched_priority;
  return policy;
}

TEST(Thread, IdIsTheKernelThreadId) {
  EXPECT_EQ(CurrentThreadId(), static_cast<int32_t>(::syscall(SYS_gettid)));
  std::atomic<int32_t> inside{0};
  auto thread = Thread::Start([&] { inside = CurrentThreadId(); });
  ASSERT_NE(thread, nullptr);
  EXPECT_GT(thread->Id(), 0) << "known when Start returns";
  EXPECT_TRUE(thread->Join(5000));
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(thread->Id(), inside.load());
  EXPECT_NE(inside.load(), CurrentThreadId());
  EXPECT_TRUE(thread->Join(0)) << "joining again";
}

TEST(Thread, SuspendedStartWaitsForResume) {
  std::atomic<bool> ran{false};
  auto thread = Thread::Start([&] { ran = true; }, /*suspended=*/true);
  ASSERT_NE(thread, nullptr);
  EXPECT_GT(thread->Id(), 0);
  EXPECT_FALSE(thread->Join(50));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(thread->Finished());
  thread->Resume();
  EXPECT_TRUE(thread->Join(5000));
  EXPECT_TRUE(ran);
  thread->Resume();  // harmless once running or ended
}

TEST(Thread, ClosingANeverResumedThreadDoesNotRunItNorHang) {
  std::atomic<bool> ran{false};
  Thread::Start([&] { ran = true; }, true).reset();
  EXPECT_FALSE(ran);
}

TEST(Thread, ABodyMayDestroyItsOwnThread) {
  // Shared with the body: Set wakes the waiter after it let the lock go, so the test may already
  // have ended while the detached body is still inside Set.
  auto done = std::make_shared<Event>(true, false);
  std::unique_ptr<Thread> thread;
  thread = Thread::Start(
      [&thread, done] {
        EXPECT_FALSE(thread->Join(0)) << "a thread cannot wait for itself";
        thread.reset();
        done->Set();
      },
      true);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  EXPECT_EQ(done->Wait(5000), WaitResult::Signaled);
}

// Refused by the seam (as tests refuse) and by the system (no address space left for another
// thread's stack, in a child process): Start gives null at once, the body never runs, and the
// object it had made is let go without waiting for a thread that does not exist.
TEST(Thread, AThreadThatCannotBeMadeGivesNullWithoutWaiting) {
  enum class Refusal { kSeam, kSystem };
  struct Case {
    Refusal refusal;
    bool suspended;
  };
  const Case cases[] = {
      {Refusal::kSeam, false}, {Refusal::kSeam, true}, {Refusal::kSystem, false}, {Refusal::kSystem, true}};
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's run-time maps memory of its own, which an address-space limit would refuse.
    if (c.refusal == Refusal::kSystem) continue;
#endif
    SCOPED_TRACE(std::string(c.refusal == Refusal::kSeam ? "the seam" : "the system") +
                 (c.suspended ? ", suspended" : ""));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.refusal == Refusal::kSeam) {
        SetThreadSeam({[] { return false; }, nullptr});
      } else {
        // Room for the small allocations of a start, none for a thread's stack.
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
        std::fclose(statm);
        const rlim_t size =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
      }
      bool ran = false;
      errno = 0;
      const bool refused = Thread::Start([&ran] { ran = true; }, c.suspended) == nullptr;
      const bool told = errno == EAGAIN || errno == ENOMEM;
      _exit(refused && told && !ran ? 0 : 1);
    }
    // A bound against a hang, wide for a loaded machine.
    int status = 0;
    const uint32_t start = TickCountMs();
    while (waitpid(child, &status, WNOHANG) != child) {
      if (TickCountMs() - start > 30000) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "Start or the object's end hung";
      }
      SleepMs(5);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, or not told; 3: no limit could be set";
  }
  // Without the seam's refusal threads start again.
  SetThreadSeam({});
  auto thread = Thread::Start([] {});
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Join(5000));
}

// The seam's start hook runs on each new thread before its body, and a body that throws ends
// only its own thread: its joiners see it finished.
TEST(Thread, TheSeamSeesEachNewThreadAndAThrowingBodyEndsOnlyItsThread) {
  static thread_local bool begun = false;
  SetThreadSeam({nullptr, [] { begun = true; }});
  std::atomic<bool> sawBegun{false};
  auto thread = Thread::Start([&] {
    sawBegun = begun;
    throw std::runtime_error("refused");
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Join(5000));
  EXPECT_TRUE(thread->Finished());
  EXPECT_TRUE(sawBegun);
  EXPECT_FALSE(begun) << "the starting thread is not marked";
  SetThreadSeam({});
}

TEST(ThreadPriority, TimeCriticalIsModerateFifoOrNotPermitted) {
  const int priority = TimeCriticalPriority();
  EXPECT_GE(priority, sched_get_priority_min(SCHED_FIFO));
  EXPECT_LE(priority, sched_get_priority_max(SCHED_FIFO) / 2) << "well below the maximum";

  // On a thread of its own, so the test runner never runs real-time.
  auto thread = Thread::Start([] {
    const PriorityResult result = SetCurrentThreadTimeCritical();
    int current = -1;
    const int policy = CurrentPolicy(&current);
    if (result == PriorityResult::Raised) {
      EXPECT_EQ(policy, SCHED_FIFO);
      EXPECT_EQ(current, TimeCriticalPriority());
    } else {
      EXPECT_EQ(result, PriorityResult::NotPermitted);
      EXPECT_EQ(policy, SCHED_OTHER);
    }
    EXPECT_EQ(SetCurrentThreadNormalPriority(), PriorityResult::Raised);
    EXPECT_EQ(CurrentPolicy(), SCHED_OTHER);
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Join(5000));
}

TEST(ThreadPriority, WithoutTheRightItIsNotPermittedAndNormal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No real-time budget and, for root, no privilege that would override it.
    rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (::geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const bool ok =
        SetCurrentThreadTimeCritical() == PriorityResult::NotPermitted && CurrentPolicy() == SCHED_OTHER;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges";
}

}  // namespace
}  // namespace platform
