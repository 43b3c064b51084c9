// The default tick source: one timing device signals the tick event, the other open devices run
// their servo timers without it.
#include "servo/tandrel_timer.h"

#include <cerrno>
#include <mutex>
#include <new>

#include "api/iolib_api.h"
#include "connections/haptic_connection.h"
#include "devaccess/tandrel_device.h"
#include "iolib/log.h"
#include "platform/thread.h"

namespace {

constexpr char kSignalEventName[] = "TandrelSignalEvent";
constexpr int kFirstTickWaitMs = 100;

unsigned Tid() { return static_cast<unsigned>(platform::CurrentThreadId()); }

const ConnectionDescriptor& DescriptorOf(CIOLibAPI* device) { return device->GetMemberData()->descriptor; }

// The null device has no connection to signal a tick: every tick on it is a missed one.
bool HasTick(CIOLibAPI* device) {
  const _TANDREL_DEVICE_DATA& d = *device->GetMemberData();
  return d.modelType != kModelNull && d.descriptor.cardType != kCardNull;
}

bool IsRegistered(const CIOLibAPI* device) {
  if (device == nullptr) return false;
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot)
    if (CIOLibAPI::m_TandrelArray[slot] == device) return true;
  return false;
}

// A device's servo timer switched, as the servo loop reports it: a connection's failure status
// becomes the library's code for it (a lost device's -13 is -26); the device API's own -10 (no
// connection) is one already.
int SwitchDeviceTimer(CIOLibAPI* device, platform::EventHandle event, int on) {
  const int status = device->EnableServoLoopTimer(event, on);
  if (status >= 0 || device->m_Connection == nullptr) return status;
  return MapConnectionError(device->m_Connection, status);
}

}  // namespace

int GetTandrelTimingDevice(CIOLibAPI** device) {
  *device = nullptr;
  if (CIOLibAPI::m_NumTandrels == 0) {
    WriteToLogFile("GetTandrelTimingDevice: No devices have been initialized\n");
    return kServoLoopNoDevice;
  }
  // A device with a tick is taken over one without, whatever the order they were opened in.
  CIOLibAPI* choice = nullptr;
  CIOLibAPI* tickless = nullptr;
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot) {
    CIOLibAPI* candidate = CIOLibAPI::m_TandrelArray[slot];
    if (candidate == nullptr) continue;
    if (!HasTick(candidate)) {
      if (tickless == nullptr) tickless = candidate;
      continue;
    }
    const ConnectionDescriptor& descriptor = DescriptorOf(candidate);
    if (descriptor.cardType == kCard1394) {
      choice = candidate;
      break;
    }
    if ((descriptor.cardType == kCardEPP && descriptor.channel == 0) || choice == nullptr) choice = candidate;
  }
  if (choice == nullptr) choice = tickless;
  if (choice == nullptr) {
    WriteToLogFile("GetTandrelTimingDevice: Error finding Tandrel timing device\n");
    return kServoLoopNoDevice;
  }
  WriteToLogFile("TID(%X, %d) Timing device found\n", Tid(), 0);
  *device = choice;
  return 0;
}

TandrelTimer::TandrelTimer() = default;

TandrelTimer::~TandrelTimer() {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  if (running_) stopTimer();
  CloseEvent();  // still open after a start that failed
}

int TandrelTimer::startTimer() {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  if (running_) {
    WriteToLogFile("TandrelTimer::startTimer: Timer already started\n");
    return 0;
  }
  CIOLibAPI* device = nullptr;
  if (const int result = GetTandrelTimingDevice(&device); result != 0) return result;

  // A start that failed left its event open; it is used again rather than opened twice.
  if (signalEvent_ == 0) {
    signalEvent_ = platform::CreateEventHandle(true, false, kSignalEventName);
    event_ = platform::EventFromHandle(signalEvent_);
    if (signalEvent_ == 0 || !event_) {
      CloseEvent();
      WriteToLogFile("TID(%X, %d) Error creating timing event", Tid(), 0);
      return kServoLoopNoTick;
    }
  }
  timingDevice_ = device;
  timingCardType_ = DescriptorOf(device).cardType;

  bool enabled[kMaxTandrels] = {};
  int deviceSlot = -1;
  int result = 0;
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels && result >= 0; ++slot) {
    CIOLibAPI* other = CIOLibAPI::m_TandrelArray[slot];
    if (other == nullptr) continue;
    if (other == device) {
      deviceSlot = slot;
      continue;
    }
    result = SwitchDeviceTimer(other, 0, 1);
    enabled[slot] = result >= 0;
  }
  if (result >= 0) {
    result = SwitchDeviceTimer(device, signalEvent_, 1);
    if (result >= 0 && deviceSlot >= 0) enabled[deviceSlot] = true;
  }
  if (result < 0) {
    WriteToLogFile("TID(%X, %d) Failed to enable servo loop timer\n", Tid(), 0);
  } else if (timingCardType_ == kCard1394) {
    // The streams of a 1394 device must be seen running before the loop relies on them.
    result = waitForTick(kFirstTickWaitMs);
    if (result != 0) WriteToLogFile("TID(%X, %d) Error waiting for event\n", Tid(), 0);
  }
  if (result < 0) {
    DisableAgain(enabled);
    WriteToLogFile("TID(%X, %d) Error cleanup: GetLastError = %d\n", Tid(), 0, errno);
    WriteToLogFile("TID(%X, %d) Error cleanup: m_hSignalEvent = %X\n", Tid(), 0,
                   static_cast<unsigned>(signalEvent_));
    if (!platform::ResetEvent(signalEvent_))
      WriteToLogFile("TID(%X, %d) ResetEvent failed (GetLastError = %X)\n", Tid(), 0,
                     static_cast<unsigned>(errno));
    WriteToLogFile("TID(%X, %d) Error cleanup: done cleaning up\n", Tid(), 0);
    return result;
  }
  WriteToLogFile("TID(%X, %d) Worked\n", Tid(), 0);
  running_ = 1;
  return 0;
}

// A start that fails part-way leaves no device running its servo timer.
void TandrelTimer::DisableAgain(const bool enabled[]) {
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot) {
    CIOLibAPI* device = CIOLibAPI::m_TandrelArray[slot];
    if (enabled[slot] && device != nullptr) device->EnableServoLoopTimer(0, 0);
  }
}

int TandrelTimer::stopTimer() {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  if (!running_) {
    WriteToLogFile("TandrelTimer::stopTimer: Timer isn't running\n");
    return 0;
  }
  // Every device is stopped even after one fails: a device left running would go on acting on
  // its last command without a servo loop.
  int result = 0;
  for (int slot = 0; slot < CIOLibAPI::m_MaxTandrels; ++slot) {
    CIOLibAPI* device = CIOLibAPI::m_TandrelArray[slot];
    if (device == nullptr) continue;
    const int status = SwitchDeviceTimer(device, 0, 0);
    if (status < 0) {
      WriteToLogFile("TID(%X, %d) Failed to disable servo loop timer\n", Tid(), 0);
      if (result == 0) result = status;
    }
  }
  if (result == 0) WriteToLogFile("TID(%X, %d) Worked\n", Tid(), 0);
  CloseEvent();
  running_ = 0;
  return result;
}

void TandrelTimer::CloseEvent() {
  event_.reset();
  if (signalEvent_ != 0) platform::CloseEventHandle(signalEvent_);
  signalEvent_ = 0;
}

bool TandrelTimer::isRunning() {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  return running_ != 0;
}

int TandrelTimer::waitForTick(int milliseconds) {
  std::shared_ptr<platform::Event> event;
  {
    std::lock_guard<platform::CriticalSection> lock(lock_);
    if (!event_) return kServoLoopNotCreated;
    event = event_;
  }
  const platform::WaitResult waited =
      event->Wait(milliseconds < 0 ? 0u : static_cast<uint32_t>(milliseconds));
  // Cleared whatever the timing device: a parallel-port connection also clears it after each
  // exchange, but a callback that never exchanges with it would otherwise run flat out.
  event->Reset();
  return waited == platform::WaitResult::Signaled ? kServoLoopOK : kServoLoopNoTick;
}

void TandrelTimer::ForgetAfterFork() {
  new (&lock_) platform::CriticalSection;
  running_ = 0;
  timingDevice_ = nullptr;
  timingCardType_ = 0;
  signalEvent_ = 0;
  // The parent's reference is left to the parent: releasing it could end an event whose waiters
  // were the parent's threads.
  new (&event_) std::shared_ptr<platform::Event>;
}

int TandrelTimer::resetTick() {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  if (event_) event_->Reset();
  return 0;
}

int TandrelTimer::setTimerRate(int rate) {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  if (running_) {
    WriteToLogFile("TandrelTimer::setTimerRate: Can't change rate while timer running\n");
    return kServoLoopTimerRunning;
  }
  CIOLibAPI* device = nullptr;
  if (const int result = GetTandrelTimingDevice(&device); result != 0) return result;
  const int result = device->SetServoLoopRate(static_cast<uint32_t>(rate));
  if (result != 0) {
    WriteToLogFile("TID(%X, %d) CIOLibAPI::SetTandrelUpdateRate failed\n", Tid(), 0);
    return result;
  }
  WriteToLogFile("TID(%X, %d) TANDREL_IOCTL_LIB_SETTANDRELUPDATERATE worked\n", Tid(), 0);
  return 0;
}

int TandrelTimer::getTimerRate() {
  std::lock_guard<platform::CriticalSection> lock(lock_);
  // The device of the last start only while it is still open: a closed one is never touched.
  CIOLibAPI* device = IsRegistered(timingDevice_) ? timingDevice_ : nullptr;
  if (device == nullptr && CIOLibAPI::m_NumTandrels > 0 && GetTandrelTimingDevice(&device) != 0)
    device = nullptr;
  return device != nullptr ? static_cast<int>(device->GetServoLoopRate()) : 0;
}
