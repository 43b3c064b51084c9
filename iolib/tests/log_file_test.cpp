// The debug log: file name, lines, size limit and numbered backups, and logging from threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/log_file.h"
#include "iolib/log.h"
#include "support/fake_library_clock.h"
#include "support/log_sandbox.h"

namespace {

namespace fs = std::filesystem;

// 5 * 1024 * 1024 bytes. A log of exactly this size is still appended to; one byte more and the
// next open backs it up. The tests below use kLimit, kLimit + 1 and kLimit + 2 to stand on either
// side of that border.
constexpr uint64_t kLimit = 5242880;

class LogFileTest : public LogSandbox {
 protected:
  // Replaces whatever is at the path with size bytes of 'o' and no line break, written in 64 KiB
  // blocks. kLimit is 80 whole blocks, so kLimit + 1 ends with a write of a single byte.
  static void Fill(const fs::path& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(65536, 'o');
    for (uint64_t left = size; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // Splits at '\n' without keeping it. A final line break adds no empty line, while an unfinished
  // last line is kept: "a\nb" and "a\nb\n" both give two lines. The tests count on this when they
  // compare the number of lines.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }
};

const std::regex kFullTime(R"(\d{4},\d{1,2} \d{1,2}, \d{1,2}:\d{1,2} \d{1,2}\.\d{1,3})");
// The fields take one or two digits because the log's times are not padded, as in "2026,12 14, 9:5
// 7.42". Used with regex_match, the pattern must cover the whole line, so text run together with
// the stamp fails.
const std::regex kStartLine(R"(Start time \d{4},\d{1,2} \d{1,2}, \d{1,2}:\d{1,2} \d{1,2}\.\d{1,3})");
const std::regex kStopLine(R"(Stop time \d{4},\d{1,2} \d{1,2}, \d{1,2}:\d{1,2} \d{1,2}\.\d{1,3})");

TEST_F(LogFileTest, NothingIsLoggedWhileLoggingIsOff) {
  logEnabled = false;
  EXPECT_FALSE(OpenLogFile("Left"));
  WriteToLogFile("dropped\n");
  // An empty folder shows that neither the refused open nor the write after it created a file.
  EXPECT_TRUE(fs::is_empty(configDir()));
}

TEST_F(LogFileTest, EmptyOrPathLikeDeviceNameOpensNothing) {
  EXPECT_FALSE(OpenLogFile(""));
  EXPECT_FALSE(OpenLogFile(nullptr));
  // The device name becomes part of the file name, so one with a path separator is refused rather
  // than followed out of the folder.
  EXPECT_FALSE(OpenLogFile("../Left"));
  EXPECT_TRUE(fs::is_empty(configDir()));
}

TEST_F(LogFileTest, FifoOrFolderAtTheLogPathOpensNothing) {
  // A normal open first shows that this name and path work, so the refusals below come from what
  // is put in the file's place.
  ASSERT_TRUE(OpenLogFile("Left"));
  const fs::path path = LogPath("Left");
  CloseLogFile();
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::alarm(30);  // opening a FIFO for writing would wait for a reader
  // If the open did wait, SIGALRM would end the test process after 30 seconds instead of leaving
  // the run hanging. The alarm is cancelled right after.
  EXPECT_FALSE(OpenLogFile("Left"));
  ::alarm(0);
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(OpenLogFile("Left"));
}

TEST_F(LogFileTest, LinesOfALogSession) {
  ASSERT_TRUE(OpenLogFile("Left"));
  WriteToLogFile("value %d, %s\n", 42, "text");
  WriteToLogFile("%f\n", 0.5);
  CloseLogFile();
  WriteToLogFile("after the close\n");

  const auto lines = Lines(ReadText(LogPath("Left")));
  // Start line, two messages, stop line. A fifth line would mean that the write after the close
  // still reached the file.
  ASSERT_EQ(lines.size(), 4u) << ReadText(LogPath("Left"));
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
  // Messages carry the time without the date, in the form of FormatLogTime's kind 1, for example
  // "<<9:5 7.42>>value 42, text".
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(<<\d{1,2}:\d{1,2} \d{1,2}\.\d{1,3}>>value 42, text)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(<<[0-9: .]+>>0\.500000)"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], kStopLine)) << lines[3];
}

TEST_F(LogFileTest, LogIsNamedAfterTheDeviceAndTheDay) {
  ASSERT_TRUE(OpenLogFile("Right Arm"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(configDir())) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 1u);
  // The date is eight digits without separators, and the name holds no dot. That matters to the
  // backups: with no extension to replace, the number is added at the end of the full name.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(TANDReL Log \(Right Arm\) 20\d{6})"))) << names[0];
}

TEST_F(LogFileTest, OpeningAgainClosesThePreviousLog) {
  ASSERT_TRUE(OpenLogFile("Left"));
  // There is no close in between: the second open has to write Left's stop line itself.
  // WriteToLogFile names no log, so its lines go to the one opened last.
  ASSERT_TRUE(OpenLogFile("Right"));
  WriteToLogFile("to the right\n");
  CloseLogFile();
  const auto left = Lines(ReadText(LogPath("Left")));
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(std::regex_match(left[1], kStopLine));
  EXPECT_NE(ReadText(LogPath("Right")).find(">>to the right\n"), std::string::npos);
}

TEST_F(LogFileTest, MessageIsCutTo255Characters) {
  ASSERT_TRUE(OpenLogFile("Left"));
  WriteToLogFile("%s", std::string(300, 'm').c_str());
  CloseLogFile();
  const std::string text = ReadText(LogPath("Left"));
  const size_t start = text.find(">>") + 2;
  // The message has no line break and none is added, so the stop line follows it directly on the
  // same line. The 255 characters are therefore what stands between ">>" and "Stop time".
  EXPECT_EQ(text.substr(start, text.find("Stop time") - start), std::string(255, 'm'));
}

TEST_F(LogFileTest, LogOfTheSizeLimitIsAppendedTo) {
  Fill(LogPath("Left"), kLimit);
  ASSERT_TRUE(OpenLogFile("Left"));
  CloseLogFile();
  // Larger than the limit because the start and stop lines were added to the old content. The
  // single folder entry checked next rules out a backup.
  EXPECT_GT(fs::file_size(LogPath("Left")), kLimit);
  EXPECT_EQ(std::distance(fs::directory_iterator(configDir()), fs::directory_iterator()), 1);
}

TEST_F(LogFileTest, LogOverTheSizeLimitIsBackedUpAndRestarted) {
  const fs::path log = LogPath("Left");
  Fill(log, kLimit + 1);
  ASSERT_TRUE(OpenLogFile("Left"));
  CloseLogFile();
  // The backup's size proves that the whole old log was moved aside, and the restarted log then
  // holds its start and stop lines alone.
  EXPECT_EQ(fs::file_size(log.string() + ".001"), kLimit + 1);
  const auto lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine));

  // The next oversized log gets the next number.
  Fill(log, kLimit + 2);
  ASSERT_TRUE(OpenLogFile("Left"));
  // The size differs by one byte from the first backup, so this also shows that .002 holds the
  // second log and not a copy of the first.
  EXPECT_EQ(fs::file_size(log.string() + ".002"), kLimit + 2);
}

// A configuration folder on a file system with no room for the backup: a small tmpfs of a mount
// namespace of its own, in a child process (root only; elsewhere the test skips).
TEST_F(LogFileTest, AnOversizedLogWhoseBackupDoesNotFitIsKept) {
  const fs::path small = root() / "small";
  fs::create_directories(small);
  // Mount changes need a process of their own. The child leaves through _exit on every path, so it
  // never returns into the test runner or runs the parent's exit handlers a second time.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making "/" private keeps the new mount from spreading back to the parent's namespace. The
    // tmpfs has 8388608 bytes: the old log of a little over 5342880 fits, a second copy beside it
    // does not. Exit code 77 tells the parent to skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") != 0)
      _exit(77);
    const auto fail = [](const std::string& why) {
      std::fprintf(stderr, "%s\n", why.c_str());
      _exit(1);
    };
    UseConfigDirectory(small);
    const fs::path log = LogPath("Left", small);
    std::string old;
    // Numbered lines make the content unique throughout, so the comparison below notices lost,
    // repeated or reordered text, which a file of one letter would hide.
    for (int line = 0; old.size() <= kLimit + 100000; ++line)
      old += "old line " + std::to_string(line) + "\n";
    {
      std::ofstream out(log, std::ios::binary);
      out << old;
    }
    // A log cut short by a full file system could fall under the size limit, and then no backup
    // would be tried at all.
    if (fs::file_size(log) != old.size()) fail("the old log was not written whole");
    if (!OpenLogFile("Left")) fail("the log did not open");
    WriteToLogFile("a new line\n");
    CloseLogFile();
    const std::string text = ReadText(log);
    if (text.compare(0, old.size(), old) != 0) fail("the old log's lines are gone");
    const auto lines = Lines(text.substr(old.size()));
    // The failure is reported inside the kept log, after the new start line and before the
    // session's own messages.
    if (lines.size() != 4 || !std::regex_match(lines[0], kStartLine) ||
        lines[1].find(">>Log backup " + log.filename().string() + ".001 failed, the log is kept") ==
            std::string::npos ||
        lines[2].find(">>a new line") == std::string::npos || !std::regex_match(lines[3], kStopLine))
      fail("appended: " + text.substr(old.size()));
    // A half-written copy would be a second entry here, and would go on using the space that is
    // already short.
    if (std::distance(fs::directory_iterator(small), fs::directory_iterator()) != 1)
      fail("a part of the backup was left");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so this is checked before WEXITSTATUS is
  // used.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a mount namespace of its own (root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's line above";
}

TEST_F(LogFileTest, OversizedLogWithALongPathIsKeptWithoutACopy) {
  // A folder deep enough that the log's path passes 250 characters.
  fs::path deep = root();
  while (deep.string().size() < 230) deep /= std::string(30, 'd');
  // Each level adds 31 characters, a separator and 30 letters, so the loop ends soon after 230.
  // How far past it depends on the length of root(), hence the check.
  ASSERT_LT(deep.string().size(), 260u);
  UseConfigDirectory(deep);
  const fs::path log = LogPath("Left", deep);
  // The separator and a name such as "TANDReL Log (Left) 20261214" add 28 characters, so a folder
  // of 230 gives a path of 258. That is over the 250 that MakeBackupLogName accepts.
  ASSERT_GT(log.string().size(), 250u);
  Fill(log, kLimit + 1);
  const std::string old = ReadText(log);
  ASSERT_TRUE(OpenLogFile("Left"));
  CloseLogFile();
  const std::string text = ReadText(log);
  ASSERT_GT(text.size(), old.size());
  EXPECT_EQ(text.compare(0, old.size(), old), 0) << "the old log's lines are gone";
  const auto lines = Lines(text.substr(old.size()));
  // Start line, the message about the path, stop line: the oversized log is simply continued.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine));
  EXPECT_NE(lines[1].find(">>The log's path is too long for a backup name, the log is kept"),
            std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);
}

struct BackupCase {
  const char* what;
  std::vector<std::string> present;
  const char* path;      // below the test folder
  const char* expected;  // below the test folder
};

TEST_F(LogFileTest, BackupNames) {
  // The new number is the highest one found plus one, in three digits, wrapping from 999 to 000.
  // Once 999 exists it stays the highest, so 000 is handed out again even when taken. Only leading
  // digits count: "log.5x" reads as 5 and gives 006, while "log.old" adds nothing.
  const BackupCase cases[] = {
      {"first backup", {"log"}, "log", "log.001"},
      {"after four", {"log", "log.001", "log.002", "log.003", "log.004"}, "log", "log.005"},
      {"highest counts, not the number of files", {"log", "log.007", "log.002"}, "log", "log.008"},
      {"after 999 comes 000", {"log", "log.999"}, "log", "log.000"},
      {"and 000 again", {"log", "log.000", "log.999"}, "log", "log.000"},
      {"no number after the dot", {"log", "log.old", "log.5x"}, "log", "log.006"},
      {"an extension is replaced", {"run.txt", "run.012"}, "run.txt", "run.013"},
      {"a dot in the folder is no extension", {"dir.d/log"}, "dir.d/log", "dir.d/log.001"},
      {"nothing there", {}, "new", "new.001"},
  };
  for (const BackupCase& c : cases) {
    const fs::path dir = root() / "backups";
    // Each case starts from an empty folder, since files of the case before would raise the
    // highest number.
    fs::remove_all(dir);
    fs::create_directories(dir / "dir.d");
    for (const std::string& name : c.present) std::ofstream(dir / name) << "x";
    char out[kLogPathSize] = {};
    ASSERT_EQ(MakeBackupLogName((dir / c.path).c_str(), out), 0) << c.what;
    EXPECT_EQ(std::string(out), (dir / c.expected).string()) << c.what;
  }
}

TEST_F(LogFileTest, NoBackupNameForAnEmptyOrLongPath) {
  // The marker text shows that a refused path leaves the caller's buffer as it was.
  char out[kLogPathSize] = "untouched";
  EXPECT_EQ(MakeBackupLogName("", out), 1);
  const std::string longest(250, 'p');
  EXPECT_EQ(MakeBackupLogName((longest + "q").c_str(), out), 1);
  EXPECT_STREQ(out, "untouched");
  // 250 is the last length accepted. With the four characters of the suffix and the terminator the
  // result takes 255 bytes of the buffer.
  EXPECT_EQ(MakeBackupLogName(longest.c_str(), out), 0);
  EXPECT_EQ(std::string(out), longest + ".001");
}

TEST(FormatLogTime, Kinds) {
  // The third value, 1, appears in none of the expected texts; the day is the fourth, 14. Kinds
  // without a form of their own, here 0 and 7, give the full date and time.
  const platform::SystemTime time{2026, 12, 1, 14, 9, 5, 7, 42};
  const std::pair<int, const char*> cases[] = {
      {1, "9:5 7.42"},
      {2, "2026,12-14"},
      {3, "20261214"},
      {0, "2026,12 14, 9:5 7.42"},
      {7, "2026,12 14, 9:5 7.42"},
  };
  for (const auto& [kind, expected] : cases) {
    char out[kLogTimeTextSize];
    FormatLogTime(&time, kind, out);
    EXPECT_STREQ(out, expected) << "kind " << kind;
  }
  const platform::SystemTime early{987, 1, 0, 2, 0, 0, 0, 0};
  char out[kLogTimeTextSize];
  FormatLogTime(&early, 3, out);
  // Kind 3 pads year, month and day, so the date is eight digits long even for the year 987.
  EXPECT_STREQ(out, "09870102");
}

// A device that stopped answering makes two call sites log on every tick: each writes its first
// lines of every second, and the rest of that second comes as one line with their count and the
// last of them. A short burst of one line (a line per axis) is written whole, and a count still
// open when the log closes is written before the stop line.
TEST_F(LogFileTest, ALineRepeatedManyTimesASecondIsWrittenWithItsCount) {
  FakeLibraryClock clock;
  ASSERT_TRUE(OpenLogFile("Left"));
  // Six lines from one format stay below the ten a second that are written out, so none is folded
  // into a count.
  for (int axis = 0; axis < 6; ++axis) WriteToLogFile("Axis %d | Current Offset\n", axis);
  for (int tick = 0; tick < 5000; ++tick) {
    // The number differs on every tick, yet the lines are still counted together: repeats are not
    // recognised by their finished text.
    WriteToLogFile("No transfer for %d ms. Resetting run state.\n", 81 + tick);
    WriteToLogFile("CUDPConnection can't communicate!\n");
    // One millisecond per tick makes the 5000 ticks exactly five seconds, whatever the speed of
    // the machine.
    clock.microseconds += 1000;
  }
  WriteToLogFile("The device answers again\n");
  // The clock stands still here, so all 15 lines fall into one second: ten are written and five
  // wait as an open count until the close.
  for (int i = 0; i < 15; ++i) WriteToLogFile("Velocity Error: %d\n", i);
  CloseLogFile();

  const std::string text = ReadText(LogPath("Left"));
  EXPECT_LT(text.size(), 8000u) << "10,000 lines of a lost device fill no disk";
  int axes = 0, transfers = 0, communicate = 0, velocity = 0;
  std::vector<std::string> counts;
  for (const std::string& line : Lines(text)) {
    const size_t start = line.find(">>");
    if (start == std::string::npos) continue;
    const std::string message = line.substr(start + 2);
    // rfind with position 0 is a test for the beginning of the text. Count lines must be sorted
    // out first, as they contain the repeated message too.
    if (message.rfind("Repeated ", 0) == 0) {
      counts.push_back(message);
    } else {
      axes += message.rfind("Axis ", 0) == 0;
      transfers += message.rfind("No transfer for ", 0) == 0;
      communicate += message == "CUDPConnection can't communicate!";
      velocity += message.rfind("Velocity Error: ", 0) == 0;
    }
  }
  EXPECT_EQ(axes, 6);
  EXPECT_EQ(transfers, 50) << "ten in each of five seconds";
  EXPECT_EQ(communicate, 50);
  EXPECT_EQ(velocity, 10);
  // Two counts for each of the five seconds and one for the velocity lines.
  ASSERT_EQ(counts.size(), 11u) << text;
  // The first second covers ticks 0 to 999: 1000 lines less the ten written leave 990, and the
  // last carries 81 + 999 = 1080. The counts come in pairs, so index 8 is the fifth second, whose
  // last tick 4999 gives 5080.
  EXPECT_EQ(counts[0], "Repeated 990 more times: No transfer for 1080 ms. Resetting run state.");
  EXPECT_EQ(counts[1], "Repeated 990 more times: CUDPConnection can't communicate!");
  EXPECT_EQ(counts[8], "Repeated 990 more times: No transfer for 5080 ms. Resetting run state.");
  EXPECT_EQ(counts[10], "Repeated 5 more times: Velocity Error: 14");
  EXPECT_NE(text.find(">>The device answers again\n"), std::string::npos);
  EXPECT_TRUE(std::regex_match(Lines(text).back(), kStopLine));
}

// Threads log while another opens and closes the log: every line arrives whole.
TEST_F(LogFileTest, LoggingFromThreadsWhileTheLogOpensAndCloses) {
  ASSERT_TRUE(OpenLogFile("Left"));
  constexpr int kWriters = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    // t is copied because the loop changes it while the thread runs. The two atomics are shared by
    // reference and outlive the threads, which are joined below.
    writers.emplace_back([t, &stop, &written] {
      for (int i = 0; !stop.load(); ++i) {
        WriteToLogFile("thread %d line %d %s\n", t, i, "payload");
        // Counts finished calls, including those whose line was dropped because the log was closed
        // at that moment.
        ++written;
      }
    });
  }
  for (int cycle = 0; cycle < 50; ++cycle) {
    CloseLogFile();
    EXPECT_TRUE(OpenLogFile("Left"));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // The writers stop only once lines have reached the log as it was last opened, however late
  // a loaded machine runs them.
  const int atLastOpen = written.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Up to one call per writer may have begun before the last open. Waiting for twice as many
  // leaves at least kWriters that began after it. The deadline keeps a stuck writer from hanging
  // the test.
  while (written.load() < atLastOpen + 2 * kWriters && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  stop = true;
  for (auto& writer : writers) writer.join();
  CloseLogFile();

  // All writers share one format, so most of their lines may be folded into counts; a count line
  // must be whole as well.
  const std::regex message(
      R"(<<\d{1,2}:\d{1,2} \d{1,2}\.\d{1,3}>>(Repeated \d+ more times: )?thread [0-3] line \d+ payload)");
  int messages = 0;
  for (const std::string& line : Lines(ReadText(LogPath("Left")))) {
    if (std::regex_match(line, kStartLine) || std::regex_match(line, kStopLine)) continue;
    ASSERT_TRUE(std::regex_match(line, message)) << line;
    ++messages;
  }
  // Without this, a log of nothing but start and stop lines would pass.
  EXPECT_GT(messages, 0);
}

}  // namespace
