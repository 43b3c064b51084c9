/*
 * Simulates a FireWire device: it answers asynchronous reads and writes of its registers and
 * configuration ROM, and streams isochronous frames built from a simulated arm. Writing the start
 * or beacon register launches a thread that advances the arm, builds a frame and sends it over the
 * bus at each deadline. Host packets come back through OnHostPacket and become arm commands.
 * controlMutex_ puts starting and stopping the stream in order, while mutex_ guards the state; the
 * stream thread takes mutex_, so nobody may hold that one while joining it.
 */
#include <chrono>
#include <cstring>

#include "bus1394/config_rom.h"
#include "sim/bus1394.h"
#include "sim/realtime.h"

namespace sim {
namespace {

constexpr uint8_t kUnreadFiller = 0x5A;  // bytes of a frame that no reader should look at
constexpr uint32_t kShortFrameBytes = 40;
constexpr int64_t kCatchUpPeriods = 10;  // a stream that fell further behind skips ahead

// Stores the low byte first: 0x1234 becomes 0x34, 0x12.
void PutWord(uint8_t* frame, int at, uint16_t value) {
  frame[at] = static_cast<uint8_t>(value);
  frame[at + 1] = static_cast<uint8_t>(value >> 8);
}

// "F" frame: the image bytes of each arm on even bytes, their status bytes, the arm count.
void BuildFFrame(const InputImage images[2], int arms, uint8_t frame[kFrameBytes]) {
  std::memset(frame, kUnreadFiller, kFrameBytes);
  for (int arm = 0; arm < 2; ++arm) {
    const InputImage& image = images[arm < arms ? arm : 0];
    uint8_t bytes[sizeof(InputImage)];
    std::memcpy(bytes, &image, sizeof bytes);
    const int base = arm == 0 ? 4 : 36;
    if (arm < arms) {
      // The first twelve bytes of the image land on every second byte, 4 to 26 for the first arm
      // and 36 to 58 for the second. The odd bytes between them keep the filler.
      for (int i = 0; i < 12; ++i) frame[base + 2 * i] = bytes[i];
      frame[arm == 0 ? 30 : 62] = image.status;
      frame[arm == 0 ? 34 : 66] = image.speedRevision;
    } else {
      for (int i = 0; i < 12; ++i) frame[base + 2 * i] = 0;
      frame[62] = 0;
      frame[66] = 0;
    }
  }
  frame[68] = 'F';
  frame[69] = arms == 2 ? '2' : '1';
  // Digital inputs and counter exist once per frame and come from the first arm.
  frame[71] = images[0].inputs;
  frame[72] = images[0].counter;
}

// "FW" status-block frame: three encoders, three analog channels read as a ratio of two
// readings (B / (A + B) of 4095), flags and faults.
void BuildFWFrame(const InputImage& image, bool analogRatio, uint8_t frame[kFrameBytes]) {
  std::memset(frame, kUnreadFiller, kFrameBytes);
  // Image stores channel 0 in word 2, so this order puts channels 0, 1 and 2 one after the other.
  PutWord(frame, 4, static_cast<uint16_t>(image.counts[2]));
  PutWord(frame, 6, static_cast<uint16_t>(image.counts[0]));
  PutWord(frame, 8, static_cast<uint16_t>(image.counts[1]));
  for (int k = 0; k < 3; ++k) {
    uint16_t a = 0;
    uint16_t b = 0;
    if (analogRatio) {
      int value = static_cast<uint16_t>(image.counts[3 + k]);
      // Clamping keeps both readings above zero. A value of 1000 gives b = 1000 and a = 3095,
      // which sum to 4095 and so give 1000 back as the ratio.
      value = value < 1 ? 1 : value > 4094 ? 4094 : value;
      b = static_cast<uint16_t>(value);
      a = static_cast<uint16_t>(4095 - value);
    } else {
      a = static_cast<uint16_t>(image.counts[3 + k]);
    }
    PutWord(frame, 10 + 2 * k, b);
    PutWord(frame, 22 + 2 * k, a);
  }
  frame[16] = frame[17] = 0;
  frame[18] = image.counter;
  uint8_t flags = 0;
  if (image.status & kStatusButton) flags |= 0x01;     // button released
  if (image.status & kStatusPresence) flags |= 0x02;   // stylus absent / second button up
  // The sense is turned round: the status bit is clear while the input is active, the flag is set.
  // The watchdog bit below is inverted in the same way.
  if (!(image.status & kStatusInput0)) flags |= 0x04;  // digital inputs active
  if (analogRatio) flags |= 0x10;
  frame[19] = flags;
  frame[20] = 0;
  uint8_t faults = 0;
  if (image.status & kStatusOverCurrent) faults |= 0x08;
  if (!(image.status & kStatusWatchdogGood)) faults |= 0x10;
  // Moves the overspeed bits from 4 to 6 up to 5 to 7, so 0x20 for axis 1 becomes 0x40.
  faults |= static_cast<uint8_t>((image.speedRevision & 0x70) << 1);
  frame[21] = faults;
  frame[30] = 'F';
  frame[31] = 'W';
}

}  // namespace

// Initialization order matters here: descriptor_ reads the model through the arm parameter before
// that is moved into arm_, and rom_ needs both arm_ and descriptor_ ready.
Device1394::Device1394(Bus1394& bus, const Device1394Options& options, std::unique_ptr<ArmPlant> arm)
    : bus_(bus),
      options_(options),
      descriptor_(options.descriptor.empty() ? arm->Model().descriptor : options.descriptor),
      arm_(std::move(arm)),
      rom_(BuildConfigRom(options.serial, static_cast<uint32_t>(arm_->Model().modelType), descriptor_)) {}

// The stream thread uses this object's members, so it has to be finished before they go away.
Device1394::~Device1394() {
  std::lock_guard<std::mutex> control(controlMutex_);
  StopStream();
}

bool Device1394::Attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attached_;
}

void Device1394::Detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before controlMutex_ is taken. A write that still found the device attached holds
    // that mutex, so the stop below comes after whatever stream it starts; later writes are
    // refused.
    attached_ = false;
  }
  std::lock_guard<std::mutex> control(controlMutex_);
  StopStream();
}

// Uses up one queued result per access. A queued success returns false, so that access is carried
// out normally: queueing success and then a timeout makes the second access fail. The caller holds
// mutex_.
bool Device1394::TakeQueuedResult(uint32_t* code) {
  if (queuedResults_.empty()) return false;
  *code = queuedResults_.front();
  queuedResults_.pop_front();
  return *code != completion::kSuccess;
}

uint8_t Device1394::RegisterLocked(uint8_t reg) const {
  switch (reg) {
    case kRegComputerChannel:
      return computerChannel_;
    case kRegDeviceChannel:
      return deviceChannel_;
    case kRegStartStop:
      return startStop_;
    case kRegBoardStatus:
      return hung_ ? 0 : 1;
    case kRegFirmwareHigh:
      return static_cast<uint8_t>(options_.firmware >> 8);
    case kRegFirmwareLow:
      return static_cast<uint8_t>(options_.firmware);
    case kRegBeaconRate:
      // Firmware without a beacon register reads zero here, and AsyncWrite refuses to write it.
      return options_.firmware >= kBeaconRateFirmware ? beaconRate_ : 0;
    default:
      return 0;
  }
}

uint8_t Device1394::Register(uint8_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RegisterLocked(reg);
}

// A request must lie wholly inside the ROM or wholly inside the registers; one that runs over an
// end gets an address error.
uint32_t Device1394::AsyncRead(uint64_t address, uint8_t* data, uint32_t length, uint32_t timeoutMs) {
  if (!data || length == 0) return completion::kInvalidParameter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attached_) return completion::kDeviceRemoved;
    if (!unresponsive_) {
      uint32_t code = 0;
      if (TakeQueuedResult(&code)) return code;
      if (address >= kConfigRomBase && address + length <= kConfigRomBase + kConfigRomBytes) {
        std::memcpy(data, rom_.data() + (address - kConfigRomBase), length);
        return completion::kSuccess;
      }
      if (address >= kRegisterBase && address + length <= kRegisterBase + kRegisterCount) {
        for (uint32_t i = 0; i < length; ++i) {
          data[i] = RegisterLocked(static_cast<uint8_t>(address - kRegisterBase + i));
        }
        return completion::kSuccess;
      }
      return completion::kAddressError;
    }
  }
  // Sleeps without the lock, so the stream and other callers carry on while this read times out.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return completion::kTimeout;
}

uint32_t Device1394::AsyncWrite(uint64_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
  if (!data || length == 0) return completion::kInvalidParameter;
  // Held until the stream has been started or stopped, so two writes cannot interleave their
  // changes to the thread.
  std::lock_guard<std::mutex> control(controlMutex_);
  bool start = false;
  bool stop = false;
  int64_t period = 0;
  bool timedOut = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attached_) return completion::kDeviceRemoved;
    timedOut = unresponsive_;
    if (!timedOut) {
      uint32_t code = 0;
      if (TakeQueuedResult(&code)) return code;
      if (address < kRegisterBase || address + length > kRegisterBase + kRegisterCount) {
        return completion::kAddressError;
      }
      const uint32_t first = static_cast<uint32_t>(address - kRegisterBase);
      // The whole block is checked before the first byte is stored, so a write that touches a
      // read-only register changes nothing.
      for (uint32_t reg = first; reg < first + length; ++reg) {
        const bool writable = reg == kRegComputerChannel || reg == kRegDeviceChannel ||
                              reg == kRegStartStop ||
                              (reg == kRegBeaconRate && options_.firmware >= kBeaconRateFirmware);
        if (!writable) return completion::kAddressError;
      }
      for (uint32_t i = 0; i < length; ++i) {
        const uint8_t value = data[i];
        switch (first + i) {
          case kRegComputerChannel:
            computerChannel_ = value;
            break;
          case kRegDeviceChannel:
            deviceChannel_ = value;
            break;
          case kRegStartStop:
            startStop_ = value;
            // Other nonzero values are stored and read back but neither start nor stop the stream.
            if (value == kStartHapticsLoop) {
              start = true;
              period = 8 * kCycleNs;
            } else if (value == 0) {
              stop = true;
            }
            break;
          case kRegBeaconRate:
            beaconRate_ = value;
            start = value != 0;
            stop = value == 0;
            // The value is the frame period in bus cycles, so 4 sends a frame every fourth cycle.
            period = value * kCycleNs;
            break;
        }
      }
    }
  }
  if (timedOut) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return completion::kTimeout;
  }
  // The stream thread is started and stopped outside the state lock: it takes that lock.
  if (start)
    StartStream(period);
  else if (stop)
    StopStream();
  return completion::kSuccess;
}

// Expects the caller to hold controlMutex_ but not mutex_.
void Device1394::StartStream(int64_t periodNs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    periodNs_ = periodNs;
    if (streaming_) return;  // a running stream takes the new period at its next deadline
  }
  // Assigning to a std::thread that is still joinable would end the process, so a finished thread
  // is joined first.
  if (streamThread_.joinable()) streamThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread exists, because the loop leaves as soon as it finds the flag clear.
    streaming_ = true;
  }
  streamThread_ = std::thread([this] { StreamLoop(); });
}

// The loop notices the cleared flag after its current sleep, so the join can take up to the time
// left to the next deadline. A thread cannot join itself, hence the comparison of ids.
void Device1394::StopStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streaming_ = false;
  }
  if (streamThread_.joinable() && streamThread_.get_id() != std::this_thread::get_id()) {
    streamThread_.join();
  }
}

bool Device1394::Streaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streaming_;
}

int64_t Device1394::FramePeriodNs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return periodNs_;
}

uint32_t Device1394::BuildFrame(uint8_t frame[kFrameBytes], bool armMoved) {
  // Paced by commands, the counter moves on with the arm only: a frame whose arm did not move
  // reads as the one before it.
  if (options_.armPacedByCommands && armMoved) arm_->CountFrame();
  const InputImage images[2] = {arm_->Image(0), arm_->Image(1)};
  // Counting after both images were taken lets this frame carry the old value and the next one the
  // new.
  if (!options_.armPacedByCommands) arm_->CountFrame();
  const ArmModel& model = arm_->Model();
  if (model.statusBlockFrame) {
    BuildFWFrame(images[0], model.joints == kMaxJoints, frame);
  } else {
    BuildFFrame(images, model.arms, frame);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Faults act on the finished frame in the order they were queued, one at a time.
  if (frameFaults_.empty()) return kFrameBytes;
  auto& [fault, count] = frameFaults_.front();
  uint32_t length = kFrameBytes;
  switch (fault) {
    case FrameFault::kBadTag:
      frame[model.statusBlockFrame ? 30 : 68] = 'X';
      break;
    case FrameFault::kBadArmCount:
      if (model.statusBlockFrame)
        frame[30] = 'X';
      else
        frame[69] = '3';
      break;
    case FrameFault::kShort:
      length = kShortFrameBytes;
      break;
    case FrameFault::kEmpty:
      length = 0;
      break;
  }
  // A positive count is used up frame by frame. A negative one stays in force until
  // ClearFrameFaults, and also holds back the faults queued behind it.
  if (count > 0 && --count == 0) frameFaults_.pop_front();
  return length;
}

// Runs on the stream thread until streaming_ is cleared. Each round sleeps to the deadline, copies
// the settings under the lock, advances the arm, sends a frame and sets the next deadline.
void Device1394::StreamLoop() {
  const bool realTime = RaiseCurrentThreadToTimeCritical();
  int64_t period;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.realTime = realTime;
    period = periodNs_;
  }
  int64_t lastDeadline = MonotonicNanoseconds();
  int64_t deadline = lastDeadline + period;
  uint64_t commandsAtLastFrame = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Commands received before the stream started do not count as new for the first frame.
    commandsAtLastFrame = commandPackets_;
  }
  uint8_t frame[kFrameBytes];
  while (true) {
    SleepUntil(deadline);
    bool send;
    uint8_t channel;
    bool commanded;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!streaming_) break;
      period = periodNs_;
      channel = deviceChannel_;
      // A hung or halted device sends nothing, yet its arm goes on moving below.
      send = !hung_ && !halted_ && channel < kNoChannel;
      commanded = commandPackets_ != commandsAtLastFrame;
      commandsAtLastFrame = commandPackets_;
    }
    if (!options_.armPacedByCommands) {
      // Advances by the distance between deadlines, not by measured time, so thread jitter does
      // not reach the motion. After skipped cycles the distance includes them, and simulated time
      // keeps up.
      arm_->Advance(static_cast<double>(deadline - lastDeadline) * 1e-9);
    } else if (commanded) {
      // One period per round that saw new commands, however many of them arrived.
      arm_->Advance(static_cast<double>(period) * 1e-9);
    }
    lastDeadline = deadline;
    if (send) {
      const uint32_t length = BuildFrame(frame, commanded);
      // Taken before Transmit, so the time the receivers spend is not counted as lateness.
      const int64_t lateness = MonotonicNanoseconds() - deadline;
      // Called without mutex_: Transmit takes the bus lock and then asks each other device for its
      // channel, so holding a device lock here could deadlock.
      bus_.Transmit(this, channel, frame, length);
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.framesSent;
      stats_.totalLatenessNs += lateness;
      if (lateness > stats_.maxLatenessNs) stats_.maxLatenessNs = lateness;
      framesChanged_.notify_all();
    }
    // Counted from the last deadline and not from now, so small delays do not add up.
    deadline += period;
    const int64_t behind = MonotonicNanoseconds() - deadline;
    if (behind > kCatchUpPeriods * period) {
      // The real device's frames are cycle-locked in hardware and never late: frames the
      // thread owes from a short stall go out at once; after a long one those cycles are gone.
      const int64_t missed = behind / period;
      deadline += missed * period;
      std::lock_guard<std::mutex> lock(mutex_);
      stats_.deadlinesMissed += static_cast<uint64_t>(missed);
    }
  }
}

StreamStats Device1394::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

// total is a running count, not a number of further frames. Returns false if the timeout passes
// first.
bool Device1394::WaitForFrames(uint64_t total, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return framesChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return stats_.framesSent >= total; });
}

// Called from Bus1394::Transmit with the bus lock held. The packet is recorded under mutex_, then
// split into one command per arm.
void Device1394::OnHostPacket(const uint8_t* data, uint32_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hung_ || !attached_) return;
    // One whole command is the least a packet must hold; shorter ones are counted and dropped.
    if (length < sizeof(OutputFrame)) {
      ++malformedCommands_;
      return;
    }
    lastCommand_.assign(data, data + length);
    ++commandPackets_;
  }
  for (int arm = 0; arm < arm_->Arms(); ++arm) {
    // A packet with a single command leaves the second arm's last command standing, and that arm's
    // watchdog keeps running.
    if (length < (arm + 1) * sizeof(OutputFrame)) break;
    OutputFrame frame;
    // Copied because the packet bytes need not be aligned for an OutputFrame.
    std::memcpy(&frame, data + arm * sizeof(OutputFrame), sizeof frame);
    arm_->ApplyCommand(arm, frame);
  }
}

uint8_t Device1394::ComputerChannel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return computerChannel_;
}

std::vector<uint8_t> Device1394::LastCommandPacket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastCommand_;
}

uint64_t Device1394::CommandPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandPackets_;
}

uint64_t Device1394::MalformedCommandPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return malformedCommands_;
}

void Device1394::QueueAsyncResults(std::vector<uint32_t> codes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queuedResults_.insert(queuedResults_.end(), codes.begin(), codes.end());
}

// A hung device still answers register accesses, with a board status of zero, but sends no frames
// and ignores host packets.
void Device1394::SetHung(bool hung) {
  std::lock_guard<std::mutex> lock(mutex_);
  hung_ = hung;
}

// Affects asynchronous accesses, which then time out; a running stream goes on.
void Device1394::SetUnresponsive(bool unresponsive) {
  std::lock_guard<std::mutex> lock(mutex_);
  unresponsive_ = unresponsive;
}

void Device1394::InjectFrameFault(FrameFault fault, int count) {
  // Zero is turned away because BuildFrame would otherwise treat such an entry as one without end.
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  frameFaults_.emplace_back(fault, count);
}

void Device1394::ClearFrameFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  frameFaults_.clear();
}

// Holds back the frames while the thread keeps running, so Streaming still reports true and
// commands are still accepted.
void Device1394::SetStreamHalted(bool halted) {
  std::lock_guard<std::mutex> lock(mutex_);
  halted_ = halted;
}

}  // namespace sim
