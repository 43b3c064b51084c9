/*
 * Checks how typed text and the current flags select a mode, and how the codes behind that choice
 * are loaded. The table test uses fixed codes, so it needs no file; the loading tests build their
 * settings files in temporary folders and cover a missing, an unsuitable and a valid one. The last
 * test covers when the manufacturing code is filled in for the operator.
 */
#include "src/access_codes.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

using testapp::AccessCodes;
using testapp::ModeFlags;

const AccessCodes kCodes = {"MANU_CODE", "ENC_CODE", "Adv4nced!"};

// Each case starts from `before`, because the result depends on the flags already set: the
// manufacturing code leaves advanced mode on, the advanced password clears the encoder-check flag,
// and a wrong code changes nothing.
TEST(ChooseMode, CodesOpenTheirModes) {
  struct Case {
    const char* what;
    bool advancedRadio;
    const char* text;
    ModeFlags before;
    ModeFlags after;
    bool next;
    const char* lastMessage;
  };
  const ModeFlags none{};
  const ModeFlags advanced{true, false, true};
  const Case cases[] = {
      {"user mode clears every flag", false, "MANU_CODE", advanced, none, true,
       "Press 'next' to continue in user mode."},
      {"manufacturing code",
       true,
       "MANU_CODE",
       none,
       {true, false, false},
       true,
       "Manufacturing mode initialized"},
      {"encoder-check code",
       true,
       "ENC_CODE",
       none,
       {true, true, false},
       true,
       "Manufacturing & Encoder test mode initialized"},
      {"advanced password",
       true,
       "Adv4nced!",
       {true, true, false},
       advanced,
       true,
       "Caution: This is God Mode!"},
      {"manufacturing code keeps advanced mode", true, "MANU_CODE", advanced, advanced, true,
       "Manufacturing mode initialized"},
      {"codes compare with letter case", true, "manu_code", none, none, false,
       "Password incorrect..try again."},
      {"a wrong code keeps the flags",
       true,
       "nope",
       {true, true, false},
       {true, true, false},
       false,
       "Password incorrect..try again."},
      {"empty field", true, "", none, none, false, "Please enter password and press return to continue.."},
      {"code with a prefix", true, "xMANU_CODE", none, none, false, "Password incorrect..try again."},
  };
  for (const Case& c : cases) {
    const testapp::ModeChoice choice = testapp::ChooseMode(kCodes, c.advancedRadio, c.text, c.before);
    EXPECT_EQ(choice.flags, c.after) << c.what;
    EXPECT_EQ(choice.nextEnabled, c.next) << c.what;
    // Fatal, unlike the other checks, because back() on an empty container is undefined.
    ASSERT_FALSE(choice.messages.empty()) << c.what;
    EXPECT_EQ(choice.messages.back(), c.lastMessage) << c.what;
    // The expectation is keyed on the case's label, so renaming either manufacturing case changes
    // what is checked. The encoder-check code and the advanced password must leave this false,
    // although both also set the first flag.
    EXPECT_EQ(choice.setManufacturingVariable,
              std::string(c.what) == "manufacturing code" ||
                  std::string(c.what) == "manufacturing code keeps advanced mode")
        << c.what;
  }
}

TEST(ChooseMode, WithoutTheSettingsFileOnlyUserModeExists) {
  const AccessCodes codes = testapp::LoadAccessCodes(testsupport::TempDir("access-codes") / "missing.ini");
  EXPECT_TRUE(codes.manufacturing.empty() && codes.encoderCheck.empty() && codes.advanced.empty());
  for (const char* text : {"", "ZEW_HOLBRICKASTEM", "anything"}) {
    const testapp::ModeChoice choice = testapp::ChooseMode(codes, true, text, {});
    EXPECT_EQ(choice.flags, ModeFlags{}) << text;
    EXPECT_FALSE(choice.nextEnabled) << text;
  }
  // Even with the last argument true, nothing may be inserted when no codes were loaded.
  EXPECT_FALSE(testapp::ShouldInsertManufacturingCode(codes, "", true));
}

// A FIFO, a folder or an oversized file in the settings file's place gives no codes, at once.
TEST(ChooseMode, ASettingsFileThatIsNoSmallRegularFileGivesNoCodes) {
  const testsupport::TempDir dir("access-codes");
  const std::string fifo = dir / "fifo.ini";
  // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir / "folder.ini";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string large = dir / "large.ini";
  // A well-formed code comes first and the padding is a single line of 70000 semicolons, so empty
  // codes show that the whole file was refused, not that it held no code.
  ASSERT_TRUE(
      testsupport::WriteText(large, "[Access]\nManufacturing code = A1\n" + std::string(70000, ';') + "\n"));
  for (const std::string& path : {fifo, folder, large}) {
    const AccessCodes codes = testapp::LoadAccessCodes(path);
    EXPECT_TRUE(codes.manufacturing.empty() && codes.encoderCheck.empty() && codes.advanced.empty()) << path;
  }
}

TEST(ChooseMode, SettingsFileGivesTheCodes) {
  const testsupport::TempDir dir("access-codes");
  const std::string path = dir / "codes.ini";
  // The CRLF line ends matter: a carriage return left on a value would make the exact comparisons
  // below fail.
  ASSERT_TRUE(testsupport::WriteText(
      path, "[Access]\r\nManufacturing code = A1\r\nEncoder check code = B2\r\nAdvanced password = C3!\r\n"));
  const AccessCodes codes = testapp::LoadAccessCodes(path);
  EXPECT_EQ(codes.manufacturing, "A1");
  EXPECT_EQ(codes.encoderCheck, "B2");
  EXPECT_EQ(codes.advanced, "C3!");
}

TEST(ChooseMode, ManufacturingVariableInsertsTheCodeUnlessTheAdvancedPasswordIsTyped) {
  EXPECT_TRUE(testapp::ShouldInsertManufacturingCode(kCodes, "", true));
  // A partly typed text does not prevent the insertion; the full advanced password on the next
  // line does.
  EXPECT_TRUE(testapp::ShouldInsertManufacturingCode(kCodes, "MAN", true));
  EXPECT_FALSE(testapp::ShouldInsertManufacturingCode(kCodes, "Adv4nced!", true));
  // Same text as the first check, so the last argument alone turns the insertion off.
  EXPECT_FALSE(testapp::ShouldInsertManufacturingCode(kCodes, "", false));
}

}  // namespace
