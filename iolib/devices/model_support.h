#pragma once
// Pieces the model variants share: the transfer of the arms with a calibration object (Tabla,
// Ulmar, Corvo), the wait for a ready device that polls with reads, and the two-button stylus.
#include <cstdint>
#include <cstring>

#include "common/poll_timeout.h"
#include "connections/haptic_connection.h"
#include "devices/calibration.h"
#include "devices/haptic_device.h"

// Calibration offsets applied to the connection's input image exactly once per image.
//
// Not every successful transfer refreshes the image: a write on IEEE 1394, or a read that kept
// the old data after a parse error, leaves the words this device already corrected, and a second
// subtraction would move the arm's reading by one more offset each tick. An image that still
// matches what this device left gets the device's own words back first, so that the calibration
// step and the subtraction always see what the device reported.
class CalibratedTransfer {
 public:
  // After a successful transfer: on a read (type 0) the calibration step runs and the status
  // light shows whether the arm still needs calibrating; then the offsets are subtracted.
  void Completed(CIOConnection& io, CTandrelCalibration* calibration, int type) {
    // A read takes the offsets after the calibration step below; only a write compares them here.
    int32_t offsets[6] = {0, 0, 0, 0, 0, 0};
    if (type != 0 && calibration != nullptr) {
      for (int i = 0; i < 6; ++i) offsets[i] = LoadRelaxed(calibration->currentOffset[i]);
    }
    // The transfers run on this thread, the image's only writer, so what it holds from here on is
    // known without reading it again.
    InputImage image = LoadImage(io.image);
    if (valid_ && std::memcmp(&image, &calibrated_, sizeof image) == 0) {
      // Already corrected with these offsets, and no calibration step needs the device's words.
      if (type != 0 && std::memcmp(offsets, applied_, sizeof offsets) == 0) return;
      image = device_;
      StoreImage(io.image, image);
    }
    if (type == 0) {
      // The calibration steps only on the device's own inputs and words: the zeros of an image
      // the device has not filled yet (a network device before its first reply) are no reading.
      const bool needed = calibration != nullptr && calibration->IsCalibrationNeeded(io.HasDeviceData());
      io.SetStatusLight(needed ? 2 : (io.AreAmplifiersEnabled() ? 0 : 1));
      // The step may have taken new offsets (the inkwell's first tick applies them at once).
      if (calibration != nullptr) {
        for (int i = 0; i < 6; ++i) offsets[i] = LoadRelaxed(calibration->currentOffset[i]);
      }
    }
    if (calibration == nullptr) {
      valid_ = false;
      return;
    }
    device_ = image;
    io.SubtractOffsets(offsets);
    calibrated_ = LoadImage(io.image);
    std::memcpy(applied_, offsets, sizeof offsets);
    valid_ = true;
  }

  // The image holds words nobody corrected (a transfer that was not completed).
  void Forget() { valid_ = false; }

 private:
  InputImage device_{};      // the image as the device reported it
  InputImage calibrated_{};  // the same image with the offsets subtracted
  int32_t applied_[6] = {};  // the offsets subtracted
  bool valid_ = false;
};

inline constexpr int kDeviceReadyTimeoutMs = 3000;

// Polls the device with reads (ReadWriteTandrelData(1, 0)) and the connection's status until no
// fault is seen, `poll` is off or the deadline has passed, pausing `sleepMs` between polls;
// `onStatus` sees every status read. A failed read keeps the previous verdict (initially ready).
// 0 ready, 1 while a fault stays.
template <class OnStatus>
int WaitForDeviceWithReads(CHapticDevice& device, bool poll, int sleepMs, OnStatus onStatus) {
  PollTimeout deadline;
  InitPollTimeout(kDeviceReadyTimeoutMs, &deadline, sleepMs);
  bool fault = false;
  for (;;) {
    if (device.ReadWriteTandrelData(1, 0) == 0 && device.connection != nullptr) {
      const int status = device.connection->CheckStatus();
      fault = status != kConnectionOK;
      onStatus(status);
    }
    if (!fault || !poll || PollTimedOut(&deadline)) break;
    PollPause(&deadline);
  }
  return fault ? 1 : 0;
}

// Stylus buttons 0 and 1 of the arms whose stylus has two.
inline int TwoButtonStylusSwitch(CIOConnection* connection, int index) {
  if (connection == nullptr || (index != 0 && index != 1)) return 0;
  return connection->GetSwitch(index);
}
