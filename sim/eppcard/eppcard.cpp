/*
 * Simulates a parallel-port card with an arm behind it, driven through numbered requests. Control
 * checks attachment and injected failures, then dispatches: an exchange hands command frames to
 * the arm and brings back its images, while the timer requests set up a thread that signals an
 * event periodically. The requests and that thread share the state under mutex_; controlMutex_
 * serialises starting and stopping the thread and is always taken before mutex_, never while
 * holding it. Each change of timer settings raises timerGeneration_, which tells the running
 * thread to work out its period afresh.
 */
#include "sim/eppcard.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sim/realtime.h"

namespace sim {
namespace {

// Bytes of the exchange buffer.
constexpr int kMaskByte = 0;
constexpr int kImageLengthByte = 1;  // + slot
constexpr int kFrameLengthByte = 3;  // + slot
// Slot 0 fills bytes 5..20 and slot 1 bytes 21..36, which puts the amplifier byte right behind
// them at 37.
constexpr int kBlockByte = 5;        // + 16 x slot
constexpr int kAmplifiersByte = 37;
constexpr uint8_t kImageLength = 16;
constexpr uint8_t kFrameLength = 8;

constexpr int64_t kHardwarePeriod1000HzNs = 1'000'000;
constexpr int64_t kHardwarePeriod2000HzNs = 500'000;
// An arm left alone for long is moved on by at most this much at once; its watchdog has long
// fallen by then, and the plant need not integrate the whole pause.
constexpr int64_t kLongestArmStepNs = 200'000'000;

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot run into the sign
// bit of an int. The bytes 0A 00 00 00 give 10 on any host.
uint32_t ReadLittle32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::chrono::steady_clock::time_point MonotonicTimePoint(int64_t ns) {
  // steady_clock is CLOCK_MONOTONIC, the clock of MonotonicNanoseconds.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

EppCard::EppCard(const EppCardOptions& options, std::unique_ptr<ArmPlant> arm)
    : options_(options), arm_(std::move(arm)), armTimeNs_(MonotonicNanoseconds()) {}

// Destroying a std::thread that is still joinable ends the process, so the thread has to be joined
// before the members go.
EppCard::~EppCard() {
  std::lock_guard<std::mutex> control(controlMutex_);
  StopTimer();
}

uint32_t EppCard::Control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                          uint32_t* returned, EventResolver resolve) {
  if (returned != nullptr) *returned = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!attached_) return epp::kErrorIoDevice;
    // An injected failure returns before the request takes effect, but a talk test still counts as
    // made. The lock is dropped before the dispatch because the branches take mutex_ themselves.
    if (const uint32_t error = InjectedFailureLocked(code); error != 0) {
      if (code == epp::kPortTalkTest) ++talkTests_;
      return error;
    }
  }
  const auto* input = static_cast<const uint8_t*>(in);
  switch (code) {
    case epp::kReadWriteData: {
      uint32_t written = 0;
      const uint32_t error = Exchange(input, inLength, static_cast<uint8_t*>(out), outLength, &written);
      if (returned != nullptr) *returned = written;
      return error;
    }
    case epp::kPortTalkTest: {
      std::lock_guard<std::mutex> lock(mutex_);
      ++talkTests_;
      return AnswersLocked() ? 0 : epp::kErrorIoDevice;
    }
    case epp::kSetHardwareTimerFlags:
      return SetHardwareTimerFlags(input, inLength);
    case epp::kEnableTimerEvent:
      return EnableTimerEvent(input, inLength, resolve);
    case epp::kDisableTimerEvent: {
      std::lock_guard<std::mutex> control(controlMutex_);
      StopTimer();
      return 0;
    }
    default:
      return epp::kErrorInvalidFunction;
  }
}

uint32_t EppCard::Exchange(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                           uint32_t* returned) {
  if (in == nullptr || out == nullptr || inLength != epp::kExchangeBytes || outLength < epp::kExchangeBytes)
    return epp::kErrorInvalidParameter;
  // One system buffer carries the request in and the answer out, so bytes the card does not
  // write come back as they went in.
  std::array<uint8_t, epp::kExchangeBytes> buffer;
  std::memcpy(buffer.data(), in, buffer.size());
  const uint8_t mask = buffer[kMaskByte];
  // Only bits 0 and 1 select slots, and at least one must be set. The length bytes of an
  // unselected slot are not looked at.
  if (mask == 0 || (mask & ~0x03) != 0) return epp::kErrorInvalidParameter;
  for (int slot = 0; slot < 2; ++slot) {
    if ((mask & (1 << slot)) == 0) continue;
    if (buffer[kImageLengthByte + slot] != kImageLength || buffer[kFrameLengthByte + slot] != kFrameLength)
      return epp::kErrorInvalidParameter;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the card decides whether to answer, so LastExchange also shows a well-formed
  // request that an unresponsive card turned down.
  lastExchange_ = buffer;
  if (!AnswersLocked()) return epp::kErrorIoDevice;
  if (armPacedByExchanges_) {
    // Paced by exchanges, the arm moves at most one timer period per exchange: at 1000 Hz an
    // exchange 5 ms after the last one moves it 1 ms and the other 4 ms are dropped. With no timer
    // running the limit is 1 ms.
    const int64_t period = TimerPeriodNsLocked();
    AdvanceArmLocked(MonotonicNanoseconds(), period > 0 ? period : kHardwarePeriod1000HzNs);
  } else {
    AdvanceArmLocked(MonotonicNanoseconds(), kLongestArmStepNs);
  }

  // -1 marks a slot with no arm. A two-arm plant maps slot to arm directly; a single arm in slot 1
  // with mask 3 gives {-1, 0}.
  int armOfSlot[2] = {-1, -1};
  for (int slot = 0; slot < 2; ++slot) {
    if ((mask & (1 << slot)) == 0) continue;
    if (arm_->Arms() == 2)
      armOfSlot[slot] = slot;
    else if (slot == options_.slot)
      armOfSlot[slot] = 0;
  }
  // Both commands are applied before either image is read, so the images of a two-arm plant
  // reflect the whole request.
  for (int slot = 0; slot < 2; ++slot) {
    if (armOfSlot[slot] < 0) continue;
    OutputFrame frame;
    std::memcpy(&frame, &buffer[kBlockByte + 16 * slot], sizeof frame);
    // The card's own enable gates both arms' amplifiers.
    if (buffer[kAmplifiersByte] == 0) frame.control &= static_cast<uint8_t>(~kControlAmplifiers);
    arm_->ApplyCommand(armOfSlot[slot], frame);
  }
  bool answered = false;
  for (int slot = 0; slot < 2; ++slot) {
    if ((mask & (1 << slot)) == 0) continue;
    // A slot with nothing plugged in reads as zeros: no watchdog, so the PC sees a fault.
    InputImage image{};
    if (armOfSlot[slot] >= 0) {
      image = arm_->Image(armOfSlot[slot]);
      answered = true;
    }
    std::memcpy(&buffer[kBlockByte + 16 * slot], &image, sizeof image);
  }
  // Counts once per exchange, however many arms answered, and after the images are read, so both
  // arms' images carry the same counter value.
  if (answered) arm_->CountFrame();
  ++exchanges_;
  std::memcpy(out, buffer.data(), buffer.size());
  *returned = epp::kExchangeBytes;
  return 0;
}

uint32_t EppCard::SetHardwareTimerFlags(const uint8_t* in, uint32_t inLength) {
  if (in == nullptr || inLength != 2 || in[0] != epp::kTimerFlagsRegister ||
      (in[1] & ~epp::kTimerFlagsMask) != 0)
    return epp::kErrorInvalidParameter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer_.hardwareFlags = in[1];
    // A running loop sees the new generation and restarts its period; without a thread the flags
    // simply wait for the next EnableTimerEvent.
    ++timerGeneration_;
  }
  timerChanged_.notify_all();
  return 0;
}

uint32_t EppCard::EnableTimerEvent(const uint8_t* in, uint32_t inLength, EventResolver resolve) {
  if (in == nullptr || inLength != epp::kTimerEventBytes) return epp::kErrorInvalidParameter;
  const uint32_t handle = ReadLittle32(in);
  const uint8_t software = in[4];
  // Read as signed, so FF FF FF FF becomes -1 and fails the lower bound. Bytes 5..7 are ignored.
  const auto periodMs = static_cast<int32_t>(ReadLittle32(in + 8));
  if (software > 1 || periodMs < 1 || periodMs > epp::kLongestPeriodMs) return epp::kErrorInvalidParameter;
  // Resolved before the old timer is stopped, so a bad handle leaves a running timer as it was.
  EventSignal signal = resolve != nullptr ? resolve(handle) : EventSignal{};
  if (!signal) return epp::kErrorInvalidHandle;

  std::lock_guard<std::mutex> control(controlMutex_);
  StopTimer();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Detach may have run since Control looked. It clears attached_ before it waits for
    // controlMutex_, so either this test sees that or Detach's own StopTimer ends the thread
    // started below.
    if (!attached_) return epp::kErrorIoDevice;
    timer_.eventEnabled = true;
    timer_.softwareTimer = software != 0;
    timer_.periodMs = periodMs;
    timer_.eventHandle = handle;
    timerStop_ = false;
    ++timerGeneration_;
  }
  StartTimer(std::move(signal));
  return 0;
}

// Caller holds controlMutex_ and has stopped any earlier thread.
void EppCard::StartTimer(EventSignal signal) {
  timerThread_ = std::thread([this, signal = std::move(signal)] { TimerLoop(signal); });
}

// Caller holds controlMutex_.
void EppCard::StopTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timerStop_ = true;
    timer_.eventEnabled = false;
    ++timerGeneration_;
  }
  timerChanged_.notify_all();
  // Joined with mutex_ released, since the loop needs it to see timerStop_ and leave. The signal
  // callback must not lead here: the thread would be joining itself.
  if (timerThread_.joinable()) timerThread_.join();
}

// Zero means that no event is due. A software period of 5 ms gives 5'000'000 and ignores the
// hardware flags.
int64_t EppCard::TimerPeriodNsLocked() const {
  if (!timer_.eventEnabled) return 0;
  if (timer_.softwareTimer) return static_cast<int64_t>(timer_.periodMs) * 1'000'000;
  // The hardware timer paces the event at its own rate; the request's period is not used.
  if ((timer_.hardwareFlags & epp::kTimerOn) != epp::kTimerOn) return 0;
  return (timer_.hardwareFlags & epp::kTimer2000Hz) != 0 ? kHardwarePeriod2000HzNs : kHardwarePeriod1000HzNs;
}

void EppCard::TimerLoop(EventSignal signal) {
  const bool realTime = RaiseCurrentThreadToTimeCritical();
  std::unique_lock<std::mutex> lock(mutex_);
  timer_.realTime = realTime;
  // One behind on purpose, so the first pass computes the period and deadline.
  uint64_t generation = timerGeneration_ - 1;
  int64_t period = 0;
  int64_t deadline = 0;
  const auto changed = [&] { return timerStop_ || generation != timerGeneration_; };
  while (!timerStop_) {
    if (generation != timerGeneration_) {
      generation = timerGeneration_;
      period = TimerPeriodNsLocked();
      deadline = MonotonicNanoseconds() + period;
    }
    if (period == 0) {  // the hardware timer is off: nothing to signal until it is switched on
      timerChanged_.wait(lock, changed);
      continue;
    }
    // True means the settings changed or a stop was asked for, so the loop starts over without
    // signalling; false means the deadline passed.
    if (timerChanged_.wait_until(lock, MonotonicTimePoint(deadline), changed)) continue;
    // Advances to the deadline rather than to the present, so a late wake-up does not make the
    // arm's steps uneven.
    if (!armPacedByExchanges_) AdvanceArmLocked(deadline, kLongestArmStepNs);
    ++timer_.eventsSignalled;
    // Released during the callback so that it, or a thread it wakes, can use the card. Settings
    // changed meanwhile are picked up at the top of the loop.
    lock.unlock();
    signal();
    lock.lock();
    signalled_.notify_all();
    deadline += period;
    // The event is a level: periods lost to a stall are not owed, the next deadline is ahead.
    const int64_t now = MonotonicNanoseconds();
    // Keeps the phase: with a 1 ms period, a deadline at 10 ms and the time now 12.3 ms, the next
    // deadline is 13 ms.
    if (now >= deadline) deadline += ((now - deadline) / period + 1) * period;
  }
}

void EppCard::AdvanceArmLocked(int64_t untilNs, int64_t longestStepNs) {
  // An exchange may already have moved the arm past the timer's deadline; time then stands still
  // instead of running back.
  if (untilNs <= armTimeNs_) return;
  const int64_t step = std::min(untilNs - armTimeNs_, longestStepNs);
  arm_->Advance(static_cast<double>(step) * 1e-9);
  // Set to the full time even when the step was cut: after a 500 ms gap the arm moves 200 ms and
  // the rest is forgotten.
  armTimeNs_ = untilNs;
}

bool EppCard::AnswersLocked() const { return attached_ && !unresponsive_; }

uint32_t EppCard::InjectedFailureLocked(uint32_t code) const {
  for (const auto& [failing, error] : failures_)
    if (failing == code) return error;
  return 0;
}

void EppCard::HandleOpened() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++openHandles_;
}

void EppCard::HandleClosed() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A surplus close leaves the count at zero, and still stops the timer.
    if (openHandles_ > 0) --openHandles_;
    last = openHandles_ == 0;
  }
  if (last) {
    std::lock_guard<std::mutex> control(controlMutex_);
    StopTimer();
  }
}

void EppCard::Detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_ = false;
  }
  std::lock_guard<std::mutex> control(controlMutex_);
  StopTimer();
}

bool EppCard::Attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attached_;
}

int EppCard::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openHandles_;
}

uint64_t EppCard::Exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

uint64_t EppCard::TalkTests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return talkTests_;
}

std::array<uint8_t, epp::kExchangeBytes> EppCard::LastExchange() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastExchange_;
}

EppTimerState EppCard::Timer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timer_;
}

int64_t EppCard::TimerPeriodNs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return TimerPeriodNsLocked();
}

// The total runs over the card's whole life, as restarting the timer does not reset it. Add to
// Timer().eventsSignalled to wait for further signals; false means time-out.
bool EppCard::WaitForSignals(uint64_t total, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return signalled_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return timer_.eventsSignalled >= total; });
}

void EppCard::SetArmPacedByExchanges(bool paced) {
  std::lock_guard<std::mutex> lock(mutex_);
  armPacedByExchanges_ = paced;
}

// Exchanges and talk tests then fail with an I/O error, while timer requests still work.
void EppCard::SetUnresponsive(bool unresponsive) {
  std::lock_guard<std::mutex> lock(mutex_);
  unresponsive_ = unresponsive;
}

void EppCard::FailRequests(uint32_t code, uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping the old entry first keeps one failure per code; an error of 0 therefore just clears
  // it.
  std::erase_if(failures_, [&](const auto& entry) { return entry.first == code; });
  if (error != 0) failures_.emplace_back(code, error);
}

}  // namespace sim
