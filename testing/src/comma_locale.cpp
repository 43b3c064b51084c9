/*
 * Puts the whole process into a locale, one with a decimal comma for ScopedCommaLocale or a named
 * one for ScopedLocale, and goes back to the earlier locale on destruction. When setlocale finds
 * none that suits, localedef builds one in a cache folder of this user, LOCPATH is pointed at that
 * folder and setlocale is asked again. Objects that overlap must be destroyed in reverse order,
 * since each restores what it found. setlocale acts on every thread that has not chosen a locale
 * of its own.
 */
#include "testing/comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Tried from first to last; the first that loads and gives a comma is taken.
constexpr const char* kInstalledNames[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8",
                                           "fr_FR.utf8",  "nl_NL.UTF-8", "it_IT.UTF-8"};
constexpr const char* kGeneratedSource = "de_DE";
constexpr const char* kGeneratedName = "de_DE.UTF-8";

bool UsesDecimalComma() {
  const std::lconv* conventions = std::localeconv();
  return conventions != nullptr && conventions->decimal_point != nullptr &&
         std::string(conventions->decimal_point) == ",";
}

// A name that loads but gives no comma counts as failed and yet stays selected, so the caller must
// go on to another name or restore the earlier locale.
bool TrySetLocale(const char* name) { return std::setlocale(LC_ALL, name) != nullptr && UsesDecimalComma(); }

// The user's own cache folder for generated locales, or empty when the path is taken by
// something that is not a directory of this user.
std::string CacheFolder() {
  std::error_code error;
  // The user's number in the name keeps users who share the temporary directory in folders of
  // their own.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path(error) / ("tandrel-test-locales-" + std::to_string(geteuid()));
  if (error) return {};
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  // mkdir's result is not needed, as this check covers a folder that was there before. lstat does
  // not follow links, so a symbolic link here is refused even when it leads to a directory of this
  // user.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return {};
  return folder.string();
}

// `output` must contain a slash: localedef then writes a folder at that path instead of adding to
// the system's locale archive. The strings are held in locals because argv needs writable char
// pointers that stay valid until the spawn.
bool RunLocaledef(const std::string& sourceName, const std::string& output) {
  std::string program = "localedef";
  std::string input = "-i";
  std::string source = sourceName;
  std::string charmapFlag = "-f";
  std::string charmap = "UTF-8";
  std::string target = output;
  char* argv[] = {program.data(), input.data(),  source.data(), charmapFlag.data(),
                  charmap.data(), target.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // localedef reports warnings with exit status 1 and still writes the locale.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// Generates the UTF-8 locale of `source` ("de_DE") into the cache (once; concurrent test processes
// each build in a private folder and the first rename wins) and points LOCPATH at it.
bool GenerateLocale(const std::string& source, std::string& reason) {
  // "de_DE" becomes "de_DE.UTF-8", the folder name that setlocale looks for under LOCPATH.
  const std::string generatedName = source + ".UTF-8";
  const std::string cache = CacheFolder();
  if (cache.empty()) {
    reason = "no private cache folder for a generated locale";
    return false;
  }
  const std::filesystem::path installed = std::filesystem::path(cache) / generatedName;
  std::error_code error;
  // The folder gets its final name only after a finished build, so finding LC_NUMERIC in it means
  // an earlier run completed.
  if (!std::filesystem::exists(installed / "LC_NUMERIC", error)) {
    // Made inside the cache so that the rename below stays within one file system.
    std::string scratch = cache + "/build-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) {
      reason = "cannot create a folder for localedef";
      return false;
    }
    const std::filesystem::path built = std::filesystem::path(scratch) / generatedName;
    if (!RunLocaledef(source, built.string()) || !std::filesystem::exists(built / "LC_NUMERIC", error)) {
      std::filesystem::remove_all(scratch, error);
      reason = "no such locale installed and localedef could not generate " + generatedName;
      return false;
    }
    std::filesystem::rename(built, installed, error);  // fails harmlessly when another won
    std::filesystem::remove_all(scratch, error);
  }
  ::setenv("LOCPATH", cache.c_str(), 1);
  return true;
}

}  // namespace

ScopedCommaLocale::ScopedCommaLocale() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  // Copied, because later setlocale calls may overwrite the string returned.
  previous_ = current ? current : "C";
  for (const char* name : kInstalledNames) {
    if (TrySetLocale(name)) {
      active_ = true;
      name_ = name;
      return;
    }
  }
  if (GenerateLocale(kGeneratedSource, reason_) && TrySetLocale(kGeneratedName)) {
    active_ = true;
    name_ = kGeneratedName;
    return;
  }
  // An empty reason here means the locale was generated or found in the cache, but setlocale
  // refused it or it gave no comma.
  if (reason_.empty()) reason_ = "the generated de_DE.UTF-8 locale could not be selected";
  std::setlocale(LC_ALL, previous_.c_str());
}

ScopedCommaLocale::~ScopedCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

// Unlike ScopedCommaLocale this accepts the locale whatever its decimal point is, and name_ is set
// even when the object does not become active.
ScopedLocale::ScopedLocale(const std::string& source) : name_(source + ".UTF-8") {
  const char* current = std::setlocale(LC_ALL, nullptr);
  previous_ = current ? current : "C";
  if (std::setlocale(LC_ALL, name_.c_str()) != nullptr ||
      (GenerateLocale(source, reason_) && std::setlocale(LC_ALL, name_.c_str()) != nullptr)) {
    active_ = true;
    return;
  }
  if (reason_.empty()) reason_ = "the generated " + name_ + " locale could not be selected";
  std::setlocale(LC_ALL, previous_.c_str());
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace testsupport
