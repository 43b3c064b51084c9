// The version marker block: found past decoys, refused when its length or check is wrong, and
// present in this test's own file, which the build gives a marker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/version_resource.h"

namespace {

std::vector<unsigned char> Block(const std::string& payload, uint32_t lengthField) {
  std::string b(reinterpret_cast<const char*>(platform::kVersionMarkerMagic), 16);
  unsigned char length[4];
  for (int i = 0; i < 4; ++i) length[i] = static_cast<unsigned char>(lengthField >> (8 * i));
  const uint32_t check =
      platform::VersionMarkerCheck(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                   platform::VersionMarkerCheck(length, 4));
  b.append(reinterpret_cast<const char*>(length), 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(check >> (8 * i)));
  b += payload;
  return std::vector<unsigned char>(b.begin(), b.end());
}

const std::string kPayload(
    "\\VarFileInfo\\Translation\0"
    "040904b0\0"
    "Key\0"
    "Value\0\0",
    46);

TEST(VersionMarker, FoundAfterTheMagicAloneAndAfterBrokenBlocks) {
  std::vector<unsigned char> file(std::begin(platform::kVersionMarkerMagic),
                                  std::end(platform::kVersionMarkerMagic));
  file.resize(40, 0xff);                     // the reader's own constant, then code
  auto tooLong = Block(kPayload, 1u << 20);  // length beyond the limit
  auto badCheck = Block(kPayload, uint32_t(kPayload.size()));
  badCheck[20] ^= 0x80;
  auto unterminated = Block(std::string("Key\0Valu", 8), 8);  // a list must end in "\0\0"
  auto good = Block(kPayload, uint32_t(kPayload.size()));
  for (const auto* part : {&tooLong, &badCheck, &unterminated, &good})
    file.insert(file.end(), part->begin(), part->end());

  const auto span = platform::FindVersionMarker(file.data(), file.size());
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->length, kPayload.size());
  EXPECT_EQ(span->offset, file.size() - kPayload.size());
  EXPECT_EQ(platform::QueryVersionValue(file.data() + span->offset, span->length, "Key"), "Value");
  EXPECT_EQ(
      platform::QueryVersionValue(file.data() + span->offset, span->length, "\\VarFileInfo\\Translation"),
      "040904b0");
  EXPECT_FALSE(platform::QueryVersionValue(file.data() + span->offset, span->length, "Value").has_value());
  EXPECT_FALSE(platform::QueryVersionValue(nullptr, 0, "Key").has_value());

  // A block cut short by the end of the file is no block.
  std::vector<unsigned char> cut(good.begin(), good.end() - 3);
  EXPECT_FALSE(platform::FindVersionMarker(cut.data(), cut.size()).has_value());
}

TEST(VersionMarker, ThisProgramCarriesTheProjectVersion) {
  const std::string self = platform::RunningProgramPath();
  ASSERT_FALSE(self.empty());
  int error = -1;
  const uint32_t size = platform::VersionResourceSize(self, &error);
  ASSERT_GT(size, 0u) << "error " << error;
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(platform::ReadVersionResource(self, size, data.data(), &error));
  EXPECT_EQ(platform::QueryVersionValue(data.data(), size, "\\VarFileInfo\\Translation"), "040904b0");
  EXPECT_EQ(platform::QueryVersionValue(data.data(), size, "\\StringFileInfo\\040904b0\\ProductVersion"),
            "5.1.9.0");
  // A wrong size is refused rather than copied short.
  EXPECT_FALSE(platform::ReadVersionResource(self, size + 1, data.data(), &error));
  EXPECT_EQ(error, platform::kErrorResourceTypeNotFound);
}

TEST(VersionMarker, FilesWithoutOne) {
  int error = 0;
  EXPECT_EQ(platform::VersionResourceSize("/nonexistent/file", &error), 0u);
  EXPECT_EQ(error, 2);
  EXPECT_EQ(platform::VersionResourceSize("/", &error), 0u);
  EXPECT_EQ(error, 21);
  EXPECT_EQ(platform::VersionResourceSize("/dev/null", &error), 0u);  // not a regular file
  EXPECT_EQ(error, 22);
}

}  // namespace
