// The simulated device's firmware store: records assembled at their offsets, the trailer's
// constant, size and sum checked, a record at offset 0 starting a new image.
#include <gtest/gtest.h>

#include <vector>

#include "sim/netdevice_firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds records to a firmware store and checks the image it builds and the status it returns. Type
// 0 records carry data for an offset; a type 1 record carries the trailer, three 32-bit words sent
// low byte first, which must match the constant, the image's size and its byte sum.
Bytes Trailer(uint32_t constant, uint32_t size, uint32_t sum) {
  Bytes t;
  for (const uint32_t w : {constant, size, sum})
    for (int b = 0; b < 4; ++b) t.push_back(uint8_t(w >> (8 * b)));
  return t;
}

TEST(FirmwareStore, AssemblesRecordsAndChecksTheTrailer) {
  Bytes image(1500);
  uint32_t sum = 0;
  // The sum adds each byte after it is cut to 8 bits: at i = 20 the value 265 is stored and added
  // as 9.
  for (size_t i = 0; i < image.size(); ++i) sum += (image[i] = uint8_t(i * 13 + 5));
  sim::FirmwareStore store;
  EXPECT_EQ(store.Write(0, 0, image.data(), 1024), sim::kFirmwareStatusAccepted);
  EXPECT_EQ(store.Write(0, 1024, image.data() + 1024, 476), sim::kFirmwareStatusAccepted);
  EXPECT_EQ(store.Write(0, 1024, image.data() + 1024, 476), sim::kFirmwareStatusAccepted) << "a repeat";
  EXPECT_EQ(store.Write(0, 1500, nullptr, 0), sim::kFirmwareStatusAccepted);
  EXPECT_EQ(store.Image(), image);
  EXPECT_EQ(store.EmptyRecords(), 1u);
  EXPECT_FALSE(store.Verified());

  struct Case {
    const char* what;
    Bytes trailer;
    uint32_t status;
  };
  const Case cases[] = {
      {"wrong constant", Trailer(0x24021120, 1500, sum), sim::kFirmwareStatusBadTrailer},
      {"wrong size", Trailer(0x20110224, 1499, sum), sim::kFirmwareStatusBadTrailer},
      {"wrong sum", Trailer(0x20110224, 1500, sum + 1), sim::kFirmwareStatusBadTrailer},
      {"good", Trailer(0x20110224, 1500, sum), sim::kFirmwareStatusAccepted},
  };
  // The good trailer comes last, so refused ones must leave the image intact.
  for (const Case& c : cases) {
    EXPECT_EQ(store.Write(1, 0, c.trailer.data(), 12), c.status) << c.what;
    EXPECT_EQ(store.Verified(), c.status == sim::kFirmwareStatusAccepted) << c.what;
  }
  const Bytes good = Trailer(0x20110224, 1500, sum);
  EXPECT_EQ(store.Write(1, 0, good.data(), 11), sim::kFirmwareStatusBadTrailer) << "12 bytes or nothing";
}

TEST(FirmwareStore, OffsetZeroStartsANewImageAndTheCapacityHolds) {
  sim::FirmwareStore store;
  const Bytes a(2000, 0xAA), b(10, 0xBB);
  store.Write(0, 0, a.data(), 1024);
  store.Write(0, 1024, a.data(), 976);
  // The ten bytes replace all 2000, and the record count starts again at 1.
  store.Write(0, 0, b.data(), 10);
  EXPECT_EQ(store.Image(), b);
  EXPECT_EQ(store.DataRecords(), 1u);
  // Ten bytes from four before the end would run six past the capacity.
  EXPECT_EQ(store.Write(0, sim::kFirmwareStoreCapacity - 4, b.data(), 10), sim::kFirmwareStatusBadRecord);
  EXPECT_EQ(store.Write(7, 0, b.data(), 10), sim::kFirmwareStatusBadRecord);
  EXPECT_EQ(store.Image(), b);
}

}  // namespace
