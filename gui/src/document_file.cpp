/*
 * Turns plain text into document bytes through Qt's writer and an in-memory buffer, hands them to
 * platform::WriteUserFile in one call and maps that call's result to a DocumentSave.
 */
#include "gui/document_file.h"

#include <QBuffer>
#include <QFile>
#include <QTextDocument>
#include <QTextDocumentWriter>

#include "platform/paths.h"

namespace tandrel::gui {

DocumentSave SavePlainTextDocument(const QString& plainText, const QByteArray& format, const QString& path) {
  if (path.isEmpty()) return DocumentSave::kFailed;
  QTextDocument document;
  document.setPlainText(plainText);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QTextDocumentWriter writer(&buffer, format);
  // A format the writer does not support makes write() return false, and the function ends before
  // the path is touched.
  if (!writer.write(&document)) return DocumentSave::kFailed;
  buffer.close();
  // The view carries an explicit size, so zero bytes, which a zipped ODF holds, do not end the
  // data early.
  switch (platform::WriteUserFile(QFile::encodeName(path).toStdString(),
                                  std::string_view(bytes.constData(), size_t(bytes.size())))) {
    case platform::UserFileWrite::kWritten:
      return DocumentSave::kSaved;
    case platform::UserFileWrite::kNotRegularFile:
      return DocumentSave::kNotRegularFile;
    case platform::UserFileWrite::kFailed:
      break;
  }
  return DocumentSave::kFailed;
}

QString NotRegularFileLine(const QString& path) {
  return QStringLiteral(
             "Error: %1 is not a regular file (a folder, FIFO or device); nothing was written to it.")
      .arg(path);
}

}  // namespace tandrel::gui
