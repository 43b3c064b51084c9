// The firmware image file: reading it whole (and what is refused), the byte sum, the signature
// that must lie wholly inside, the version text, the trailer bytes and the plan of records.
#include "devaccess/firmware_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Status = FirmwareFileRead::Status;

Bytes ImageWith(size_t size, size_t signatureAt, const std::string& after) {
  Bytes image(size, 0x01);
  std::memcpy(image.data() + signatureAt, kFirmwareSignature, kFirmwareSignatureLength);
  std::memcpy(image.data() + signatureAt + kFirmwareSignatureLength, after.data(), after.size());
  return image;
}

TEST(FirmwareImage, ReadsTheWholeFileAsBytes) {
  testsupport::TempDir dir;
  std::string bytes(
      "a\r\nb\0\x1a"
      "c",
      7);
  ASSERT_TRUE(testsupport::WriteText(dir / "dspapp.ais", bytes));
  Bytes image = {9, 9};
  const FirmwareFileRead read = ReadFirmwareFile(dir / "dspapp.ais", &image);
  EXPECT_EQ(read.status, Status::kRead);
  EXPECT_EQ(std::string(image.begin(), image.end()), bytes) << "no translation of line ends or ^Z";

  ASSERT_TRUE(testsupport::WriteText(dir / "empty.ais", ""));
  EXPECT_EQ(ReadFirmwareFile(dir / "empty.ais", &image).status, Status::kRead);
  EXPECT_TRUE(image.empty());
}

TEST(FirmwareImage, RefusesWhatCannotBeHeld) {
  testsupport::TempDir dir;
  Bytes image = {1, 2, 3};
  FirmwareFileRead read = ReadFirmwareFile(dir / "missing.ais", &image);
  EXPECT_EQ(read.status, Status::kCannotOpen);
  EXPECT_EQ(read.error, ENOENT);
  EXPECT_TRUE(image.empty()) << "the previous image is gone";

  // A folder and a FIFO are no image (and the FIFO must not hang the reader).
  EXPECT_EQ(ReadFirmwareFile(dir.path().string(), &image).status, Status::kNotRegularFile);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadFirmwareFile(dir / "fifo", &image).status, Status::kNotRegularFile);

  // A sparse file above 2^31 - 1 bytes is refused before anything is allocated.
  const std::string big = dir / "big.ais";
  ASSERT_TRUE(testsupport::WriteText(big, "x"));
  ASSERT_EQ(::truncate(big.c_str(), off_t(kLargestFirmwareImage) + 1), 0);
  read = ReadFirmwareFile(big, &image);
  EXPECT_EQ(read.status, Status::kTooLarge);
  EXPECT_EQ(read.expectedBytes, int64_t(kLargestFirmwareImage) + 1);
  EXPECT_TRUE(image.empty());

  // The caller's bound: a file of exactly that size is read, one byte more is not.
  const std::string bounded = dir / "bounded.ais";
  ASSERT_TRUE(testsupport::WriteText(bounded, "12345"));
  EXPECT_EQ(ReadFirmwareFile(bounded, &image, 5).status, Status::kRead);
  EXPECT_EQ(ReadFirmwareFile(bounded, &image, 4).status, Status::kTooLarge);
  EXPECT_TRUE(image.empty());
}

TEST(FirmwareImage, ChecksumIsTheWrappingByteSum) {
  const Bytes ff(300, 0xFF);
  EXPECT_EQ(FirmwareChecksum(ff.data(), ff.size()), 300u * 255u);
  const Bytes many(16843012, 0xFF);  // 255 times this is above 2^32
  EXPECT_EQ(FirmwareChecksum(many.data(), many.size()), uint32_t(uint64_t(many.size()) * 255u));
  EXPECT_EQ(FirmwareChecksum(nullptr, 0), 0u);
}

TEST(FirmwareImage, SignatureMustLieWhollyInside) {
  struct Case {
    const char* what;
    Bytes image;
    int64_t offset;
  };
  Bytes cut = ImageWith(200, 182, "");  // the signature ends exactly at the end
  Bytes shortened(cut.begin(), cut.end() - 1);
  Bytes tenBeforeEnd(cut.begin(), cut.end() - 8);  // only 10 of its 18 bytes are inside
  Bytes two = ImageWith(400, 300, "");
  std::memcpy(two.data() + 40, kFirmwareSignature, kFirmwareSignatureLength);
  Bytes nearMiss = ImageWith(100, 10, "");
  nearMiss[10 + 17] = '_';  // the trailing blank is part of it
  const Case cases[] = {
      {"ends at the end", cut, 182},
      {"cut by one byte", shortened, -1},
      {"starts 10 bytes before the end", tenBeforeEnd, -1},
      {"first of two counts", two, 40},
      {"at offset 0", ImageWith(18, 0, ""), 0},
      {"without its blank", nearMiss, -1},
      {"empty", Bytes{}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindFirmwareSignature(c.image.data(), c.image.size()), c.offset) << c.what;
}

TEST(FirmwareImage, VersionTextIsThePrintableRunFromTheSignature) {
  Bytes image = ImageWith(300, 100, std::string("R7.3\0tail", 9));
  ASSERT_EQ(FindFirmwareSignature(image.data(), image.size()), 100);
  EXPECT_EQ(FirmwareVersionText(image.data(), image.size(), 100), "etandrel firmware R7.3");
  Bytes atEnd = ImageWith(22, 0, "v1~");
  atEnd.pop_back();
  EXPECT_EQ(FirmwareVersionText(atEnd.data(), atEnd.size(), 0), "etandrel firmware v1~") << "runs to the end";
  Bytes high = ImageWith(40, 0, "2\x7f");
  EXPECT_EQ(FirmwareVersionText(high.data(), high.size(), 0), "etandrel firmware 2");
}

TEST(FirmwareImage, TrailerIsLittleEndian) {
  const auto trailer = FirmwareTrailer(0x00000800, 0x12345678);
  const Bytes expected = {0x24, 0x02, 0x11, 0x20, 0x00, 0x08, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(Bytes(trailer.begin(), trailer.end()), expected);
}

TEST(FirmwareImage, PlanOfRecords) {
  using P = FirmwareRecordPlan;
  const P trailer{kFirmwareOperationFinish, 0, 12};
  EXPECT_EQ(PlanFirmwareRecords(2048),
            (std::vector<P>{{0, 0, 1024}, {0, 1024, 1024}, {0, 2048, 0}, trailer}));
  EXPECT_EQ(PlanFirmwareRecords(1), (std::vector<P>{{0, 0, 1}, {0, 1, 0}, trailer}));
  EXPECT_EQ(PlanFirmwareRecords(1025), (std::vector<P>{{0, 0, 1024}, {0, 1024, 1}, {0, 1025, 0}, trailer}));
  EXPECT_EQ(PlanFirmwareRecords(0), (std::vector<P>{{0, 0, 0}, trailer}));
}

}  // namespace
