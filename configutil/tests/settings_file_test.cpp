// The texts that open the Advance page come from the settings file beside the program.
#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/file_text.h"
#include "testing/temp_dir.h"
#include "window/startup.h"

namespace {

TEST(SettingsFile, TheBuiltProgramHasTheTwoDefaultTexts) {
  const QStringList texts = configutil::ReadAdvancedPasswords(std::string(TANDREL_CONFIG_PROGRAM_DIR "/") +
                                                              configutil::kSettingsFileName);
  // The second has the shape of a variable name; it is a password all the same.
  EXPECT_EQ(texts, QStringList({"KorlinTwiggs", "QRM_WOZ_LIFT"}));
}

TEST(SettingsFile, TextsAsWrittenAndNoneWithoutTheFileOrTheKey) {
  testsupport::TempDir dir("settings");
  const auto file = [&](const char* name) { return dir / name; };
  struct Case {
    const char* name;
    const char* contents;  // null: no file
    QStringList expected;
  };
  const Case cases[] = {
      {"missing.ini", nullptr, {}},
      {"other-key.ini", "[General]\nPasswords=one, two\n", {}},
      {"one.ini", "[General]\nAdvancedPasswords=only\n", {"only"}},
      {"three.ini", "[General]\nAdvancedPasswords=a b, \"c,d\", e\n", {"a b", "c,d", "e"}},
      {"crlf.ini", "[General]\r\nAdvancedPasswords=x, y\r\n", {"x", "y"}},
      // A name that is no UTF-8 (Latin-1 bytes) is the file of those bytes.
      {"Einstellung\xE4.ini", "[General]\nAdvancedPasswords=latin\n", {"latin"}},
  };
  for (const Case& c : cases) {
    if (c.contents != nullptr) {
      ASSERT_TRUE(testsupport::WriteText(dir / c.name, c.contents));
    }
    EXPECT_EQ(configutil::ReadAdvancedPasswords(file(c.name)), c.expected) << c.name;
  }
}

// What is at the path is no settings file: no texts, and no wait for a writer that never comes.
TEST(SettingsFile, NoTextsAtOnceFromAFifoAFolderOrAHugeFile) {
  testsupport::TempDir dir("settings");
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.ini");
  std::string huge = "[General]\nAdvancedPasswords=KorlinTwiggs\n";
  huge.append(configutil::kLargestSettingsFile, ';');
  ASSERT_TRUE(testsupport::WriteText(dir / "huge.ini", huge));
  for (const char* name : {"fifo.ini", "folder.ini", "huge.ini"}) {
    const std::string path = dir / name;
    auto read = std::async(std::launch::async, [path] { return configutil::ReadAdvancedPasswords(path); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // A writer that comes and goes at once lets a reader stuck in its open return.
      const int fd = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << name << ": the reader waited on the path";
    }
    EXPECT_EQ(read.get(), QStringList()) << name;
  }
}

}  // namespace
