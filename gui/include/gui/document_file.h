// Saving a text box (the window programs' status boxes) as a document file the user named.
#pragma once

#include <QByteArray>
#include <QString>

namespace tandrel::gui {

enum class DocumentSave {
  kSaved,
  kNotRegularFile,  // a FIFO, folder or device stands at the path: refused, never opened
  kFailed,          // no such format, or the file could not be written
};

// Writes `plainText` as a text document in Qt's writer format `format` ("plaintext", "HTML",
// "ODF") to `path`. The document is made in memory and written as a whole file under a
// temporary name that then replaces `path`, so a failed save leaves the earlier file as it was.
DocumentSave SavePlainTextDocument(const QString& plainText, const QByteArray& format, const QString& path);

// The status line of a refused save, e.g. for a FIFO chosen in the file dialog.
QString NotRegularFileLine(const QString& path);

}  // namespace tandrel::gui
