#pragma once
// A device of the test's in a registry slot of its choice, whose servo-timer operations (the
// API object's slots 76 to 78) are scripted and recorded, for the default tick source.
//
//   CallRecord record;
//   TimerDevice device("t", kCard1394, 0, /*slot*/ 3, &record);   // unregistered when it goes
//   device.ticking = true;   // once given the tick event, signals it every millisecond
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "api/iolib_api.h"
#include "platform/sync.h"
#include "support/servo_loop_rig.h"

// A registered device whose servo-timer operations are scripted and recorded as
// "<name> on", "<name> on event" (the tick event handed over) and "<name> off".
class TimerDevice final : public CIOLibAPI {
 public:
  TimerDevice(std::string name, int32_t cardType, int32_t channel, int slot, CallRecord* record)
      : name_(std::move(name)), record_(record) {
    m_DeviceData.descriptor.cardType = cardType;
    m_DeviceData.descriptor.channel = channel;
    // A fixed slot, as the handles of devices opened in some order would be.
    m_TandrelArray[slot] = this;
    m_Handle = slot;
    ++m_NumTandrels;
  }
  ~TimerDevice() { StopTicking(); }

  int EnableServoLoopTimer(platform::EventHandle event, int on) override {
    record_->Add(name_ + (on ? " on" : " off") + (event != 0 ? " event" : ""));
    if (on && event != 0) {
      if (firstTickOnEnable) platform::SetEvent(event);
      if (ticking) StartTicking(event);
    }
    if (!on) StopTicking();
    return on ? enableResult : disableResult;
  }
  int SetServoLoopRate(uint32_t rate) override {
    record_->Add(name_ + " rate " + std::to_string(rate));
    if (rateResult == 0) rate_ = rate;
    return rateResult;
  }
  uint32_t GetServoLoopRate() override { return rate_; }

  int enableResult = 1;  // the connections' success status
  int disableResult = 1;
  int rateResult = 0;
  bool firstTickOnEnable = false;  // a tick as soon as the event is handed over
  bool ticking = false;            // then a tick every millisecond, as a connection's thread would

 private:
  void StartTicking(platform::EventHandle event) {
    StopTicking();
    stop_ = false;
    ticker_ = std::thread([this, event] {
      while (!stop_) {
        platform::SetEvent(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void StopTicking() {
    stop_ = true;
    if (ticker_.joinable()) ticker_.join();
  }

  std::string name_;
  CallRecord* record_;
  uint32_t rate_ = 1000;
  std::atomic<bool> stop_{true};
  std::thread ticker_;
};
