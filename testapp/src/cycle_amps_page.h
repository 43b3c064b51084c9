#pragma once
// The Cycle Amps page's bookkeeping: every two seconds the amplifiers go off at 0.5 s and on at
// 1.0 s; a cycle that finds no device fault after at least four of each passes, once per visit,
// and a fault takes the pass back.
#include <cstdint>

namespace testapp {

class AmplifierCycler {
 public:
  static constexpr int kDisableAfterMs = 500;
  static constexpr int kEnableAfterMs = 1000;
  static constexpr int kCyclePeriodMs = 2000;

  // Entering the page: amplifiers marked off, counts and pass cleared.
  void Reset() { *this = AmplifierCycler{}; }

  struct Outcome {
    bool fault = false;
    bool passedNow = false;  // this cycle gave the pass (at most once per visit)
  };
  // The fault check of one cycle, with `fault` from unfiltered_device_fault.
  Outcome CheckCycle(bool fault);

  // The single-shot steps: true when the amplifiers are to be switched (the caller switches
  // them and shows it); false when they already are in that state.
  bool Enable();
  bool Disable();

  bool amplifiersOn() const { return amplifiersOn_ != 0; }
  int enableCount() const { return enableCount_; }
  int disableCount() const { return disableCount_; }
  bool passed() const { return passed_ != 0; }

 private:
  int32_t amplifiersOn_ = 0;
  int32_t enableCount_ = 0;
  int32_t disableCount_ = 0;
  uint8_t passed_ = 0;
};

}  // namespace testapp
