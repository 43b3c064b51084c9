// scripts/run-testapp.sh and its run folder: it makes the folder fresh only when the folder is its
// own (new, empty, or marked by an earlier run) and refuses any other, leaving every file in it.
// The program it starts is a stand-in in a build folder of the test's own that records where it
// ran and what it found there, so no window and no build are needed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/shell_word.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using scripttests::Quoted;
using testsupport::ReadText;
using testsupport::WriteText;

constexpr char kMark[] = ".run-testapp";

// Every file and folder under `dir` with its bytes (folders as "<folder>").
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> contents;
  if (!fs::is_directory(dir)) return contents;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    contents[name] = entry.is_directory() ? "<folder>" : ReadText(entry.path());
  }
  return contents;
}

class RunTestappScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in program and the pictures the script copies beside it.
    const fs::path program = build_.path() / "testapp" / "qtTandrelTest";
    fs::create_directories(build_.path() / "testapp" / "Resources");
    ASSERT_TRUE(WriteText(build_.path() / "testapp" / "Resources" / "icon.png", "picture"));
    ASSERT_TRUE(WriteText(program, "#!/bin/sh\n{ pwd; LC_ALL=C ls -A; } >\"$RUN_TESTAPP_RECORD\"\n"));
    fs::permissions(program, fs::perms::owner_all);
  }

  // Runs the script on `runDir` with a display, so that it starts the program in the foreground.
  int Run(const fs::path& runDir) {
    const std::string command = "DISPLAY=:1 RUN_TESTAPP_RECORD=" + Quoted(record()) + " bash " +
                                Quoted(std::string(TANDREL_SOURCE_DIR) + "/scripts/run-testapp.sh") +
                                " --no-build --build-dir " + Quoted(build_.path().string()) + " --run-dir " +
                                Quoted(runDir.string()) + " 2>" + Quoted(errors());
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string record() const { return work_ / "record.txt"; }
  std::string errors() const { return work_ / "errors.txt"; }
  fs::path Folder(const std::string& name) const { return work_.path() / name; }

  testsupport::TempDir build_{"run-testapp-build"};
  testsupport::TempDir work_{"run-testapp"};
};

// A folder the script may take: the program runs in it, with exactly what the script puts there
// and the mark, whatever an earlier run left.
TEST_F(RunTestappScript, MakesItsOwnFolderFresh) {
  struct Case {
    const char* folder;
    std::function<void(const fs::path&)> arrange;
  } cases[] = {
      {"new", [](const fs::path&) {}},
      {"fresh/below/a new folder", [](const fs::path&) {}},
      {"empty", [](const fs::path& dir) { fs::create_directories(dir); }},
      {"marked by an earlier run",
       [](const fs::path& dir) {
         fs::create_directories(dir / "Configuration Files");
         WriteText(dir / kMark, "made by scripts/run-testapp.sh\n");
         WriteText(dir / "screenshot.png", "old");
         WriteText(dir / "Configuration Files" / "TablaConfig.dat", "old");
         WriteText(dir / ".hidden", "old");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path dir = Folder(c.folder);
    c.arrange(dir);
    fs::remove(record());
    ASSERT_EQ(Run(dir), 0) << ReadText(errors());
    EXPECT_EQ(ReadText(record()),
              dir.string() + "\n" + kMark + "\nResources\nconfig\ndata\ndevices.sim\nhome\n");
    EXPECT_EQ(ReadText(dir / "config" / "Corvo.config"),
              ReadText(fs::path(TANDREL_SOURCE_DIR) / "testapp/run/config/Corvo.config"));
    EXPECT_EQ(ReadText(dir / "Resources" / "icon.png"), "picture");
    EXPECT_FALSE(ReadText(dir / kMark).empty());
  }
}

// Any other folder, or what is not a folder, is refused with a message and left byte for byte as
// it was; the program does not start.
TEST_F(RunTestappScript, RefusesWhatItDidNotMake) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    const char* says;
  } cases[] = {
      {"a user's folder",
       [](const fs::path& dir) {
         fs::create_directories(dir / "notes");
         WriteText(dir / "thesis.tex", "mine");
         WriteText(dir / "notes" / "a.txt", "mine too");
       },
       "holds files and was not made by this script"},
      {"a folder with one hidden file",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         WriteText(dir / ".git", "gitdir: elsewhere");
       },
       "holds files and was not made by this script"},
      {"a folder whose mark is a folder",
       [](const fs::path& dir) {
         fs::create_directories(dir / kMark);
         WriteText(dir / "keep.txt", "mine");
       },
       "holds files and was not made by this script"},
      {"a folder whose mark is a link",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         WriteText(dir / "keep.txt", "mine");
         fs::create_symlink("keep.txt", dir / kMark);
       },
       "holds files and was not made by this script"},
      {"a file", [](const fs::path& dir) { WriteText(dir, "mine"); }, "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Folder(c.name);
    c.arrange(dir);
    const auto before = Contents(dir);
    const bool wasFile = fs::is_regular_file(dir);
    const std::string fileBefore = wasFile ? ReadText(dir) : "";
    fs::remove(record());
    EXPECT_EQ(Run(dir), 1);
    EXPECT_NE(ReadText(errors()).find(c.says), std::string::npos) << ReadText(errors());
    EXPECT_NE(ReadText(errors()).find("nothing was touched"), std::string::npos) << ReadText(errors());
    EXPECT_FALSE(fs::exists(record())) << "the program was started";
    EXPECT_EQ(Contents(dir), before);
    EXPECT_EQ(fs::is_regular_file(dir), wasFile);
    EXPECT_EQ(wasFile ? ReadText(dir) : "", fileBefore);
  }
}

}  // namespace
