// Finding a program on the search path, a bounded run, and the TFTP client's start: the host
// checked first, the arguments one by one, the exit status passed on, a missing client told
// apart from one that failed. The client here is a stand-in script on a PATH of the test's own.
#include "platform/tftp_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using Result = platform::TftpOutcome::Result;

// A failed ASSERT here leaves only this helper, not the test that called it.
void WriteProgram(const std::string& path, const std::string& script, mode_t mode = 0755) {
  ASSERT_TRUE(testsupport::WriteText(path, script));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(SearchPath, FindsTheFirstExecutableRegularFile) {
  TempDir a, b, c;
  WriteProgram(a / "tool", "#!/bin/sh\n", 0644);      // not executable
  ASSERT_EQ(::mkdir((b / "tool").c_str(), 0755), 0);  // a folder
  WriteProgram(c / "tool", "#!/bin/sh\n");
  // The search has to pass a file without execute permission, an empty entry (the double colon)
  // and a folder, whose mode 0755 looks executable, before it reaches the program in `c`.
  ScopedEnv path("PATH", a.path().string() + "::" + b.path().string() + ":" + c.path().string());
  EXPECT_EQ(platform::FindProgramOnPath("tool"), c / "tool");
  EXPECT_EQ(platform::FindProgramOnPath("missing"), "");
  EXPECT_EQ(platform::FindProgramOnPath(c / "tool"), "") << "a path is not searched for";
  EXPECT_EQ(platform::FindProgramOnPath(""), "");
  path.Set(std::nullopt);
  EXPECT_EQ(platform::FindProgramOnPath("tool"), "");
}

TEST(RunProcess, ExitStatusCannotStartAndTheBoundedWait) {
  int status = -1, error = 0;
  EXPECT_EQ(platform::RunProcess("/bin/sh", {"-c", "exit 3"}, 20000, &status, &error),
            platform::ProcessRun::kExited);
  EXPECT_EQ(status, 3);
  // A program that can't be started is told apart from one that exits with an error: the system's
  // code, ENOENT, comes back in `error`.
  EXPECT_EQ(platform::RunProcess("/nonexistent/x", {}, 20000, &status, &error),
            platform::ProcessRun::kCannotStart);
  EXPECT_EQ(error, ENOENT);
  TempDir dir;
  // The shell gets the path of the pid file as $0, starts a sleep in the background, writes that
  // sleep's pid to the file and waits. The run is cut off after 300 ms; the bound of 10 s lies
  // well below the 30 s sleep, so it can't pass by the sleep just ending.
  const uint32_t start = platform::TickCountMs();
  // The child's own child goes too: the whole group is killed.
  EXPECT_EQ(
      platform::RunProcess("/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; wait", dir / "pid"}, 300, &status),
      platform::ProcessRun::kTimedOut);
  EXPECT_LT(platform::TickCountMs() - start, 10000u);
  const std::string pid = testsupport::ReadText(dir / "pid");
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for whoever adopted it.
  const auto gone = [&] {
    const std::string stat = testsupport::ReadText("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    // In /proc's stat the program name stands in parentheses and may itself contain one, so the
    // last is looked for; the state letter follows after a space, as in "123 (sleep) Z".
    const size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
  };
  // The kill takes effect a little later, so up to 100 looks 20 ms apart, about 2 s, are allowed.
  for (int i = 0; i < 100 && !gone(); ++i) platform::SleepMs(20);
  EXPECT_TRUE(gone()) << "the grandchild was killed with the group";
}

TEST(TftpClient, HostRule) {
  struct Case {
    const char* host;
    bool valid;
  };
  const Case cases[] = {
      {"ET1234567.local", true},
      {"169.254.77.2", true},
      {"a-b", true},
      {"", false},
      {"-o", false},
      {"a b", false},
      {"a;b", false},
      {"$(x)", false},
      {"a/b", false},
      {"a@b", false},
      {"a:69", false},
      {"x\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ValidTftpHost(c.host), c.valid) << c.host;
  // 253 characters is the longest host taken, so 254 is the first length refused.
  EXPECT_FALSE(platform::ValidTftpHost(std::string(254, 'a')));
  EXPECT_TRUE(platform::ValidTftpHost(std::string(253, 'a')));
}

TEST(TftpClient, StartsCurlWithItsArgumentsOneByOne) {
  TempDir bin, work;
  const std::string log = work / "args";
  // The script logs each argument in brackets on its own line, so one that was split or joined
  // would show. $7 is the value after --output, where it writes "data"; its exit status comes from
  // CURL_STUB_STATUS, or is 0.
  WriteProgram(bin / "curl", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + log +
                                 "'\nprintf data > \"$7\"\nexit ${CURL_STUB_STATUS:-0}\n");
  ScopedEnv path("PATH", bin.path().string());
  const std::string local = work / "trbuf.dat";
  platform::TftpOutcome outcome = platform::TftpGet("ET1.local", "trbuf", local);
  EXPECT_EQ(outcome.result, Result::kFetched);
  EXPECT_EQ(testsupport::ReadText(log),
            "[--silent]\n[--show-error]\n[--tftp-no-options]\n[--max-time]\n[30]\n"
            "[--output]\n[" +
                local + "]\n[tftp://ET1.local/trbuf]\n");
  EXPECT_EQ(testsupport::ReadText(local), "data");

  // The child inherits the environment, so the same script now exits with 68.
  ScopedEnv status("CURL_STUB_STATUS", "68");
  outcome = platform::TftpGet("ET1.local", "trbuf", local);
  EXPECT_EQ(outcome.result, Result::kFailed);
  EXPECT_EQ(outcome.exitStatus, 68);

  // The log of the earlier runs has to go first, so that a log found afterwards could only come
  // from a new start.
  ASSERT_EQ(::unlink(log.c_str()), 0);
  EXPECT_EQ(platform::TftpGet("ET1.local; touch x", "trbuf", local).result, Result::kRefusedHost);
  EXPECT_FALSE(platform::PathExists(log)) << "a refused host starts nothing";

  path.Set(work.path().string());
  outcome = platform::TftpGet("ET1.local", "trbuf", local);
  EXPECT_EQ(outcome.result, Result::kCannotStart) << "no client on the search path";
}

TEST(TftpClient, AClientThatHangsIsStoppedAfterTheWait) {
  TempDir bin;
  WriteProgram(bin / "curl", "#!/bin/sh\nexec sleep 30\n");
  // `bin` comes first so that its curl is the one found; the system folders are there because the
  // script itself has to find sleep.
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  // The last argument limits the wait to 200 ms, far less than the 30 s sleep; a client stopped
  // this way counts as failed, not as one that could not start.
  const platform::TftpOutcome outcome = platform::TftpGet("ET1.local", "trbuf", bin / "out", 200);
  EXPECT_EQ(outcome.result, Result::kFailed);
}

}  // namespace
