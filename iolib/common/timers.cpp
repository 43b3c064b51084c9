// The library's timers: update-rate statistics, elapsed time, and the scope timer's log line.
#include "iolib/timers.h"

#include "iolib/log.h"
#include "library_statics.h"

namespace {

constexpr double kStartRate = 1000.0;
constexpr double kWindowSeconds = 0.01;
constexpr int32_t kFewestIntervals = 5;

int64_t CounterNow() { return LibraryCounterNow(); }

// Stamps are compared as 32-bit counter words, so a wrap of the low word is harmless.
uint32_t Ticks32(int64_t later, int64_t earlier) {
  return static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier);
}

// The number of intervals a rate spans over the averaging window, between 5 and 249 and below
// the number of stamps taken. A rate that is not finite (equal stamps) or too large for an int
// converts as x86 does, to INT32_MIN, and so counts as the fewest.
int32_t IntervalsForRate(double rate, double window, int32_t count) {
  const double intervals = rate * window + 0.5;
  int32_t size =
      (intervals > -2147483649.0 && intervals < 2147483648.0) ? static_cast<int32_t>(intervals) : INT32_MIN;
  if (size < kFewestIntervals) size = kFewestIntervals;
  if (size >= CTimer::kStamps) size = CTimer::kStamps - 1;
  if (size >= count) size = count - 1;
  return size;
}

}  // namespace

CTimer::CTimer()
    : frequency(1.0),
      index(0),
      filterSize(0),
      filterSizeInst(0),
      updateRate(0.0),
      updateRateInst(0.0),
      filterTime(0.0),
      window(0.0),
      stamps{},
      count(0) {}

CTimer::~CTimer() = default;

CTimer& CTimer::operator=(const CTimer& other) = default;

void CTimer::Init() {
  frequency = static_cast<double>(static_cast<uint32_t>(LibraryCounterFrequency()));
  updateRateInst = updateRate = kStartRate;
  count = 0;
  index = 0;
  window = kWindowSeconds;
  // One reading for all: a reset runs on every servo tick of a gap in the transfers.
  const int64_t now = CounterNow();
  for (int64_t& stamp : stamps) stamp = now;
}

[[gnu::hot]] void CTimer::Update() {
  if (count < kStamps) ++count;
  index = (index + 1) % kStamps;
  stamps[index] = CounterNow();

  if (count <= 1) {
    filterSize = 1;
    updateRate = kStartRate;
    filterSizeInst = 1;
    updateRateInst = kStartRate;
    filterTime = 0.001;
    return;
  }

  filterSize = IntervalsForRate(updateRate, window, count);
  int32_t oldest = index - filterSize;
  if (oldest < 0) oldest += kStamps;
  filterTime = Ticks32(stamps[index], stamps[oldest]) / frequency;
  updateRate = filterSize / filterTime;

  const int32_t previous = index > 0 ? index - 1 : kStamps - 1;
  updateRateInst = frequency / Ticks32(stamps[index], stamps[previous]);
  filterSizeInst = IntervalsForRate(updateRateInst, window, count);
}

[[gnu::hot]] double& CTimer::GetUpdateRate() { return updateRate; }
[[gnu::hot]] double& CTimer::GetUpdateRateInst() { return updateRateInst; }
double& CTimer::GetFilterTime() { return filterTime; }
int CTimer::GetFilterSize() { return filterSize; }
int CTimer::GetFilterSizeInst() { return filterSizeInst; }

CIntervalTimer::CIntervalTimer() : start(CounterNow()) {}

CIntervalTimer::CIntervalTimer(const CIntervalTimer& other) : start(other.start) {}

CIntervalTimer& CIntervalTimer::operator=(const CIntervalTimer& other) {
  start = other.start;
  return *this;
}

CIntervalTimer::~CIntervalTimer() = default;

void CIntervalTimer::Restart() { start = CounterNow(); }

double CIntervalTimer::GetTime() {
  return static_cast<double>(CounterNow() - start) / static_cast<double>(LibraryCounterFrequency());
}

CScopeTimer::CScopeTimer(const char* label) : label(label) {}

CScopeTimer::CScopeTimer(const CScopeTimer& other) : label(other.label), timer(other.timer) {}

CScopeTimer& CScopeTimer::operator=(const CScopeTimer& other) {
  label = other.label;
  timer = other.timer;
  return *this;
}

CScopeTimer::~CScopeTimer() { CScopeTimer::PrintTime(timer.GetTime()); }

void CScopeTimer::PrintTime(double seconds) {
  WriteToLogFile("%s (elapsed time = %f ms)\n", label != nullptr ? label : "", seconds * 1000.0);
}
