// The device state that a reset of the arm's counts makes meaningless.
#include "api/update_state.h"

#include <algorithm>
#include <iterator>

namespace {

// Binding to an array reference deduces N from the field's type, so every element is reset and a
// plain pointer will not compile.
template <class T, size_t N>
void Clear(T (&values)[N]) {
  std::fill(std::begin(values), std::end(values), T{});
}

}  // namespace

void ClearMotionState(_TANDREL_DEVICE_DATA& d) {
  Clear(d.jointAngle);
  Clear(d.jointVelocity);
  Clear(d.jointTorque);
  Clear(d.encoderCount);
  Clear(d.lastRawEncoder);
  Clear(d.scaledCount);
  Clear(d.previousScaledCount);
  // Cleared array by array, since assigning a fresh struct would also lose the filter's
  // coefficients.
  VelocityFilterState& filter = d.velocityFilter;
  Clear(filter.raw);
  Clear(filter.filtered);
  Clear(filter.previousRaw);
  Clear(filter.previousFiltered);
  Clear(filter.deviceVelocity);
  Clear(d.motorCommand);
  Clear(d.dacValue);
}
