// The exclusive 0600 copy: contents, mode whatever the umask, and the refusals that protect
// an existing file.
#include "platform/file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testsupport::ReadText;
using testsupport::WriteText;

// The test framework builds a new fixture for each test, and with it a new temporary directory, so
// the fixed file names do not collide between tests.
class FileCopy : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_ / name; }
  testsupport::TempDir dir_{"copy"};
};

TEST_F(FileCopy, CopiesWholeWithMode0600WhateverTheUmask) {
  // The lone 'K' deep inside the file makes a copy with lost, repeated or shifted blocks differ
  // from the source.
  std::string big(200'000, 'x');
  big[123'456] = 'K';
  WriteText(Path("a.config"), big);
  // A umask of 0 removes no permission bits, so 0600 can come only from the copy itself. The old
  // mask is restored before the first ASSERT, which could otherwise leave the whole process with
  // mask 0.
  const mode_t old = ::umask(0);
  const int rc = CopyFileExclusive(Path("a.config"), Path("a.config_0"));
  ::umask(old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ReadText(Path("a.config_0")), big);
  struct stat st {};
  ASSERT_EQ(::stat(Path("a.config_0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileCopy, RefusesAnExistingTargetALinkAndAMissingSource) {
  WriteText(Path("a.config"), "new");
  WriteText(Path("a.config_0"), "old backup");
  EXPECT_EQ(CopyFileExclusive(Path("a.config"), Path("a.config_0")), EEXIST);
  EXPECT_EQ(ReadText(Path("a.config_0")), "old backup") << "an existing file is never overwritten";

  ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("link").c_str()), 0);
  EXPECT_NE(CopyFileExclusive(Path("a.config"), Path("link")), 0);
  EXPECT_FALSE(fs::exists(Path("elsewhere"))) << "a dangling link is not followed";

  // A missing source must be noticed without leaving an empty target behind.
  EXPECT_EQ(CopyFileExclusive(Path("missing"), Path("b")), ENOENT);
  EXPECT_FALSE(fs::exists(Path("b")));
}

TEST_F(FileCopy, CheckWritableChangesNothing) {
  WriteText(Path("a.config"), "keep");
  EXPECT_EQ(CheckWritable(Path("a.config")), 0);
  EXPECT_EQ(ReadText(Path("a.config")), "keep");
  EXPECT_EQ(CheckWritable(Path("missing")), ENOENT);
  // A directory exists but cannot be written as a file, which has its own error code.
  EXPECT_EQ(CheckWritable(dir_.path().string()), EISDIR);
}

}  // namespace
}  // namespace platform
