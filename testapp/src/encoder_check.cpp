/*
 * Moves three axes through a table of target counts under closed-loop control and records where
 * the home flags change on the way. On each tick runEncoderTest gathers temperatures and the
 * status byte and calls Step, which traces the flags, runs ControlAxis per axis and moves to the
 * next targets once all axes rest. Setup must accept the model before Start can begin a run.
 * Setup, Start and Stop wait for the mutex; Step only tries it and outputs zeros if it is taken.
 */
#include "src/encoder_check.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "iolib/raw_objects.h"
#include "iolib/tandrel.h"

namespace testapp {
namespace {

constexpr float kSpendBudgetError = 150.0f;
constexpr float kStopError = 400.0f;
constexpr float kHotMotor = 80.0f;
// The first step of each cycle after the start's step 0.
constexpr int kFirstCycleStep = 1;
// The steps whose move crosses an axis's home flag, where its edges are traced (Tabla).
constexpr int kXFlagStep = 3;
constexpr int kYFlagStep = 5;
constexpr int kZFlagStep = 7;

// Per model: b holds each axis's filter coefficients, and targets are absolute counts, not
// distances from the previous step.
struct ModelParameters {
  float b[3][3];
  float gain[3];
  float offset[3];
  int dacMin, dacMax;
  int stepSize;
  int32_t targets[EncoderTestLoop::kSteps][3];
};

// Each b row sums to 0.08, which is what a steady error of one count adds to the output per tick.
constexpr ModelParameters kTabla = {
    {{100.08f, -190.0f, 90.0f}, {100.08f, -190.0f, 90.0f}, {100.08f, -190.0f, 90.0f}},
    {1, 1, 1},
    {0, 0, 0},
    -5000,
    5000,
    2,
    {{0, 0, 0},
     {0, 0, 0},
     {11100, 0, 0},
     {-11305, 0, 0},
     {0, -16505, -6000},
     {0, 0, -6000},
     {0, 0, -10005},
     {0, 0, 6000},
     {0, 0, 0}},
};

// The offset is added before the gain, so on the third axis a filter output of 0 gives (0 + 120) *
// -1 = -120.
constexpr ModelParameters kCorvo = {
    {{515.2f, -1015.0f, 500.0f}, {1532.4f, -3032.0f, 1500.0f}, {1015.85f, -2015.5f, 1000.0f}},
    {1, 1, -1},
    {150, 255, 120},
    -15000,
    15000,
    8,
    {{0, 0, 0},
     {0, -500, 0},
     {2243, -500, 0},
     {-2355, -500, 0},
     {0, -500, 0},
     {0, -3755, 2500},
     {0, -95, 500},
     {0, -200, 2205},
     {0, -200, -455}},
};

// Appends a number and a separator to a piece buffer.
char* PutInt(char* out, char* end, long value) { return std::to_chars(out, end, value).ptr; }

}  // namespace

// One flag for the whole process, so the request is made once however many loops share it.
std::atomic<bool>& CalibrationResetRequestedInThisRun() {
  static std::atomic<bool> requested{false};
  return requested;
}

EncoderTestLoop::EncoderTestLoop(std::atomic<bool>& calibrationResetRequested)
    : calibrationResetRequested_(calibrationResetRequested) {}

bool EncoderTestLoop::Setup(int modelType) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Controller& c : controller_) c = Controller{};
  SetupPIDGains(modelType);
  loopActive_ = false;
  stepIndex_ = 0;
  tolerance_ = kTolerance;
  errorBudget_ = kErrorBudget;
  return available_;
}

// Does not lock; Setup calls it with the mutex held.
void EncoderTestLoop::SetupPIDGains(int modelType) {
  modelType_ = modelType;
  const ModelParameters* p = modelType == kModelTabla   ? &kTabla
                             : modelType == kModelCorvo ? &kCorvo
                                                        : nullptr;
  available_ = p != nullptr;
  for (int k = 0; k < 3; ++k) {
    target_[k] = setPoint_[k] = stepDir_[k] = 0;
    restCount_[k] = kRestTicks;
  }
  for (int32_t& v : dacOut_) v = 0;
  stepInProgress_ = false;
  loopActive_ = false;
  if (!p) {
    // No controller for this model: nothing may be commanded, and a[0] stays 0 unused.
    return;
  }
  for (int k = 0; k < 3; ++k) {
    Controller& c = controller_[k];
    c.order = 2;
    for (int j = 0; j < 3; ++j) c.b[j] = p->b[k][j];
    c.a[0] = 1.0f;
    c.a[1] = -1.0f;
    c.a[2] = 0.0f;
    gain_[k] = p->gain[k];
    offset_[k] = p->offset[k];
  }
  dacMin_ = p->dacMin;
  dacMax_ = p->dacMax;
  stepSize_ = p->stepSize;
  std::memcpy(targets_, p->targets, sizeof targets_);
}

// A call during a run ends that run and returns false. ResetState leaves stepIndex_ alone, so the
// next Start takes up the same step again.
bool EncoderTestLoop::Start(const int32_t counts[6], int statusByte) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!available_) return false;
  prevFlags_ = statusByte < 0 ? 0 : statusByte & kFlagMask;
  if (loopActive_) {
    ResetState();
    return false;
  }
  SelectTargets(counts);
  loopActive_ = true;
  return true;
}

void EncoderTestLoop::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  loopActive_ = false;
  stepIndex_ = 0;
  for (int32_t& v : dacOut_) v = 0;
}

// The set point starts at the present count and walks to the target, so the arm gets no jump. From
// 11100 to -11305 at Tabla's step of 2 this takes 11203 ticks.
void EncoderTestLoop::SelectTargets(const int32_t counts[6]) {
  for (int k = 0; k < 3; ++k) {
    target_[k] = targets_[stepIndex_][k];
    setPoint_[k] = counts[k];
    stepDir_[k] = target_[k] < counts[k] ? -stepSize_ : stepSize_;
  }
  stepInProgress_ = true;
}

// Clears the filter history as well; otherwise the next run would begin with the output built up
// in this one.
void EncoderTestLoop::ResetState() {
  for (int32_t& v : dacOut_) v = 0;
  stepInProgress_ = false;
  loopActive_ = false;
  for (int k = 0; k < 3; ++k) {
    restCount_[k] = kRestTicks;
    for (float& w : controller_[k].w) w = 0.0f;
  }
}

void EncoderTestLoop::TraceFlags(const int32_t counts[6], const float temperatures[3],
                                 int statusByte) noexcept {
  if (modelType_ != kModelTabla || statusByte < 0) return;
  const int flags = statusByte & kFlagMask;
  const int changed = prevFlags_ ^ flags;
  char piece[TraceQueue::kPieceBytes];
  char* const end = piece + sizeof piece;
  auto pushCount = [&](int32_t count) {
    char* p = PutInt(piece, end, count);
    *p++ = '\t';
    trace_.Push(TraceKind::kFlagTrace, std::string_view(piece, static_cast<size_t>(p - piece)));
  };
  // Equality, not a bit test: a tick in which two flags change at once records no edge.
  if (changed == kFlagX && stepIndex_ == kXFlagStep) pushCount(counts[0]);
  if (changed == kFlagY && stepIndex_ == kYFlagStep) pushCount(counts[1]);
  if (changed == kFlagZ && stepIndex_ == kZFlagStep) {
    pushCount(counts[2]);
    // When flag Z drops, the three temperatures follow its count and the newline closes the row.
    if (!(flags & kFlagZ)) {
      // Six significant digits as a text stream writes them, in any locale.
      char* p = piece;
      for (int i = 0; i < 3; ++i) {
        p = std::to_chars(p, end - 1, temperatures[i], std::chars_format::general, 6).ptr;
        *p++ = i < 2 ? '\t' : '\n';
      }
      trace_.Push(TraceKind::kFlagTrace, std::string_view(piece, static_cast<size_t>(p - piece)));
    }
  }
  prevFlags_ = flags;
}

bool EncoderTestLoop::ControlAxis(int k, int32_t count, float temperature) noexcept {
  // Snaps to the target once it is within one step, so the set point never overshoots: 20 counts
  // away at a step of 8 leaves 12, then 4, then 0.
  if (std::abs(setPoint_[k] - target_[k]) > std::abs(stepDir_[k])) {
    setPoint_[k] += stepDir_[k];
  } else {
    setPoint_[k] = target_[k];
  }

  const float e = static_cast<float>(count - setPoint_[k]);
  if (std::fabs(e) >= kSpendBudgetError) {
    --errorBudget_;
    // An error of 400 or more ends the run at once, whatever budget is left.
    if (std::fabs(e) >= kStopError || errorBudget_ < 1) {
      errorBudget_ = kErrorBudget;
      return false;
    }
  } else {
    errorBudget_ = kErrorBudget;
  }
  if (temperature >= kHotMotor) return false;

  Controller& c = controller_[k];
  // With a = {1, -1, 0}, w0 is the running sum of the errors. For Tabla a constant error of 10
  // from an empty history gives w0 = 10, 20, 30 and y = 1000.8, 101.6, 102.4: a kick first, then a
  // slow rise.
  float w0 = e;
  for (int j = 1; j <= c.order; ++j) w0 -= c.a[j] * c.w[j];
  w0 /= c.a[0];
  float y = c.b[0] * w0;
  for (int j = 1; j <= c.order; ++j) y += c.b[j] * c.w[j];
  // Shifts from the oldest entry down, before w[1] takes the new value; the other order would lose
  // the previous one.
  for (int j = c.order; j >= 2; --j) c.w[j] = c.w[j - 1];
  c.w[1] = w0;

  // Truncated toward zero; a value no int holds (or no number) is out of range as well.
  const double value = (static_cast<double>(y) + offset_[k]) * gain_[k];
  // The bounds lie one beyond int because truncation still brings 2147483647.5 into range. NaN
  // fails both comparisons and ends up as INT_MIN.
  const bool representable =
      value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0;
  const int32_t dac = representable ? static_cast<int32_t>(value) : value > 0 ? INT_MAX : INT_MIN;
  // An out-of-range value is stored too, but returning false makes Step call ResetState, which
  // zeroes it before it is output.
  dacOut_[k] = dac;
  if (!representable || dac < dacMin_ || dac > dacMax_) {
    char line[TraceQueue::kPieceBytes];
    const int n = std::snprintf(line, sizeof line, "DAC Error (%d) detected at axis %d\n", dac, k);
    if (n > 0) trace_.Push(TraceKind::kDebugLine, std::string_view(line, static_cast<size_t>(n)));
    return false;
  }
  return true;
}

void EncoderTestLoop::Step(const int32_t counts[6], const float temperatures[3], int statusByte,
                           int32_t dac[6]) noexcept {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !available_) {
    for (int i = 0; i < 6; ++i) dac[i] = 0;
    return;
  }
  TraceFlags(counts, temperatures, statusByte);

  if (loopActive_) {
    for (int k = 0; k < 3; ++k) {
      if (!ControlAxis(k, counts[k], temperatures[k])) {
        // One failing axis stops all three, and this tick already outputs zeros.
        ResetState();
        for (int i = 0; i < 6; ++i) dac[i] = 0;
        return;
      }
    }
  }

  if (stepInProgress_) {
    // Rest counts are not refilled for a new step: an axis already at its new target stays at 0.
    // Tabla's step 1 repeats the targets of step 0 and so lasts one tick if the arm stays within
    // tolerance.
    if (restCount_[0] <= 0 && restCount_[1] <= 0 && restCount_[2] <= 0) {
      if (++stepIndex_ >= kSteps) {
        stepIndex_ = kFirstCycleStep;
        // exchange lets only the first completed cycle through; the device write itself is left to
        // runEncoderTest.
        if (!calibrationResetRequested_.exchange(true)) calibrationResetDue_.store(true);
      }
      stepInProgress_ = false;
      SelectTargets(counts);
    }
    for (int k = 0; k < 3; ++k) {
      if (std::abs(counts[k] - target_[k]) > tolerance_) {
        // Leaving the tolerance restarts that axis's count, so the rest ticks must be consecutive.
        restCount_[k] = kRestTicks;
      } else if (restCount_[k] > 0) {
        --restCount_[k];
      }
    }
  }
  for (int i = 0; i < 6; ++i) dac[i] = i < 3 ? dacOut_[i] : 0;
}

namespace {
std::atomic<int> attachedHandle{-1};
}  // namespace

EncoderTestLoop& encoderTestLoop() {
  static EncoderTestLoop loop;
  return loop;
}

void attachEncoderTestDevice(int handle) { attachedHandle.store(handle, std::memory_order_relaxed); }

void runEncoderTest(const int32_t counts[6], int32_t dac[6]) {
  const int handle = attachedHandle.load(std::memory_order_relaxed);
  float temperatures[3] = {0.0f, 0.0f, 0.0f};
  get_tandrel_temp(handle, temperatures);
  auto* connection = static_cast<CIOConnection*>(get_connection_data(handle));
  // Without a connection the status is -1, which TraceFlags takes as no reading and skips.
  const int status = connection ? LoadRelaxed(connection->image.status) : -1;
  EncoderTestLoop& loop = encoderTestLoop();
  loop.Step(counts, temperatures, status, dac);
  // The connection is tested first, so without one the pending reset is not taken and waits for a
  // later tick.
  if (connection && loop.TakeCalibrationResetDue()) StoreRelaxed(connection->request, uint8_t{1});
}

}  // namespace testapp
