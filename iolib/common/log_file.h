#pragma once
// The debug log file: one per process, restarted by each device open.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "iolib/log.h"
#include "platform/clock.h"

// Set each time a device is opened: KVX_HVT_TDP_DEBUG > 0 turns logging on.
extern std::atomic<bool> logEnabled;
extern std::atomic<int32_t> logLevel;

inline constexpr size_t kLogTimeTextSize = 64;  // FormatLogTime's output, terminator included
inline constexpr size_t kLogPathSize = 260;     // MakeBackupLogName's output, terminator included

// Opens "TANDReL Log (<device>) <yyyymmdd>" in the configuration directory and writes the
// start line; false when logging is off, the name is empty or the file cannot be opened (a
// symbolic link at its name is refused, with a line on the error output saying so). A log that is
// open already is closed first.
bool OpenLogFile(const char* deviceName);
// Writes the stop line and closes the file; later messages are dropped.
void CloseLogFile();
// In a child the fork made: the log's lock, which a thread of the parent may have held, made
// anew. A single-threaded step of the fork.
void ReinitializeLogLocksAfterFork();
// A regular file of the library's own (log, trace) opened for writing, created if missing (0644
// under the umask), emptied first with `truncate`, else appended to; null when it cannot be opened
// or is not a regular file (a FIFO or device there would block the opener or take the lines;
// errno EINVAL), and for a symbolic link at the name, never followed (errno ELOOP).
std::FILE* OpenLogForWriting(const std::string& path, bool truncate);
// Why a file of the library's own was not opened or written (the errno OpenLogForWriting or
// ReplaceFile left), in words for a message.
std::string RefusalText(int error);
// Fills `out` (kLogTimeTextSize characters) with the time text of `kind` (1 time of day,
// 2 year,month-day, 3 yyyymmdd, any other the full date and time).
void FormatLogTime(const platform::SystemTime* time, int kind, char* out);
// The next numbered backup name of a log path into `out` (kLogPathSize characters); 0, or 1
// when no name can be made (a path of 0 or more than 250 characters).
int MakeBackupLogName(const char* path, char* out);
