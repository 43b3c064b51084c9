/*
 * Gathers rate samples under a mutex that the sampling side only tries and the reading side waits
 * for, so a sample is dropped rather than delayed.
 */
#include "src/rate_sampler.h"

#include <algorithm>
#include <cstdint>

namespace testapp {

bool RateSampler::Sample(float instRate) noexcept {
  std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  const int32_t n = stats_.count;
  if (n >= kRateSampleCapacity) return false;
  // A zero count marks a new interval: sum, minimum and maximum restart here, which is why the
  // resets clear only the two counters.
  if (n == 0) {
    stats_.sum = 0.0f;
    stats_.min = stats_.max = instRate;
  }
  stats_.max = std::max(stats_.max, instRate);
  stats_.min = std::min(stats_.min, instRate);
  stats_.samples[n] = instRate;
  stats_.sum += instRate;
  stats_.count = n + 1;
  return true;
}

bool RateSampler::CountFailed() noexcept {
  std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (stats_.failed < INT32_MAX) ++stats_.failed;
  return true;
}

void RateSampler::ReadAndReset(RateStatistics& out) {
  std::lock_guard<std::mutex> lock(lock_);
  // Copy and reset share one lock, so no sample is lost or counted twice between them.
  out = stats_;
  stats_.count = 0;
  stats_.failed = 0;
}

void RateSampler::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  stats_.count = 0;
  stats_.failed = 0;
}

}  // namespace testapp
