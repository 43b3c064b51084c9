// The simulated device's firmware store.
#include <cstring>

#include "sim/netdevice_firmware.h"

namespace sim {

namespace {

// Collects a firmware image from data records (operation 0) and checks it against a trailer
// (operation 1) that holds a constant, the image's length and the sum of its bytes. A data record
// at offset 0 discards the previous image, so it has to come first.
constexpr uint32_t kTrailerConstant = 0x20110224;
constexpr uint16_t kTrailerLength = 12;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t FirmwareStore::Write(uint8_t operation, uint32_t offset, const uint8_t* data, uint16_t length) {
  if (operation == 0) {
    // Added in 64 bits, so an offset near 2^32 cannot wrap to a small sum.
    if (uint64_t(offset) + length > kFirmwareStoreCapacity) return kFirmwareStatusBadRecord;
    if (offset == 0) {
      image_.clear();
      verified_ = false;
      dataRecords_ = emptyRecords_ = trailers_ = 0;
    }
    ++dataRecords_;
    if (length == 0) {
      ++emptyRecords_;
      return kFirmwareStatusAccepted;
    }
    // A repeated record (its acknowledgement was lost) lands on the same bytes again.
    if (image_.size() < size_t(offset) + length) image_.resize(size_t(offset) + length, 0);
    std::memcpy(image_.data() + offset, data, length);
    return kFirmwareStatusAccepted;
  }
  if (operation != 1) return kFirmwareStatusBadRecord;
  ++trailers_;
  uint32_t sum = 0;
  for (const uint8_t b : image_) sum += b;
  // The length is tested first, so Le32 reads only from a full 12-byte trailer.
  verified_ = length == kTrailerLength && Le32(data) == kTrailerConstant && Le32(data + 4) == image_.size() &&
              Le32(data + 8) == sum;
  return verified_ ? kFirmwareStatusAccepted : kFirmwareStatusBadTrailer;
}

}  // namespace sim
