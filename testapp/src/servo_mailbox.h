#pragma once
// Device changes asked for by the window while the servo loop runs. The device functions take
// no lock, so the window never calls them then: it posts the request, and the servo callback
// carries it out at the start of its next tick (and the post-callback after the last one).
// One producer (the GUI thread), one consumer (the servo thread); neither waits nor allocates.
#include <atomic>
#include <climits>
#include <cstdint>

namespace testapp {

enum class DeviceAction : uint8_t {
  kEnableForces,  // without waiting for the device
  kDisableForces,
  kUpdateCalibration,
  kReset,
  kSetPinchLimits,  // first = min, second = max
};

// A result not yet in.
inline constexpr int kRequestPending = INT_MIN;
// A result slot with nothing in it to take: never posted, or its result already taken.
inline constexpr int kNoRequestResult = INT_MIN + 1;

struct DeviceRequest {
  DeviceAction action;
  int32_t first = 0;
  int32_t second = 0;
  // Where the servo thread stores the library's result; owned by the poster, may be null.
  std::atomic<int>* result = nullptr;
};

// Carries one request out on `handle` and returns the library's result.
int ExecuteDeviceRequest(int handle, const DeviceRequest& request);

class ServoMailbox {
 public:
  static constexpr uint32_t kCapacity = 64;

  // False when the box is full (the request is not queued).
  bool Post(const DeviceRequest& request) noexcept;
  // Carries out every queued request on `handle`; their number.
  int Drain(int handle) noexcept;
  bool Empty() const noexcept;

 private:
  DeviceRequest slots_[kCapacity]{};
  std::atomic<uint32_t> head_{0};  // next slot to read (consumer)
  std::atomic<uint32_t> tail_{0};  // next slot to write (producer)
};

}  // namespace testapp
