#pragma once
// Counts that only need to say "at least N": they stop at their type's largest value instead of
// wrapping, however long a device stays open (2^31 updates are 25 days at 1 kHz, 5 at 5 kHz).
#include <atomic>
#include <limits>

template <class Integer>
constexpr void CountUp(Integer& count) {
  if (count < std::numeric_limits<Integer>::max()) ++count;
}

// The same for a count that more than one thread raises.
template <class Integer>
void CountUp(std::atomic<Integer>& count) {
  Integer seen = count.load(std::memory_order_relaxed);
  while (seen < std::numeric_limits<Integer>::max() &&
         !count.compare_exchange_weak(seen, static_cast<Integer>(seen + 1), std::memory_order_relaxed)) {
  }
}
