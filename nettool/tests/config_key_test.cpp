// Pairing from a .config file and the key sync, on temporary .config files: what is read,
// what is written, the backup, the restore after a failed write and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devaccess/key_text.h"
#include "devaccess/tandrel_device.h"
#include "src/config_key.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Contains a zero byte and bytes above 0x7F, so treating the key as a C string or as signed
// characters would show up in the comparisons.
const uint8_t kNewKey[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22, 0x33,
                             0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
// The same eight bytes twice, in 32 uppercase digits. No test key shares its text, so a leftover
// of it in a file is easy to tell from an update.
const std::string kOld = "0123456789ABCDEF0123456789ABCDEF";

using testsupport::ReadText;

TEST(ConfigPairingTest, KeyAndHostRules) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  // Each bad case breaks one rule. The 31-digit key drops the first character of kOld, while the
  // '-' case puts a character back in its place: the length is 32 again, so only the digit check
  // can refuse it.
  const Case cases[] = {
      {"good", "ModelType=CORVO\nSafetyKey=" + kOld + "\nHostName=ET1.local\n", ""},
      {"CR LF lines", "SafetyKey=" + kOld + "\r\nHostName=ET1.local\r\n", ""},
      {"31 digits", "SafetyKey=" + kOld.substr(1) + "\nHostName=ET1.local\n",
       "Error: Invalid safety key format."},
      {"33 digits", "SafetyKey=" + kOld + "0\nHostName=ET1.local\n", "Error: Invalid safety key format."},
      {"no key line", "HostName=ET1.local\n", "Error: Invalid safety key format."},
      {"a digit below '0'", "SafetyKey=-" + kOld.substr(1) + "\nHostName=ET1.local\n",
       "Error: Invalid safety key format."},
      {"no .local", "SafetyKey=" + kOld + "\nHostName=ET1\n", "Error: Invalid host name format."},
      {".LOCAL", "SafetyKey=" + kOld + "\nHostName=ET1.LOCAL\n", "Error: Invalid host name format."},
      {"another key's name ends the same", "OldSafetyKey=" + kOld + "\nHostName=ET1.local\n",
       "Error: Invalid safety key format."},
  };
  for (const Case& c : cases) {
    const ConfigPairing p = ParseConfigPairing(c.text);
    EXPECT_EQ(p.error, c.error) << c.what;
    // Host and key are compared only for the accepted texts; a refused one is judged by its error
    // alone.
    if (*c.error == '\0') {
      EXPECT_EQ(p.hostName, "ET1.local") << c.what;
      EXPECT_EQ(p.key[0], 0x01);
      // Digits 14 and 15 of kOld, "EF", make byte 7, as digits 0 and 1, "01", make byte 0.
      EXPECT_EQ(p.key[7], 0xEF);
    }
  }
  // Lowercase digits are taken too, and so is a text whose last line has no newline. The key sync
  // is stricter there and refuses a file that is cut short.
  const ConfigPairing lower =
      ParseConfigPairing("SafetyKey=abababababababababababababababab\nHostName=a.local");
  EXPECT_EQ(lower.key[0], 0xAB);
}

// Gives each test its own folder with a Lan.config path in it, and runs the sync with kNewKey. The
// file operations go through `files_`, so a test can swap a single one for a failing version and
// keep the real rest. `dir_` must stay declared before `path_`, which is built from it.
class KeySync : public ::testing::Test {
 protected:
  void Write(const std::string& text) { testsupport::WriteText(path_, text); }
  // With `selected` the selected row's host and `paired` the host the key was paired with.
  Lines Sync(const std::string& selected, const std::string& paired) {
    return SyncConfigKey(path_, selected, paired, kNewKey, files_);
  }
  // The usual case: the selected row is the device the key was paired with.
  Lines Sync(const std::string& host = "ET1.local") { return Sync(host, host); }

  testsupport::TempDir dir_{"keysync"};
  std::string path_ = dir_ / "Lan.config";
  KeySyncFiles files_ = KeySyncFiles::System();
};

TEST_F(KeySync, ReplacesOnlyTheSafetyKeyValuesInLowercaseAndRemovesTheBackup) {
  // The Note line carries the same digits as the key, so a plain search and replace of the old key
  // would damage it. The second SafetyKey line must change as well, and the CR LF endings must
  // survive.
  const std::string text = "ModelType=CORVO\r\nNote=" + kOld + "\r\nSafetyKey=" + kOld +
                           "\r\nHostName=ET1.local\r\n" + "SafetyKey=" + kOld + "\r\n";
  Write(text);
  // An explicit mode, so that the check at the end does not merely compare against whatever the
  // umask gave the new file.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  EXPECT_EQ(Sync(), Lines{"The safety key is updated successfully"});
  const std::string digits = FormatSafetyKeyText(kNewKey);
  EXPECT_EQ(digits, "deadbeef00112233445566778899aabb");
  EXPECT_EQ(ReadText(path_), "ModelType=CORVO\r\nNote=" + kOld + "\r\nSafetyKey=" + digits +
                                 "\r\nHostName=ET1.local\r\nSafetyKey=" + digits + "\r\n")
      << "other text that matches the old key stays";
  EXPECT_FALSE(fs::exists(path_ + "_0"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";
}

// Files that give a key or a host twice, or not where lines begin: the tool goes by what the
// package's reader takes (the last value, in tokens) and either leaves the package the paired
// host with the new key, or the file untouched without a success line.
TEST(KeySyncAsThePackageReads, EitherThePackageReadsTheNewKeyOrTheFileStaysWhole) {
  // The library finds the file by device name, so the file has to be Lan.config in this root's
  // config folder to match the name "Lan" given to the reader below.
  testsupport::ConfigRoot root("keysync-pkg");
  const std::string path = root.configDir() / "Lan.config";
  // Differs from both kOld and kNewKey; if the last key line were left alone, the reader would
  // return this one and the comparison would fail.
  const std::string other = "00112233445566778899aabbccddeeff";
  struct Case {
    const char* what;
    std::string text;
    bool updated;
    const char* refusal = nullptr;  // the one status line of a refused file, when checked
  };
  // The two long-key cases count on the 255-character token. "SafetyKey=" is 10 characters, so 245
  // more fill a token exactly and "HostName=ET1.local" starts the next one, which makes the file
  // look like the paired device's. With the key rewritten to 32 digits, that host would be glued
  // to the key's token and no longer be read as a host. With 300 characters, 55 are left over
  // after the first token.
  const Case cases[] = {
      {"the key twice", "SafetyKey=" + kOld + "\nHostName=ET1.local\nSafetyKey=" + other + "\n", true},
      {"a second key of another length", "SafetyKey=" + kOld + "\nHostName=ET1.local\nSafetyKey=abc\n", true},
      {"the paired host, then another", "HostName=ET1.local\nSafetyKey=" + kOld + "\nHostName=ET2.local\n",
       false},
      {"another host, then the paired one",
       "HostName=ET2.local\nSafetyKey=" + kOld + "\nHostName=ET1.local\n", true},
      {"an empty host after the paired one", "HostName=ET1.local\nSafetyKey=" + kOld + "\nHostName=\n", true},
      {"the key in the middle of a line", "Channel=0 SafetyKey=" + kOld + "\nHostName=ET1.local\n", true},
      {"a blank ends the host", "SafetyKey=" + kOld + "\nHostName=ET1.local extra\n", true},
      {"cut short after the key", "HostName=ET1.local\nSafetyKey=" + kOld, false},
      // The reader takes 255 characters a token: rewritten, the key's first piece joins the rest.
      {"a key longer than the reader's token",
       "HostName=ET1.local\nSafetyKey=" + std::string(300, 'a') + "\n", false, kKeyNotReadBack},
      {"a long key's rest is the paired host",
       "HostName=ET2.local\nSafetyKey=" + std::string(245, 'a') + "HostName=ET1.local\nSafetyKey=" + kOld +
           "\n",
       false, kKeyNotReadBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteText(path, c.text);
    const Lines lines = SyncConfigKey(path, "ET1.local", "ET1.local", kNewKey, KeySyncFiles::System());
    // Looks for the success line anywhere in the result, since a refused file must not report
    // success beside some other line either.
    const bool success =
        std::find(lines.begin(), lines.end(), "The safety key is updated successfully") != lines.end();
    EXPECT_EQ(success, c.updated);
    if (c.refusal != nullptr) {
      EXPECT_EQ(lines, Lines{c.refusal});
    }
    CTandrelDevice read;
    std::strcpy(read.name, "Lan");
    // Starts as true, so the check below passes only if the reader itself clears it.
    bool damaged = true;
    // Asserted for refused files too: they are still readable, they just keep their old contents.
    ASSERT_TRUE(read.ReadConfig(&damaged));
    if (c.updated) {
      EXPECT_FALSE(damaged) << "the library opens the file";
      EXPECT_STREQ(read.HostName, "ET1.local");
      EXPECT_EQ(std::memcmp(read.SafetyKey, kNewKey, 16), 0) << ReadText(path);
    } else {
      EXPECT_EQ(ReadText(path), c.text);
    }
    // Holds for both outcomes: an update removes its backup, and a refusal leaves none behind.
    EXPECT_FALSE(fs::exists(path + "_0"));
  }
}

// Updating through a link must change the file it leads to. Replacing Lan.config itself would turn
// the link into a plain file and leave the shared one with the old key.
TEST_F(KeySync, TheFileBehindALinkIsUpdatedAndKeepsItsMode) {
  // The device's file lives in another folder; Lan.config is a plain file or a link to it.
  ASSERT_TRUE(fs::create_directory(dir_ / "shared"));
  const std::string shared = dir_ / "shared/Arm.config";
  struct Case {
    const char* what;
    std::string link;  // what Lan.config names; empty: Lan.config is the file itself
    mode_t mode;
  };
  // The four modes all differ, so a fixed mode on the rewritten file could match one case at most.
  const Case cases[] = {
      {"a plain file", "", 0644},
      {"a relative link", "shared/Arm.config", 0640},
      {"an absolute link", shared, 0604},
      {"a link to a link", "hop.config", 0600},
  };
  // Made once, before its target exists; a symbolic link may dangle. Its relative target is
  // resolved from the folder that holds the link, so it reaches the shared file when the last case
  // runs.
  ASSERT_EQ(::symlink("shared/Arm.config", (dir_ / "hop.config").c_str()), 0);
  const std::string text = "HostName=ET1.local\nSafetyKey=" + kOld + "\n";
  const std::string updated = "HostName=ET1.local\nSafetyKey=" + FormatSafetyKeyText(kNewKey) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link, not the file behind it. Without this, symlink() would fail in the next
    // linked case because the name is taken.
    fs::remove(path_);
    const bool linked = !c.link.empty();
    const std::string file = linked ? shared : path_;
    testsupport::WriteText(file, text);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (linked) {
      ASSERT_EQ(::symlink(c.link.c_str(), path_.c_str()), 0);
    }

    EXPECT_EQ(Sync(), Lines{"The safety key is updated successfully"});
    EXPECT_EQ(ReadText(file), updated);
    struct stat st {};
    // lstat describes the link itself, whereas the stat that follows describes the file behind it;
    // the test needs both.
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), linked) << "a link stays a link";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "the file keeps its mode";
    EXPECT_FALSE(fs::exists(path_ + "_0"));
  }
  // The folder of the real file is listed, because a replacement written next to its target would
  // leave its temporary file there and not beside the link.
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / "shared"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, Lines{"Arm.config"}) << "a temporary file is left";
}

TEST_F(KeySync, RefusalsLeaveTheFileUntouched) {
  struct Case {
    const char* what;
    std::string text;
    std::string host;
    bool leftoverBackup;
    Lines lines;
    std::string paired = "";  // empty: the selected host is the paired one
  };
  // An update needs the file's host, the selected host and the paired host to agree. The first
  // three cases break that in turn: the file names another device, the paired device is another
  // one, and the selected row is another one. The expected lines are complete, so an additional
  // status line fails the case as well.
  const Case cases[] = {
      {"another device",
       "SafetyKey=" + kOld + "\nHostName=ET2.local\n",
       "ET1.local",
       false,
       {"Host name is different, it is not necessary to update."}},
      {"a never-paired device selected, its own file",
       "SafetyKey=" + kOld + "\nHostName=ET2.local\n",
       "ET2.local",
       false,
       {"Host name is different, it is not necessary to update."},
       "ET1.local"},
      {"the paired device's file, another device selected",
       "SafetyKey=" + kOld + "\nHostName=ET1.local\n",
       "ET2.local",
       false,
       {"Host name is different, it is not necessary to update."},
       "ET1.local"},
      {"no .local",
       "SafetyKey=" + kOld + "\nHostName=ET1\n",
       "ET1",
       false,
       {"Error: Invalid host name format."}},
      {"no SafetyKey line", "HostName=ET1.local\n", "ET1.local", false, {kNoKeyInFile}},
      {"an empty SafetyKey", "SafetyKey=\nHostName=ET1.local\n", "ET1.local", false, {kNoKeyInFile}},
      {"an empty file", "", "ET1.local", false, {kCutShortFile}},
      {"cut short in the key", "HostName=ET1.local\nSafetyKey=0123", "ET1.local", false, {kCutShortFile}},
      {"a backup left over",
       "SafetyKey=" + kOld + "\nHostName=ET1.local\n",
       "ET1.local",
       true,
       {"Fail to backup config file, stop key update to protect the original configuration",
        "The backup file {path}_0 is left from an earlier update. Move it away to update the key."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.text);
    // The backup case leaves its file behind on purpose; clearing it first keeps the cases
    // independent of their order.
    fs::remove(path_ + "_0");
    if (c.leftoverBackup) std::ofstream(path_ + "_0") << "earlier backup";
    // The temporary path is known only at run time, so the table writes {path}, six characters,
    // and the real path is put in here.
    Lines expected = c.lines;
    for (std::string& line : expected)
      if (const size_t at = line.find("{path}"); at != std::string::npos) line.replace(at, 6, path_);
    EXPECT_EQ(Sync(c.host, c.paired.empty() ? c.host : c.paired), expected);
    // Compared for the whole text, since a refusal must not even normalise the file.
    EXPECT_EQ(ReadText(path_), c.text);
    if (c.leftoverBackup)
      EXPECT_EQ(ReadText(path_ + "_0"), "earlier backup");
    else
      EXPECT_FALSE(fs::exists(path_ + "_0"));
  }
  // With the file gone, opening fails with errno 2, ENOENT, and that number is part of the line.
  fs::remove(path_);
  EXPECT_EQ(Sync(), Lines{"Can't open config file: err = 2."});
}

TEST_F(KeySync, AConfigThatIsNoRegularFileIsRefusedAtOnceAndSaysWhy) {
  // Opening a FIFO for reading normally waits for a writer, and a folder can be opened but not
  // read as text, so both have to be recognised by their type.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.config").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.config").c_str(), 0700), 0);
  const std::string notRegular =
      "Can't open config file: it is not a regular file (a folder, FIFO or device).";
  for (const std::string& path : {dir_ / "fifo.config", dir_ / "folder.config"}) {
    SCOPED_TRACE(path);
    // A FIFO without a writer must not block the reader: the alarm only bounds a hang.
    ::alarm(60);
    std::string text;
    // Reading alone and the sync must give the same line, because both report why the file can't
    // be opened.
    EXPECT_EQ(ReadConfigText(path, &text), notRegular);
    EXPECT_EQ(SyncConfigKey(path, "ET1.local", "ET1.local", kNewKey, files_), Lines{notRegular});
    ::alarm(0);
    // The refusal comes before the backup step.
    EXPECT_FALSE(fs::exists(path + "_0"));
  }
  // 1,048,576 characters and a newline make 1,048,577 bytes, one more than the limit allows.
  testsupport::WriteText(path_, std::string(size_t(1) << 20, '#') + "\n");
  std::string text;
  EXPECT_EQ(ReadConfigText(path_, &text),
            "Can't open config file: it is larger than 1 MB, more than a config file holds.");
}

// The stages build on each other: whether Lan.config_0 exists when a stage starts decides how far
// the sync gets, so the removals between them matter.
TEST_F(KeySync, AFailedWriteRestoresTheFileAndKeepsTheBackup) {
  const std::string text = "SafetyKey=" + kOld + "\nHostName=ET1.local\n";
  Write(text);
  // 13 is EACCES. The answer comes from the writable check, before the replace step, so the backup
  // has no further use and is removed.
  files_.checkWritable = [](const std::string&) { return 13; };
  EXPECT_EQ(Sync(), Lines{"Can't open config file to write: err = 13."});
  EXPECT_FALSE(fs::exists(path_ + "_0")) << "the backup goes when nothing was written";
  EXPECT_EQ(ReadText(path_), text);

  // The write fails after leaving half a file: the backup's bytes come back.
  files_ = KeySyncFiles::System();
  // The first replace is the update and the second is the restore. Only the first fails, after
  // leaving the five bytes "Safet" in the file; the second is passed on to the real operation.
  int replaces = 0;
  files_.replace = [&](const std::string& path, const std::string& contents) {
    if (++replaces == 1) {
      std::ofstream(path, std::ios::binary) << contents.substr(0, 5);
      return false;
    }
    return KeySyncFiles::System().replace(path, contents);
  };
  const std::string kept = "The config file is unchanged; its backup is kept as " + path_ + "_0.";
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(Sync(), (Lines{"Fail to update key during file output", kept}));
  EXPECT_EQ(ReadText(path_), text);
  EXPECT_EQ(ReadText(path_ + "_0"), text) << "the backup stays on disk";

  // A replace that fails before it touches the file (as the atomic one does) leaves it whole:
  // the lines say so instead of asking for a new file.
  fs::remove(path_ + "_0");
  // Fails for the restore as well, so the "unchanged" line has to come from the file's contents
  // and not from a successful second replace.
  files_.replace = [](const std::string&, const std::string&) { return false; };
  EXPECT_EQ(Sync(), (Lines{"Fail to update key during file output", kept}));
  EXPECT_EQ(ReadText(path_), text);
  EXPECT_EQ(ReadText(path_ + "_0"), text);
  // The next sync, with the disk well again, names the kept backup that stops it.
  files_ = KeySyncFiles::System();
  // The backup of the stage before is deliberately still there: it may be the last whole copy, so
  // the sync stops instead of overwriting it.
  EXPECT_EQ(Sync(),
            (Lines{"Fail to backup config file, stop key update to protect the original configuration",
                   "The backup file " + path_ +
                       "_0 is left from an earlier update. Move it away to "
                       "update the key."}));
  EXPECT_EQ(ReadText(path_), text);

  // Only a file that was changed and cannot be put back needs making anew.
  fs::remove(path_ + "_0");
  // Both the update and the restore cut the file to five bytes, which leaves the backup as the
  // only complete copy.
  files_.replace = [](const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents.substr(0, 5);
    return false;
  };
  EXPECT_EQ(Sync(), (Lines{"Fail to update key during file output",
                           "Fail to restore the config file - please use TandrelConfig to recreate file"}));
  EXPECT_EQ(ReadText(path_ + "_0"), text);
  struct stat st {};
  ASSERT_EQ(::stat((path_ + "_0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the backup holds a key too";
}

}  // namespace
