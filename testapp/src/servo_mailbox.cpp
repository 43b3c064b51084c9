/*
 * Passes device requests from one posting thread to one draining thread through a ring of slots.
 * Post fills a slot and then releases tail_; Drain acquires tail_ before it reads slots, so a
 * request it sees is complete.
 */
#include "src/servo_mailbox.h"

#include "iolib/tandrel.h"

namespace testapp {

int ExecuteDeviceRequest(int handle, const DeviceRequest& request) {
  switch (request.action) {
    case DeviceAction::kEnableForces:
      return enable_tandrel_forces_no_wait(handle);
    case DeviceAction::kDisableForces:
      return disable_tandrel_forces(handle);
    case DeviceAction::kUpdateCalibration:
      return update_calibration(handle);
    case DeviceAction::kReset:
      return tandrel_reset(handle);
    case DeviceAction::kSetPinchLimits:
      return set_pinch_limits(handle, request.first, request.second);
  }
  return kTandrelNoConnection;
}

bool ServoMailbox::Post(const DeviceRequest& request) noexcept {
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  // The counters run on without wrapping to the ring, and unsigned subtraction stays right past
  // overflow: tail 2 less head 4294967294 is 4 queued.
  if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return false;
  // Set before tail_ is released, so it cannot overwrite the result Drain stores.
  if (request.result != nullptr) request.result->store(kRequestPending, std::memory_order_relaxed);
  slots_[tail % kCapacity] = request;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

int ServoMailbox::Drain(int handle) noexcept {
  uint32_t head = head_.load(std::memory_order_relaxed);
  const uint32_t tail = tail_.load(std::memory_order_acquire);
  int done = 0;
  for (; head != tail; ++head, ++done) {
    const DeviceRequest request = slots_[head % kCapacity];
    const int result = ExecuteDeviceRequest(handle, request);
    if (request.result != nullptr) request.result->store(result, std::memory_order_release);
    // Advanced only after the slot was copied and carried out, so Post cannot refill it early.
    head_.store(head + 1, std::memory_order_release);
  }
  return done;
}

bool ServoMailbox::Empty() const noexcept {
  return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
}

}  // namespace testapp
