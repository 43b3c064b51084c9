#include "devices/thermal_forces_log.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "iolib/device_api.h"
#include "platform/clock.h"

namespace {

constexpr char kHeader[] =
    "Time\tF[0]\tF[1]\tF[2]\tF[3]\tF[4]\tF[5]\tTCu[0]\tTCu[1]\tTCu[2]\tTCu[3]\tTCu[4]\tTCu[5]"
    "\tTFe[0]\tTFe[1]\tTFe[2]\tTFe[3]\tTFe[4]\tTFe[5]\n";

// The lock is taken only while a log is open: the servo path first reads `logOpen`.
std::mutex logMutex;
std::atomic<bool> logOpen{false};
std::FILE* logFile = nullptr;  // guarded by logMutex
int lastTenth = -1;            // tenth-of-second digit of the last row; guarded by logMutex

void CloseLocked() {
  if (logFile != nullptr) std::fclose(logFile);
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
  char path[kApiNameSize + 16];
  std::snprintf(path, sizeof path, "Forces (%.*s).txt", static_cast<int>(name.size()), name.data());
  logFile = std::fopen(path, "w+");
  if (logFile == nullptr) return false;
  std::fputs(kHeader, logFile);
  std::fflush(logFile);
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
  std::fflush(logFile);
}
