#include "platform/sync.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <string>

namespace platform {

struct Event::State {
  std::mutex mutex;
  std::condition_variable changed;
  const bool manualReset;
  bool signaled;
  // Counts the Sets that signaled the event. Every thread that waits on a manual-reset event
  // when it is set gets through, even when it is reset again before that thread runs.
  uint64_t sets = 0;
  State(bool manual, bool set) : manualReset(manual), signaled(set) {}
};

Event::Event(bool manualReset, bool initiallySet)
    : state_(std::make_unique<State>(manualReset, initiallySet)) {}

Event::~Event() = default;

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->signaled) return;
    state_->signaled = true;
    ++state_->sets;
  }
  // Woken after the lock is let go, so that a waiter does not wake only to block on it again
  // (two context switches per tick on the servo path). The caller keeps the event alive for the
  // call, as every holder of a handle or of EventFromHandle's pointer does.
  // An auto-reset event lets exactly one waiter through, so waking more would only cost time.
  if (state_->manualReset)
    state_->changed.notify_all();
  else
    state_->changed.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->signaled = false;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  const uint64_t setsBefore = state_->sets;
  auto isSet = [this, setsBefore] {
    return state_->signaled || (state_->manualReset && state_->sets != setsBefore);
  };
  if (timeoutMs == kInfinite) {
    state_->changed.wait(lock, isSet);
  } else {
    // steady_clock waits are measured on CLOCK_MONOTONIC, so a wall-clock step changes nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!state_->changed.wait_until(lock, deadline, isSet)) return WaitResult::Timeout;
  }
  if (!state_->manualReset) state_->signaled = false;
  return WaitResult::Signaled;
}

bool Event::IsManualReset() const { return state_->manualReset; }

namespace {

struct NamedEntry {
  std::weak_ptr<Event> event;
  int handles = 0;
};

struct HandleEntry {
  std::shared_ptr<Event> event;
  std::string name;  // empty for an unnamed event
};

// Process-wide: one registry however many libraries of the process use it.
class Registry {
 public:
  // Without memory for the event or its entries: 0, and the registry as it was.
  EventHandle Create(bool manualReset, bool initiallySet, const char* name, bool* alreadyExists) noexcept {
    const bool named = name != nullptr && name[0] != '\0';
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      if (named) {
        if (auto found = names_.find(name); found != names_.end()) {
          if (alreadyExists) *alreadyExists = true;
          return AddHandle(found->second.event.lock(), name);
        }
      }
      if (alreadyExists) *alreadyExists = false;
      auto event = std::make_shared<Event>(manualReset, initiallySet);
      return AddHandle(std::move(event), named ? name : "");
    } catch (...) {
      errno = ENOMEM;
      return 0;
    }
  }

  EventHandle Open(const char* name) noexcept {
    if (name == nullptr || name[0] == '\0') return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = names_.find(name);
    if (found == names_.end()) return 0;
    try {
      return AddHandle(found->second.event.lock(), name);
    } catch (...) {
      errno = ENOMEM;
      return 0;
    }
  }

  std::shared_ptr<Event> Find(EventHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second.event;
  }

  bool Close(EventHandle handle) {
    std::shared_ptr<Event> last;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = handles_.find(handle);
    if (found == handles_.end()) return false;
    if (!found->second.name.empty()) {
      auto named = names_.find(found->second.name);
      if (named != names_.end() && --named->second.handles == 0) names_.erase(named);
    }
    last = std::move(found->second.event);
    handles_.erase(found);
    return true;
  }

 private:
  // Caller holds mutex_. Handles count upwards (wrapping, skipping live ones) so that a handle
  // closed a moment ago does not name a new event at once.
  // A refused allocation throws before either table changed, or takes its handle entry back.
  EventHandle AddHandle(std::shared_ptr<Event> event, const std::string& name) {
    if (!event || handles_.size() >= static_cast<size_t>(INT32_MAX - 1)) return 0;
    EventHandle handle = next_;
    while (handles_.count(handle) != 0) handle = handle == INT32_MAX ? 1 : handle + 1;
    const auto added = handles_.emplace(handle, HandleEntry{event, name}).first;
    if (!name.empty()) {
      try {
        NamedEntry& entry = names_[name];
        if (entry.handles == 0) entry.event = event;
        ++entry.handles;
      } catch (...) {
        handles_.erase(added);
        throw;
      }
    }
    next_ = handle == INT32_MAX ? 1 : handle + 1;
    return handle;
  }

  std::mutex mutex_;
  std::map<EventHandle, HandleEntry> handles_;
  std::map<std::string, NamedEntry, std::less<>> names_;
  EventHandle next_ = 1;
};

Registry& TheRegistry() {
  // Never destroyed: threads may still close handles while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

EventHandle CreateEventHandle(bool manualReset, bool initiallySet, const char* name, bool* alreadyExists) {
  return TheRegistry().Create(manualReset, initiallySet, name, alreadyExists);
}

EventHandle OpenEventHandle(const char* name) { return TheRegistry().Open(name); }

bool SetEvent(EventHandle handle) {
  auto event = TheRegistry().Find(handle);
  if (!event) return false;
  event->Set();
  return true;
}

bool ResetEvent(EventHandle handle) {
  auto event = TheRegistry().Find(handle);
  if (!event) return false;
  event->Reset();
  return true;
}

WaitResult WaitForEvent(EventHandle handle, uint32_t timeoutMs) {
  // The wait holds its own reference, so closing the handle meanwhile is safe.
  auto event = TheRegistry().Find(handle);
  if (!event) return WaitResult::Failed;
  return event->Wait(timeoutMs);
}

bool CloseEventHandle(EventHandle handle) { return TheRegistry().Close(handle); }

std::shared_ptr<Event> EventFromHandle(EventHandle handle) { return TheRegistry().Find(handle); }

}  // namespace platform
