// The firmware image choice and the load steps.
#include "src/firmware_load.h"

#include <algorithm>
#include <cstdio>

#include "devaccess/firmware_image.h"

namespace {

// The text is cut at 199 characters plus the terminating zero. The arguments go through C varargs,
// so pass only plain numbers that match the format, not a std::string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char line[200];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

}  // namespace

// Everything about the previous image is dropped before the file is read, and the new path, size
// and verified_ are set only after the signature is found. Each early return in between therefore
// leaves Loadable() false.
std::vector<std::string> FirmwareLoad::Select(const std::string& path) {
  if (path.empty()) return {"firmware selection - cancel or no selection."};
  // Swapping with an empty vector releases the old image's memory before the next one is read;
  // clear() would keep the capacity.
  std::vector<uint8_t>().swap(image_);
  imageSize_ = 0;
  path_.clear();
  verified_ = false;

  const FirmwareFileRead read = ReadFirmwareFile(path, &image_, kLargestLoadableFirmwareImage);
  switch (read.status) {
    case FirmwareFileRead::Status::kCannotOpen:
      return {Format("Can't open firmware: err = %d.", read.error)};
    case FirmwareFileRead::Status::kNotRegularFile:
    case FirmwareFileRead::Status::kTooLarge:
      return {FirmwareReadRefusal(read)};
    case FirmwareFileRead::Status::kOutOfMemory:
      return {"out of memory."};
    case FirmwareFileRead::Status::kShortRead:
      return {Format("Read firmware error, return size = %d, expect size = %d", int(read.bytesRead),
                     int(read.expectedBytes))};
    case FirmwareFileRead::Status::kRead:
      break;
  }
  std::vector<std::string> lines;
  // The checksum covers the whole file, not just the part from the signature on, and is kept
  // because the trailer sends it at the end of the load.
  checksum_ = FirmwareChecksum(image_.data(), image_.size());
  lines.push_back(Format("Firmware: Checksum = 0x%08x, Size = 0x%08x", checksum_, unsigned(image_.size())));
  const int64_t signature = FindFirmwareSignature(image_.data(), image_.size());
  if (signature < 0) {
    std::vector<uint8_t>().swap(image_);
    lines.push_back("Can't find firmware signature");
    return lines;
  }
  lines.push_back(Format("Start install firmware: 0ffset = %d", int(signature)));
  lines.push_back(FirmwareVersionText(image_.data(), image_.size(), size_t(signature)));
  lines.push_back("Verify firmware signature done");
  path_ = path;
  imageSize_ = int32_t(image_.size());
  verified_ = true;
  return lines;
}

// Each call makes at most one transfer. With a record length L and an image of 2.5 L, the first
// tick only announces, the next four send L, L, L/2 and 0 bytes, and the sixth sends the trailer.
FirmwareLoad::Step FirmwareLoad::Tick(const FirmwareTransfer& transfer) {
  Step step;
  switch (state_) {
    case FirmwareLoadState::kStart:
      step.lines.push_back("The erasing takes few minutes...Please Wait and do not power off the device....");
      // Begin() sets only the state, so the counters of an earlier load are reset here.
      offset_ = 0;
      lastReported_ = 0;
      state_ = FirmwareLoadState::kData;
      break;
    case FirmwareLoadState::kData: {
      // The state moves on before the transfer, yet this tick still sends its data record, now of
      // length 0. The trailer waits for the next tick.
      if (offset_ >= imageSize_) {
        step.lines.push_back("Start trailer ...");
        state_ = FirmwareLoadState::kTrailer;
      }
      // The distance is measured from the last reported offset, so lines need not fall on
      // multiples of 4096. Records of 1000 bytes, say, would give lines at 5000 and 10000.
      if (offset_ - lastReported_ >= 4096) {
        lastReported_ = offset_;
        step.lines.push_back(Format("0x%x ", unsigned(offset_)));
      }
      const int length = std::min<int32_t>(imageSize_ - offset_, int32_t(kFirmwareRecordLength));
      const int rc = transfer(kFirmwareOperationData, kFirmwareWriteMode, uint32_t(offset_),
                              image_.data() + offset_, length);
      if (rc != 0) {
        // The load ends here; its state stays at the data records, and nothing resumes it.
        step.lines.push_back(Format("Send firmware error - %d", rc));
        step.end = Step::End::kFailed;
        // Loadable() is false from here on, so the file has to be selected again before another
        // load.
        verified_ = false;
        if (state_ == FirmwareLoadState::kTrailer) state_ = FirmwareLoadState::kData;
        return step;
      }
      offset_ += length;
      break;
    }
    case FirmwareLoadState::kTrailer: {
      const auto trailer = FirmwareTrailer(uint32_t(imageSize_), checksum_);
      const int rc =
          transfer(kFirmwareOperationFinish, kFirmwareWriteMode, 0, trailer.data(), int(trailer.size()));
      step.lines.push_back(rc != 0 ? Format("Error in finishing load firmware - %d", rc)
                                   : "Load firmware done - OK");
      step.end = rc != 0 ? Step::End::kFailed : Step::End::kDone;
      state_ = FirmwareLoadState::kIdle;
      verified_ = false;
      break;
    }
    default:
      return step;
  }
  // The product is formed in double because offset_ * 100 would overflow 32 bits for images above
  // about 21 MB. The result is truncated: 2 of 3 equal records give 66.
  step.progress = imageSize_ > 0 ? int(double(offset_) / double(imageSize_) * 100.0) : 0;
  return step;
}
