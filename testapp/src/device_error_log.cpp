/*
 * Maps device result codes to messages and hands the latest one from the recording thread to the
 * reading thread. Record packs time and code into one atomic word; TakeLatest unpacks it if it
 * differs from the last word taken. A newer entry overwrites an unread one, while the separate
 * counter still adds up every counted code.
 */
#include "src/device_error_log.h"

#include <chrono>

#include <QLocale>

#include "iolib/result_codes.h"

namespace testapp {

const char* DeviceErrorMessage(int code, bool* counted) {
  const char* communication = kCommunicationErrorMessage;
  const char* message = nullptr;
  bool counts = true;
  switch (code) {
    case kTandrelTooWarm:
      message =
          "Device Warning: One or more of the Tandrel's motors are warm.\n"
          "Please wait until they are cool to the touch.";
      break;
    case kTandrelLimitExceeded:
      message = "Device Warning: Maximum force exceeded to Tandrel haptic device.";
      break;
    case kTandrelDeviceFault:
      message =
          "Device Fault: Check that the remote switch is enabled\nand/or Tandrel is connected properly.";
      break;
    case kTandrelNotFound:
      message = communication;
      break;
    case kTandrelVelocityExceeded:
      message = "Device Warning: Tandrel exceeded max velocity.";
      break;
    case kTandrelCannotCommunicate:
      message = communication;
      // The same text as for kTandrelNotFound, but this code is shown without adding to the error
      // count.
      counts = false;
      break;
    case kTandrelParallelTalkTestFailed:
      message =
          "Configuration Error: Check the Parallel Port EPP/ECP settings.\n"
          "Consult the Tandrel Device Drivers documentation.";
      break;
    case kTandrelNetworkTalkTestFailed:
      message = "Configuration Error: Check the base address and adapter number.";
      break;
    case kTandrelCannotCommunicate1394:
      message = communication;
      break;
    case kTandrel1394TalkTestFailed:
      message =
          "Configuration Error: Try unplugging and replugging in the device.\n"
          "Consult the Tandrel Device Drivers documentation.";
      break;
    default:
      counts = false;
      break;
  }
  if (counted != nullptr) *counted = counts;
  return message;
}

QString ErrorTimeStamp(const QDateTime& time) { return time.toString(QString::fromLatin1(kTimeStampFormat)); }

QString SystemLocaleTimeStamp(const QDateTime& time) {
  return QLocale::system().toString(time, QString::fromLatin1(kTimeStampFormat));
}

QString FormatErrorLine(const QDateTime& time, const QString& message) {
  return ErrorTimeStamp(time) + QStringLiteral(" : ") + message;
}

void DeviceErrorLog::Record(int code) noexcept {
  bool counted = false;
  if (DeviceErrorMessage(code, &counted) == nullptr) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  // The code sits negated in the low 8 bits, so only -1 to -255 come back unchanged. Code -5 at
  // 1000 ms is stored as 1000 * 256 + 5 = 256005, which TakeLatest splits into -5 and 1000.
  latest_.store((ms << 8) | static_cast<uint64_t>(-code & 0xFF), std::memory_order_relaxed);
  if (counted) AddCount();
}

bool DeviceErrorLog::TakeLatest(Entry& entry) {
  const uint64_t latest = latest_.load(std::memory_order_relaxed);
  // Compares the whole word, so the same code recorded again in the same millisecond is not a new
  // entry. seen_ is a plain member, so only one thread may call this.
  if (latest == 0 || latest == seen_) return false;
  seen_ = latest;
  entry.code = -static_cast<int>(latest & 0xFF);
  entry.msSinceEpoch = static_cast<int64_t>(latest >> 8);
  return true;
}

}  // namespace testapp
