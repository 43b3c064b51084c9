/*
 * Starts real child processes through the platform layer and checks their exit status, arguments,
 * process group and start errors. A successful start returns a positive id that WaitForProcess can
 * collect once; a failed one returns 0 and puts the reason in the optional error. The remaining
 * tests cover the lookup of the system folder and the process's own id.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr uint32_t kGenerousMs = 20000;

const auto ReadAll = testsupport::ReadText;

TEST(Process, ReportsTheExitStatus) {
  // Starts at -1, so the 0 expected below shows that success writes the value too.
  int error = -1;
  const platform::ProcessId child = platform::StartDetachedProcess("/bin/sh", {"-c", "exit 7"}, &error);
  ASSERT_GT(child, 0);
  EXPECT_EQ(error, 0);
  int status = -1;
  ASSERT_TRUE(platform::WaitForProcess(child, kGenerousMs, &status));
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(platform::WaitForProcess(child, 0)) << "reaped already";
}

TEST(Process, ArgumentsArriveOneByOneAndUnchanged) {
  TempDir dir;
  const std::string out = dir / "args";
  const std::string tricky[] = {"two words", "$(touch " + (dir / "ran") + ")", "quote\"d", "semi;colon", ""};
  // sh -c takes the first argument after the script as $0, so the output path goes there and "$@"
  // holds just the tricky ones. The closing "" must still arrive, as "[]".
  const platform::ProcessId child = platform::StartDetachedProcess(
      "/bin/sh", {"-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"", out, tricky[0],
                  tricky[1], tricky[2], tricky[3], tricky[4]});
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_TRUE(platform::WaitForProcess(child, kGenerousMs, &status));
  EXPECT_EQ(status, 0);
  std::string expected;
  for (const std::string& argument : tricky) expected += "[" + argument + "]\n";
  EXPECT_EQ(ReadAll(out), expected);
  EXPECT_FALSE(platform::PathExists(dir / "ran")) << "no shell ever saw the arguments";
}

TEST(Process, TheChildRunsInAGroupOfItsOwn) {
  // The sleep keeps the child alive while its group is looked up.
  const platform::ProcessId child = platform::StartDetachedProcess("/bin/sh", {"-c", "sleep 2"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(::getpgid(child), child);
  EXPECT_NE(::getpgid(child), ::getpgrp());
  ASSERT_TRUE(platform::WaitForProcess(child, kGenerousMs));
}

TEST(Process, ProgramsAreNotSearchedFor) {
  int error = 0;
  EXPECT_EQ(platform::StartDetachedProcess("sh", {"-c", "exit 0"}, &error), 0) << "a bare name is no path";
  EXPECT_EQ(error, ENOENT);
  TempDir dir;
  // Here the path is explicit but nothing is there, so the failure does not come from the missing
  // slash.
  EXPECT_EQ(platform::StartDetachedProcess(dir / "missing", {}, &error), 0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(platform::StartDetachedProcess("", {}, &error), 0);
}

TEST(Process, WaitingForNoChildFails) {
  EXPECT_FALSE(platform::WaitForProcess(0, 10));
  // This process exists but is not its own child, so there is nothing to wait for.
  EXPECT_FALSE(platform::WaitForProcess(::getpid(), 10));
}

TEST(Process, SystemDirectoryIsWindirOrTheLibraryFolder) {
  {
    ScopedEnv windir("windir", "/opt/somewhere");
    EXPECT_EQ(platform::SystemDirectory(reinterpret_cast<const void*>(&platform::SystemDirectory)),
              "/opt/somewhere");
  }
  ScopedEnv windir("windir", std::nullopt);
  // The function's own address stands for the library it lives in, which is where the fallback
  // folder comes from.
  const auto address = reinterpret_cast<const void*>(&platform::SystemDirectory);
  EXPECT_EQ(platform::SystemDirectory(address), platform::ModuleDirectory(address));
  EXPECT_FALSE(platform::SystemDirectory(address).empty());
}

TEST(Process, CurrentProcessId) { EXPECT_EQ(platform::CurrentProcessId(), ::getpid()); }

}  // namespace
