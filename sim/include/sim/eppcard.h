#pragma once
// The simulated parallel-port card with the devices' kernel driver in front of it, as the PC
// reaches them: the device object "\\.\TandrelEPP_N" of the card on port N, and synchronous
// buffered control requests. One request exchanges the command frames and the input images of
// the card's two arm slots; others ask whether the device answers, set the card's hardware
// timer bits, and start or stop the timer event, which the card signals once per period from a
// thread of its own at the package's time-critical priority, on absolute deadlines of the
// monotonic clock.
//
// The platform layer's driver stand-in is the PC side; tests also drive the cards here directly.
// The cards are process-wide: on first use they are the `bus = epp` devices of the process's
// TANDREL_SIMULATION file; tests add and remove cards in code.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/arm_plant.h"

namespace sim {

// The driver's control requests (device type 0x9C40, buffered, any access).
namespace epp {
inline constexpr uint32_t kSetHardwareTimerFlags = 0x9C402414;  // 2 bytes: register, bits 5-7
inline constexpr uint32_t kReadWriteData = 0x9C402440;          // the 38-byte exchange, both ways
inline constexpr uint32_t kPortTalkTest = 0x9C402444;           // succeeds when the device answers
inline constexpr uint32_t kEnableTimerEvent = 0x9C402454;       // 12 bytes: event, kind, period
inline constexpr uint32_t kDisableTimerEvent = 0x9C402458;

inline constexpr uint32_t kExchangeBytes = 38;
inline constexpr uint32_t kTimerEventBytes = 12;
inline constexpr uint8_t kTimerFlagsRegister = 0x16;  // first byte of a timer-flags request
inline constexpr uint8_t kTimerFlagsMask = 0xE0;
inline constexpr uint8_t kTimer2000Hz = 0x20;      // the hardware timer runs at 2000 Hz, else 1000
inline constexpr uint8_t kTimerOn = 0xC0;          // both bits: the hardware timer runs
inline constexpr int32_t kLongestPeriodMs = 1000;  // a longer software period is refused

// The system error codes the driver completes a failed request with (0: success).
inline constexpr uint32_t kErrorInvalidFunction = 1;    // unknown control code
inline constexpr uint32_t kErrorInvalidHandle = 6;      // the timer request names no event
inline constexpr uint32_t kErrorGenFailure = 31;        // the card refused (fault injection)
inline constexpr uint32_t kErrorInvalidParameter = 87;  // a buffer of the wrong size or content
inline constexpr uint32_t kErrorIoDevice = 1117;        // the device did not answer
}  // namespace epp

struct EppCardOptions {
  int port = 0;  // 0..3: "\\.\TandrelEPP_<port>"
  ArmOptions arm;
  // The slot a one-arm arm answers in (0 or 1); an arm with two arms (six-axis) takes both.
  int slot = 0;
};

// The timer event as the card runs it.
struct EppTimerState {
  bool eventEnabled = false;
  bool softwareTimer = false;
  int32_t periodMs = 0;          // of the software timer
  uint32_t eventHandle = 0;      // as the request named it
  uint8_t hardwareFlags = 0;     // bits 5-7 of the last timer-flags request
  uint64_t eventsSignalled = 0;  // events signalled since the card was made
  bool realTime = false;         // the last timer thread ran at the time-critical priority
};

class EppCard {
 public:
  // Signals the event of a timer request; called on the card's timer thread. Like the kernel's
  // reference to the event object, it stays valid after the PC has closed its handle.
  using EventSignal = std::function<void()>;
  // The driver's look-up of the event a request names: an empty signal for a bad handle.
  using EventResolver = EventSignal (*)(uint32_t handle);

  EppCard(const EppCardOptions& options, std::unique_ptr<ArmPlant> arm);
  ~EppCard();  // stops the timer
  EppCard(const EppCard&) = delete;
  EppCard& operator=(const EppCard&) = delete;

  // --- what the PC's driver reaches ---
  // One control request: 0, or the system error code it fails with; `returned` gets the bytes
  // written to `out`. The exchange uses one buffer for both ways, so `in` and `out` may be the
  // same buffer.
  uint32_t Control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* returned, EventResolver resolve);
  // A handle to the device object was opened or closed; when the last one closes, the timer
  // event stops (the driver's clean-up of a closed file).
  void HandleOpened();
  void HandleClosed();
  bool Attached() const;

  // --- identity and state, for tests ---
  int Port() const { return options_.port; }
  int Slot() const { return options_.slot; }
  ArmPlant& Arm() { return *arm_; }
  int OpenHandles() const;
  uint64_t Exchanges() const;  // exchange requests the card carried out
  uint64_t TalkTests() const;  // talk tests the device answered or not
  // The last exchange request as it came in (zeros before the first).
  std::array<uint8_t, epp::kExchangeBytes> LastExchange() const;
  EppTimerState Timer() const;
  // The period the card signals the event at now; 0 while it signals nothing.
  int64_t TimerPeriodNs() const;
  // Waits until the card has signalled `total` events since it was made; false on time-out.
  bool WaitForSignals(uint64_t total, uint32_t timeoutMs) const;
  // On: the arm's time moves on only with the exchanges, by at most one timer period each, so a
  // stall of the machine between two reads does not move the arm further than one period would
  // (a test that needs every reading of a fast motion). Off (the default): the arm moves in real time.
  void SetArmPacedByExchanges(bool paced);

  // --- fault injection ---
  // The device stops answering: exchanges and talk tests fail with kErrorIoDevice, the arm gets
  // no commands. The card's timer goes on.
  void SetUnresponsive(bool unresponsive);
  // Requests with this control code fail with `error` (0 lets them through again).
  void FailRequests(uint32_t code, uint32_t error);

 private:
  friend class EppCards;
  void Detach();
  uint32_t Exchange(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                    uint32_t* returned);
  uint32_t EnableTimerEvent(const uint8_t* in, uint32_t inLength, EventResolver resolve);
  uint32_t SetHardwareTimerFlags(const uint8_t* in, uint32_t inLength);
  uint32_t InjectedFailureLocked(uint32_t code) const;
  bool AnswersLocked() const;
  void AdvanceArmLocked(int64_t untilNs, int64_t longestStepNs);
  int64_t TimerPeriodNsLocked() const;
  void StartTimer(EventSignal signal);
  void StopTimer();
  void TimerLoop(EventSignal signal);

  const EppCardOptions options_;
  std::unique_ptr<ArmPlant> arm_;

  mutable std::mutex mutex_;
  mutable std::condition_variable signalled_;
  std::condition_variable timerChanged_;
  bool attached_ = true;
  bool unresponsive_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> failures_;  // control code, error
  int openHandles_ = 0;
  int64_t armTimeNs_;  // monotonic time the arm has been advanced to
  bool armPacedByExchanges_ = false;
  uint64_t exchanges_ = 0;
  uint64_t talkTests_ = 0;
  std::array<uint8_t, epp::kExchangeBytes> lastExchange_{};
  EppTimerState timer_;
  uint64_t timerGeneration_ = 0;  // bumped whenever the timer's period may have changed
  bool timerStop_ = false;

  std::mutex controlMutex_;  // serialises starting and stopping the timer thread
  std::thread timerThread_;
};

class EppCards {
 public:
  static EppCards& Instance();

  // A new card; null with `error` set for a port outside 0..3 or already taken, a bad slot or
  // bad arm options.
  std::shared_ptr<EppCard> AddCard(const EppCardOptions& options, std::string* error = nullptr);
  // A removed card answers no request any more and stops its timer.
  bool RemoveCard(const std::shared_ptr<EppCard>& card);
  void RemoveAllCards();
  std::shared_ptr<EppCard> CardOnPort(int port) const;
  std::vector<std::shared_ptr<EppCard>> Cards() const;

 private:
  EppCards();
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EppCard>> cards_;
};

}  // namespace sim
