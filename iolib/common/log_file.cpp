// The debug log: one file per process in the configuration directory, lines stamped with the
// local time, a numbered backup once the file grows past 5 MiB, a line repeated many times a
// second written with its count.
#include "log_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/library_statics.h"
#include "devaccess/config_directory.h"
#include "devaccess/tandrel_device.h"
#include "platform/paths.h"
#include "platform/text.h"

std::atomic<bool> logEnabled{false};
std::atomic<int32_t> logLevel{0};

namespace {

constexpr uint64_t kLogSizeLimit = 5242880;  // 5 MiB; a larger log is backed up and restarted
constexpr size_t kMessageSize = 256;         // 255 characters and the terminator
constexpr size_t kBackupPathLimit = 250;
constexpr uint32_t kHighestBackup = 999;

// The open log. Writers take the lock only while logging is on; the atomic lets them see
// without it that there is no file to write to.
std::mutex logMutex;
std::atomic<std::FILE*> logFile{nullptr};
// The open log's path; guarded by logMutex. Never destroyed: a log may close at exit.
std::string& OpenLogPath() {
  static std::string* const path = new std::string;
  return *path;
}

struct DetachedLog {
  std::FILE* file;
  std::string path;
};

// A line that one call site writes on every tick (a device that stopped answering, say) would
// grow the log by megabytes a minute. Past kBurstLines lines of one format within a second the
// lines are counted instead, and once that second is over the count is written with the last
// of them.
constexpr int kRepeatFormats = 16;
constexpr uint32_t kBurstLines = 10;
constexpr int64_t kRepeatWindowUs = 1'000'000;

struct RepeatedFormat {
  const char* format = nullptr;  // null: a free entry
  int64_t windowStartUs = 0;
  uint32_t written = 0;     // lines of this format written in the window
  uint64_t suppressed = 0;  // lines counted instead
  char last[kMessageSize] = "";
};
RepeatedFormat repeated[kRepeatFormats];  // guarded by logMutex

void WriteRepeatCount(std::FILE* file, const RepeatedFormat& entry, const char* time) {
  std::fprintf(file, "<<%s>>Repeated %llu more times: %s", time,
               static_cast<unsigned long long>(entry.suppressed), entry.last);
  const size_t length = std::strlen(entry.last);
  if (length == 0 || entry.last[length - 1] != '\n') std::fputc('\n', file);
}

// Writes the counts of the windows that are over (every one with `all`) and frees their entries.
void FlushRepeatCounts(std::FILE* file, int64_t nowUs, bool all) {
  char time[kLogTimeTextSize] = "";
  for (RepeatedFormat& entry : repeated) {
    if (entry.format == nullptr || (!all && nowUs - entry.windowStartUs < kRepeatWindowUs)) continue;
    if (entry.suppressed > 0 && file != nullptr) {
      if (time[0] == '\0') {
        const platform::SystemTime now = platform::LocalTimeNow();
        FormatLogTime(&now, 1, time);
      }
      WriteRepeatCount(file, entry, time);
    }
    entry = RepeatedFormat{};
  }
}

// The entry of `format`, taken from a free one (or the oldest, its count written first).
RepeatedFormat& RepeatEntryOf(std::FILE* file, const char* format, int64_t nowUs) {
  RepeatedFormat* oldest = &repeated[0];
  for (RepeatedFormat& entry : repeated) {
    if (entry.format == format) return entry;
  }
  for (RepeatedFormat& entry : repeated) {
    if (entry.format == nullptr) {
      oldest = &entry;
      break;
    }
    if (entry.windowStartUs < oldest->windowStartUs) oldest = &entry;
  }
  if (oldest->format != nullptr && oldest->suppressed > 0) {
    char time[kLogTimeTextSize];
    const platform::SystemTime now = platform::LocalTimeNow();
    FormatLogTime(&now, 1, time);
    WriteRepeatCount(file, *oldest, time);
  }
  *oldest = RepeatedFormat{};
  oldest->format = format;
  oldest->windowStartUs = nowUs;
  return *oldest;
}

void WriteTimeLine(std::FILE* file, const char* what) {
  const platform::SystemTime now = platform::LocalTimeNow();
  char time[kLogTimeTextSize];
  FormatLogTime(&now, 0, time);
  std::fprintf(file, "%s %s\n", what, time);
}

// Closes a log taken away from the writers, with its stop line. Lines that did not reach the
// file are said on the error output: the log cannot tell it.
void CloseDetached(DetachedLog log) {
  if (log.file == nullptr) return;
  WriteTimeLine(log.file, "Stop time");
  const bool failedBefore = std::ferror(log.file) != 0;
  const bool closed = std::fclose(log.file) == 0;
  if (!closed || failedBefore) {
    std::fprintf(stderr, "TANDReL: the debug log %s could not be written whole: %s\n", log.path.c_str(),
                 closed ? "a write failed" : std::strerror(errno));
  }
}

DetachedLog SwapLogFile(std::FILE* file, std::string path) {
  std::lock_guard<std::mutex> lock(logMutex);
  DetachedLog previous{logFile.exchange(file), std::move(OpenLogPath())};
  FlushRepeatCounts(previous.file, 0, true);
  OpenLogPath() = std::move(path);
  return previous;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::FILE* OpenLogForWriting(const std::string& path, bool truncate) {
  // O_NOFOLLOW: in a folder other users may write to, a link at the name could lead to any file
  // of this user; O_NONBLOCK until the file is known to be regular.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, truncate ? "w" : "a");
  if (file == nullptr) ::close(fd);
  return file;
}

std::string RefusalText(int error) {
  if (error == ELOOP) return "it is a symbolic link, which is not followed";
  if (error == EINVAL) return "it is not a regular file";
  return std::strerror(error);
}

void WriteToLogFile(const char* format, ...) {
  if (!logEnabled.load(std::memory_order_relaxed) || format == nullptr) return;
  if (logFile.load(std::memory_order_relaxed) == nullptr) return;

  // Each call formats into buffers of its own; only the write is shared.
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  const int length = platform::FormatCLocaleV(message, sizeof message, format, args);
  va_end(args);
  if (length < 0) return;
  const platform::SystemTime now = platform::LocalTimeNow();
  char time[kLogTimeTextSize];
  FormatLogTime(&now, 1, time);

  const int64_t nowUs = LibraryClock().MicrosecondsNow();

  std::lock_guard<std::mutex> lock(logMutex);
  std::FILE* file = logFile.load(std::memory_order_relaxed);
  if (file == nullptr) return;
  FlushRepeatCounts(file, nowUs, false);
  RepeatedFormat& entry = RepeatEntryOf(file, format, nowUs);
  if (entry.written < kBurstLines) {
    ++entry.written;
    std::fprintf(file, "<<%s>>%s", time, message);
  } else {
    ++entry.suppressed;
    std::memcpy(entry.last, message, sizeof message);
  }
}

void ReinitializeLogLocksAfterFork() { new (&logMutex) std::mutex; }

bool OpenLogFile(const char* deviceName) {
  if (!logEnabled.load() || deviceName == nullptr || deviceName[0] == '\0') return false;
  CloseDetached(SwapLogFile(nullptr, {}));
  const platform::SystemTime today = platform::LocalTimeNow();
  char date[kLogTimeTextSize];
  FormatLogTime(&today, 3, date);
  // The name becomes part of a file name in the configuration directory, never a path.
  std::optional<std::string> joined =
      ConfigDirectoryFile(std::string("TANDReL Log (") + deviceName + ") " + date);
  if (!joined) return false;
  std::string path = std::move(*joined);

  // A link at the name is refused before anything is copied from where it leads.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "TANDReL: the debug log %s is not written: %s\n", path.c_str(),
                 RefusalText(ELOOP).c_str());
    return false;
  }
  bool truncate = false;
  char backup[kLogPathSize] = "";
  bool noBackupName = false;
  bool backupFailed = false;
  const auto size = platform::FileSize(path);
  if (size && *size > kLogSizeLimit) {
    // The old lines go only once their copy is whole (the copy is written aside and renamed);
    // without room for it, or without a backup name for so long a path, the log is kept and grows.
    noBackupName = MakeBackupLogName(path.c_str(), backup) != 0;
    if (!noBackupName) backupFailed = !platform::CopyFile(path, backup);
    truncate = !noBackupName && !backupFailed;
  }
  std::FILE* file = OpenLogForWriting(path, truncate);
  if (file == nullptr) {
    // The log cannot tell it: the program's error output does.
    const std::string why = RefusalText(errno);
    std::fprintf(stderr, "TANDReL: the debug log %s is not written: %s\n", path.c_str(), why.c_str());
    return false;
  }
  WriteTimeLine(file, "Start time");
  // Two devices opened at once on two threads: the later log wins, the other is closed.
  // The path is handed over, not copied: a copy that found no memory would lose the open file.
  CloseDetached(SwapLogFile(file, std::move(path)));
  if (noBackupName) WriteToLogFile("The log's path is too long for a backup name, the log is kept\n");
  if (backupFailed) {
    const char* name = std::strrchr(backup, platform::kPathSeparator);
    WriteToLogFile("Log backup %s failed, the log is kept\n", name != nullptr ? name + 1 : backup);
  }
  return true;
}

void CloseLogFile() { CloseDetached(SwapLogFile(nullptr, {})); }

void FormatLogTime(const platform::SystemTime* time, int kind, char* out) {
  if (out == nullptr) return;
  const platform::SystemTime t = time != nullptr ? *time : platform::LocalTimeNow();
  switch (kind) {
    case 1:
      std::snprintf(out, kLogTimeTextSize, "%i:%i %i.%i", t.hour, t.minute, t.second, t.milliseconds);
      break;
    case 2:
      std::snprintf(out, kLogTimeTextSize, "%i,%i-%i", t.year, t.month, t.day);
      break;
    case 3:
      std::snprintf(out, kLogTimeTextSize, "%04i%02i%02i", t.year, t.month, t.day);
      break;
    default:
      std::snprintf(out, kLogTimeTextSize, "%i,%i %i, %i:%i %i.%i", t.year, t.month, t.day, t.hour, t.minute,
                    t.second, t.milliseconds);
      break;
  }
}

int MakeBackupLogName(const char* path, char* out) {
  if (path == nullptr || out == nullptr) return 1;
  const std::string_view whole(path, strnlen(path, kBackupPathLimit + 1));
  if (whole.empty() || whole.size() > kBackupPathLimit) return 1;

  const size_t slash = whole.rfind(platform::kPathSeparator);
  const size_t dot = whole.rfind('.');
  std::string base;
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    base = whole.substr(0, dot + 1);
  } else {
    base = whole;
    base += '.';
  }

  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string directory = slash == std::string_view::npos
                                    ? std::string(".")
                                    : std::string(whole.substr(0, slash == 0 ? 1 : slash));
  const platform::DirectoryListing listing = platform::ListDirectory(directory, base.substr(nameStart) + "*");
  uint32_t highest = 0;
  for (const std::string& name : listing.names) {
    const size_t firstDot = name.find('.');
    if (firstDot == std::string::npos || firstDot + 1 >= name.size() || !IsDigit(name[firstDot + 1]))
      continue;
    const uint32_t number = platform::ParseUint32(std::string_view(name).substr(firstDot + 1));
    if (number > highest) highest = number;
  }
  // .001 to .999, then .000 for every later backup.
  const uint32_t next = highest < kHighestBackup ? highest + 1 : 0;
  std::snprintf(out, kLogPathSize, "%s%03u", base.c_str(), next);
  return 0;
}
