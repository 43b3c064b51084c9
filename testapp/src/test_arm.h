#pragma once
// What the friction and capstan tests ask of the open device, on the GUI thread: reads of its
// encoders and velocity, and changes the window hands to the servo callback (forces on and off,
// the clamped motor voltages the callback commands on every tick).
#include <cstdint>
#include <cstdlib>

namespace testapp {

// The servo ticks whose motor voltages the device took (forces on, update and command both
// succeeded) and those it did not, counted from some earlier moment; both only grow.
struct VoltageTally {
  uint32_t taken = 0;
  uint32_t refused = 0;
};

class TestArm {
 public:
  virtual void ReadEncoders(int32_t counts[6]) = 0;
  virtual void ReadVelocity(float velocity[3]) = 0;
  virtual void EnableForces() = 0;
  virtual void DisableForces() = 0;
  // Each requested voltage clamped to [-limit, +limit] of its axis; the other three are 0.
  virtual void CommandClampedVoltages(const float request[3], const float limit[3]) = 0;
  // What the motors did with the commanded voltages so far.
  virtual VoltageTally ReadVoltageTally() = 0;

 protected:
  ~TestArm() = default;
};

// The arm rests while no base encoder moves by more than 5 counts between two ticks; each test
// waits for 500 such ticks in a row.
struct RestDetector {
  static constexpr int kMaxStill = 5;
  static constexpr int kTicksAtRest = 500;

  int32_t lastEnc[3] = {};
  int restTicks = 0;

  // One tick with these counts; true once the arm has rested long enough.
  bool Tick(const int32_t counts[6]) {
    bool moved = false;
    for (int k = 0; k < 3; ++k) moved = moved || std::llabs(int64_t{counts[k]} - lastEnc[k]) > kMaxStill;
    restTicks = moved ? 0 : restTicks + 1;
    for (int k = 0; k < 3; ++k) lastEnc[k] = counts[k];
    return restTicks >= kTicksAtRest;
  }
  void Clear() { *this = RestDetector{}; }
};

// Whether the motors took a run's voltages: some tick took them, and none refused them after
// that (forces off, a device fault, a refused command). Refusals before the first taken tick
// are the forces coming on.
class PushWatch {
 public:
  void Start(const VoltageTally& now) {
    last_ = now;
    taken_ = false;
    refusedAfter_ = false;
  }
  void Tick(const VoltageTally& now) {
    if (now.refused != last_.refused && taken_) refusedAfter_ = true;
    if (now.taken != last_.taken) taken_ = true;
    last_ = now;
  }
  bool Taken() const { return taken_ && !refusedAfter_; }
  // A tick refused them after some tick had taken them: the push stopped in the middle.
  bool RefusedAfterTaken() const { return refusedAfter_; }
  uint32_t takenCount() const { return last_.taken; }

 private:
  VoltageTally last_;
  bool taken_ = false;
  bool refusedAfter_ = false;
};

// The servo loop commands the voltages on each of its ticks, at least as often as the runs'
// steps: a phase of `steps` steps whose voltages the motors took for fewer than half as many
// ticks was not pushed through (the loop stopped with the device gone, or fell behind).
inline bool TookMost(uint32_t taken, int32_t steps) {
  return steps <= 0 || taken >= static_cast<uint32_t>(steps) / 2;
}

enum class TestTick { kRunning, kComplete };

// A run left before its end: zero on every axis, forces off.
inline void StopArm(TestArm& arm, const float limit[3]) {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  arm.CommandClampedVoltages(zero, limit);
  arm.DisableForces();
}

}  // namespace testapp
