#pragma once
// The application of an end-to-end servo-loop test or benchmark: a device opened through the flat
// API and what its servo callback shares with the test thread. Header only, for the programs that
// link the I/O library; the library tandrel_testing itself does not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "iolib/tandrel.h"

namespace testsupport {

// A count the servo callback raises and the test thread reads without a lock; it reads, compares
// and copies as an int.
class Count {
 public:
  Count() = default;
  Count(const Count& other) : value_(other.load()) {}
  Count& operator=(int value) {
    value_.store(value);
    return *this;
  }
  Count& operator++() {
    value_.fetch_add(1);
    return *this;
  }
  int operator++(int) { return value_.fetch_add(1); }
  int load() const { return value_.load(); }
  operator int() const { return load(); }

 private:
  std::atomic<int> value_{0};
};

class ServoApplication {
 public:
  int handle = -1;
  Count ticks;          // callbacks run
  Count failedUpdates;  // update_tandrel results other than 0
  Count failedSends;    // send_tandrel_force results other than 0

  // The codes calls returned other than 0, and those the error callback heard; under `mutex`.
  std::set<int> updateCodes, sendCodes, statusCodes, errorCodes;
  std::mutex mutex;

  template <class F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }

  // The codes of `codes` in order, as text ("-28 -5").
  std::string Codes(const std::set<int>& codes) {
    return With([&] {
      std::string text;
      for (int code : codes) text += (text.empty() ? "" : " ") + std::to_string(code);
      return text;
    });
  }

  // Waits until the callback has run `count` more times; false when it does not within `limit`
  // (a bound against hangs).
  bool WaitTicks(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const int target = ticks + count;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ticks < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits `time`, and on until the callback has run `count` times since the call: what a test
  // waits for (a spring pulling the stylus back) takes ticks as much as time, and on a loaded
  // machine the ticks lag behind the clock. False when they do not come within `limit` (a
  // bound against hangs).
  bool WaitTimeAndTicks(std::chrono::milliseconds time, int count,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    const int target = ticks + count;
    std::this_thread::sleep_for(time);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ticks < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // For setServoErrorCallback: the code joins errorCodes.
  void RecordError(int code) {
    With([&] { errorCodes.insert(code); });
  }
};

// What a SpringApplication's callback does on its next tick.
enum class Phase {
  kRead,     // update and read the position only
  kEnable,   // switch forces on (waiting for the device), then kSpring
  kSpring,   // the spring force towards `centre`
  kSilent,   // forces on, but no command is sent: only the status is asked
  kDisable,  // switch forces off, then kRead
};

// An application whose callback reads the device each tick and, by phase, switches forces on or
// off or pulls the stylus towards `centre` with a spring. State below `mutex` is under it.
class SpringApplication : public ServoApplication {
 public:
  static constexpr double kStiffness = 0.05;  // N/mm
  static constexpr double kDamping = 0.002;   // N/(mm/s)

  // `skipAfterFailedUpdate`: a tick whose update failed does nothing more.
  explicit SpringApplication(bool skipAfterFailedUpdate = false)
      : skipAfterFailedUpdate_(skipAfterFailedUpdate) {}
  virtual ~SpringApplication() = default;

  Phase phase = Phase::kRead;
  float centre[3] = {0, 0, 0};
  float position[3] = {0, 0, 0};  // of the latest tick
  bool havePosition = false;
  double largestStep = 0.0;   // mm between two ticks' positions
  int firstFailureTick = -1;  // the tick of the first failed update
  int enableResult = 1;
  int disableResult = 1;

  // One tick of the servo callback.
  int RunTick() {
    const int update = update_tandrel(handle);
    float now[3];
    get_tandrel_pos(handle, now);

    std::lock_guard<std::mutex> lock(mutex);
    ++ticks;
    if (havePosition) largestStep = std::max(largestStep, Distance(now, position));
    std::memcpy(position, now, sizeof position);
    havePosition = true;
    if (update != 0) {
      ++failedUpdates;
      updateCodes.insert(update);
      if (firstFailureTick < 0) firstFailureTick = ticks;
      if (skipAfterFailedUpdate_) return 0;
    }
    switch (phase) {
      case Phase::kRead:
        break;
      case Phase::kEnable:
        enableResult = enable_tandrel_forces(handle);
        phase = enableResult == 0 ? Phase::kSpring : Phase::kRead;
        break;
      case Phase::kSpring: {
        float velocity[3];
        get_tandrel_vel(handle, velocity);
        float force[3];
        for (int i = 0; i < 3; ++i)
          force[i] = static_cast<float>(-kStiffness * (now[i] - centre[i]) - kDamping * velocity[i]);
        const int sent = send_tandrel_force(handle, force);
        if (sent != 0) {
          ++failedSends;
          sendCodes.insert(sent);
        }
        SpringTicked(now, force, sent);
        break;
      }
      case Phase::kSilent: {
        const int status = tandrel_status(handle);
        if (status != 0) statusCodes.insert(status);
        break;
      }
      case Phase::kDisable:
        disableResult = disable_tandrel_forces(handle);
        phase = Phase::kRead;
        break;
    }
    return 0;
  }

  void SetPhase(Phase next) {
    With([&] { phase = next; });
  }

  static double Distance(const float a[3], const float b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
  }

 protected:
  // Called on a spring tick, under the lock, after the force went out.
  virtual void SpringTicked(const float position[3], const float force[3], int sent) {
    (void)position;
    (void)force;
    (void)sent;
  }

 private:
  bool skipAfterFailedUpdate_;
};

}  // namespace testsupport
