// The parallel-port driver's device objects over the simulated cards: a handle table, and each
// request handed to the card of its handle.
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/epp.h"
#include "platform/sync.h"
#include "sim/eppcard.h"

namespace platform {
namespace {

// The card's codes are the driver's.
static_assert(IOCTL_SET_HARDWARE_TIMER_FLAGS == sim::epp::kSetHardwareTimerFlags);
static_assert(IOCTL_READ_WRITE_DATA == sim::epp::kReadWriteData);
static_assert(IOCTL_PORT_TALK_TEST == sim::epp::kPortTalkTest);
static_assert(IOCTL_ENABLE_TIMER_EVENT == sim::epp::kEnableTimerEvent);
static_assert(IOCTL_DISABLE_TIMER_EVENT == sim::epp::kDisableTimerEvent);
static_assert(sizeof(EppExchangeBuffer) == sim::epp::kExchangeBytes);
static_assert(sizeof(EppTimerEventRequest) == sim::epp::kTimerEventBytes);
static_assert(kEppTimerFlagsRegister == sim::epp::kTimerFlagsRegister);
static_assert(kErrorInvalidHandle == sim::epp::kErrorInvalidHandle);
static_assert(kErrorInvalidParameter == sim::epp::kErrorInvalidParameter);

constexpr std::string_view kDevicePrefix = "\\\\.\\TandrelEPP_";
constexpr int kPorts = 4;

thread_local uint32_t lastError = 0;

bool Fail(uint32_t error) {
  lastError = error;
  return false;
}

// Object names compare without letter case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The port of "\\.\TandrelEPP_<n>" with n written as "%d" writes it; -1 for any other name.
int PortOfName(std::string_view name) {
  if (!StartsWithNoCase(name, kDevicePrefix)) return -1;
  const std::string_view digits = name.substr(kDevicePrefix.size());
  if (digits.size() != 1 || digits[0] < '0' || digits[0] >= '0' + kPorts) return -1;
  return digits[0] - '0';
}

// The kernel's reference to the event a timer request names; it outlives the PC's handle.
sim::EppCard::EventSignal ResolveEvent(uint32_t handle) {
  std::shared_ptr<Event> event = EventFromHandle(static_cast<EventHandle>(handle));
  if (!event) return {};
  return [event] { event->Set(); };
}

class HandleTable {
 public:
  DriverHandle Add(std::shared_ptr<sim::EppCard> card) {
    std::lock_guard<std::mutex> lock(mutex_);
    DriverHandle handle = next_;
    while (handles_.count(handle) != 0) handle = handle == INT32_MAX ? 1 : handle + 1;
    next_ = handle == INT32_MAX ? 1 : handle + 1;
    handles_.emplace(handle, std::move(card));
    return handle;
  }

  std::shared_ptr<sim::EppCard> Find(DriverHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second;
  }

  std::shared_ptr<sim::EppCard> Remove(DriverHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return nullptr;
    std::shared_ptr<sim::EppCard> card = std::move(found->second);
    handles_.erase(found);
    return card;
  }

 private:
  std::mutex mutex_;
  std::map<DriverHandle, std::shared_ptr<sim::EppCard>> handles_;
  DriverHandle next_ = 1;  // handles count upwards so a closed one is not reused at once
};

HandleTable& Handles() {
  // Never destroyed: a handle may still be closed while the process exits.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

DriverHandle OpenDriverDevice(const char* path) {
  if (path == nullptr) {
    Fail(kErrorInvalidParameter);
    return kInvalidDriverHandle;
  }
  const int port = PortOfName(path);
  std::shared_ptr<sim::EppCard> card = port >= 0 ? sim::EppCards::Instance().CardOnPort(port) : nullptr;
  if (!card) {
    Fail(kErrorFileNotFound);
    return kInvalidDriverHandle;
  }
  card->HandleOpened();
  return Handles().Add(std::move(card));
}

bool DriverIoControl(DriverHandle handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned) {
  if (returned != nullptr) *returned = 0;
  const std::shared_ptr<sim::EppCard> card = Handles().Find(handle);
  if (!card) return Fail(kErrorInvalidHandle);
  uint32_t written = 0;
  const uint32_t error = card->Control(code, in, inLength, out, outLength, &written, ResolveEvent);
  if (returned != nullptr) *returned = written;
  return error == 0 ? true : Fail(error);
}

bool CloseDriverDevice(DriverHandle handle) {
  const std::shared_ptr<sim::EppCard> card = Handles().Remove(handle);
  if (!card) return Fail(kErrorInvalidHandle);
  card->HandleClosed();
  return true;
}

uint32_t DriverLastError() { return lastError; }

}  // namespace platform
