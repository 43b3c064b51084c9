#pragma once
// Calibration offsets applied to a connection's input image exactly once per image.
//
// Not every transfer refreshes the image: a write on IEEE 1394, or a read that kept the old data
// after a parse error, leaves the words this device already corrected. Subtracting again would
// move the arm's reading by one more offset each tick. The image as this device left it is kept,
// and an image that still matches it gets its device words back before the calibration step and
// the subtraction, so both always see what the device reported.
#include <cstdint>
#include <cstring>

#include "connections/haptic_connection.h"

class CalibratedImage {
 public:
  // After a successful transfer: puts the device's own words back into an image the transfer
  // did not refresh.
  void TakeDeviceWords(CIOConnection& connection) {
    const InputImage current = LoadImage(connection.image);
    if (valid_ && std::memcmp(&current, &calibrated_, sizeof current) == 0) {
      StoreImage(connection.image, device_);
    } else {
      device_ = current;
    }
    valid_ = true;
  }

  // Subtracts `offsets` from the image whose device words TakeDeviceWords just established.
  void Subtract(CIOConnection& connection, const int32_t offsets[6]) {
    connection.SubtractOffsets(offsets);
    calibrated_ = LoadImage(connection.image);
  }

  // The image now holds device words nobody corrected (or a new connection).
  void Forget() { valid_ = false; }

 private:
  InputImage device_{};
  InputImage calibrated_{};
  bool valid_ = false;
};
