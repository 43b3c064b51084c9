// The IEEE 1394 listing off the window's thread. A device that does not answer costs the
// listing a transaction time-out, which the Hardware page's timer tick would wait out on the
// window's thread; here a thread of its own lists the devices when asked, and the tick waits
// for it only while listings are quick, otherwise it takes the newest listing made.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "devaccess/ieee1394_lookup.h"
#include "platform/thread.h"

namespace configutil {

// The longest listing the tick waits for: devices that all answer are listed in far less.
inline constexpr uint32_t kQuickListingMs = 100;
// How long a tick waits for a listing while the listings are quick: long enough for a loaded
// machine to run the thread, short of a listing with a device that times out.
inline constexpr uint32_t kListingWaitMs = 1000;

struct SerialTableListing {
  int result = -1;  // ListDeviceSerials's: 0, or -1 when the device list cannot be made
  Device1394SerialTable table{};
};

class BackgroundSerialLister {
 public:
  BackgroundSerialLister();
  // Waits for a listing in progress: at most a time-out for each device that does not answer.
  ~BackgroundSerialLister();
  BackgroundSerialLister(const BackgroundSerialLister&) = delete;
  BackgroundSerialLister& operator=(const BackgroundSerialLister&) = delete;

  // Asks for a listing, unless one is being made, and waits for a listing begun at or after
  // this call: up to `waitMs` while the last one was quick, not at all after a slow one. The
  // newest listing made, nullopt while none is. Without a thread the listing is made here.
  std::optional<SerialTableListing> Take(uint32_t waitMs = kListingWaitMs);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  uint64_t asked_ = 0;  // listings asked for
  uint64_t begun_ = 0;  // the number of the listing begun last
  uint64_t made_ = 0;   // the number of the newest listing made; 0 none
  bool slow_ = false;   // the newest listing took longer than kQuickListingMs
  SerialTableListing newest_;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace configutil
