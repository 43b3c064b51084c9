#pragma once
// An application whose servo callback pushes an arm with a constant force, and what the tests
// of the forces-off and gap paths read from the commands the simulated arm received.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "iolib/tandrel.h"
#include "sim/arm_plant.h"
#include "testing/servo_application.h"

// How far a command's words are from no torque, summed over the three.
inline int Torque(const sim::OutputFrame& frame) {
  int sum = 0;
  for (uint16_t word : frame.dac) sum += std::abs(int(word) - int(sim::kIdleDac));
  return sum;
}

inline bool Amplifiers(const sim::OutputFrame& frame) {
  return (frame.control & sim::kControlAmplifiers) != 0;
}

// No torque, the amplifiers and the encoder reset off.
inline bool IsOffCommand(const sim::OutputFrame& frame) {
  return Torque(frame) == 0 && (frame.control & (sim::kControlAmplifiers | sim::kControlEncoderReset)) == 0;
}

// Each tick reads the device, switches forces on once and then pushes with `force`. A tick can
// be made to take long first, or to end the loop.
struct Pusher : testsupport::ServoApplication {
  float force[3] = {0.6f, 0.4f, 0.3f};
  std::atomic<int> enableResult{1};  // 1 until enable_tandrel_forces has run
  std::atomic<int> stallMs{0};       // the next tick first takes this long
  std::atomic<bool> end{false};      // the next tick returns -1
  std::atomic<int> stalls{0};        // ticks that took long

  // Waits until `arm` receives the force with its amplifiers on (a bound against hangs).
  bool WaitPushing(const sim::ArmPlant& arm) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(enableResult == 0 && Amplifiers(arm.LastCommand(0)) && Torque(arm.LastCommand(0)) > 20)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

inline int PushTick(void* data) {
  auto* app = static_cast<Pusher*>(data);
  if (const int ms = app->stallMs.exchange(0); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++app->stalls;
  }
  if (update_tandrel(app->handle) != 0) ++app->failedUpdates;
  if (app->enableResult == 1) {
    app->enableResult = enable_tandrel_forces(app->handle);
  } else if (app->enableResult == 0 && send_tandrel_force(app->handle, app->force) != 0) {
    ++app->failedSends;
  }
  ++app->ticks;
  return app->end.exchange(false) ? -1 : 0;
}

// The commands an arm received from `first` on, the first ones after a pause, against the
// torque `pushed` before it: they start again from (near) no torque and ramp up, never a step
// back to the old torque.
inline void ExpectRampFrom(const std::vector<sim::ReceivedCommand>& commands, size_t first, int pushed) {
  ASSERT_GE(commands.size(), first + 10) << "commands after the pause";
  const sim::OutputFrame frame = commands[first].frame;
  EXPECT_LE(Torque(frame), pushed / 10)
      << "the first command after the pause: words " << frame.dac[0] << ", " << frame.dac[1] << ", "
      << frame.dac[2] << ", against " << pushed << " before it";
  int largest = 0;
  for (size_t i = first; i < first + 10; ++i) largest = std::max(largest, Torque(commands[i].frame));
  EXPECT_LT(largest, pushed / 2) << "the first ten commands after the pause, against " << pushed
                                 << " before it";
}

// The index of the first command after the first gap of more than 150 ms in `commands`, or 0
// when there is none.
inline size_t FirstAfterGap(const std::vector<sim::ReceivedCommand>& commands) {
  for (size_t i = 1; i < commands.size(); ++i) {
    if (commands[i].timeNs - commands[i - 1].timeNs > 150'000'000) return i;
  }
  return 0;
}

// The commands an arm received around a gap of more than 150 ms (`commands` start with the
// last one before it) against the torque `pushed` before it: the first ones after the gap start
// again from (near) no torque and ramp up, never a step back to the old torque.
inline void ExpectRampAfterGap(const std::vector<sim::ReceivedCommand>& commands, int pushed) {
  const size_t gap = FirstAfterGap(commands);
  ASSERT_GT(gap, 0u) << "the gap in the commands";
  ExpectRampFrom(commands, gap, pushed);
}
