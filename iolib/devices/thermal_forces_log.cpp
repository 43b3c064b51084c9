#include "devices/thermal_forces_log.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "common/log_file.h"
#include "iolib/device_api.h"
#include "iolib/log.h"
#include "platform/clock.h"

namespace {

constexpr char kHeader[] =
    "Time\tF[0]\tF[1]\tF[2]\tF[3]\tF[4]\tF[5]\tTCu[0]\tTCu[1]\tTCu[2]\tTCu[3]\tTCu[4]\tTCu[5]"
    "\tTFe[0]\tTFe[1]\tTFe[2]\tTFe[3]\tTFe[4]\tTFe[5]\n";

// The lock is taken only while a log is open: the servo path first reads `logOpen`.
std::mutex logMutex;
std::atomic<bool> logOpen{false};
std::FILE* logFile = nullptr;     // guarded by logMutex
char logPath[kApiNameSize + 16];  // its name; guarded by logMutex
bool writeFailed = false;         // a failed write was said; guarded by logMutex
int lastTenth = -1;               // tenth-of-second digit of the last row; guarded by logMutex

// A row or the header that did not reach the file is said once in the debug log: the rows are
// the record of what led up to a fault.
void SayFailedWrite(int error) {
  if (writeFailed) return;
  writeFailed = true;
  WriteToLogFile("The forces log %s could not be written: %s\n", logPath, std::strerror(error));
}

void CloseLocked() {
  if (logFile != nullptr) {
    const bool failedBefore = std::ferror(logFile) != 0;
    const bool closed = std::fclose(logFile) == 0;
    if (!closed || failedBefore) SayFailedWrite(closed ? EIO : errno);
  }
  logFile = nullptr;
  logOpen.store(false, std::memory_order_release);
}

// "\t%f" in the C locale.
void PutValue(std::FILE* file, double value) {
  char text[400];  // "%f" of the largest double is 316 characters
  text[0] = '\t';
  const auto result = std::to_chars(text + 1, text + sizeof text, value, std::chars_format::fixed, 6);
  std::fwrite(text, 1, static_cast<size_t>(result.ptr - text), file);
}

}  // namespace

bool OpenForcesLog(const char* deviceName) {
  std::lock_guard<std::mutex> lock(logMutex);
  CloseLocked();
  const std::string_view name = deviceName ? deviceName : "";
  // The name only ever names a file in the current directory.
  if (name.find('/') != std::string::npos) return false;
  char* const path = logPath;
  std::snprintf(path, sizeof logPath, "Forces (%.*s).txt", static_cast<int>(name.size()), name.data());
  writeFailed = false;
  // Emptied as it opens; a link at the name is refused, never followed.
  logFile = OpenLogForWriting(path, /*truncate=*/true);
  if (logFile == nullptr) {
    const std::string why = RefusalText(errno);
    WriteToLogFile("The forces log %s is not written: %s\n", path, why.c_str());
    return false;
  }
  std::fputs(kHeader, logFile);
  if (std::fflush(logFile) != 0) SayFailedWrite(errno);
  lastTenth = -1;
  logOpen.store(true, std::memory_order_release);
  return true;
}

void CloseForcesLog() {
  if (!logOpen.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(logMutex);
  CloseLocked();
}

bool IsForcesLogOpen() { return logOpen.load(std::memory_order_acquire); }

void ReinitializeForcesLogLockAfterFork() { new (&logMutex) std::mutex; }

[[gnu::hot]] void WriteForcesLogRow(const _TANDREL_DEVICE_DATA& data, const double force[6]) {
  if (!logOpen.load(std::memory_order_acquire)) return;
  bool large = false;
  for (int i = 0; i < 6; ++i) {
    if (!(std::fabs(force[i]) <= data.nominalMaxContinuousForce)) large = true;
  }
  if (!large) return;

  std::lock_guard<std::mutex> lock(logMutex);
  if (logFile == nullptr) return;
  const platform::SystemTime now = platform::LocalTimeNow();
  const int tenth = now.milliseconds / 100;
  if (tenth == lastTenth) return;
  lastTenth = tenth;

  std::fprintf(logFile, "%02d:%02d:%02d.%03d", now.hour, now.minute, now.second, now.milliseconds);
  for (int i = 0; i < 6; ++i) PutValue(logFile, force[i]);
  for (int i = 0; i < 6; ++i) PutValue(logFile, data.thermal.copperTemp[i]);
  for (int i = 0; i < 6; ++i) PutValue(logFile, data.thermal.ironTemp[i]);
  std::fputc('\n', logFile);
  // Flushed per row (at most ten a second) so a crash keeps what led up to it.
  if (std::fflush(logFile) != 0) SayFailedWrite(errno);
}
