// Frame timing of a simulated IEEE 1394 device: starts one at 1000 Hz for 10 s, listens to its
// stream through the 1394 class library as the I/O library does, and prints the distribution
// of the intervals between received frames and how late the device sent them against their
// deadlines.
//
//   sim1394_frame_interval [seconds] [rate-Hz]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/ieee1394.h"
#include "platform/thread.h"
#include "sim/bus1394.h"
#include "sim/realtime.h"

namespace {

// Adds a simulated device to the bus, opens it through the listener, reserves bandwidth and a
// channel, then has the device stream by register writes. The class library hands each buffer to
// ProcessBuffer, which only stamps and stores the time. All statistics are worked out in main
// after the listener thread has been shut down, so the measuring path stays short. The mutex
// guards the one state both sides touch, the arrival times.
constexpr platform::Guid kInterface = {
    0x6F2C8A41, 0x93B5, 0x4E2D, {0xA7, 0xC1, 0x5D, 0x08, 0xE3, 0xB9, 0xF2, 0x14}};
constexpr uint64_t kRegisters = 0x0001'0000'1000;

class TimingListener final : public CVhpdIsoListener {
 public:
  // The spare 1000 entries absorb extra frames; storage is reserved here so that no reallocation
  // delays a frame being timed.
  explicit TimingListener(size_t expected) { arrivals_.reserve(expected + 1000); }
  // Ends the thread while mutex_ and arrivals_ still exist, also when main returns early.
  ~TimingListener() override { ShutdownThread(kVhpdInfinite); }
  std::vector<int64_t> Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

 protected:
  void ProcessBuffer(CVhpdBuf* buffer) override {
    // Stamped before the lock is taken, so waiting for the mutex does not count as lateness.
    const int64_t now = sim::MonotonicNanoseconds();
    if (buffer->Status == kVhpdStatusBuffersAborted) {
      ClearRunFlag();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Frames beyond the reserved capacity are dropped rather than growing the vector.
    if (arrivals_.size() < arrivals_.capacity()) arrivals_.push_back(now);
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> arrivals_;
};

// Nearest-rank percentile: with 999 values, p = 50 gives ceil(499.5) - 1 = index 499. The input
// must be sorted and not empty, since size() - 1 would wrap at 0.
double Percentile(const std::vector<double>& sorted, double p) {
  const size_t i = static_cast<size_t>(std::ceil(p / 100.0 * sorted.size())) - 1;
  return sorted[std::min(i, sorted.size() - 1)];
}

bool Check(uint32_t code, const char* what) {
  if (code == kVhpdStatusSuccess) return true;
  std::fprintf(stderr, "%s failed: 0x%08X\n", what, code);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
  // The rate is tested for zero before it divides. The quotient must fit one byte: 32 Hz gives
  // 250, while 31 Hz gives 258 and is refused.
  if (seconds <= 0 || rate <= 0 || 8000 / rate < 1 || 8000 / rate > 255) {
    std::fprintf(stderr, "usage: %s [seconds] [rate-Hz, 32..8000]\n", argv[0]);
    return 2;
  }
  const uint8_t beacon = static_cast<uint8_t>(8000 / rate);
  // Taken from the rounded-down divisor, not the requested rate: 3000 Hz gives 2, so 250 us.
  const double periodUs = beacon * 125.0;

  sim::Device1394Options options;
  options.arm.modelType = 5;
  auto device = sim::Bus1394::Instance().AddDevice(options);

  TimingListener listener(static_cast<size_t>(seconds * 1e6 / periodUs));
  VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
  if (!list || !Check(listener.Open(0, list), "open")) return 1;
  CVhpd::DestroyDeviceList(list);
  VhpdBandwidth bandwidth = 0;
  uint32_t channel = 0;
  if (!Check(listener.IsochAllocateBandwidth(84, 1024, &bandwidth), "bandwidth") ||
      !Check(listener.IsochAllocateChannel(kVhpdAnyChannel, &channel), "channel") ||
      !Check(listener.SetupListenEx(channel, bandwidth, 84, 1, 40, 1, 1), "listen set-up")) {
    return 1;
  }
  listener.SetThreadPriority(kVhpdThreadPriorityTimeCritical);
  // The thread runs before the device is told to stream, so the first frames find a receiver.
  if (!listener.StartThread()) return 1;
  const uint8_t ch = static_cast<uint8_t>(channel);
  // The device learns its channel before the second write starts the stream.
  if (!Check(listener.AsyncWrite(kRegisters + 0x01, &ch, 1, 250), "device channel") ||
      !Check(listener.AsyncWrite(kRegisters + 0x87, &beacon, 1, 250), "start")) {
    return 1;
  }
  platform::SleepMs(static_cast<uint32_t>(seconds * 1000));
  const uint8_t zero = 0;
  listener.AsyncWrite(kRegisters + 0x87, &zero, 1, 250);
  listener.StopChannel();
  listener.ShutdownThread(kVhpdInfinite);
  listener.ReleaseChannel();
  listener.IsochFreeChannel(channel);
  listener.IsochFreeBandwidth(bandwidth);

  const std::vector<int64_t> arrivals = listener.Arrivals();
  const sim::StreamStats stats = device->Stats();
  sim::Bus1394::Instance().RemoveDevice(device);
  // Three arrivals give at least two intervals, which keeps Percentile, front() and back() valid
  // below.
  if (arrivals.size() < 3) {
    std::fprintf(stderr, "only %zu frames received\n", arrivals.size());
    return 1;
  }

  std::vector<double> intervals;
  for (size_t i = 1; i < arrivals.size(); ++i) intervals.push_back((arrivals[i] - arrivals[i - 1]) / 1e3);
  // The span over the number of intervals: arrivals at 0, 1000 and 2100 us give a mean of 1050 us.
  const double mean = (arrivals.back() - arrivals.front()) / 1e3 / (arrivals.size() - 1);
  std::sort(intervals.begin(), intervals.end());
  std::printf("simulated 1394 device, %d Hz (period %.1f us), %.1f s, stream thread %s\n", rate, periodUs,
              seconds, stats.realTime ? "SCHED_FIFO" : "at normal priority (no real-time permission)");
  std::printf("frames received  %zu (device sent %llu, deadlines missed %llu)\n", arrivals.size(),
              static_cast<unsigned long long>(stats.framesSent),
              static_cast<unsigned long long>(stats.deadlinesMissed));
  std::printf("interval us      mean %.3f  p50 %.3f  p99 %.3f  max %.3f  min %.3f\n", mean,
              Percentile(intervals, 50), Percentile(intervals, 99), intervals.back(), intervals.front());
  std::printf("mean period error %+.4f %%\n", (mean - periodUs) / periodUs * 100.0);
  std::printf("device send after deadline   mean %.1f us  max %.1f us\n",
              stats.framesSent ? stats.totalLatenessNs / 1e3 / stats.framesSent : 0.0,
              stats.maxLatenessNs / 1e3);
  return 0;
}
