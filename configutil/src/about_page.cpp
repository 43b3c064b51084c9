#include "src/about_page.h"

#include "platform/paths.h"
#include "src/version_info_reader.h"

namespace configutil {

std::optional<QString> ReadWindowsDirectory(const QStringList& environment) {
  for (const QString& entry : environment) {
    if (!entry.contains(QLatin1String("windir"), Qt::CaseInsensitive)) continue;
    const qsizetype equals = entry.indexOf('=');
    return equals < 0 ? QString() : entry.mid(equals + 1);
  }
  return std::nullopt;
}

AboutTexts BuildAboutTexts(const QString& label, const QString& programPath,
                           const std::optional<QString>& libraryDirectory) {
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
    return about;
  }
  const std::string path = platform::JoinPath(libraryDirectory->toStdString(), kIoLibraryFileName);
  const VersionInfoReader library(QString::fromStdString(path));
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
