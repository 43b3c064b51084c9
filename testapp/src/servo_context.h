#pragma once
// Everything the servo callback reads and writes, shared between the window (GUI thread) and
// the library's servo thread. The window owns one and hands it to startServoLoop as the data.
#include <atomic>
#include <cstdint>

#include "src/box_scene.h"
#include "src/device_error_log.h"
#include "src/device_snapshot.h"
#include "src/rate_sampler.h"
#include "src/servo_mailbox.h"
#include "src/shared_values.h"
#include "src/view_state.h"

namespace testapp {

inline constexpr int kFrictionPerfCapacity = 15000;

// Set and cleared by the pages; the first set flag in this order chooses the tick's work.
struct ServoFlags {
  std::atomic<bool> pinchActive{false};  // read before the branch
  std::atomic<bool> boxActive{false};
  std::atomic<bool> passivityActive{false};
  std::atomic<bool> filtersActive{false};
  std::atomic<bool> frictionActive{false};
  std::atomic<bool> capstanRefActive{false};
  std::atomic<bool> capstanVerifyActive{false};
  std::atomic<bool> rateActive{false};
  std::atomic<bool> encoderTestActive{false};
  std::atomic<bool> perfForcesActive{false};
  std::atomic<bool> frictionPerfActive{false};
  // Not a page flag: the slider DAC values go out only while Test Forces is the current page.
  std::atomic<bool> testForcesCurrent{false};
};

struct ServoContext {
  // Written by the window only while the loop is stopped.
  int handle = -1;
  int32_t modelType = 0;
  int32_t highForce = 0;
  std::atomic<bool> manufacturingMode{false};

  ServoFlags flags;
  ServoMailbox mailbox;
  DeviceSnapshot snapshot;  // what the pages show, published every tick
  ViewState view;           // what the 3-D views and charts draw, published every tick
  DeviceErrorLog errors;
  RateSampler rate;

  BoxSceneState boxScene;
  BoxSceneState passivityScene;
  BoxSceneState filtersScene;
  SharedArray<float, 3> boxForce;

  std::atomic<double> pinchValue{0.0};
  std::atomic<float> instRate{0.0f};
  SharedArray<float, 6> motorVoltages;  // friction and capstan tests, clamped by the window
  SharedArray<float, 6> motorDacOut;    // what the library applied
  // Ticks of the friction and capstan runs whose voltages the device took (update and command
  // both succeeded), and ticks it did not; they only grow.
  std::atomic<uint32_t> voltagesTaken{0};
  std::atomic<uint32_t> voltagesRefused{0};
  SharedArray<int32_t, 6> sliderDac;  // Test Forces sliders
  // The slider values the device last took with its forces on; 0 where it refused them.
  SharedArray<int32_t, 6> sliderDacApplied;
  std::atomic<float> passivityGain{0.0f};
  std::atomic<bool> sendForceChecked{false};  // either "send force" box of Performance Testing
  SharedArray<int32_t, 6> encoderTestCounts;
  SharedArray<float, 6> perfForceValues;
  SharedArray<int32_t, 6> perfDacValues;
  SharedArray<float, 6> passivityDisplay;

  // The friction performance ramp: reset by the window before it sets the flag; the samples are
  // read after the flag is cleared.
  float frictionPerfSamples[kFrictionPerfCapacity]{};
  std::atomic<int32_t> frictionPerfIndex{0};
  float frictionPerfRamp = 0.0f;
  int32_t frictionPerfDac[6]{};
};

// The servo callback (data = a ServoContext); always 0, so the loop never stops on its account.
int servoCallback(void* data);
// The post-callback: carries out what was posted before the loop stopped.
void servoStopped(void* data);

// One rate sample of `instRate` into the context's sampler.
void sampleServoLoopRate(ServoContext& context);

}  // namespace testapp

namespace testapp {

// GUI-thread entry of the friction and capstan tests: each requested voltage clamped to
// [-limit, +limit] of its axis into the first three motor voltages; the last three are 0.
void commandClampedVoltages(ServoContext& context, const float requested[3], const float limits[3]);

}  // namespace testapp
