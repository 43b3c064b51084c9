#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

constexpr const char* kText =
    "; a comment = not a key\r\n"
    "top = 1\n"
    "[Encoder tests]\r\n"
    "    X axis range start = -11300\r\n"
    "    Tests can fail = 0\n"
    "    tests CAN fail = 5\n"
    "    Empty =\n"
    "    Fraction = -0.0007\n"
    "    Text = 12abc \n"
    "not a key line\n"
    "[  box test  ]\n"
    "    X axis box stiffness = 1.0\n"
    "[Encoder tests]\n"
    "    Second section = 7\n";

TEST(ProfileFile, LooksUpLikeTheProfileFunctions) {
  const platform::ProfileFile file = platform::ProfileFile::Parse(kText);
  struct Case {
    const char* section;
    const char* key;
    int32_t expected;
  };
  const Case cases[] = {
      {"Encoder tests", "X axis range start", -11300},
      {"ENCODER TESTS", "x AXIS range START", -11300},  // names without letter case
      {"Encoder tests", "Tests can fail", 0},           // the first matching key wins
      {"Encoder tests", "Empty", 0},                    // an empty value is 0, not the default
      {"Encoder tests", "Fraction", 0},                 // the integer reader stops at the '.'
      {"Encoder tests", "Text", 12},
      {"Encoder tests", "Missing", 99},         // a missing key gives the default
      {"Encoder tests", "Second section", 99},  // only the first section of a name counts
      {"Box test", "X axis box stiffness", 1},  // section names are trimmed
      {"", "top", 99},                          // keys before any section belong to none
      {"Missing section", "X axis range start", 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.GetInt(c.section, c.key, 99), c.expected) << "[" << c.section << "] " << c.key;
  }
  EXPECT_EQ(file.GetString("Box test", "X axis box stiffness", "x"), "1.0");
  EXPECT_EQ(file.GetString("Box test", "missing", "fallback"), "fallback");
  EXPECT_EQ(file.GetString("Encoder tests", "X axis range start", "", 4), "-11");
}

TEST(ProfileFile, LoadReadsAFileAndRefusesAMissingOne) {
  const testsupport::TempDir dir("profile-file");
  const std::string path = dir / "file.ini";
  ASSERT_TRUE(testsupport::WriteText(path, "[General]\n    Allow Brumel units only = 1\n"));
  const auto file = platform::ProfileFile::Load(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->GetInt("General", "Allow Brumel units only", 0), 1);
  EXPECT_FALSE(platform::ProfileFile::Load(dir / "missing.ini").has_value());
}

}  // namespace
