#pragma once
// The simulated network device's firmware store: it assembles the data of firmware-write records
// at their offsets and checks the trailer record (a constant, the image size and its byte sum,
// little-endian) against what it assembled. A data record at offset 0 starts a new image, as the
// real device erases its memory then. Written apart from the PC side's image code, so that a
// mistake in either shows as a trailer the device refuses.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr uint32_t kFirmwareStatusAccepted = 0;
inline constexpr uint32_t kFirmwareStatusBadRecord = 1;  // data past the store's capacity, or a bad operation
inline constexpr uint32_t kFirmwareStatusBadTrailer = 2;  // constant, size or sum does not match
inline constexpr uint32_t kFirmwareStoreCapacity = 16u << 20;

class FirmwareStore {
 public:
  // One accepted write (operation 0 data, 1 finish); the status its acknowledgement carries.
  uint32_t Write(uint8_t operation, uint32_t offset, const uint8_t* data, uint16_t length);

  const std::vector<uint8_t>& Image() const { return image_; }
  // The last trailer matched the image assembled since the last record at offset 0.
  bool Verified() const { return verified_; }
  uint32_t DataRecords() const { return dataRecords_; }
  uint32_t EmptyRecords() const { return emptyRecords_; }  // data records of length 0
  uint32_t Trailers() const { return trailers_; }

 private:
  std::vector<uint8_t> image_;
  bool verified_ = false;
  uint32_t dataRecords_ = 0;
  uint32_t emptyRecords_ = 0;
  uint32_t trailers_ = 0;
};

}  // namespace sim
