#include "src/cycle_amps_page.h"

namespace testapp {

AmplifierCycler::Outcome AmplifierCycler::CheckCycle(bool fault) {
  Outcome outcome;
  outcome.fault = fault;
  if (fault) {
    passed_ = 0;
    return outcome;
  }
  // Four of each at least: a fixed count, the parameter file's transitions are not consulted.
  if (enableCount_ > 3 && disableCount_ > 3 && !passed_) {
    passed_ = 1;
    outcome.passedNow = true;
  }
  return outcome;
}

bool AmplifierCycler::Enable() {
  if (amplifiersOn_) return false;
  ++enableCount_;
  amplifiersOn_ = 1;
  return true;
}

bool AmplifierCycler::Disable() {
  if (!amplifiersOn_) return false;
  ++disableCount_;
  amplifiersOn_ = 0;
  return true;
}

}  // namespace testapp
