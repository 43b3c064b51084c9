#pragma once
// The Test Friction page's state machine, one step per tick of its 1 ms timer: for each base
// axis in turn, once the arm has come to rest, the axis's voltage rises by 0.0001 V a tick until
// the axis moves by its encoder change or the voltage reaches its maximum; the voltage at that
// moment must not exceed the axis's threshold. A ramp the motors did not take (the forces off,
// a device fault, a refused command, a loop that stopped) measured nothing: the run ends there,
// and that axis and those after it have no break-away value.
#include <cstdint>

#include "src/test_arm.h"
#include "src/test_forces_page.h"

namespace testapp {

// The friction values of the Corvo parameter block.
struct FrictionParameters {
  float maxVoltage[3] = {};
  int32_t encoderChange[3] = {};  // movement that ends the ramp
  float voltageChange[3] = {};    // pass threshold
};

struct FrictionResults {
  int32_t breakCount[3] = {};  // 0 for an axis not measured
  float breakVoltage[3] = {};
  bool passed[3] = {};
  // The motors took the axis's whole ramp: its break-away values are a measurement.
  bool measured[3] = {};
  // Every axis was measured; false when the run ended at a ramp the motors did not take.
  bool taken = false;
};

inline constexpr float kFrictionRampStep = 0.0001f;

// The machine's states, numbered as the page's state member counts them.
enum class FrictionState : int {
  kIdle = 0,          // START not yet pressed, or the run is over
  kAwaitingRest = 1,  // before each axis: the arm must rest
  kRamping = 2,       // the axis under test gets one more ramp step each tick
  kComplete = 3,      // all three axes measured: forces off
};
// The page shows a break voltage as motor torque: x 32767 / 513.708 ("mNm").
inline double BreakVoltageAsTorque(float volts) {
  return volts * static_cast<double>(kDacFullScale) / kCorvoTorqueConstant;
}

class FrictionTest {
 public:
  // Page set-up: the working state cleared and the parameters taken.
  void Setup(const FrictionParameters& parameters);
  // One timer tick. kComplete once, in the tick that has switched the forces off after the
  // third axis; the machine is then idle again.
  TestTick Step(TestArm& arm);
  // Leaving the page while it runs: zero on every axis, forces off, idle.
  void Abort(TestArm& arm);

  // showFrictionResults: the verdicts of the last run (each axis passes when its break voltage
  // is not 0 and at most its threshold, and the motors took its ramp).
  FrictionResults Results() const;

  FrictionState state() const { return state_; }
  int axis() const { return axis_; }
  float request(int axis) const { return request_[axis]; }

 private:
  FrictionParameters parameters_;
  FrictionState state_ = FrictionState::kIdle;
  int axis_ = 0;
  RestDetector rest_;
  float limit_[3] = {};
  float request_[3] = {};
  int32_t breakCount_[3] = {};
  float breakVoltage_[3] = {};
  bool measured_[3] = {};
  PushWatch watch_;
  uint32_t takenBeforeRamp_ = 0;
  int32_t rampSteps_ = 0;

  // The run ends with the ramp of the current axis unmeasured: zero, forces off, idle.
  TestTick EndUntaken(TestArm& arm);
};

}  // namespace testapp
