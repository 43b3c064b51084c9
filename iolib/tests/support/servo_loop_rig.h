#pragma once
// Test rig of the servo loop: a tick source the test drives, a thread-safe record of what the
// loop called, a private runtime folder for the "ServoLoop" lock, and a bounded wait.
//
//   ServoLoopRig rig;                        // private XDG_RUNTIME_DIR for this process
//   TestTickSource source;                   // a tick every millisecond by default
//   setServoLoopTimer(&source);
//   createServoLoop();
//   startServoLoop(CountingCallback, &record);
//   ASSERT_TRUE(WaitUntil([&] { return record.Count("tick") >= 3; }));
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "iolib/servo_loop.h"
#include "testing/runtime_dir.h"

// Polls `done` until it holds or the time is up (a bound against hangs, not a measurement).
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The exit status of the child process `child` (128 + the signal when a signal ended it), or
// -1 when it has not ended within `limit` (it is then killed).
inline int WaitForExit(pid_t child, std::chrono::seconds limit) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, limit)) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the loop and the tick source did, in order, from any thread.
class CallRecord {
 public:
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(what));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  int Count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(entries_.begin(), entries_.end(), what));
  }
  // The entries with every run of equal neighbours kept once: "tick", "tick" reads "tick".
  std::vector<std::string> Runs() const {
    std::vector<std::string> runs = Entries();
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    return runs;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A tick source of the test's. Free-running, a tick comes every `period`; otherwise a wait sees
// a tick only when the test released one with Tick(), and times out (-5) after the wait's time.
// While held, a wait does not return, whatever its time, until the test lets it go (its tick
// then comes): the loop's thread stands still inside its tick.
// The calls that change its state are recorded ("startTimer", "stopTimer") when a record is set.
class TestTickSource : public ServoLoopTimer {
 public:
  explicit TestTickSource(CallRecord* record = nullptr) : record_(record) {}
  virtual ~TestTickSource() = default;

  int startTimer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++starts_;
    if (record_) record_->Add("startTimer");
    if (startResult_ >= 0) running_ = true;
    return startResult_;
  }
  int stopTimer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stops_;
    if (record_) record_->Add("stopTimer");
    running_ = false;
    return 0;
  }
  bool isRunning() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  int waitForTick(int milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waits_;
    if (hold_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_; });
      held_ = false;
      return 0;
    }
    if (period_) {
      changed_.wait_for(lock, *period_);  // never busy: the loop's thread may be real-time
      return 0;
    }
    if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return pending_ > 0; }))
      return -5;
    --pending_;
    return 0;
  }
  int setTimerRate(int rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
    return rateResult_;
  }
  int getTimerRate() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
  }
  int resetTick() override {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = 0;
    return 0;
  }

  // --- driven by the test ---
  void FreeRunning(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    period_ = period;
    changed_.notify_all();
  }
  void OnDemand() {
    std::lock_guard<std::mutex> lock(mutex_);
    period_.reset();
    changed_.notify_all();
  }
  void Tick(int count = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += count;
    changed_.notify_all();
  }
  // Holds the next wait until Release().
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // Whether a wait is held now; waits at most `limit` for one to be (a bound against hangs).
  bool WaitHeld(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  void StartResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    startResult_ = result;
  }
  void RateResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    rateResult_ = result;
  }
  int Starts() const { return Read(starts_); }
  int Stops() const { return Read(stops_); }
  int Waits() const { return Read(waits_); }

 private:
  int Read(const int& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }

  CallRecord* record_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::milliseconds> period_{std::chrono::milliseconds(1)};
  int pending_ = 0;
  bool hold_ = false;
  bool held_ = false;  // a wait is held
  bool running_ = false;
  int startResult_ = 0;
  int rateResult_ = 0;
  int rate_ = 1000;
  int starts_ = 0;
  int stops_ = 0;
  int waits_ = 0;
};

// The process's "ServoLoop" lock in a runtime folder of its own, so that test processes of other
// build trees running at the same time never contend with this one. Leaves the loop destroyed,
// its hooks removed and the default tick source current after the test.
class ServoLoopRig {
 public:
  ServoLoopRig() = default;
  ~ServoLoopRig() {
    stopServoLoop();
    destroyServoLoop();
    setPreServoCallback(nullptr, nullptr);
    setPostServoCallback(nullptr, nullptr);
    setServoErrorCallback(nullptr, nullptr);
    setServoLoopTimer(&getTandrelTimer());
  }
  ServoLoopRig(const ServoLoopRig&) = delete;
  ServoLoopRig& operator=(const ServoLoopRig&) = delete;

  const std::filesystem::path& runtimeDir() const { return runtime_.path(); }

 private:
  testsupport::RuntimeDir runtime_{"servo"};
};
