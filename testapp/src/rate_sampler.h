#pragma once
// The servo-rate samples: one group under one lock. The servo thread only tries the lock, so
// it never waits; a tick that finds the statistics being read records nothing.
#include <cstdint>
#include <mutex>

namespace testapp {

inline constexpr int kRateSampleCapacity = 2000;

struct RateStatistics {
  float samples[kRateSampleCapacity];
  int32_t count;
  float sum;
  float min;
  float max;
  int32_t failed;  // ticks whose update of the device failed: they give no sample
};

class RateSampler {
 public:
  // One sample of the instantaneous rate (servo thread); false when it was not recorded.
  bool Sample(float instRate) noexcept;
  // A tick whose update failed (servo thread); false when it was not counted.
  bool CountFailed() noexcept;
  // Copies the group out and starts a new period (GUI thread).
  void ReadAndReset(RateStatistics& out);
  // Starts a new period without reading.
  void Reset();

 private:
  std::mutex lock_;
  RateStatistics stats_{};
};

}  // namespace testapp
