#pragma once
// A simulated arm on the IEEE 1394 bus opened through the I/O library as the test application
// opens it (a .config file in a configuration folder of the test's own), with the servo loop
// running: the test hands a step function to the servo thread, which runs it once per tick
// after update_tandrel until it says it is done.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim/bus1394.h"
#include "src/test_arm.h"
#include "testing/config_root.h"
#include "testing/runtime_dir.h"

class PlantRig {
 public:
  // The arm of `arm` (its model type), configured as `modelText` in its .config file. Paced by
  // ticks, the arm moves on only in frame periods the servo loop sent a command in, so that a
  // loop the machine's load keeps from running finds the arm where it left it.
  PlantRig(const sim::ArmOptions& arm, const char* modelText, bool pacedByTicks = false);
  ~PlantRig();

  bool Open();  // init_tandrel and startServoLoop; false (with a failure recorded) otherwise
  int handle() const { return handle_; }
  sim::ArmPlant& arm() { return device_->Arm(); }
  const std::filesystem::path& root() const { return config_.root(); }

  // Runs `step` on the servo thread once per tick until it returns false; false when that did
  // not happen within `limitSeconds` (a bound against hangs).
  bool Run(std::function<bool(int handle)> step, double limitSeconds);

 private:
  static int Tick(void* data);

  testsupport::RuntimeDir runtime_;
  testsupport::ConfigRoot config_{"testapp-plant"};
  std::shared_ptr<sim::Device1394> device_;
  int handle_ = -1;
  std::mutex mutex_;
  std::function<bool(int)> step_;
  std::atomic<bool> stepping_{false};
};

// The friction and capstan tests' view of the library's device, used on the servo thread: the
// clamped voltages are commanded on every tick by CommandVoltages.
class LibraryArm : public testapp::TestArm {
 public:
  explicit LibraryArm(int handle) : handle_(handle) {}
  void ReadEncoders(int32_t counts[6]) override;
  void ReadVelocity(float velocity[3]) override;
  void EnableForces() override;
  void DisableForces() override;
  void CommandClampedVoltages(const float request[3], const float limit[3]) override;
  testapp::VoltageTally ReadVoltageTally() override;
  // What the servo callback does while a voltage test's flag is set, counted as the callback
  // counts it.
  int CommandVoltages();
  const float* voltages() const { return voltages_; }
  int disables() const { return disables_; }

 private:
  int handle_;
  float voltages_[6] = {};
  int disables_ = 0;
  std::atomic<uint32_t> taken_{0};
  std::atomic<uint32_t> refused_{0};
};
