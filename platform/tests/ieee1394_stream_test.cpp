/*
 * Runs isochronous streams both ways between the channel classes and simulated devices: frames
 * received at a programmed rate, and command frames queued by a talker until they move the
 * simulated arm. The listener's worker thread copies each buffer into a list under a mutex and
 * wakes the test, which waits for a frame count and then inspects a copy. To listen, a handle is
 * opened, resources and buffers are set up and the worker is started before the device is told to
 * send. Stopping ends reception and the worker first, then quiets the device and returns the
 * channel and bandwidth.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/ieee1394.h"
#include "platform/thread.h"
#include "sim/bus1394.h"
#include "sim/realtime.h"

namespace {

constexpr platform::Guid kInterface = {
    0x6F2C8A41, 0x93B5, 0x4E2D, {0xA7, 0xC1, 0x5D, 0x08, 0xE3, 0xB9, 0xF2, 0x14}};
constexpr uint64_t kRegisters = 0x0001'0000'1000;

// A listener as the 1394 connection builds one: it keeps every frame with its arrival time.
class RecordingListener final : public CVhpdIsoListener {
 public:
  struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t status;
    // This is a performance counter reading in units of 100 ns, which is why the rate test divides
    // by 1e4 to get milliseconds.
    int64_t at;
  };
  // The worker calls this class's overrides and uses its mutex and frame list, so it must have
  // ended before these members are destroyed. The wait has no time limit for that reason.
  ~RecordingListener() override { ShutdownThread(kVhpdInfinite); }

  // Counts all frames since the listener was built, not those since the call, and returns false
  // when the time runs out first.
  bool WaitFor(size_t frames, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return frames_.size() >= frames; });
  }
  // Returns a copy, so the caller can read it without the lock while the worker goes on adding
  // frames.
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int Aborted() const { return aborted_; }
  // Reception stopped: the worker sees its aborted buffers and ends by itself.
  bool EndsByItself() {
    // Polls up to 2000 times at 5 ms, about ten seconds, without asking the worker to stop.
    for (int i = 0; i < 2000 && IsThreadRunning(); ++i) platform::SleepMs(5);
    return !IsThreadRunning();
  }
  int32_t WorkerId() const { return workerId_; }

 protected:
  // Runs on the worker thread. An aborted buffer means that reception was stopped: it is counted,
  // not recorded, and clearing the run flag lets the worker loop end without outside help.
  void ProcessBuffer(CVhpdBuf* buffer) override {
    workerId_ = platform::CurrentThreadId();
    if (buffer->Status == kVhpdStatusBuffersAborted) {
      ++aborted_;
      StopChannel();
      ClearRunFlag();
      return;
    }
    // The lock is taken only after the abort branch, so StopChannel is not called with the mutex
    // held.
    std::lock_guard<std::mutex> lock(mutex_);
    // The length is what actually arrived, not the buffer size, so a short frame keeps its own
    // length and an empty one is recorded with no bytes.
    frames_.push_back({std::vector<uint8_t>(buffer->Buffer(), buffer->Buffer() + buffer->BytesTransferred),
                       buffer->Status, platform::PerformanceCounter()});
    changed_.notify_all();
  }
  // The whole buffer is zeroed so that bytes of an earlier frame cannot remain behind a shorter
  // one.
  void PrepareBuffer(CVhpdBuf* buffer) override { std::memset(buffer->Buffer(), 0, buffer->Size()); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  // Both values are written by the worker and read by the test without the mutex, so they are
  // atomic.
  std::atomic<int> aborted_{0};
  std::atomic<int32_t> workerId_{0};
};

class Ieee1394Stream : public ::testing::Test {
 protected:
  void SetUp() override { sim::Bus1394::Instance().RemoveAllDevices(); }
  void TearDown() override { sim::Bus1394::Instance().RemoveAllDevices(); }

  std::shared_ptr<sim::Device1394> Add(int model, uint16_t firmware = 190) {
    sim::Device1394Options options;
    options.arm.modelType = model;
    options.firmware = firmware;
    return sim::Bus1394::Instance().AddDevice(options);
  }
  // ASSERT macros need a void function, and a failure here leaves only this helper, not the
  // calling test.
  static void Open(CVhpd& handle, int index = 0) {
    VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(handle.Open(index, list), kVhpdStatusSuccess);
    CVhpd::DestroyDeviceList(list);
  }
  static uint32_t Write(CVhpd& handle, uint8_t reg, uint8_t value) {
    return handle.AsyncWrite(kRegisters + reg, &value, 1, 250);
  }
};

// Listens as the connection does: bandwidth and channel, 40 one-packet buffers of 84 bytes,
// the worker at time-critical priority, then the device told to talk.
struct Listening {
  RecordingListener listener;
  VhpdBandwidth bandwidth = 0;
  uint32_t channel = kVhpdNoChannel;

  void Start(uint8_t beacon) {
    VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
    ASSERT_EQ(listener.Open(0, list), kVhpdStatusSuccess);
    CVhpd::DestroyDeviceList(list);
    ASSERT_EQ(listener.IsochAllocateBandwidth(84, 1024, &bandwidth), kVhpdStatusSuccess);
    ASSERT_EQ(listener.IsochAllocateChannel(kVhpdAnyChannel, &channel), kVhpdStatusSuccess);
    ASSERT_EQ(listener.SetupListenEx(channel, bandwidth, 84, 1, 40, 1, 1), kVhpdStatusSuccess);
    // The priority is chosen before the thread starts; whether the system granted it is asked
    // later through ThreadPriorityResult.
    listener.SetThreadPriority(kVhpdThreadPriorityTimeCritical);
    ASSERT_TRUE(listener.StartThread());
    const uint8_t ch = static_cast<uint8_t>(channel);
    // The device learns its channel before it is started, so that its first frames go to the
    // channel being listened on.
    ASSERT_EQ(listener.AsyncWrite(kRegisters + 0x01, &ch, 1, 250), kVhpdStatusSuccess);
    // A nonzero beacon is written to 0x87 and sets the rate as well; 0 selects the old start
    // register 0x02 with its fixed start value.
    ASSERT_EQ(listener.AsyncWrite(kRegisters + (beacon ? 0x87 : 0x02),
                                  beacon ? &beacon : &sim::kStartHapticsLoop, 1, 250),
              kVhpdStatusSuccess);
  }
  void Stop(bool beacon) {
    ASSERT_EQ(listener.StopChannel(), kVhpdStatusSuccess);
    // This is checked before ShutdownThread, which would otherwise end the worker and hide that
    // the aborted buffer had not done so.
    EXPECT_TRUE(listener.EndsByItself());
    ASSERT_TRUE(listener.ShutdownThread());
    const uint8_t zero = 0;
    const uint8_t none = 63;
    EXPECT_EQ(listener.AsyncWrite(kRegisters + (beacon ? 0x87 : 0x02), &zero, 1, 250), kVhpdStatusSuccess);
    EXPECT_EQ(listener.AsyncWrite(kRegisters + 0x01, &none, 1, 250), kVhpdStatusSuccess);
    // The listener lets go of the channel before the channel number and the bandwidth go back to
    // the bus, while the handle is still open to return them.
    listener.ReleaseChannel();
    EXPECT_EQ(listener.IsochFreeChannel(channel), kVhpdStatusSuccess);
    EXPECT_EQ(listener.IsochFreeBandwidth(bandwidth), kVhpdStatusSuccess);
  }
};

// The simulator and the library each define this priority for themselves, so the test keeps the
// two values from drifting apart.
TEST(Ieee1394Priority, TheDevicesRunAtTheLibrarysTimeCriticalPriority) {
  EXPECT_EQ(sim::kTimeCriticalPriority, platform::TimeCriticalPriority());
}

struct RateCase {
  int model;
  uint16_t firmware;
  uint8_t beacon;  // 0: the old start register
  // The nonzero beacons count eighths of a millisecond: 8 gives 1.0, 10 gives 1.25, 5 gives 0.625
  // and 16 gives 2.0.
  double periodMs;
};

class ListenRate : public Ieee1394Stream, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ListenRate, SeesFramesAtTheProgrammedRateWithTheModelsLayout) {
  const RateCase& c = GetParam();
  auto device = Add(c.model, c.firmware);
  Listening listening;
  listening.Start(c.beacon);
  constexpr size_t kFrames = 200;
  ASSERT_TRUE(listening.listener.WaitFor(kFrames, 20000)) << "no stream";
  listening.Stop(c.beacon != 0);
  // Up to 40 buffers may be pending, but the worker ends at the first aborted one it handles, so
  // the count is 1.
  EXPECT_EQ(listening.listener.Aborted(), 1) << "stopping reception aborts the pending buffers once";
  EXPECT_NE(listening.listener.WorkerId(), platform::CurrentThreadId());
  const auto priority = listening.listener.ThreadPriorityResult();
  // Any outcome but Failed passes, so the test does not demand one particular kind of priority
  // from the machine.
  EXPECT_NE(priority, platform::PriorityResult::Failed);
  EXPECT_TRUE(device->Stats().framesSent >= kFrames);

  const auto frames = listening.listener.Frames();
  ASSERT_GE(frames.size(), kFrames);
  // The time between the first and last frame is divided by the number of gaps, one less than the
  // number of frames: 200 frames have 199 gaps.
  const double meanMs = (frames.back().at - frames.front().at) / 1e4 / (frames.size() - 1);
  EXPECT_GT(meanMs, 0.5 * c.periodMs) << "a bound against a wrong rate, not a timing test";
  EXPECT_LT(meanMs, 3.0 * c.periodMs);
  // Models 5 and 8 put the firmware mark at bytes 30 and 31 and the counter at 18; the others have
  // them at 68, 69 and 72.
  const bool statusBlock = c.model == 5 || c.model == 8;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].status, kVhpdStatusSuccess);
    ASSERT_EQ(frames[i].bytes.size(), 84u);
    const uint8_t* f = frames[i].bytes.data();
    if (statusBlock) {
      EXPECT_EQ(f[30], 'F');
      EXPECT_EQ(f[31], 'W');
      // The counter is one byte, so frame 256 carries 0 again. Comparing it with the index also
      // shows that no frame was lost, repeated or out of order since the first.
      EXPECT_EQ(f[18], static_cast<uint8_t>(i)) << "frame counter";
    } else {
      EXPECT_EQ(f[68], 'F');
      EXPECT_EQ(f[69], c.model == 4 ? '2' : '1');
      EXPECT_EQ(f[72], static_cast<uint8_t>(i)) << "frame counter";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ieee1394Stream, ListenRate,
                         ::testing::Values(RateCase{5, 190, 8, 1.0}, RateCase{3, 190, 10, 1.25},
                                           RateCase{4, 190, 5, 0.625}, RateCase{8, 191, 16, 2.0},
                                           RateCase{1, 189, 0, 1.0}));

TEST_F(Ieee1394Stream, ShortAndEmptyFramesCompleteWithTheirOwnLength) {
  auto device = Add(3);
  // Faults are queued before the stream starts, so they fall on the first two frames in this order
  // and the third is whole again.
  device->InjectFrameFault(sim::FrameFault::kShort);
  device->InjectFrameFault(sim::FrameFault::kEmpty);
  Listening listening;
  listening.Start(8);
  ASSERT_TRUE(listening.listener.WaitFor(3, 10000));
  listening.Stop(true);
  const auto frames = listening.listener.Frames();
  EXPECT_EQ(frames[0].bytes.size(), 40u);
  EXPECT_EQ(frames[1].bytes.size(), 0u);
  EXPECT_EQ(frames[2].bytes.size(), 84u);
}

TEST_F(Ieee1394Stream, AListenerStartsAgainAfterItWasStopped) {
  auto device = Add(5);
  RecordingListener listener;
  Open(listener);
  for (int run = 0; run < 2; ++run) {
    // Channel 7 is named directly with a bandwidth handle of 0, so nothing is allocated on the
    // bus. The second run repeats the setup on the same open handle without a ReleaseChannel in
    // between.
    ASSERT_EQ(listener.SetupListenEx(7, 0, 84, 1, 40, 1, 1), kVhpdStatusSuccess) << "run " << run;
    ASSERT_TRUE(listener.StartThread());
    EXPECT_EQ(listener.SetupListenEx(7, 0, 84, 1, 40, 1, 1), kVhpdStatusInvalidState) << "while listening";
    ASSERT_EQ(Write(listener, 0x01, 7), kVhpdStatusSuccess);
    ASSERT_EQ(Write(listener, 0x87, 8), kVhpdStatusSuccess);
    ASSERT_TRUE(listener.WaitFor(5 * (run + 1), 10000));
    ASSERT_EQ(listener.StopChannel(), kVhpdStatusSuccess);
    EXPECT_TRUE(listener.EndsByItself());
    ASSERT_TRUE(listener.ShutdownThread());
    ASSERT_EQ(Write(listener, 0x87, 0), kVhpdStatusSuccess);
  }
  // Each of the two runs ended with one aborted buffer.
  EXPECT_EQ(listener.Aborted(), 2);
}

TEST_F(Ieee1394Stream, TalkerBufferQueuesCarryCommandFramesToTheDevice) {
  auto device = Add(4);
  CVhpdIsoChan talker;
  Open(talker);
  // The packet size is 16 bytes, room for two command frames of 8. SetupTalk allocates the channel
  // itself, and ReleaseChannel gives it back at the end.
  ASSERT_EQ(talker.SetupTalk(kVhpdAnyChannel, 16, 1, 4, 1024), kVhpdStatusSuccess);
  EXPECT_EQ(talker.SetupTalk(kVhpdAnyChannel, 16, 1, 4, 1024), kVhpdStatusInvalidState);
  const uint32_t channel = talker.Channel();
  ASSERT_LT(channel, 63u);
  EXPECT_TRUE(sim::Bus1394::Instance().ChannelAllocated(channel));
  // The device must know the channel before the talker starts, or the first packet would pass it
  // by.
  ASSERT_EQ(Write(talker, 0x00, static_cast<uint8_t>(channel)), kVhpdStatusSuccess);

  CVhpdBufPool pool;
  pool.Allocate(4, 16);
  // Builds a packet for two arms, with the word in the first output of one and the last output of
  // the other, so that swapped arms or outputs would be noticed. The buffer is returned still
  // owned by the talker until it completes or is aborted.
  auto send = [&](uint16_t word, uint8_t sequence) {
    CVhpdBuf* buffer = pool.Get();
    EXPECT_NE(buffer, nullptr);
    sim::OutputFrame frames[2] = {{{word, 2047, 2047}, 0x08, sequence}, {{2047, 2047, word}, 0x08, sequence}};
    std::memcpy(buffer->Buffer(), frames, 16);
    buffer->NumberOfBytesToTransfer = 16;
    EXPECT_EQ(talker.SubmitBuffer(buffer), kVhpdStatusSuccess);
    return buffer;
  };

  // Queued before the channel starts, sent when it starts.
  CVhpdBuf* first = send(1000, 1);
  EXPECT_TRUE(first->IsPending());
  EXPECT_EQ(device->CommandPackets(), 0u);
  ASSERT_EQ(talker.StartChannel(), kVhpdStatusSuccess);
  EXPECT_EQ(talker.WaitForCompletion(first, 1000), kVhpdStatusSuccess);
  EXPECT_EQ(first->BytesTransferred, 16u);
  EXPECT_EQ(device->CommandPackets(), 1u);
  // A buffer goes back to the pool only after its completion, since the pool could hand it out
  // again while it is being sent.
  pool.Put(first);

  CVhpdBuf* second = send(3000, 2);
  EXPECT_EQ(talker.WaitForCompletion(second, 1000), kVhpdStatusSuccess);
  EXPECT_EQ(device->Arm().LastCommand(0).dac[0], 3000);
  EXPECT_EQ(device->Arm().LastCommand(0).sequence, 2);
  EXPECT_EQ(device->Arm().LastCommand(1).dac[2], 3000);
  pool.Put(second);

  // Stopped: buffers wait; aborting them gives them back unsent.
  ASSERT_EQ(talker.StopChannel(), kVhpdStatusSuccess);
  CVhpdBuf* a = send(100, 3);
  CVhpdBuf* b = send(200, 4);
  EXPECT_EQ(talker.PendingBuffers(), 2u);
  ASSERT_EQ(talker.AbortIoBuffers(), kVhpdStatusSuccess);
  EXPECT_FALSE(a->IsPending());
  EXPECT_EQ(a->Status, kVhpdStatusBuffersAborted);
  EXPECT_EQ(b->Status, kVhpdStatusBuffersAborted);
  // The count stays at the two packets sent earlier, so the aborted ones never reached the device.
  EXPECT_EQ(device->CommandPackets(), 2u);
  pool.Put(a);
  pool.Put(b);
  EXPECT_EQ(pool.FreeCount(), 4u);

  CVhpdBuf* tooLong = pool.Get();
  // One byte more than the 16-byte packet is refused at submission. The buffer is then not queued
  // and can go back to the pool at once.
  tooLong->NumberOfBytesToTransfer = 17;
  EXPECT_EQ(talker.SubmitBuffer(tooLong), kVhpdStatusInvalidParameter);
  pool.Put(tooLong);

  EXPECT_EQ(talker.ReleaseChannel(), kVhpdStatusSuccess);
  EXPECT_FALSE(sim::Bus1394::Instance().ChannelAllocated(channel));
  EXPECT_FALSE(talker.IsSetUp());
}

TEST_F(Ieee1394Stream, CommandsThroughTheTalkerMoveTheArmTheStreamShows) {
  auto device = Add(5);
  CVhpdIsoChan talker;
  Open(talker);
  ASSERT_EQ(talker.SetupTalk(kVhpdAnyChannel, 8, 1, 4, 1024), kVhpdStatusSuccess);
  ASSERT_EQ(Write(talker, 0x00, static_cast<uint8_t>(talker.Channel())), kVhpdStatusSuccess);
  ASSERT_EQ(talker.StartChannel(), kVhpdStatusSuccess);
  Listening listening;
  listening.Start(8);
  ASSERT_TRUE(listening.listener.WaitFor(1, 10000));
  // The joint position before any command, with the low byte first, is the baseline for the
  // movement measured below.
  const uint16_t before = static_cast<uint16_t>(listening.listener.Frames().back().bytes[4] |
                                                (listening.listener.Frames().back().bytes[5] << 8));

  // Commands go out until a frame that follows one shows the joint turned under the motor with
  // no fault. The time is a bound against hangs only: a loaded machine may stall this thread
  // past the device's watchdog now and then, and the next command drives the arm again.
  CVhpdBuf buffer(8);
  const sim::OutputFrame command{{1024, 2047, 2047}, 0x08, 0};
  int16_t moved = 0;
  // The value -1 is no fault reading, so the loop runs at least once and cannot end before a frame
  // has been looked at.
  int faults = -1;
  const int64_t end = platform::MicrosecondsNow() + 20'000'000;
  while (!(moved < -5 && faults == 0) && platform::MicrosecondsNow() < end) {
    std::memcpy(buffer.Buffer(), &command, 8);
    buffer.NumberOfBytesToTransfer = 8;
    ASSERT_EQ(talker.SubmitBuffer(&buffer), kVhpdStatusSuccess);
    ASSERT_EQ(talker.WaitForCompletion(&buffer, 1000), kVhpdStatusSuccess);
    const size_t seen = listening.listener.Frames().size();
    // The next frame may have been built before the command arrived, so a second one is awaited
    // before the arm is judged.
    ASSERT_TRUE(listening.listener.WaitFor(seen + 2, 10000));
    const auto last = listening.listener.Frames().back().bytes;
    // The difference is cut to 16 signed bits, so a counter that passes zero still gives a small
    // step: from 2 down to 65530 is -8.
    moved = static_cast<int16_t>(static_cast<uint16_t>(last[4] | (last[5] << 8)) - before);
    faults = last[21];
  }
  // The talker is still set up here, so the device keeps its command channel until the listener
  // has been shut down completely.
  listening.Stop(true);
  talker.ReleaseChannel();
  // Channel 0 of the Corvo: motor sign +1 turns joint 0 forwards, encoder sign -1 counts down.
  EXPECT_LT(moved, -5) << "the joint turned under the motor, seen in the frames";
  EXPECT_EQ(faults, 0) << "no faults, watchdog good";
}

}  // namespace
