#pragma once
// The firmware image file of the network devices and the records that carry it: the whole file
// is the image, it must hold the signature "etandrel firmware ", and it goes to the device in
// data records of at most 1024 bytes, a data record of length 0 at the image's end, and a
// trailer record whose 12 little-endian bytes are a constant, the size and the byte sum.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kFirmwareSignature[] = "etandrel firmware ";
inline constexpr size_t kFirmwareSignatureLength = sizeof kFirmwareSignature - 1;  // 18
inline constexpr uint32_t kFirmwareTrailerConstant = 0x20110224;
inline constexpr uint32_t kFirmwareTrailerLength = 12;
inline constexpr uint32_t kFirmwareRecordLength = 1024;
inline constexpr uint8_t kFirmwareOperationData = 0;
inline constexpr uint8_t kFirmwareOperationFinish = 1;
inline constexpr uint8_t kFirmwareWriteMode = 2;
// The steps of a load: the erase announced, the data records (one a step), the trailer; idle
// before and after.
enum class FirmwareLoadState : int32_t { kIdle = 0, kStart = 1, kData = 2, kTrailer = 3 };
// The image size travels as a signed 32-bit value: larger files cannot be held.
inline constexpr uint64_t kLargestFirmwareImage = 0x7FFFFFFF;
// The largest image the programs load: far above any image of the devices' firmware, far below
// what would keep a window busy reading or a load running for hours.
inline constexpr uint64_t kLargestLoadableFirmwareImage = 64ull * 1024 * 1024;

struct FirmwareFileRead {
  enum class Status {
    kRead,            // `image` holds the whole file
    kCannotOpen,      // `error` is the errno value
    kNotRegularFile,  // a folder, FIFO or device: never read, never waited on
    kTooLarge,        // `expectedBytes` (the file's size) is above the caller's bound
    kOutOfMemory,     // no memory for it
    kShortRead,       // `bytesRead` of `expectedBytes`
  };
  Status status = Status::kRead;
  int error = 0;
  int64_t bytesRead = 0;
  int64_t expectedBytes = 0;
};

// Reads the regular file at `path` whole, as bytes, when it holds at most `maxBytes` (at most
// kLargestFirmwareImage). `image` is emptied first, and holds the file only when the status is
// kRead.
FirmwareFileRead ReadFirmwareFile(const std::string& path, std::vector<uint8_t>* image,
                                  uint64_t maxBytes = kLargestFirmwareImage);

// What a user is told when a chosen path cannot be read as an image because it is not a regular
// file or is larger than `maxBytes`; empty for every other status.
std::string FirmwareReadRefusal(const FirmwareFileRead& read,
                                uint64_t maxBytes = kLargestLoadableFirmwareImage);

// The sum of all bytes, each unsigned, wrapping at 2^32.
uint32_t FirmwareChecksum(const uint8_t* image, size_t size);

// The offset of the first signature that lies wholly inside the image, or -1.
int64_t FindFirmwareSignature(const uint8_t* image, size_t size);

// The printable run (0x20..0x7E) from `signatureOffset` up to the first other byte or the end.
std::string FirmwareVersionText(const uint8_t* image, size_t size, size_t signatureOffset);

// The trailer record's data: constant, size and checksum, each little-endian.
std::array<uint8_t, kFirmwareTrailerLength> FirmwareTrailer(uint32_t imageSize, uint32_t checksum);

// One record of a load, in wire order; `length` bytes of the image from `offset` (the trailer's
// data is FirmwareTrailer, with offset 0).
struct FirmwareRecordPlan {
  uint8_t operation;
  uint32_t offset;
  uint32_t length;
  bool operator==(const FirmwareRecordPlan&) const = default;
};

// The records of a load of an image of `imageSize` bytes: data at 0, 1024, ..., a data record
// of length 0 at `imageSize`, then the trailer.
std::vector<FirmwareRecordPlan> PlanFirmwareRecords(uint32_t imageSize);
