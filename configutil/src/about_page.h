// The About page: the utility's and the I/O library's versions, read from their files.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace configutil {

// The I/O library's file name in the system directory.
inline constexpr const char* kIoLibraryFileName = "libTandrelIoLib42.so";

// The Windows directory from the environment copy: the value (after the first '=') of the first
// entry that contains "windir" in any letter case, as its bytes; nullopt when none does.
std::optional<std::string> ReadWindowsDirectory(const QByteArrayList& environment);

struct AboutTexts {
  QString label;          // label_utility with its placeholders replaced where a version was read
  QString driverVersion;  // the library's ProductVersion; empty when unknown
  QStringList statusLines;
};

// `label` is the form's text; `programPath` the utility's own file (empty: the running program);
// `libraryDirectory` the folder of the library, nullopt when it is unknown. Paths are bytes.
AboutTexts BuildAboutTexts(const QString& label, const std::string& programPath,
                           const std::optional<std::string>& libraryDirectory);

}  // namespace configutil
