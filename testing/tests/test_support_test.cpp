// The test-support library's own promises: what it sets it gives back, what it makes it removes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string, and copies the value so
// that later changes to the environment do not touch it.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// One variable starts out set and the other unset, so both ways back are checked: writing the old
// value again and removing the variable.
TEST(ScopedEnvironment, GivesBackWhatWasThereBeforeEvenForAVariableSetTwice) {
  ::setenv("TANDREL_TESTING_A", "before", 1);
  ::unsetenv("TANDREL_TESTING_B");
  {
    testsupport::ScopedEnvironment environment;
    environment.Set("TANDREL_TESTING_A", std::nullopt);
    environment.Set("TANDREL_TESTING_B", "first");
    // The second Set must not take "first" for the value to give back: the variable is expected to
    // be unset at the end.
    environment.Set("TANDREL_TESTING_B", "second");
    environment.Set("TANDREL_TESTING_A", "again");
    EXPECT_EQ(Variable("TANDREL_TESTING_A"), "again");
    EXPECT_EQ(Variable("TANDREL_TESTING_B"), "second");
    {
      // The inner scope gives back what it found, "second", and not the state from before the
      // outer one.
      testsupport::ScopedEnv one("TANDREL_TESTING_B", std::nullopt);
      EXPECT_EQ(Variable("TANDREL_TESTING_B"), std::nullopt);
      one.Set("third");
      EXPECT_EQ(Variable("TANDREL_TESTING_B"), "third");
    }
    EXPECT_EQ(Variable("TANDREL_TESTING_B"), "second");
  }
  EXPECT_EQ(Variable("TANDREL_TESTING_A"), "before");
  EXPECT_EQ(Variable("TANDREL_TESTING_B"), std::nullopt);
  ::unsetenv("TANDREL_TESTING_A");
}

TEST(ConfigRoot, PointsTheUsersFoldersIntoAFolderThatGoesWithIt) {
  // Taken before the folders exist and compared as optionals at the end, so the test holds whether
  // or not the caller has these variables set.
  const std::optional<std::string> config = Variable("TANDREL_CONFIG_DIRECTORY");
  const std::optional<std::string> home = Variable("HOME");
  const std::optional<std::string> runtime = Variable("XDG_RUNTIME_DIR");
  // Declared outside the block so that the path can still be looked up after the folders object is
  // gone.
  std::filesystem::path root;
  {
    testsupport::ConfigRoot folders("support");
    root = folders.root();
    EXPECT_TRUE(root.filename().string().starts_with("tandrel-support-")) << root;
    EXPECT_TRUE(std::filesystem::is_directory(folders.configDir()));
    EXPECT_EQ(Variable("TANDREL_CONFIG_DIRECTORY"), folders.configDir().string());
    EXPECT_EQ(Variable("XDG_DATA_HOME"), folders.documents().string());
    EXPECT_EQ(Variable("HOME"), (root / "home").string());
    // The servo-loop lock's folder: there, and closed to everyone but the user.
    EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), folders.runtimeDir().string());
    // Compared for equality with 0700, so one bit for the group or for others is enough to fail.
    EXPECT_EQ(std::filesystem::status(folders.runtimeDir()).permissions(), std::filesystem::perms::owner_all);
    // Mixed line ends would show up a text mode that translates them in either direction.
    ASSERT_TRUE(testsupport::WriteText(folders.configDir() / "Arm.config", "a\r\nb\n"));
    EXPECT_EQ(testsupport::ReadText(folders.configDir() / "Arm.config"), "a\r\nb\n") << "byte for byte";
    // A nested folder made by the test itself, so removing the root has to be recursive.
    std::filesystem::create_directories(root / "documents" / "deep");
  }
  EXPECT_FALSE(std::filesystem::exists(root)) << "removed with what was in it";
  EXPECT_EQ(Variable("TANDREL_CONFIG_DIRECTORY"), config);
  EXPECT_EQ(Variable("HOME"), home);
  EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), runtime);
}

TEST(TempDir, NamesAFreshFolderEachTime) {
  testsupport::TempDir a, b;
  EXPECT_NE(a.path(), b.path());
  EXPECT_EQ(a / "x", a.path().string() + "/x");
  EXPECT_TRUE(std::filesystem::is_empty(a.path()));
  // A missing file reads as empty text, so callers cannot tell it from an empty one by the result.
  EXPECT_EQ(testsupport::ReadText(a / "missing"), "");
  EXPECT_FALSE(testsupport::WriteText(a / "missing/file", "x")) << "no folder to write into";
}

}  // namespace
