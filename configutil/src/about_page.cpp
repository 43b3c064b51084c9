/*
 * Assembles the About page's texts in one pass, the program's version first and then the
 * library's. Each version read replaces its own placeholder in a copy of the label. A failed read
 * leaves the placeholder standing and adds a status line, so a failure on the program still lets
 * the library be tried.
 */
#include "src/about_page.h"

#include "platform/paths.h"
#include "src/environment_entries.h"
#include "src/version_info_reader.h"

namespace configutil {

std::optional<std::string> ReadWindowsDirectory(const QByteArrayList& environment) {
  const QByteArray* entry = FindEnvironmentEntry(environment, "windir");
  if (entry == nullptr) return std::nullopt;
  return EntryValue(*entry).toStdString();
}

AboutTexts BuildAboutTexts(const QString& label, const std::string& programPath,
                           const std::optional<std::string>& libraryDirectory) {
  AboutTexts about{label, QString(), QStringList()};

  const VersionInfoReader program(programPath);
  const QString programVersion = program.queryString("ProductVersion");
  if (!programVersion.isEmpty()) {
    about.label.replace("Version 5.1.x", "Version " + programVersion.left(programVersion.lastIndexOf('.')));
  } else {
    about.statusLines << QString::asprintf(
        "Failed to retrieve the EXE version information, (status, error) = (%d, %d)", program.status(),
        program.error());
  }

  if (!libraryDirectory) {
    about.statusLines << "Failed to retrieve the TDP version information - Windows directory is unknown";
    // The program's part is already filled in; driverVersion stays empty.
    return about;
  }
  const VersionInfoReader library(platform::JoinPath(*libraryDirectory, kIoLibraryFileName));
  const QString libraryVersion = library.queryString("ProductVersion");
  if (!libraryVersion.isEmpty()) {
    about.driverVersion = libraryVersion;
    about.label.replace("Version 5.1.y", "Version " + libraryVersion);
  } else {
    about.statusLines << QString::asprintf(
        "Failed to retrieve the TDP version information, (status, error) = (%d, %d)", library.status(),
        library.error());
  }
  return about;
}

}  // namespace configutil
