// The configuration directory, its listing and the configuration list's records.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devaccess/config_directory.h"
#include "devaccess/config_list.h"
#include "devaccess/tandrel_device.h"
#include "support/config_sandbox.h"

namespace {

using devaccess_testing::ConfigSandbox;
namespace fs = std::filesystem;

// Fixture for the choice of the configuration directory. A test sets the sandbox's variables and
// asks again, so the lookup has to follow the environment as it is at the time of each call.
class ConfigDirectoryTest : public ConfigSandbox {
 protected:
  static std::string Directory() {
    char path[kConfigPathSize];
    std::memset(path, '#', sizeof path);
    if (GetConfigDirectory(path) != 1) return "<none>";
    return path;
  }
  // Only builds the path and makes nothing, so a test can also check that the folder is absent.
  std::string Fallback() const { return (documents() / "Veltrane").string(); }
};

TEST_F(ConfigDirectoryTest, UsableVariableIsTakenUnchanged) {
  EXPECT_EQ(Directory(), configDir().string());
  // A trailing separator is neither dropped nor doubled here. Whoever joins a file name to the
  // result has to look for it.
  configVar().Set(configDir().string() + "/");
  EXPECT_EQ(Directory(), configDir().string() + "/");
  // A usable variable must not make the fallback folder as a side effect.
  EXPECT_FALSE(fs::exists(Fallback()));
}

// A folder below `base` whose path has exactly `length` characters.
std::string PathOfLength(std::string base, size_t length) {
  while (length - base.size() > 101) base += "/" + std::string(100, 'd');
  // The loop leaves 1 to 101 characters to add when it has run, and the slash takes one of them.
  // For 259 from a base of 40, the path grows to 141 and 242, then gets a slash and 16 letters.
  // `base` must be shorter than `length`, or the unsigned subtraction wraps.
  base += "/" + std::string(length - base.size() - 1, 'e');
  // The folder has to exist: a missing one would fall back whatever its length, and the length
  // test would prove nothing.
  fs::create_directories(base);
  return base;
}

TEST_F(ConfigDirectoryTest, VariableMustFitThePathBuffer) {
  // 259 characters and the terminating NUL take 260 bytes. One character more is refused, not cut
  // to a different path.
  const std::string longest = PathOfLength(configDir().string(), 259);
  configVar().Set(longest);
  EXPECT_EQ(Directory(), longest);

  configVar().Set(PathOfLength(configDir().string(), 260));
  EXPECT_EQ(Directory(), Fallback()) << "a path of 260 characters does not fit";
}

TEST_F(ConfigDirectoryTest, UnusableVariableFallsBackToTheDocumentsFolder) {
  WriteText(root() / "a-file", "x");
  const std::vector<std::optional<std::string>> values = {
      std::nullopt,
      std::string(),
      (root() / "a-file").string(),
      (root() / "missing").string(),
  };
  // The first pass has to make the fallback folder, and the later ones find it already there, so
  // both situations are covered.
  for (const auto& value : values) {
    configVar().Set(value);
    EXPECT_EQ(Directory(), Fallback()) << (value ? *value : "<unset>");
    EXPECT_TRUE(fs::is_directory(Fallback()));
  }
}

TEST_F(ConfigDirectoryTest, MissingDocumentsFolderIsMade) {
  configVar().Set(std::nullopt);
  // Several nested levels are named, so parents have to be made too and not just the last folder.
  dataVar().Set((root() / "fresh" / "account" / "share").string());
  EXPECT_EQ(Directory(), (root() / "fresh" / "account" / "share" / "Veltrane").string());
  EXPECT_TRUE(fs::is_directory(root() / "fresh" / "account" / "share" / "Veltrane"));
}

TEST_F(ConfigDirectoryTest, FolderThatCannotBeMadeFails) {
  configVar().Set(std::nullopt);
  fs::create_directories(documents());
  // A plain file takes the place of the fallback folder, so it can neither be used nor created.
  WriteText(Fallback(), "a file where the folder should be");
  char path[kConfigPathSize];
  EXPECT_EQ(GetConfigDirectory(path), 0);
  char names[kMaxConfigs][kConfigPathSize];
  // No directory gives 0, while a directory without a matching file gives -1.
  EXPECT_EQ(FindConfigFiles(names), 0);
}

TEST_F(ConfigDirectoryTest, StoredFileIsJoinedToTheDirectoryOnlyForAPlainName) {
  EXPECT_EQ(ConfigDirectoryFile("TANDReL Temperature (Left)"),
            configDir().string() + "/TANDReL Temperature (Left)");
  configVar().Set(configDir().string() + "/");
  EXPECT_EQ(ConfigDirectoryFile(".config"), configDir().string() + "/.config") << "no second separator";

  // The directory is usable here, so the name alone causes the refusal: empty, a dot name, or one
  // with a slash in it.
  for (const char* name : {"", ".", "..", "a/b", "../Left", "/etc/passwd", "Left/"}) {
    EXPECT_EQ(ConfigDirectoryFile(name), std::nullopt) << name;
  }

  configVar().Set(std::nullopt);
  fs::create_directories(documents());
  WriteText(Fallback(), "a file where the folder should be");
  EXPECT_EQ(ConfigDirectoryFile("Pinch Calibration (Left)"), std::nullopt) << "no configuration directory";
}

TEST_F(ConfigDirectoryTest, CalibrationFileOfAConfigurationName) {
  EXPECT_EQ(CalibrationFileName("Left"), "TANDReL Calibration (Left)");
  EXPECT_EQ(CalibrationFilePath("Left"), configDir().string() + "/TANDReL Calibration (Left)");
  // An empty configuration name is accepted because the file name built around it is still a plain
  // one, unlike the bare "" given to ConfigDirectoryFile.
  EXPECT_EQ(CalibrationFilePath(""), configDir().string() + "/TANDReL Calibration ()");
  for (const char* name : {"a/b", "../Left", "/etc/passwd"}) {
    EXPECT_EQ(CalibrationFilePath(name), std::nullopt) << name << ": names no calibration file";
  }
}

class ConfigListTest : public ConfigSandbox {
 protected:
  // Channel=1 differs from the default of 0, so a test can tell a record that was read from one
  // that was only listed.
  void AddFile(const std::string& fileName) { WriteText(configDir() / fileName, "Channel=1\n"); }

  // The records, owned by the test.
  struct Records {
    CTandrelDevice* slots[kMaxConfigs + 1];
    int count;
    // Only the first `count` slots hold records made by EnumerateConfigs, which the caller must
    // delete. The others still hold the sentinel, which must never reach delete.
    ~Records() {
      for (int i = 0; i < count; ++i) delete slots[i];
    }
  };
  std::unique_ptr<Records> Enumerate(CDeviceConfigList& list) {
    auto records = std::make_unique<Records>();
    // A sentinel past the 20 slots shows that nothing is written beyond them.
    for (auto& slot : records->slots) slot = sentinel();
    records->count = list.EnumerateConfigs(records->slots);
    EXPECT_EQ(records->slots[kMaxConfigs], sentinel());
    // Unused slots keep what the caller put there; they are not cleared to null.
    for (int i = records->count; i < kMaxConfigs; ++i)
      EXPECT_EQ(records->slots[i], sentinel()) << "slot " << i;
    return records;
  }
  // The lowest non-null address with the right alignment, used only for comparison and never
  // dereferenced.
  static CTandrelDevice* sentinel() { return reinterpret_cast<CTandrelDevice*>(alignof(CTandrelDevice)); }
};

TEST_F(ConfigListTest, ListingIsSortedWithoutLetterCaseAndMatchesOnlyConfigFiles) {
  for (const char* name :
       {"b.config", "A.config", "Left.arm.config", "c.CONFIG", "d.config.bak", "e.txt", "c.config"})
    AddFile(name);
  char names[kMaxConfigs][kConfigPathSize];
  // Byte order would put "Left.arm.config" before "b.config", as capitals sort first. The
  // extension itself is matched with its case, so "c.CONFIG" is left out.
  ASSERT_EQ(FindConfigFiles(names), 4);
  EXPECT_STREQ(names[0], "A.config");
  EXPECT_STREQ(names[1], "b.config");
  EXPECT_STREQ(names[2], "c.config");
  EXPECT_STREQ(names[3], "Left.arm.config");
}

TEST_F(ConfigListTest, ListingWithoutMatchIsMinusOne) {
  AddFile("notes.txt");
  char names[kMaxConfigs][kConfigPathSize];
  EXPECT_EQ(FindConfigFiles(names), -1);
}

TEST_F(ConfigListTest, ListingAndEnumerationStopAtTwentyFiles) {
  // The files run from "Arma" to "Army", so the twentieth is "Armt". Cutting the listing before
  // sorting it could keep another set.
  for (int i = 0; i < 25; ++i) AddFile("Arm" + std::string(1, static_cast<char>('a' + i)) + ".config");
  char names[kMaxConfigs][kConfigPathSize];
  ASSERT_EQ(FindConfigFiles(names), kMaxConfigs);
  EXPECT_STREQ(names[19], "Armt.config") << "the first 20 of the sorted listing";

  CDeviceConfigList list;
  auto records = Enumerate(list);
  ASSERT_EQ(records->count, kMaxConfigs);
  EXPECT_EQ(list.count, kMaxConfigs);
  EXPECT_STREQ(records->slots[0]->name, "Arma");
  EXPECT_STREQ(records->slots[19]->name, "Armt");
}

TEST_F(ConfigListTest, EmptyDirectoryGivesTheDefaultRecord) {
  CDeviceConfigList list;
  auto records = Enumerate(list);
  // An empty directory still yields one usable record, and the list counts it although no file
  // stands behind it.
  ASSERT_EQ(records->count, 1);
  EXPECT_EQ(list.count, 1);
  EXPECT_STREQ(records->slots[0]->name, "Default TANDReL");
  EXPECT_EQ(records->slots[0]->id, 0);
  EXPECT_EQ(records->slots[0]->ModelType, kModelCorvo);
  EXPECT_EQ(records->slots[0]->CardType, kCard1394);
  EXPECT_EQ(records->slots[0]->SerialNumber1394, -1);
}

TEST_F(ConfigListTest, RecordsAreNamedByTheFileNameBeforeItsFirstDot) {
  AddFile("Right.config");
  AddFile("Left.arm.config");
  AddFile(std::string(200, 'n') + ".config");
  CDeviceConfigList list;
  auto records = Enumerate(list);
  ASSERT_EQ(records->count, 3);
  EXPECT_STREQ(records->slots[0]->name, "Left");
  EXPECT_EQ(records->slots[1]->name, std::string(127, 'n')) << "names are cut to 127 bytes";
  EXPECT_STREQ(records->slots[2]->name, "Right");
  // The id is the record's position in the sorted listing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records->slots[i]->id, i);
  // Records are not read; and the reader of "Left" looks for Left.config, which is not there.
  EXPECT_EQ(records->slots[0]->Channel, 0);
  EXPECT_TRUE(records->slots[0]->ReadConfig());
  EXPECT_EQ(records->slots[0]->Channel, 0);
  // Right.config does hold Channel=1, so the 0 above comes from the missing Left.config, which
  // ReadConfig treats as success.
  EXPECT_TRUE(records->slots[2]->ReadConfig());
  EXPECT_EQ(records->slots[2]->Channel, 1);
}

TEST_F(ConfigListTest, CreateConfigNumbersRecordsAfterTheList) {
  AddFile("Left.config");
  CDeviceConfigList list;
  auto records = Enumerate(list);
  ASSERT_EQ(list.count, 1);
  std::unique_ptr<CTandrelDevice> made(list.CreateConfig("New"));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "New");
  // The new id is the count before the call, which then grows by one: 1 here, 2 for the next
  // record. The caller owns the record.
  EXPECT_EQ(made->id, 1);
  EXPECT_EQ(list.count, 2);
  EXPECT_STREQ(made->HostName, "N/A");
  EXPECT_FALSE(fs::exists(ConfigFile("New"))) << "nothing is written until WriteConfig";

  const std::string longName(300, 'L');
  std::unique_ptr<CTandrelDevice> cut(list.CreateConfig(longName.c_str()));
  EXPECT_EQ(cut->name, std::string(127, 'L'));
  EXPECT_EQ(cut->id, 2);
}

TEST_F(ConfigListTest, DeleteConfigRemovesTheFileButNeverTheLastOne) {
  AddFile("Left.config");
  AddFile("Right.config");
  CDeviceConfigList list;
  auto records = Enumerate(list);
  ASSERT_EQ(list.count, 2);

  EXPECT_TRUE(list.DeleteConfig("Left"));
  EXPECT_FALSE(fs::exists(ConfigFile("Left")));
  EXPECT_EQ(list.count, 1);

  // With one configuration left the call still succeeds and lowers the count, but the file stays
  // on disk.
  EXPECT_TRUE(list.DeleteConfig("Right"));
  EXPECT_TRUE(fs::exists(ConfigFile("Right"))) << "the last configuration keeps its file";
  EXPECT_EQ(list.count, 0);
}

TEST_F(ConfigListTest, FailedRemovalKeepsTheCount) {
  AddFile("Left.config");
  AddFile("Right.config");
  CDeviceConfigList list;
  auto records = Enumerate(list);
  EXPECT_FALSE(list.DeleteConfig("Missing"));
  EXPECT_EQ(list.count, 2);
  EXPECT_FALSE(list.DeleteConfig("../config/Left")) << "a name is a file name, not a path";
  EXPECT_TRUE(fs::exists(ConfigFile("Left")));
  EXPECT_EQ(list.count, 2);
}

TEST_F(ConfigListTest, DeleteWithoutAConfigurationDirectoryFails) {
  CDeviceConfigList list;
  // The count is set by hand to more than one, so the special case for the last configuration,
  // which succeeds without removing a file, cannot hide the failure.
  list.count = 3;
  configVar().Set(std::nullopt);
  WriteText(documents(), "not a folder");
  EXPECT_FALSE(list.DeleteConfig("Left"));
  EXPECT_EQ(list.count, 3);
}

}  // namespace
