#pragma once
// The library's own servo tick source: the timing device's connection signals the event
// "TandrelSignalEvent" once per servo period, and every other open device runs its servo timer
// without the event.
#include <cstdint>
#include <memory>

#include "iolib/servo_loop.h"
#include "platform/sync.h"

class CIOLibAPI;

// The timing device among the registered devices: the first on IEEE 1394, else the last
// parallel-port device on channel 0, else the first; a device without a tick (the null device)
// only when no other is open. 0, or -7 when no device is registered.
int GetTandrelTimingDevice(CIOLibAPI** device);

class TandrelTimer final : public ServoLoopTimer {
 public:
  TandrelTimer();
  ~TandrelTimer();  // stops the timer when it still runs
  TandrelTimer(const TandrelTimer&) = delete;
  TandrelTimer& operator=(const TandrelTimer&) = delete;

  int startTimer() override;
  int stopTimer() override;
  bool isRunning() override;
  int waitForTick(int milliseconds) override;
  int setTimerRate(int rate) override;
  int getTimerRate() override;
  int resetTick() override;

  // In a child the fork made: the timer ran the parent's devices, whose threads signal its
  // event there; it is forgotten as stopped, nothing closed. A single-threaded step of the fork.
  void ForgetAfterFork();

 private:
  void DisableAgain(const bool enabled[]);
  void CloseEvent();

  platform::CriticalSection lock_;  // guards everything below; not the loop lock
  uint8_t running_ = 0;
  CIOLibAPI* timingDevice_ = nullptr;  // chosen at the last start, not owned
  int32_t timingCardType_ = 0;         // its card type, so a tick never reads the device
  platform::EventHandle signalEvent_ = 0;
  // The event behind signalEvent_: a tick waits on it without a look-up by handle.
  std::shared_ptr<platform::Event> event_;
};
