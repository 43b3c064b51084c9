/*
 * Keeps one worker thread that lists devices on request and hands the result to callers through
 * numbered requests guarded by one mutex. Take raises the requested number and wakes Run, which
 * publishes the listing under that number and wakes the waiters.
 */
#include "src/background_listing.h"

#include <chrono>

#include "platform/clock.h"

namespace configutil {

BackgroundSerialLister::BackgroundSerialLister() {
  thread_ = platform::Thread::Start([this] { Run(); });
}

BackgroundSerialLister::~BackgroundSerialLister() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // The mutex must be free by now, since Run needs it to see stop_ and return.
  thread_.reset();  // joins
}

std::optional<SerialTableListing> BackgroundSerialLister::Take(uint32_t waitMs) {
  if (thread_ == nullptr) {
    SerialTableListing listing;
    listing.result = ListDeviceSerials(&listing.table);
    return listing;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  // A listing being made began before this call: the one asked for now follows it.
  const uint64_t wanted = begun_ > made_ ? begun_ + 1 : made_ + 1;
  // Callers that want the same number share one listing.
  if (asked_ < wanted) asked_ = wanted;
  changed_.notify_all();
  if (!slow_) changed_.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return made_ >= wanted; });
  if (made_ == 0) return std::nullopt;
  return newest_;
}

void BackgroundSerialLister::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return stop_ || asked_ > made_; });
    if (stop_) return;
    const uint64_t number = asked_;
    begun_ = number;
    // Listing runs unlocked, so Take can still time out and return the older result.
    hold.unlock();
    SerialTableListing listing;
    const uint32_t start = platform::TickCountMs();
    listing.result = ListDeviceSerials(&listing.table);
    const bool slow = platform::TickCountMs() - start > kQuickListingMs;
    hold.lock();
    newest_ = listing;
    made_ = number;
    slow_ = slow;
    changed_.notify_all();
  }
}

}  // namespace configutil
