/*
 * Builds numbered, time-stamped paragraphs for a status box and saves the box's text to a file.
 * StatusLog::append stamps a message through its clock and FormatStatusLine and hands the result
 * to the sink; text gathered in mode 2 waits in pending_ until mode 3 emits it or mode 1 drops it.
 * SaveStatusBox keeps no log of its own: it returns its error lines for the caller to show.
 */
#include "src/status_log.h"

#include <ctime>

#include "gui/document_file.h"

namespace configutil {

StatusTime CurrentStatusTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Integer division cuts the fraction off: 999,999,999 ns gives 999, so the value fits the three
  // digits of the line format.
  return StatusTime{local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000)};
}

QString FormatStatusLine(int number, const StatusTime& time, const QString& message) {
  return QString::asprintf("%d - %d,%d,%d.%03d: ", number, time.hour, time.minute, time.second,
                           time.millisecond) +
         message;
}

StatusLog::StatusLog(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

void StatusLog::append(const QString& message, int mode) {
  switch (mode) {
    case 1:
      pending_.clear();
      [[fallthrough]];
    case 0:
      ++lineCount_;
      sink_(FormatStatusLine(lineCount_, clock_(), message));
      break;
    case 2:
      pending_ += message;
      break;
    case 3:
      if (!pending_.isEmpty()) sink_(pending_);
      // Neither paragraph of this mode advances lineCount_, so the next numbered line follows on
      // without a gap.
      sink_(message);
      pending_.clear();
      break;
    default:
      break;
  }
}

QByteArray StatusBoxFormatFor(const QString& fileName) {
  const struct {
    const char* ending;
    const char* format;
  } kEndings[] = {{".txt", "plaintext"}, {".html", "HTML"}, {".odf", "ODF"}};
  for (const auto& e : kEndings) {
    // The match is case-sensitive and must be both first and last: in "a.txt.html" ".txt" sits at
    // 1, not 6, and is passed over, while ".html" sits at 5 = 10 - 5 and gives HTML.
    const qsizetype at = fileName.indexOf(QLatin1String(e.ending));
    if (at >= 0 && at == fileName.size() - qsizetype(qstrlen(e.ending))) return e.format;
  }
  return QByteArray();
}

QStringList SaveStatusBox(const QString& plainText, const QString& fileName) {
  QStringList lines;
  const QByteArray format = StatusBoxFormatFor(fileName);
  tandrel::gui::DocumentSave saved = tandrel::gui::DocumentSave::kFailed;
  if (format.isEmpty()) {
    lines << "Error: unknown file extension";
  } else {
    saved = tandrel::gui::SavePlainTextDocument(plainText, format, fileName);
  }
  if (saved == tandrel::gui::DocumentSave::kNotRegularFile)
    lines << tandrel::gui::NotRegularFileLine(fileName);
  // An unknown ending leaves `saved` at kFailed, so it yields this line after its own.
  if (saved != tandrel::gui::DocumentSave::kSaved) lines << "Failed to save the Status Box output as a file.";
  return lines;
}

}  // namespace configutil
