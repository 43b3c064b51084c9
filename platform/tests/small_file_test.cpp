/*
 * Checks that ReadSmallFile returns a regular file's bytes unchanged when they fit the limit, and
 * otherwise no text but an error that names the reason. The fixture gives each test its own
 * temporary folder, where the files, links and special files are made before the reads.
 */
#include "platform/small_file.h"

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace platform {
namespace {

class SmallFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    // The stream is a temporary, so it is closed and its text flushed before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  testsupport::TempDir dir_;
};

TEST_F(SmallFileTest, ReadsARegularFileWholeUpToTheLimit) {
  const std::string text = std::string("Angle1 0.5 \r\n") + std::string(1, '\0') + "tail";
  // The limit is the exact size of the text, so a file that just reaches it is still accepted.
  const SmallFile read = ReadSmallFile(Write("f", text), text.size());
  ASSERT_TRUE(read.text.has_value());
  EXPECT_EQ(*read.text, text) << "bytes come back as stored, NUL and CR included";
  EXPECT_EQ(read.error, SmallFileError::kNone);

  const SmallFile empty = ReadSmallFile(Write("empty", ""), 0);
  ASSERT_TRUE(empty.text.has_value());
  EXPECT_EQ(*empty.text, "");

  ASSERT_EQ(::symlink((dir_ / "f").c_str(), (dir_ / "link").c_str()), 0);
  const SmallFile linked = ReadSmallFile(dir_ / "link", 4096);
  ASSERT_TRUE(linked.text.has_value()) << "a link to a regular file is read like the file";
  EXPECT_EQ(*linked.text, text);
}

TEST_F(SmallFileTest, RefusesWhatIsNotASmallRegularFile) {
  // One byte more than the 4096 allowed below.
  Write("big", std::string(4097, 'x'));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir_ / "missing").c_str(), (dir_ / "dangling").c_str()), 0);
  struct Case {
    std::string path;
    SmallFileError error;
  };
  // The last path goes through a regular file as if it were a folder, which counts as a failure
  // and not as a missing file.
  const Case cases[] = {
      {dir_ / "missing", SmallFileError::kMissing},       {dir_ / "dangling", SmallFileError::kMissing},
      {dir_ / "big", SmallFileError::kTooLarge},          {dir_ / "fifo", SmallFileError::kNotRegularFile},
      {dir_ / "folder", SmallFileError::kNotRegularFile}, {"/dev/zero", SmallFileError::kNotRegularFile},
      {dir_ / "big/below", SmallFileError::kFailed},
  };
  for (const Case& c : cases) {
    // A FIFO without a writer must not block the reader: the alarm only bounds a hang.
    ::alarm(30);
    const SmallFile read = ReadSmallFile(c.path, 4096);
    ::alarm(0);
    EXPECT_FALSE(read.text.has_value()) << c.path;
    EXPECT_EQ(read.error, c.error) << c.path;
  }
}

}  // namespace
}  // namespace platform
