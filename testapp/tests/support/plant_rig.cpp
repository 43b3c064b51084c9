#include "support/plant_rig.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "iolib/servo_loop.h"
#include "iolib/tandrel.h"

PlantRig::PlantRig(const sim::ArmOptions& arm, const char* modelText) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-testapp-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(root_ / "config");
  ::setenv("TANDREL_CONFIG_DIRECTORY", (root_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "documents").c_str(), 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    runtime_ = root_ / "runtime";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  ::unsetenv("TANDREL_SIMULATION");
  ::setenv("KVX_DISABLE_TEMP_CHECK", "1", 1);
  sim::Bus1394::Instance().RemoveAllDevices();
  sim::Device1394Options options;
  options.arm = arm;
  options.serial = 4242;
  device_ = sim::Bus1394::Instance().AddDevice(options);
  std::ofstream(root_ / "config" / "Arm.config")
      << "ModelType=" << modelText << "\nCardType=1394\n1394SerialNumber=4242\n";
}

PlantRig::~PlantRig() {
  stopServoLoop();
  destroyServoLoop();
  if (handle_ >= 0) disable_tandrel(handle_);
  sim::Bus1394::Instance().RemoveAllDevices();
  ::unsetenv("KVX_DISABLE_TEMP_CHECK");
  if (!runtime_.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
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
  std::unique_lock<std::mutex> lock(rig.mutex_, std::try_to_lock);
  if (lock.owns_lock() && rig.step_) {
    if (!rig.step_(rig.handle_)) {
      rig.step_ = nullptr;
      rig.stepping_ = false;
    }
  } else if (lock.owns_lock()) {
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
  for (int i = 0; i < 3; ++i)
    voltages_[i] = std::clamp(request[i], -std::fabs(limit[i]), std::fabs(limit[i]));
  for (int i = 3; i < 6; ++i) voltages_[i] = 0.0f;
}
int LibraryArm::CommandVoltages() {
  float applied[6] = {};
  return command_motor_voltages(handle_, voltages_, applied);
}
