/*
 * Checks the path helpers on real files in temporary folders: joining, pattern matching, sorted
 * listing, queries, and writing or copying whole files. The writing tests compare contents,
 * permission bits and the folder's full listing afterwards, so a leftover temporary file shows up
 * as an extra name. They also set two treatments of links apart: ReplaceFile and CopyFile refuse a
 * link at the target name, while WriteUserFile writes to the file the link names. Tests that
 * change the umask, the alarm or an environment variable do so for the whole process and only for
 * a short stretch.
 */
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const auto ReadAll = testsupport::ReadText;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Follows links and keeps the set-ID and sticky bits along with the permissions. A failed stat
// gives all ones, which no expected mode equals.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

TEST(Paths, JoinAddsTheSeparatorOnlyWhenMissing) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
    const char* joinedAlways;
  };
  // JoinPathAlways adds a slash regardless, so "a/" and "b" give "a//b". With an empty folder
  // JoinPath gives "b", which keeps a relative name from turning into "/b".
  const Case cases[] = {
      {"a", "b", "a/b", "a/b"},       {"a/", "b", "a/b", "a//b"},
      {"", "b", "b", "/b"},           {"/", "x.config", "/x.config", "//x.config"},
      {"/d/e", "", "/d/e/", "/d/e/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
    EXPECT_EQ(JoinPathAlways(c.dir, c.name), c.joinedAlways) << c.dir << " + " << c.name;
  }
}

TEST(Paths, CommonDocumentsFolderIsXdgDataHomeOrHomeLocalShare) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  };
  // The home folder with a trailing slash must give the same result as without, not a doubled
  // slash.
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {std::nullopt, "/home/u/", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},            // empty is unset
      {"relative/x", "/home/u", "/home/u/.local/share"},  // a relative value is ignored
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    testsupport::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(CommonDocumentsFolder(), c.folder) << c.xdg.value_or("(unset)");
  }
}

TEST(Paths, PatternsMatchWithLetterCaseAndStarDotStarMatchesEveryName) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A closing ".*" also matches a name with no dot at all, which is why "x.*" accepts "x" but not
  // "xy". The space in "TANDReL Calibration *.*" is still literal, so the name without it does not
  // match.
  const Case cases[] = {
      {"*.config", "Arm.config", true},
      {"*.config", "Arm.CONFIG", false},
      {"*.config", "Arm.config.bak", false},
      {"*.config", ".config", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.*", "", true},
      {"*", "anything at all", true},
      {"TANDReL Calibration *.*", "TANDReL Calibration (Left)", true},
      {"TANDReL Calibration *.*", "TANDReL Calibration (Left).txt", true},
      {"TANDReL Calibration *.*", "Tandrel Calibration (Left)", false},
      {"TANDReL Calibration *.*", "TANDReL Calibration", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},  // '?' is one character, also when UTF-8 takes two bytes
      {"x.*", "x", true},
      {"x.*", "xy", false},
      {"*a*b*", "zzazzbzz", true},
      {"*a*b*", "zzbzzazz", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.matches) << '"' << c.pattern << "\" vs \"" << c.name << '"';

  // Backtracking stays linear: this would take ages with a naive recursive matcher.
  EXPECT_FALSE(MatchPattern("*a*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

class PathsInFolder : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(PathsInFolder, ListingIsSortedWithoutLetterCaseAndMatchesWithIt) {
  for (const char* name : {"b.config", "a.config", "B.config", "Arm.CONFIG", "_x.config", "c", "A.config"})
    Touch(dir_ / name);
  // A folder whose name fits the pattern is listed like a file.
  ASSERT_TRUE(MakeDirectory(dir_ / "Sub.config"));

  // Ties without case keep the plain byte order, so the order is stable from run to run.
  const DirectoryListing all = ListDirectory(dir_.path(), "*");
  EXPECT_EQ(all.error, 0);
  // Letters compare as lower case: '_' (0x5F) comes before 'a' (0x61), whereas it would follow 'A'
  // (0x41) if they were raised to upper case. "A.config" and "a.config" tie, and the byte order
  // puts the capital first.
  EXPECT_THAT(all.names, ElementsAre("_x.config", "A.config", "a.config", "Arm.CONFIG", "B.config",
                                     "b.config", "c", "Sub.config"));
  EXPECT_THAT(ListDirectory(dir_.path(), "*.config").names,
              ElementsAre("_x.config", "A.config", "a.config", "B.config", "b.config", "Sub.config"));
  EXPECT_THAT(ListDirectory(dir_.path(), ".*").names, IsEmpty()) << "\".\" and \"..\" are never listed";
  // The seven files and the folder make 8, including "c", which has no dot.
  EXPECT_THAT(ListDirectory(dir_.path(), "*.*").names, ::testing::SizeIs(8));

  const DirectoryListing missing = ListDirectory(dir_ / "missing", "*");
  // The error tells a folder that cannot be read from one where nothing matches; both have an
  // empty list of names.
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_THAT(missing.names, IsEmpty());
}

TEST_F(PathsInFolder, FileAndFolderQueries) {
  Touch(dir_ / "file");
  ASSERT_TRUE(MakeDirectory(dir_ / "dir"));
  EXPECT_FALSE(MakeDirectory(dir_ / "dir")) << "exists already";
  ASSERT_EQ(::symlink((dir_ / "dir").c_str(), (dir_ / "link").c_str()), 0);

  struct Case {
    const char* name;
    bool exists, directory, regular, usable;
  };
  // The link leads to a folder, so the queries answer for what it names. Usable asks for more than
  // existing: the regular file is not usable as a folder.
  const Case cases[] = {
      {"file", true, false, true, false},
      {"dir", true, true, false, true},
      {"link", true, true, false, true},
      {"missing", false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ / c.name;
    EXPECT_EQ(PathExists(path), c.exists) << c.name;
    EXPECT_EQ(IsDirectory(path), c.directory) << c.name;
    EXPECT_EQ(IsRegularFile(path), c.regular) << c.name;
    EXPECT_EQ(IsUsableDirectory(path), c.usable) << c.name;
  }
  if (::geteuid() != 0) {  // root may write anywhere
    // Taking away the write permission leaves the folder in existence, so this tests the part of
    // IsUsableDirectory that IsDirectory does not cover.
    ASSERT_EQ(::chmod((dir_ / "dir").c_str(), 0500), 0);
    EXPECT_FALSE(IsUsableDirectory(dir_ / "dir")) << "not writable";
    ::chmod((dir_ / "dir").c_str(), 0700);
  }

  // Touch writes a single byte. A folder gives no size at all, just like a missing file.
  EXPECT_EQ(FileSize(dir_ / "file"), 1u);
  EXPECT_EQ(FileSize(dir_ / "dir"), std::nullopt);
  EXPECT_EQ(FileSize(dir_ / "missing"), std::nullopt);
  EXPECT_TRUE(RemoveFile(dir_ / "file"));
  EXPECT_FALSE(RemoveFile(dir_ / "file"));
}

// A file with these bytes and permission bits, whatever the umask.
void MakeFile(const std::string& path, const std::string& text, unsigned mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // The umask applies only when a file is created, so chmod afterwards sets the exact bits.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST_F(PathsInFolder, ReplaceFileSwapsInWholeFilesWithTheirMode) {
  const std::string target = dir_ / "Arm.config";
  // A new file gets the mode asked for under the umask; a file replaced keeps its own, but none
  // beyond the mode asked for.
  struct Case {
    mode_t umask;
    unsigned existing;  // the mode of the file there before, 0 for none
    unsigned asked;
    unsigned mode;  // of the file written
  };
  // For a new file the result is the asked mode without the umask bits: 0644 under 077 gives 0600.
  // For a replaced file it is the bits that old and asked modes share: 0666 and 0644 give 0644,
  // 0644 and 0600 give 0600. The umask plays no part there, as 0644 stays 0644 under 077.
  const Case cases[] = {
      {022, 0, 0644, 0644},    {077, 0, 0644, 0600},    {077, 0, 0600, 0600},    {002, 0, 0644, 0644},
      {000, 0, 0600, 0600},    {022, 0600, 0644, 0600}, {022, 0640, 0644, 0640}, {022, 0644, 0600, 0600},
      {077, 0644, 0644, 0644}, {000, 0666, 0644, 0644}, {077, 0400, 0644, 0400},
  };
  for (const bool sync : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << c.umask << ", before 0" << c.existing
                                        << ", asked 0" << c.asked << (sync ? ", synced" : ""));
      ::unlink(target.c_str());
      // The old text is longer than the new one, so an overwrite that did not drop the old
      // contents would leave a tail to be seen.
      if (c.existing != 0) MakeFile(target, "first and longer\n", c.existing);
      // The result is kept in a variable and checked only after the umask is back, because a
      // failing ASSERT returns at once and would leave the changed umask to later tests.
      const mode_t oldMask = ::umask(c.umask);
      const bool written = ReplaceFile(target, "second\n", c.asked, sync);
      ::umask(oldMask);
      ASSERT_TRUE(written);
      EXPECT_EQ(ReadAll(target), "second\n");
      EXPECT_EQ(ModeOf(target), c.mode);
    }
  }
  EXPECT_THAT(ListDirectory(dir_.path(), "*").names, ElementsAre("Arm.config")) << "a temporary file is left";

  // Failures replace nothing and leave nothing behind.
  ASSERT_TRUE(MakeDirectory(dir_ / "folder"));
  // The file inside shows that a refused replacement has not emptied or removed the folder.
  Touch(dir_ / "folder/inside");
  EXPECT_FALSE(ReplaceFile(dir_ / "folder", "x"));
  EXPECT_EQ(ReadAll(dir_ / "folder/inside"), "x");
  EXPECT_FALSE(ReplaceFile(dir_ / "missing/Arm.config", "x"));
  EXPECT_FALSE(ReplaceFile("", "x"));
  // Joining with an empty name leaves the folder itself as the target, not a file in it.
  EXPECT_FALSE(ReplaceFile(dir_ / "", "x"));
  EXPECT_THAT(ListDirectory(dir_.path(), "*").names, ElementsAre("Arm.config", "folder"));
}

// In a folder other users may write to (a group's, 2770) a link at a state file's name could lead
// to any file of this user: it is refused, and neither it nor what it names changes.
TEST_F(PathsInFolder, ReplaceFileAndCopyFileRefuseALinkAtTheNameAndLeaveWhatItNames) {
  const std::string shared = dir_ / "shared";
  ASSERT_TRUE(MakeDirectory(shared));
  // The mode is set explicitly, so the umask cannot narrow the shared folder this test depends on.
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  ASSERT_TRUE(MakeDirectory(dir_ / "private"));
  const std::string victim = dir_ / "private/key.txt";
  MakeFile(victim, "private\n", 0600);
  MakeFile(dir_ / "source", "copied\n", 0600);
  ASSERT_EQ(::symlink(victim.c_str(), (shared + "/absolute").c_str()), 0);
  ASSERT_EQ(::symlink("../private/key.txt", (shared + "/relative").c_str()), 0);
  // This link leads to the victim by way of another link, so looking at the final file alone would
  // not reveal it.
  ASSERT_EQ(::symlink("absolute", (shared + "/hop").c_str()), 0);
  // Nothing exists at this target, so a write that followed the link would create a file in the
  // private folder; the listing at the end would show it.
  ASSERT_EQ(::symlink("../private/missing.txt", (shared + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("../private", (shared + "/folder-link").c_str()), 0);
  for (const char* link : {"absolute", "relative", "hop", "dangling", "folder-link"}) {
    for (const bool copy : {false, true}) {
      SCOPED_TRACE(std::string(link) + (copy ? ", a copy" : ", replaced"));
      const std::string path = shared + "/" + link;
      char before[PATH_MAX] = {};
      // readlink adds no terminating zero. The zeroed buffer, with one byte held back, keeps the
      // result a valid string for the comparison.
      ASSERT_GT(::readlink(path.c_str(), before, sizeof before - 1), 0);
      // Cleared first, so that ELOOP can only come from the call below and not from the previous
      // pass.
      errno = 0;
      EXPECT_FALSE(copy ? CopyFile(dir_ / "source", path) : ReplaceFile(path, "written\n", 0644, true));
      EXPECT_EQ(errno, ELOOP);
      char after[PATH_MAX] = {};
      // readlink fails on anything but a link, so this also catches a link that was swapped for a
      // regular file.
      ASSERT_GT(::readlink(path.c_str(), after, sizeof after - 1), 0) << "the link is gone";
      EXPECT_STREQ(after, before);
      EXPECT_EQ(ReadAll(victim), "private\n");
      EXPECT_EQ(ModeOf(victim), 0600u);
    }
  }
  EXPECT_THAT(ListDirectory(dir_ / "private", "*").names, ElementsAre("key.txt")) << "a file was made there";
  EXPECT_THAT(ListDirectory(shared, "*").names,
              ElementsAre("absolute", "dangling", "folder-link", "hop", "relative"))
      << "a temporary file is left";
  // A file there of the writer's own is replaced as anywhere.
  ASSERT_TRUE(ReplaceFile(shared + "/Arm.config", "mine\n", 0644));
  EXPECT_EQ(ReadAll(shared + "/Arm.config"), "mine\n");
}

// A file the user names for saving may be a link: the file it names is replaced, in its folder,
// with its mode, and the link stays.
TEST_F(PathsInFolder, WriteUserFileWritesThroughALinkToTheFileItNames) {
  ASSERT_TRUE(MakeDirectory(dir_ / "real"));
  const std::string target = dir_ / "real/Arm.config";
  ASSERT_EQ(::symlink("real/Arm.config", (dir_ / "relative").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "absolute").c_str()), 0);
  ASSERT_EQ(::symlink("relative", (dir_ / "hop").c_str()), 0);
  for (const char* link : {"relative", "absolute", "hop"}) {
    SCOPED_TRACE(link);
    // Old text and mode are put back on each pass, so a link cannot pass on the result of the one
    // before it.
    MakeFile(target, "old\n", 0640);
    const std::string path = dir_ / link;
    char before[PATH_MAX] = {};
    ASSERT_GT(::readlink(path.c_str(), before, sizeof before - 1), 0);
    // The text contains the link's name, which ties the contents found to this very write.
    ASSERT_EQ(WriteUserFile(path, std::string("through ") + link + "\n", 0644, /*sync=*/true),
              UserFileWrite::kWritten);
    EXPECT_EQ(ReadAll(target), std::string("through ") + link + "\n");
    // The file's own 0640 is kept although 0644 was asked for, as with ReplaceFile.
    EXPECT_EQ(ModeOf(target), 0640u);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    char after[PATH_MAX] = {};
    ASSERT_GT(::readlink(path.c_str(), after, sizeof after - 1), 0);
    EXPECT_STREQ(after, before);
  }
  EXPECT_THAT(ListDirectory(dir_ / "real", "*").names, ElementsAre("Arm.config"))
      << "a temporary file is left";

  // A link that names nothing is not swapped for a file of its own.
  ASSERT_EQ(::symlink("real/missing.config", (dir_ / "dangling").c_str()), 0);
  // Failing is the expected outcome here: neither the link nor its absent target may become a
  // file.
  EXPECT_EQ(WriteUserFile(dir_ / "dangling", "x"), UserFileWrite::kFailed);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(PathExists(dir_ / "real/missing.config"));
  EXPECT_THAT(ListDirectory(dir_.path(), "*").names,
              ElementsAre("absolute", "dangling", "hop", "real", "relative"));
}

TEST_F(PathsInFolder, WriteUserFileReplacesOnlyNothingOrARegularFile) {
  ASSERT_TRUE(ReplaceFile(dir_ / "private.txt", "old\n", 0600));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirectory(dir_ / "folder"));
  // The link is judged by what it leads to, so it is refused like the FIFO, while the link to a
  // regular file next to it is accepted.
  ASSERT_EQ(::symlink((dir_ / "fifo").c_str(), (dir_ / "to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("private.txt", (dir_ / "to-private").c_str()), 0);
  struct Case {
    std::string path;
    UserFileWrite result;
    unsigned mode;  // of the file written
  };
  // A mode of 0 stands in the refused or failed cases, where nothing is written and the mode is
  // not compared. /dev/null shows that a device counts as not regular even though it can be
  // written to.
  const Case cases[] = {
      {dir_ / "new.txt", UserFileWrite::kWritten, 0644},
      {dir_ / "private.txt", UserFileWrite::kWritten, 0600},
      {dir_ / "to-private", UserFileWrite::kWritten, 0600},
      {dir_ / "fifo", UserFileWrite::kNotRegularFile, 0},
      {dir_ / "to-fifo", UserFileWrite::kNotRegularFile, 0},
      {dir_ / "folder", UserFileWrite::kNotRegularFile, 0},
      {"/dev/null", UserFileWrite::kNotRegularFile, 0},
      {dir_ / "missing/new.txt", UserFileWrite::kFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A FIFO without a reader must not block the writer: the alarm only bounds a hang.
    ::alarm(60);
    EXPECT_EQ(WriteUserFile(c.path, "box\n"), c.result);
    ::alarm(0);
    if (c.result == UserFileWrite::kWritten) {
      EXPECT_EQ(ReadAll(c.path), "box\n");
      // ModeOf follows links, so for to-private this is the mode of private.txt, which must still
      // be 0600.
      EXPECT_EQ(ModeOf(c.path), c.mode);
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a refused FIFO stays what it was";
  ASSERT_EQ(::lstat((dir_ / "to-private").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a file saved through a link leaves the link";
  EXPECT_THAT(ListDirectory(dir_.path(), "*").names,
              ElementsAre("fifo", "folder", "new.txt", "private.txt", "to-fifo", "to-private"))
      << "a temporary file is left";
}

TEST_F(PathsInFolder, CopyFileOverwritesAndKeepsTheSourceMode) {
  ASSERT_TRUE(ReplaceFile(dir_ / "key.config", "secret\n", 0600));
  // The earlier copy has longer text and asks for a wider mode, so neither a leftover tail nor
  // wider permissions may survive the copying.
  ASSERT_TRUE(ReplaceFile(dir_ / "copy", "old and longer\n", 0666));
  ASSERT_TRUE(CopyFile(dir_ / "key.config", dir_ / "copy"));
  EXPECT_EQ(ReadAll(dir_ / "copy"), "secret\n");
  EXPECT_EQ(ModeOf(dir_ / "copy"), 0600u);
  EXPECT_FALSE(CopyFile(dir_ / "missing", dir_ / "copy2"));
  EXPECT_FALSE(CopyFile(dir_.path(), dir_ / "copy2")) << "a folder is not copied";
  // Neither of the two failed copies may leave an empty or partial file at the destination.
  EXPECT_FALSE(PathExists(dir_ / "copy2"));
}

TEST(Paths, ModuleDirectoryIsTheFolderOfTheBinary) {
  char exe[PATH_MAX];
  // /proc/self/exe is a link, so it is resolved to the real path of the test program before the
  // folder is cut off.
  ASSERT_NE(::realpath("/proc/self/exe", exe), nullptr);
  const std::string exePath(exe);
  // ReadAll is a variable of this file, so its address lies in the test program itself.
  EXPECT_EQ(ModuleDirectory(reinterpret_cast<const void*>(&ReadAll)), exePath.substr(0, exePath.rfind('/')));

  // JoinPath belongs to the shared library, so its address must lead to the library's folder,
  // which the next check confirms by finding the library there.
  const std::string libraryDir = ModuleDirectory(reinterpret_cast<const void*>(&JoinPath));
  EXPECT_TRUE(IsRegularFile(JoinPath(libraryDir, "libtandrel_platform.so"))) << libraryDir;
  EXPECT_EQ(ModuleDirectory(nullptr), "");
  EXPECT_EQ(PackageLibraryDirectory(), libraryDir);
}

}  // namespace
}  // namespace platform
