#include "platform/thread.h"

#include <atomic>
#include <memory>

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
