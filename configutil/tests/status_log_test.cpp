// The status box: numbered, time-stamped lines, the gathering modes, and saving the box.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "src/status_log.h"

namespace {

using configutil::StatusLog;
using configutil::StatusTime;

// Hour, minute and second are written without padding, and only the milliseconds are filled to
// three digits: {9, 5, 7, 42} becomes "9,5,7.042". Unpadded, 42 ms would read as 0.42 s.
TEST(StatusLine, NumberAndTimeBeforeTheMessage) {
  struct Case {
    int number;
    StatusTime time;
    const char* line;
  } cases[] = {
      {1, {9, 5, 7, 42}, "1 - 9,5,7.042: hello"},
      {12, {23, 59, 59, 999}, "12 - 23,59,59.999: hello"},
      {100, {0, 0, 0, 0}, "100 - 0,0,0.000: hello"},
  };
  for (const Case& c : cases) EXPECT_EQ(configutil::FormatStatusLine(c.number, c.time, "hello"), c.line);
}

// Modes 0 and 1 write a numbered line, 2 gathers without writing, 3 writes what was gathered and
// then its message. Another mode, such as 7, writes nothing.
TEST(StatusLine, ModesNumberGatherAndFlush) {
  QStringList box;
  // Output and time are passed in as functions, so the test collects the lines in a list and each
  // time stamp is the same.
  StatusLog log([&](const QString& p) { box << p; }, [] { return StatusTime{10, 2, 3, 4}; });
  log.append("first", 0);
  log.append("part one, ", 2);
  log.append("part two", 2);
  EXPECT_EQ(log.pending(), "part one, part two");
  log.append("tail", 3);  // the gathered text, then the message, unnumbered
  log.append("dropped ", 2);
  log.append("second", 1);  // drops what was gathered
  // With nothing gathered, mode 3 writes its message alone and no empty entry before it.
  log.append("no pending", 3);
  log.append("ignored", 7);
  EXPECT_EQ(box, QStringList({"1 - 10,2,3.004: first", "part one, part two", "tail", "2 - 10,2,3.004: second",
                              "no pending"}));
  // Only "first" and "second" were numbered; the entries from mode 3 do not raise the count.
  EXPECT_EQ(log.lineCount(), 2);
  EXPECT_TRUE(log.pending().isEmpty());
}

// An ending counts only if its first occurrence closes the name. In "a.txt.html", ".txt" comes too
// early but ".html" starts at 5 of 10 characters and reaches the end. In "a.txt.b.txt" the first
// ".txt" is at 1, so the name has no format. Case matters.
TEST(StatusBoxFile, FormatFollowsTheFirstOccurrenceOfTheEnding) {
  struct Case {
    const char* name;
    const char* format;
  } cases[] = {
      {"box.txt", "plaintext"}, {"box.html", "HTML"}, {"box.odf", "ODF"},
      {"a.txt.html", "HTML"},   {"box.rtf", ""},      {"box.txt.bak", ""},
      {"a.txt.b.txt", ""},      {"box.TXT", ""},      {"", ""},
      {".txt", "plaintext"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(configutil::StatusBoxFormatFor(c.name), QByteArray(c.format)) << c.name;
}

TEST(StatusBoxFile, SavesInEachFormat) {
  tandrel::gui_test::EnsureApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The tags in the text show whether the HTML file escapes the lines or takes them as markup.
  const QString text = "1 - 1,2,3.004: <b>not markup</b>\n2 - 1,2,3.005: second";

  const QString txt = dir.filePath("ConfigSttsBox.txt");
  // An empty list means success; otherwise it holds the lines to report.
  EXPECT_TRUE(configutil::SaveStatusBox(text, txt).isEmpty());
  QFile plain(txt);
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  // Trimmed, so a line break added at the end of the file does not matter.
  EXPECT_EQ(QString::fromUtf8(plain.readAll()).trimmed(), text);

  const QString html = dir.filePath("box.html");
  EXPECT_TRUE(configutil::SaveStatusBox(text, html).isEmpty());
  QFile page(html);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QString markup = QString::fromUtf8(page.readAll());
  EXPECT_TRUE(markup.contains("&lt;b&gt;not markup&lt;/b&gt;")) << markup.toStdString();
  EXPECT_TRUE(markup.contains("<html")) << markup.toStdString();

  const QString odf = dir.filePath("box.odf");
  EXPECT_TRUE(configutil::SaveStatusBox(text, odf).isEmpty());
  QFile document(odf);
  ASSERT_TRUE(document.open(QIODevice::ReadOnly));
  EXPECT_TRUE(document.read(2) == "PK");  // an OpenDocument package is a zip archive
}

// Two lines come back, the cause and then the general failure. An empty name takes the same way,
// as it has no known ending.
TEST(StatusBoxFile, UnknownEndingOrNoNameWritesNothingAndSaysSoTwice) {
  tandrel::gui_test::EnsureApplication();
  QTemporaryDir dir;
  const QStringList both = {"Error: unknown file extension",
                            "Failed to save the Status Box output as a file."};
  EXPECT_EQ(configutil::SaveStatusBox("text", dir.filePath("box.rtf")), both);
  EXPECT_FALSE(QFile::exists(dir.filePath("box.rtf")));
  EXPECT_EQ(configutil::SaveStatusBox("text", QString()), both);  // a cancelled dialog
}

TEST(StatusBoxFile, AFifoOrFolderIsRefusedAtOnceAndLeftAsItWas) {
  tandrel::gui_test::EnsureApplication();
  QTemporaryDir dir;
  // Both names have a known ending, so the refusal comes from what is at the path and not from the
  // format.
  const QString fifo = dir.filePath("fifo.txt"), folder = dir.filePath("folder.html");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  for (const QString& path : {fifo, folder}) {
    // A FIFO without a reader must not block the writer: the alarm only bounds a hang.
    ::alarm(60);
    // If the call hung, the alarm's signal would end the test program after 60 seconds; alarm(0)
    // cancels it once the call is back.
    const QStringList lines = configutil::SaveStatusBox("text", path);
    ::alarm(0);
    EXPECT_EQ(lines, QStringList({"Error: " + path +
                                      " is not a regular file (a folder, FIFO or device); nothing "
                                      "was written to it.",
                                  "Failed to save the Status Box output as a file."}));
  }
  struct stat st {};
  // lstat looks at the path itself, so a link or regular file put in the FIFO's place would be
  // noticed.
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
  EXPECT_TRUE(QDir(folder).isEmpty());
  // The System filter is needed for the FIFO to be listed, and Hidden would reveal a temporary
  // file whose name begins with a dot.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({"fifo.txt", "folder.html"}))
      << "no temporary file is left";
}

// The ending is known and only the parent folder is missing, so the general line comes alone,
// without a line about the ending before it.
TEST(StatusBoxFile, UnwritableFileIsReportedOnce) {
  tandrel::gui_test::EnsureApplication();
  QTemporaryDir dir;
  EXPECT_EQ(configutil::SaveStatusBox("text", dir.filePath("missing/box.txt")),
            QStringList({"Failed to save the Status Box output as a file."}));
}

}  // namespace
