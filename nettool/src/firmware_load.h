#pragma once
// The firmware image the tool holds and the load that writes it to the paired device, one
// record per dialog-timer tick: state 1 announces the erase, state 2 sends the data records (the
// last tick's record has length 0, at the image's end), state 3 sends the trailer. The window
// feeds the ticks and shows the lines, the progress and the end.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devaccess/firmware_image.h"

// One firmware write exchange (the window's transferFirmwarePacket): 0 or a result code.
using FirmwareTransfer =
    std::function<int(uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data, int length)>;

class FirmwareLoad {
 public:
  // Choosing an image: an empty path is a cancelled dialog (the previous image stays); else the
  // previous image is forgotten and the file read and checked. The status lines, in order.
  std::vector<std::string> Select(const std::string& path);

  // The Load Firmware rule of an idle tick (besides the paired state).
  bool Loadable() const { return imageSize_ != 0 && verified_; }

  void Begin() { state_ = FirmwareLoadState::kStart; }

  struct Step {
    enum class End { kNone, kFailed, kDone };
    std::vector<std::string> lines;
    int progress = 0;  // percent of the image sent
    End end = End::kNone;
  };
  // One load step; the step after an end does nothing until the next Begin.
  Step Tick(const FirmwareTransfer& transfer);

  int32_t imageSize() const { return imageSize_; }
  uint32_t checksum() const { return checksum_; }
  const std::string& path() const { return path_; }
  bool verified() const { return verified_; }
  FirmwareLoadState state() const { return state_; }
  int32_t offset() const { return offset_; }

 private:
  std::vector<uint8_t> image_;
  int32_t imageSize_ = 0;
  uint32_t checksum_ = 0;
  std::string path_;
  bool verified_ = false;
  FirmwareLoadState state_ = FirmwareLoadState::kIdle;
  int32_t offset_ = 0;
  int32_t lastReported_ = 0;
};
