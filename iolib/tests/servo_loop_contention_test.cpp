// Two processes of the user's contend for the servo loop: the second one's start waits 5 s for
// the "ServoLoop" mutex and fails, and gets the loop once the first process stops its loop or dies.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "iolib/servo_loop.h"
#include "support/servo_loop_rig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Count(void* data) {
  ++*static_cast<std::atomic<int>*>(data);
  return 0;
}

// A child process running a servo loop of its own on a tick source of the test's; on 'S' it
// stops the loop and answers 's'. It inherits the test's runtime folder, so it contends for the
// same lock.
class LoopHolder {
 public:
  LoopHolder() {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      Run(up[1], down[0]);
    }
    close(up[1]);
    close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
  }
  ~LoopHolder() {
    if (pid_ <= 0) return;
    close(toChild_);
    close(fromChild_);
    Kill();
  }
  LoopHolder(const LoopHolder&) = delete;
  LoopHolder& operator=(const LoopHolder&) = delete;

  // 'L' once its loop runs, 's' once stopped, '?' when the child is gone.
  char Reply() {
    char c = 0;
    return read(fromChild_, &c, 1) == 1 ? c : '?';
  }
  void Stop() { (void)!write(toChild_, "S", 1); }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  [[noreturn]] static void Run(int up, int down) {
    TestTickSource source;
    std::atomic<int> calls{0};
    const bool running = setServoLoopTimer(&source) == 0 && createServoLoop() == 0 &&
                         startServoLoop(Count, &calls) == 0 && WaitUntil([&] { return calls >= 3; });
    (void)!write(up, running ? "L" : "F", 1);
    char command = 0;
    while (read(down, &command, 1) == 1) {
      if (command != 'S') continue;
      stopServoLoop();
      (void)!write(up, isServoLoopRunning() ? "f" : "s", 1);
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
};

class ServoLoopContentionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setServoLoopTimer(&source_), 0); }
  bool Ticks() {
    const int from = calls_;
    return WaitUntil([&] { return calls_ >= from + 3; });
  }

  std::atomic<int> calls_{0};
  TestTickSource source_;
  ServoLoopRig rig_;  // before any child is forked: parent and child share its runtime folder
};

TEST_F(ServoLoopContentionTest, TheSecondProcessFailsAfterFiveSecondsAndStartsOnceTheFirstStops) {
  LoopHolder first;  // forked before this process makes its loop: a child gets no thread of it
  ASSERT_EQ(first.Reply(), 'L');
  ASSERT_EQ(createServoLoop(), 0);

  const auto begin = Clock::now();
  EXPECT_EQ(startServoLoop(Count, &calls_), -3);
  const auto waited = Clock::now() - begin;
  EXPECT_GE(waited, 4500ms) << "the start waits about 5 s for the other process";
  EXPECT_LT(waited, 60s);
  EXPECT_FALSE(isServoLoopRunning());
  EXPECT_EQ(source_.Starts(), 0) << "the tick source is started only with the mutex";

  first.Stop();
  ASSERT_EQ(first.Reply(), 's');
  ASSERT_EQ(startServoLoop(Count, &calls_), 0);
  EXPECT_TRUE(Ticks());
  stopServoLoop();
}

TEST_F(ServoLoopContentionTest, AStartWaitingForAProcessThatDiesGetsTheLoop) {
  LoopHolder first;  // forked before this process makes its loop: a child gets no thread of it
  ASSERT_EQ(first.Reply(), 'L');
  ASSERT_EQ(createServoLoop(), 0);

  // The first process dies while the second one's start waits for the mutex.
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    first.Kill();
  });
  const int started = startServoLoop(Count, &calls_);
  killer.join();
  ASSERT_EQ(started, 0) << "the kernel freed the dead process's lock during the wait";
  EXPECT_TRUE(Ticks());
  stopServoLoop();
}

}  // namespace
