/*
 * Puts a simulated arm on the simulated 1394 bus, opens it through the library and runs test steps
 * inside the servo callback. Run places a step under the mutex, Tick calls it until it returns
 * false, and an atomic flag tells the waiting thread. LibraryArm splits a voltage command in two:
 * one call stores the clamped request, and CommandVoltages sends and tallies it.
 */
#include "support/plant_rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "iolib/servo_loop.h"
#include "iolib/tandrel.h"

PlantRig::PlantRig(const sim::ArmOptions& arm, const char* modelText, bool pacedByTicks) {
  config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
  config_.environment().Set("KVX_DISABLE_TEMP_CHECK", "1");
  sim::Bus1394::Instance().RemoveAllDevices();
  sim::Device1394Options options;
  options.arm = arm;
  options.serial = 4242;
  options.armPacedByCommands = pacedByTicks;
  device_ = sim::Bus1394::Instance().AddDevice(options);
  std::ofstream(config_.configDir() / "Arm.config")
      << "ModelType=" << modelText << "\nCardType=1394\n1394SerialNumber=4242\n";
}

PlantRig::~PlantRig() {
  // Tick uses this object and its handle, so the loop must be gone before the device closes and
  // the members die.
  stopServoLoop();
  destroyServoLoop();
  if (handle_ >= 0) disable_tandrel(handle_);
  sim::Bus1394::Instance().RemoveAllDevices();
}

bool PlantRig::Open() {
  handle_ = init_tandrel("Arm");
  EXPECT_GE(handle_, 0) << "init_tandrel";
  if (handle_ < 0) return false;
  EXPECT_EQ(createServoLoop(), 0);
  const int started = startServoLoop(Tick, this);
  EXPECT_EQ(started, 0) << "startServoLoop";
  return started == 0;
}

int PlantRig::Tick(void* data) {
  auto& rig = *static_cast<PlantRig*>(data);
  update_tandrel(rig.handle_);
  // The servo thread does not wait for Run; a tick that finds the mutex taken sends no command. A
  // step runs with the mutex held, so it must not call Run itself.
  std::unique_lock<std::mutex> lock(rig.mutex_, std::try_to_lock);
  if (lock.owns_lock() && rig.step_) {
    if (!rig.step_(rig.handle_)) {
      rig.step_ = nullptr;
      rig.stepping_ = false;
    }
  } else if (lock.owns_lock()) {
    // Zeros replace the last step's command once no step is set.
    const int32_t zero[6] = {};
    command_motor_dac_values(rig.handle_, zero);
  }
  return 0;
}

bool PlantRig::Run(std::function<bool(int)> step, double limitSeconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = std::move(step);
    stepping_ = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (stepping_) {
    if (std::chrono::steady_clock::now() > deadline) {
      // Taking the mutex waits for a step in progress to finish, so what the step captured by
      // reference is no longer used once Run returns.
      std::lock_guard<std::mutex> lock(mutex_);
      step_ = nullptr;
      stepping_ = false;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void LibraryArm::ReadEncoders(int32_t counts[6]) { get_encoder_values(handle_, counts); }
void LibraryArm::ReadVelocity(float velocity[3]) { get_tandrel_vel(handle_, velocity); }
void LibraryArm::EnableForces() { enable_tandrel_forces_no_wait(handle_); }
void LibraryArm::DisableForces() {
  ++disables_;
  disable_tandrel_forces(handle_);
}
void LibraryArm::CommandClampedVoltages(const float request[3], const float limit[3]) {
  // fabs keeps the range valid for a negative limit: -0.5 still clamps to -0.5 through 0.5.
  for (int i = 0; i < 3; ++i)
    voltages_[i] = std::clamp(request[i], -std::fabs(limit[i]), std::fabs(limit[i]));
  for (int i = 3; i < 6; ++i) voltages_[i] = 0.0f;
}
int LibraryArm::CommandVoltages() {
  float applied[6] = {};
  const int result = command_motor_voltages(handle_, voltages_, applied);
  // A command the library accepts while the forces are off counts as refused.
  const bool taken = result == 0 && is_tandrel_forces_enabled(handle_) != 0;
  (taken ? taken_ : refused_).fetch_add(1, std::memory_order_relaxed);
  return result;
}
testapp::VoltageTally LibraryArm::ReadVoltageTally() {
  return {taken_.load(std::memory_order_relaxed), refused_.load(std::memory_order_relaxed)};
}
