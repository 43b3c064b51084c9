// The firmware image file: read whole, summed, searched for its signature.
#include "devaccess/firmware_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

// Failures set a status and leave `image` empty; success returns the result as it was constructed.
// `maxBytes` can lower the limit of kLargestFirmwareImage but not raise it.
FirmwareFileRead ReadFirmwareFile(const std::string& path, std::vector<uint8_t>* image, uint64_t maxBytes) {
  using Status = FirmwareFileRead::Status;
  FirmwareFileRead result;
  image->clear();
  image->shrink_to_fit();
  // Non-blocking open, so that a FIFO named by the user does not hang the window.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    result.status = Status::kCannotOpen;
    result.error = errno;
    return result;
  }
  // The open descriptor is examined, not the path, so type and size belong to the very file that
  // is read, even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.status = Status::kCannotOpen;
    // errno is saved before the close, which could overwrite it.
    result.error = errno;
    ::close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    result.status = Status::kNotRegularFile;
    return result;
  }
  if (uint64_t(info.st_size) > std::min(maxBytes, kLargestFirmwareImage)) {
    ::close(fd);
    result.status = Status::kTooLarge;
    result.expectedBytes = int64_t(info.st_size);
    return result;
  }
  const size_t size = size_t(info.st_size);
  try {
    image->resize(size);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    image->clear();
    result.status = Status::kOutOfMemory;
    return result;
  }
  size_t got = 0;
  // A read may deliver less than asked, so the loop goes on from `got`. An interrupted read is
  // repeated; end of file or another error leaves the loop and becomes a short read below.
  while (got < size) {
    const ssize_t n = ::read(fd, image->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got < size) {
    image->clear();
    image->shrink_to_fit();
    result.status = Status::kShortRead;
    result.bytesRead = int64_t(got);
    result.expectedBytes = int64_t(size);
  }
  return result;
}

// Only these two refusals have a text here; for any other status the empty string leaves the
// wording to the caller.
std::string FirmwareReadRefusal(const FirmwareFileRead& read, uint64_t maxBytes) {
  switch (read.status) {
    case FirmwareFileRead::Status::kNotRegularFile:
      return "Can't read firmware: the chosen path is a folder, FIFO or device, not a file.";
    case FirmwareFileRead::Status::kTooLarge:
      return "Can't read firmware: the file is larger than " + std::to_string(maxBytes) + " bytes.";
    default:
      return {};
  }
}

// A plain sum of unsigned bytes that wraps at 32 bits: FF 02 gives 0x101.
uint32_t FirmwareChecksum(const uint8_t* image, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += image[i];
  return sum;
}

// Returns the offset of the first occurrence, or -1. The quick test of the first byte requires
// that the signature begins with 'e'; a signature with another first letter would never be found.
int64_t FindFirmwareSignature(const uint8_t* image, size_t size) {
  if (size < kFirmwareSignatureLength) return -1;
  for (size_t i = 0; i + kFirmwareSignatureLength <= size; ++i)
    if (image[i] == 'e' && std::memcmp(image + i, kFirmwareSignature, kFirmwareSignatureLength) == 0)
      return int64_t(i);
  return -1;
}

// The text runs from the signature to the first byte that is not printable ASCII, or to the end of
// the image. The -1 of FindFirmwareSignature must be ruled out before it is passed as the offset.
std::string FirmwareVersionText(const uint8_t* image, size_t size, size_t signatureOffset) {
  size_t end = signatureOffset;
  while (end < size && image[end] >= 0x20 && image[end] <= 0x7E) ++end;
  return std::string(reinterpret_cast<const char*>(image) + signatureOffset, end - signatureOffset);
}

std::array<uint8_t, kFirmwareTrailerLength> FirmwareTrailer(uint32_t imageSize, uint32_t checksum) {
  std::array<uint8_t, kFirmwareTrailerLength> out{};
  const uint32_t words[3] = {kFirmwareTrailerConstant, imageSize, checksum};
  // Each word is stored low byte first whatever the host's byte order: a size of 0x1234 becomes 34
  // 12 00 00 at bytes 4 to 7.
  for (size_t w = 0; w < 3; ++w)
    for (size_t b = 0; b < 4; ++b) out[w * 4 + b] = uint8_t(words[w] >> (8 * b));
  return out;
}

// An image of two and a half record lengths gives three data records, the last one half full, then
// an empty data record and the finish record: five, just what is reserved. An empty image gives
// the last two only.
std::vector<FirmwareRecordPlan> PlanFirmwareRecords(uint32_t imageSize) {
  std::vector<FirmwareRecordPlan> plan;
  plan.reserve(imageSize / kFirmwareRecordLength + 3);
  uint32_t offset = 0;
  while (offset < imageSize) {
    const uint32_t length = std::min(imageSize - offset, kFirmwareRecordLength);
    plan.push_back({kFirmwareOperationData, offset, length});
    offset += length;
  }
  plan.push_back({kFirmwareOperationData, imageSize, 0});
  plan.push_back({kFirmwareOperationFinish, 0, kFirmwareTrailerLength});
  return plan;
}
