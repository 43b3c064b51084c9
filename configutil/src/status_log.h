// The dialog's status box: numbered, time-stamped lines, and saving the box to a file.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace configutil {

struct StatusTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local time of day, with milliseconds.
StatusTime CurrentStatusTime();

// "%d - %d,%d,%d.%03d: " followed by the message.
QString FormatStatusLine(int number, const StatusTime& time, const QString& message);

// Turns appendStatusLog's modes into paragraphs handed to `sink` (the box).
class StatusLog {
 public:
  using Sink = std::function<void(const QString& paragraph)>;
  using Clock = std::function<StatusTime()>;

  explicit StatusLog(Sink sink, Clock clock = CurrentStatusTime);

  // 0 a new numbered line; 1 the same after dropping the pending text; 2 gather the message for
  // later; 3 the pending text (when any) and the message as plain paragraphs; others nothing.
  void append(const QString& message, int mode);

  int lineCount() const { return lineCount_; }
  const QString& pending() const { return pending_; }

 private:
  Sink sink_;
  Clock clock_;
  int lineCount_ = 0;
  QString pending_;
};

// The writer format a file name asks for: "plaintext", "HTML", "ODF", or empty when the name
// does not end in the first ".txt", ".html" or ".odf" it holds.
QByteArray StatusBoxFormatFor(const QString& fileName);

// Writes `plainText` as a text document to `fileName` in the format its ending names. Returns
// the status lines to show: none when the file was written.
QStringList SaveStatusBox(const QString& plainText, const QString& fileName);

// The save dialog's texts.
inline constexpr const char* kSaveDialogTitle = "Save File Dialog";
inline constexpr const char* kSaveDialogName = "ConfigSttsBox.txt";
inline constexpr const char* kSaveDialogFilters =
    "Text files (*.txt);;HTML files (*.html);;Open Document files (*.odf)";
inline constexpr const char* kSaveDialogSelectedFilter = "Text files (*.txt)";

}  // namespace configutil
