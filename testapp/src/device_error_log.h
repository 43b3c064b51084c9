#pragma once
// Library result codes reported on the servo thread, and the error-log lines the window makes of
// them. Recording stores the code and the time in one atomic word: the servo thread neither
// waits nor allocates; the window formats the line when it shows it.
#include <atomic>
#include <cstdint>

#include <QDateTime>
#include <QString>

namespace testapp {

// The message for a code, and whether it counts; null for codes the log ignores (0 among them).
const char* DeviceErrorMessage(int code, bool* counted = nullptr);

// The message of the codes that tell of a lost or unusable connection; also the error line of a
// page shown without an open device.
inline constexpr const char* kCommunicationErrorMessage =
    "Communication Error: Check the Tandrel connection and configuration.";

// "MMMM-dd-yyyy  hh-mm-ss-AP", the time stamp of error lines and report names.
inline constexpr const char* kTimeStampFormat = "MMMM-dd-yyyy  hh-mm-ss-AP";
QString ErrorTimeStamp(const QDateTime& time);
// The same stamp with the month named in the system's language, as the trace and report file
// names carry it.
QString SystemLocaleTimeStamp(const QDateTime& time);
// The time stamp, " : " and the message.
QString FormatErrorLine(const QDateTime& time, const QString& message);

class DeviceErrorLog {
 public:
  struct Entry {
    int code;
    int64_t msSinceEpoch;
  };

  // Any thread; does nothing for codes without a message.
  void Record(int code) noexcept;
  // The latest entry when one was recorded since the last call (GUI thread).
  bool TakeLatest(Entry& entry);
  // Errors of counted codes since the last reset.
  int Count() const { return count_.load(std::memory_order_relaxed); }
  void AddCount() { count_.fetch_add(1, std::memory_order_relaxed); }
  void ResetCount() { count_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> latest_{0};  // (milliseconds << 8) | -code; 0 = none
  uint64_t seen_ = 0;
  std::atomic<int> count_{0};
};

}  // namespace testapp
