// The version reader's results: a missing, unreadable or unmarked file, a block without the
// translation, and the blocks the build puts into the utility's own test and the I/O library.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/version_resource.h"
#include "src/about_page.h"
#include "src/version_info_reader.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

using configutil::VersionInfoReader;

// A marker block holding `payload` ("key\0value\0...\0"), as the build makes one.
QByteArray Block(const QByteArray& payload) {
  // The block is 16 bytes of magic, 4 of length and 4 of check, so the payload starts at byte 24.
  QByteArray block(reinterpret_cast<const char*>(platform::kVersionMarkerMagic), 16);
  unsigned char length[4];
  // The length is stored lowest byte first: a payload of 300 bytes (0x12C) gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) length[i] = static_cast<unsigned char>(uint32_t(payload.size()) >> (8 * i));
  // The check over the four length bytes seeds the one over the payload, so a changed length
  // spoils it just as a changed payload does.
  const uint32_t check =
      platform::VersionMarkerCheck(reinterpret_cast<const unsigned char*>(payload.constData()),
                                   size_t(payload.size()), platform::VersionMarkerCheck(length, 4));
  block.append(reinterpret_cast<const char*>(length), 4);
  for (int i = 0; i < 4; ++i) block.append(char(check >> (8 * i)));
  return block + payload;
}

// EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value. The
// file is closed when it goes out of scope, so the bytes are written before a reader opens the
// path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// The size is given because the text holds zero bytes: 24 characters of key, a zero, 8 digits and
// a zero make 34. The literal is split after \0 since the digits that follow would otherwise be
// read as part of the octal escape. The zero that closes the whole list is left to the caller, so
// entries can be joined.
const QByteArray kTranslation(
    "\\VarFileInfo\\Translation\0"
    "040904b0\0",
    34);
// The key holds the language and code page of kTranslation, 040904b0; the two have to agree for
// the version to be found. 39 characters, a zero, 7 characters and a zero make 48.
const QByteArray kProduct(
    "\\StringFileInfo\\040904b0\\ProductVersion\0"
    "5.1.9.0\0",
    48);

TEST(VersionInfoReader, ResultsForEachKindOfFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The magic alone, and a block whose check is wrong, come before nothing valid.
  QByteArray broken = Block(kTranslation + kProduct + QByteArray(1, '\0'));
  // Byte 20 is the first byte of the check, after 16 of magic and 4 of length. One flipped bit
  // leaves the magic, length and payload intact, so only the check can reject the block.
  broken[20] = char(broken[20] ^ 1);
  // Status 3 means that no valid block was read, with the system's error for a path that cannot be
  // read (2 missing, 21 a directory) and 1813 for a file without such a block. A valid block whose
  // translation is absent or too short gives 5 and 5. The filler before some blocks, 7 bytes in
  // good.so, requires the reader to find a block at any offset.
  struct Case {
    const char* what;
    QString path;
    int status;
    int error;
  } cases[] = {
      {"missing file", dir.filePath("absent.so"), 3, 2},
      {"a directory", dir.path(), 3, 21},
      {"empty file", WriteFile(dir, "empty.so", QByteArray()), 3, 1813},
      {"no marker", WriteFile(dir, "plain.so", QByteArray(5000, 'x')), 3, 1813},
      {"the magic alone",
       WriteFile(dir, "magic.so",
                 QByteArray(reinterpret_cast<const char*>(platform::kVersionMarkerMagic), 16) +
                     QByteArray(64, '\xff')),
       3, 1813},
      {"wrong check", WriteFile(dir, "broken.so", broken), 3, 1813},
      {"no translation",
       WriteFile(dir, "notrans.so", QByteArray(100, 'a') + Block(kProduct + QByteArray(1, '\0'))), 5, 5},
      {"bad translation",
       WriteFile(dir, "badtrans.so",
                 Block(QByteArray("\\VarFileInfo\\Translation\0"
                                  "0409\0\0",
                                  31))),
       5, 5},
      {"a block",
       WriteFile(dir, "good.so", QByteArray(7, 'z') + Block(kTranslation + kProduct + QByteArray(1, '\0'))),
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VersionInfoReader reader(QFile::encodeName(c.path).toStdString());
    EXPECT_EQ(reader.status(), c.status);
    EXPECT_EQ(reader.error(), c.error);
    // The version is empty exactly when the status is not 0, so a caller may query without
    // checking first.
    EXPECT_EQ(reader.queryString("ProductVersion").isEmpty(), c.status != 0);
  }
  VersionInfoReader good(QFile::encodeName(dir.filePath("good.so")).toStdString());
  // The translation 040904b0 splits into its first four hex digits, the language 0x0409, and its
  // last four, the code page 0x04b0.
  EXPECT_EQ(good.language(), 0x0409);
  EXPECT_EQ(good.codePage(), 0x04b0);
  EXPECT_EQ(good.queryString("ProductVersion"), "5.1.9.0");
  // A key the block does not hold gives an empty string, even in a file that was read well.
  EXPECT_EQ(good.queryString("FileVersion"), "");
}

// The expected version is written out here and in the tests below, so a new version of the library
// has to be entered in each of them.
TEST(VersionInfoReader, ReadsTheBuiltLibrarysMarker) {
  VersionInfoReader library(TANDREL_IOLIB_DIR "/libTandrelIoLib42.so");
  EXPECT_EQ(library.status(), 0);
  EXPECT_EQ(library.queryString("ProductVersion"), "5.1.9.0");
}

TEST(VersionInfoReader, ReadsTheBuiltProgramsMarker) {
  VersionInfoReader program(TANDREL_CONFIG_PROGRAM);
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(program.queryString("ProductVersion"), "5.1.9.0");
}

// A reader needs the magic as a constant to compare with, so its own library contains those 16
// bytes. They must not count as a block unless the length and check after them fit.
TEST(VersionInfoReader, TheReadersOwnLibraryHoldsTheMagicButNoBlock) {
  VersionInfoReader platformLibrary(TANDREL_PLATFORM_LIBRARY);
  EXPECT_EQ(platformLibrary.status(), 3);
  EXPECT_EQ(platformLibrary.error(), 1813);
}

TEST(AboutPage, WindowsDirectoryIsTheFirstWindirEntrysValue) {
  // An entry matches when the name occurs anywhere in it, in any case, even in its value, and the
  // first match decides. Without a match the result is nullopt, which differs from the empty
  // string of a matching entry that has no '='.
  struct Case {
    QByteArrayList environment;
    std::optional<std::string> directory;
  } cases[] = {
      {{"PATH=/bin", "windir=/opt/lib"}, "/opt/lib"},
      {{"WINDIR=/a", "windir=/b"}, "/a"},
      {{"SystemWinDir=/x=y"}, "/x=y"},  // contains the name; the value is after the first '='
      {{"HOME=/root", "NOTE=see windir"}, "see windir"},
      {{"windir=/opt/Bibliothek\xE4", "WINDIR=/b"}, "/opt/Bibliothek\xE4"},  // the bytes, not UTF-8
      {{"wINDir", "windir=/b"}, ""},  // an entry without '=' has no value
      {{"PATH=/bin"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(configutil::ReadWindowsDirectory(c.environment), c.directory);
}

TEST(AboutPage, LabelTakesBothVersionsOrSaysWhyNot) {
  const QString form =
      "TANDReL Configuration Utility for Windows Version 5.1.x\nTANDReL Device Driver Version 5.1.y";
  QTemporaryDir dir;
  // A QByteArray made from a plain literal ends at the first zero, so the zeros are added as
  // single characters. The version differs from the library's, which shows where each line of the
  // label got its own.
  const QByteArray product =
      QByteArray("\\StringFileInfo\\040904b0\\ProductVersion") + '\0' + "6.2.10.3" + '\0';
  const QString program = WriteFile(dir, "program", Block(kTranslation + product + QByteArray(1, '\0')));
  const auto both =
      configutil::BuildAboutTexts(form, QFile::encodeName(program).toStdString(), TANDREL_IOLIB_DIR);
  EXPECT_EQ(
      both.label,
      "TANDReL Configuration Utility for Windows Version 6.2.10\nTANDReL Device Driver Version 5.1.9.0");
  EXPECT_EQ(both.driverVersion, "5.1.9.0");
  EXPECT_TRUE(both.statusLines.isEmpty());

  // The library's folder exists but is empty, so error 2 is about the library file and not the
  // folder. A version that cannot be read leaves its line of the form as it was.
  const auto noLibrary =
      configutil::BuildAboutTexts(form, QFile::encodeName(dir.filePath("absent")).toStdString(),
                                  QFile::encodeName(dir.path()).toStdString());
  EXPECT_EQ(noLibrary.label, form);
  EXPECT_TRUE(noLibrary.driverVersion.isEmpty());
  EXPECT_EQ(noLibrary.statusLines,
            QStringList({"Failed to retrieve the EXE version information, (status, error) = (3, 2)",
                         "Failed to retrieve the TDP version information, (status, error) = (3, 2)"}));

  // Without a directory no file is tried, so the message has no status and error. The program's
  // version is still read and adds no line.
  const auto unknown =
      configutil::BuildAboutTexts(form, QFile::encodeName(program).toStdString(), std::nullopt);
  EXPECT_EQ(unknown.statusLines,
            QStringList({"Failed to retrieve the TDP version information - Windows directory is unknown"}));
}

// Folders whose names are no UTF-8 (Latin-1 bytes) are read where they are: the program's file
// and the library beside it each give their version.
TEST(AboutPage, VersionsAreReadFromFoldersWhoseNamesAreNoUtf8) {
  const QString form =
      "TANDReL Configuration Utility for Windows Version 5.1.x\nTANDReL Device Driver Version 5.1.y";
  testsupport::TempDir root("about");
  // The names are kept as paths and byte strings throughout, since a lone \xE4 or \xF6 might not
  // survive a conversion to QString and back.
  const std::filesystem::path program = root.path() / "Programm\xE4" / "QtTandrelConfig";
  const std::filesystem::path library = root.path() / "Bibliothek\xF6";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::create_directories(library);
  const QByteArray product =
      QByteArray("\\StringFileInfo\\040904b0\\ProductVersion") + '\0' + "6.2.10.3" + '\0';
  ASSERT_TRUE(
      testsupport::WriteText(program, Block(kTranslation + product + QByteArray(1, '\0')).toStdString()));
  std::filesystem::copy_file(TANDREL_IOLIB_DIR "/libTandrelIoLib42.so", library / "libTandrelIoLib42.so");
  const auto about = configutil::BuildAboutTexts(form, program.string(), library.string());
  EXPECT_EQ(
      about.label,
      "TANDReL Configuration Utility for Windows Version 6.2.10\nTANDReL Device Driver Version 5.1.9.0");
  EXPECT_EQ(about.driverVersion, "5.1.9.0");
  EXPECT_TRUE(about.statusLines.isEmpty()) << about.statusLines.join('\n').toStdString();
}

}  // namespace
