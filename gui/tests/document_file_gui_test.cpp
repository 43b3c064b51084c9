// Saving a text box as a document file: each format written whole over nothing or a regular
// file, and a FIFO, folder or device refused at once and left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "gui/document_file.h"

namespace {

using tandrel::gui::DocumentSave;
using tandrel::gui::SavePlainTextDocument;

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DocumentFile, EachFormatReplacesTheFileWhole) {
  QTemporaryDir dir;
  const QString text = "1 - 1,2,3.004: <b>not markup</b>\n2 - 1,2,3.005: second";
  const QString txt = dir.filePath("box.txt");
  {
    QFile earlier(txt);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(QByteArray(10000, 'x'));  // longer than the box: nothing of it may stay
  }
  EXPECT_EQ(SavePlainTextDocument(text, "plaintext", txt), DocumentSave::kSaved);
  EXPECT_EQ(QString::fromUtf8(Read(txt)).trimmed(), text);
  EXPECT_EQ(SavePlainTextDocument(text, "HTML", dir.filePath("box.html")), DocumentSave::kSaved);
  EXPECT_TRUE(Read(dir.filePath("box.html")).contains("&lt;b&gt;not markup&lt;/b&gt;"));
  EXPECT_EQ(SavePlainTextDocument(text, "ODF", dir.filePath("box.odf")), DocumentSave::kSaved);
  EXPECT_TRUE(Read(dir.filePath("box.odf")).startsWith("PK"));  // a zip package
  EXPECT_EQ(SavePlainTextDocument(text, "rtf", dir.filePath("box.rtf")), DocumentSave::kFailed);
  EXPECT_EQ(SavePlainTextDocument(text, "plaintext", dir.filePath("missing/box.txt")), DocumentSave::kFailed);
  EXPECT_EQ(SavePlainTextDocument(text, "plaintext", QString()), DocumentSave::kFailed);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"box.html", "box.odf", "box.txt"}));
}

TEST(DocumentFile, AFifoFolderOrDeviceIsRefusedWithoutWaiting) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.txt"));
  for (const QString& path : {fifo, dir.filePath("folder.txt"), QString("/dev/null")}) {
    // A FIFO without a reader must not block the writer: the alarm only bounds a hang.
    ::alarm(60);
    EXPECT_EQ(SavePlainTextDocument("box", "plaintext", path), DocumentSave::kNotRegularFile)
        << path.toStdString();
    ::alarm(0);
  }
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(tandrel::gui::NotRegularFileLine("/tmp/x"),
            "Error: /tmp/x is not a regular file (a folder, FIFO or device); nothing was written to it.");
}

}  // namespace
