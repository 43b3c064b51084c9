#pragma once
// The Encoder Test's position loop: per base axis a second-order controller in direct form II
// drives the arm through a fixed cycle of targets, stops on a large following error, a DAC value
// out of range or a hot motor, and on a Tabla arm traces the encoder count at each edge of the
// three optical home flags, and once per cycle the motor temperatures.
//
// The loop steps on the servo thread (Step, allocation-free, never waits: a tick that finds the
// window changing the loop commands zeros); the window sets it up, starts and stops it on the
// GUI thread. Trace pieces and the DAC error line go to the window through trace().
#include <atomic>
#include <cstdint>
#include <mutex>

#include "devaccess/tandrel_device.h"
#include "src/home_flags.h"
#include "src/trace_queue.h"

namespace testapp {

inline constexpr const char* kEncoderTestNotAvailable =
    "Encoder test not available for this model..\n Please click next to go to next test";

// The process-wide "calibration reset already requested" mark: the first wrap of the step
// cycle in a program run asks the library to reset the calibration, later ones do not.
std::atomic<bool>& CalibrationResetRequestedInThisRun();

class EncoderTestLoop {
 public:
  static constexpr int kSteps = 9;  // step 0 is used only for the first move after a start
  static constexpr int kMaxOrder = 10;
  static constexpr int kRestTicks = 500;     // ticks within tolerance of the target that end a step
  static constexpr int kErrorBudget = 1000;  // ticks of large following error before a stop
  static constexpr int kTolerance = 2;       // counts from the target that count as there

  struct Controller {
    int order = 2;
    float b[kMaxOrder + 1] = {};
    float a[kMaxOrder + 1] = {};
    float w[kMaxOrder + 1] = {};  // w[1..order]: the last internal values
  };

  explicit EncoderTestLoop(
      std::atomic<bool>& calibrationResetRequested = CalibrationResetRequestedInThisRun());

  // Entering the page: clears the controllers and loads the model's parameters and targets;
  // false (and nothing to run) for a model without them.
  bool Setup(int modelType);
  bool Available() const { return available_; }

  // RUN: a running loop is reset (it stops; false); otherwise the targets of the current step
  // are taken from `counts` and the loop runs (true). `statusByte` is the connection's status
  // byte (-1 without a connection). Always false when not Available.
  bool Start(const int32_t counts[6], int statusByte);
  // STOP: the loop stops at zero command and the next RUN starts from step 0.
  void Stop();

  // One servo tick: the six DAC values to command for these counts. `temperatures` are the
  // base motors' (degrees), `statusByte` as for Start. Sets CalibrationResetDue on the first
  // wrap of the cycle in the run.
  void Step(const int32_t counts[6], const float temperatures[3], int statusByte, int32_t dac[6]) noexcept;
  // True once after the tick that asks for the calibration reset.
  bool TakeCalibrationResetDue() noexcept { return calibrationResetDue_.exchange(false); }

  TraceQueue& trace() { return trace_; }

  // State for the window and tests (read while the loop is stopped, or for display).
  int stepIndex() const { return stepIndex_; }
  bool loopActive() const { return loopActive_; }
  bool stepInProgress() const { return stepInProgress_; }
  int target(int axis) const { return target_[axis]; }
  int setPoint(int axis) const { return setPoint_[axis]; }
  int restCount(int axis) const { return restCount_[axis]; }
  int errorBudget() const { return errorBudget_; }
  int dacMin() const { return dacMin_; }
  int dacMax() const { return dacMax_; }
  int stepSize() const { return stepSize_; }
  const Controller& controller(int axis) const { return controller_[axis]; }
  // The target table row of a step (counts of X, Y, Z).
  const int32_t* targetRow(int step) const { return targets_[step]; }

 private:
  void SetupPIDGains(int modelType);
  void SelectTargets(const int32_t counts[6]);
  void ResetState();
  void TraceFlags(const int32_t counts[6], const float temperatures[3], int statusByte) noexcept;
  bool ControlAxis(int k, int32_t count, float temperature) noexcept;

  std::atomic<bool>& calibrationResetRequested_;
  std::atomic<bool> calibrationResetDue_{false};
  std::mutex mutex_;  // the GUI thread's changes; the servo thread only tries it
  TraceQueue trace_;

  bool available_ = false;
  int modelType_ = 0;
  Controller controller_[3];
  float gain_[3] = {};
  float offset_[3] = {};
  int dacMin_ = 0;
  int dacMax_ = 0;
  int stepSize_ = 0;
  int tolerance_ = kTolerance;
  int errorBudget_ = kErrorBudget;
  int32_t targets_[kSteps][3] = {};
  int target_[3] = {};
  int setPoint_[3] = {};
  int stepDir_[3] = {};
  int restCount_[3] = {kRestTicks, kRestTicks, kRestTicks};
  int stepIndex_ = 0;
  bool stepInProgress_ = false;
  bool loopActive_ = false;
  int32_t dacOut_[6] = {};
  int prevFlags_ = 0;
};

// The servo callback's entry while the encoder test's flag is set: one step of the window's
// loop on the device it is attached to (the base motors' temperatures and the connection's
// status byte read here; the calibration request byte set on the cycle's first wrap).
void runEncoderTest(const int32_t counts[6], int32_t dac[6]);
// The loop runEncoderTest steps, and the device it reads (the window sets the handle while the
// servo flag is clear).
EncoderTestLoop& encoderTestLoop();
void attachEncoderTestDevice(int handle);

}  // namespace testapp
