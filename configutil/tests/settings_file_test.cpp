// The texts that open the Advance page come from the settings file beside the program.
#include <gtest/gtest.h>

#include <QString>

#include "startup.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

TEST(SettingsFile, TheBuiltProgramHasTheTwoDefaultTexts) {
  const QStringList texts = configutil::ReadAdvancedPasswords(QString(TANDREL_CONFIG_PROGRAM_DIR) + '/' +
                                                              configutil::kSettingsFileName);
  // The second has the shape of a variable name; it is a password all the same.
  EXPECT_EQ(texts, QStringList({"KorlinTwiggs", "QRM_WOZ_LIFT"}));
}

TEST(SettingsFile, TextsAsWrittenAndNoneWithoutTheFileOrTheKey) {
  testsupport::TempDir dir("settings");
  const auto file = [&](const char* name) { return QString::fromStdString(dir / name); };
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
  };
  for (const Case& c : cases) {
    if (c.contents != nullptr) {
      ASSERT_TRUE(testsupport::WriteText(dir / c.name, c.contents));
    }
    EXPECT_EQ(configutil::ReadAdvancedPasswords(file(c.name)), c.expected) << c.name;
  }
}

}  // namespace
