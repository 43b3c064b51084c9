#pragma once
// A device API object on a scripted connection, for tests of the update, status and force
// paths: a three-axis arm record named "Arm" (links of 100 mm, reductions 2, 3, 4, 0.001 rad
// per count, 10 DAC counts per unit of motor command up to 3000 units, thermal motor code 20 on
// axes 0..2, a 1000 Hz servo rate with an unfiltered velocity), its device object on an
// ApiTestConnection whose image reports a ready device with nothing pressed, registered, with
// an injected library clock, a configuration directory and a debug log of the test's own.
//
//   FakeLibraryClock clock;              // or the fixture ApiRigTest, which holds both
//   ApiRig rig(clock);
//   rig.fake().PushImage(...);           // images of the next reads
//   rig.Update();                        // one servo tick 1 ms after the last one
//   rig.api().SendTandrelForce(force);
//   rig.fake().frames.back();            // the command frame written
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/iolib_api.h"
#include "devices/tandrel_3dof_device.h"
#include "support/fake_connection.h"
#include "support/fake_library_clock.h"
#include "support/log_sandbox.h"

// A FakeConnection that moves the library clock on with every transfer, so that the polling
// loops of the library (amplifier loop, device ready, force enable) reach their deadlines at
// once, and whose status and servo rate a test can script.
class ApiTestConnection : public FakeConnection {
 public:
  ApiTestConnection(ConnectionDescriptor* descriptor, FakeLibraryClock* clock);

  int64_t transferUs = 1000;            // microseconds each read or write takes
  int64_t statusCheckUs = 10;           // and each status check, so that a poll always moves on
  int64_t faultUntilUs = 0;             // CheckStatus reports a watchdog fault before this time
  int statusOverride = 0;               // nonzero: CheckStatus returns this status
  int servoRateStatus = kConnectionOK;  // what SetServoLoopRate returns
  uint32_t requestedRate = 0;           // the last rate SetServoLoopRate was given
  int statusChecks = 0;

  int CheckStatus() override;
  int SetServoLoopRate(uint32_t rateHz) override;
  bool ReadWriteTandrelData(int type, int mode) override;

  // Amplifier bit of the frame last written.
  bool LastFrameAmplifiersOn() const;

 private:
  FakeLibraryClock* clock_;
};

// The three-axis arm whose request for a ramp restart and calibration result a test sets.
class ApiTestDevice : public CTandrel3DOFDevice {
 public:
  using CTandrel3DOFDevice::CTandrel3DOFDevice;
  bool rampRestart = false;
  bool IsRampRestartNeeded() override { return rampRestart; }
  // Set: what the calibration update reports instead of the arm's own result.
  std::optional<int> calibrationUpdate;
  int UpdateCalibration() override {
    return calibrationUpdate ? *calibrationUpdate : CTandrel3DOFDevice::UpdateCalibration();
  }
};

// CIOLibAPI with its protected operations open to the tests.
class TestApi : public CIOLibAPI {
 public:
  using CIOLibAPI::DeleteDevice;
  using CIOLibAPI::ReadTandrelInkwell;
  using CIOLibAPI::ReadTandrelPresence;
  using CIOLibAPI::ReadTandrelSwitch;
  using CIOLibAPI::ResetRunState;
  using CIOLibAPI::RestartVelocityEstimate;
  using CIOLibAPI::SetTandrelVelocityFilter;
};

struct ApiRigOptions {
  int32_t model = 1;     // Grandis A
  int32_t cardType = 3;  // IEEE 1394
  const char* name = "Arm";
};

class ApiRig {
 public:
  explicit ApiRig(FakeLibraryClock& clock, const ApiRigOptions& options = {});
  ~ApiRig();
  ApiRig(const ApiRig&) = delete;
  ApiRig& operator=(const ApiRig&) = delete;

  TestApi& api() { return api_; }
  _TANDREL_DEVICE_DATA& data() { return api_.m_DeviceData; }
  ApiTestConnection& fake() { return *fake_; }
  ApiTestDevice& device() { return *device_; }
  FakeLibraryClock& clock() { return clock_; }

  // One servo tick `intervalUs` after the previous one (performance counter and deadline clock).
  int Update(int64_t intervalUs = 1000);
  // Updates until `count` ticks have passed or one fails; the first failure or 0.
  int UpdateTimes(int count, int64_t intervalUs = 1000);

 private:
  FakeLibraryClock& clock_;  // shared by every rig of a test
  TestApi api_;
  ApiTestDevice* device_;    // owned by api_
  ApiTestConnection* fake_;  // owned by the device
};

// The fixture most tests use: one rig in a sandboxed configuration directory with the debug log
// open for the device.
class ApiRigTest : public LogSandbox {
 protected:
  explicit ApiRigTest(const ApiRigOptions& options = {});

  // The debug log so far (closing it writes out what it buffered).
  std::string Log() const;
  std::filesystem::path TemperatureFile() const;

  FakeLibraryClock clock_;
  ApiRig rig_;
  TestApi& api_;
  _TANDREL_DEVICE_DATA& data_;
  ApiTestConnection& fake_;
  ApiTestDevice& device_;
};
