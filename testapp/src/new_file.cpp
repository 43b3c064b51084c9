/*
 * Tries numbered names in turn, letting the exclusive create itself decide whether a name is free.
 */
#include "src/new_file.h"

#include <cerrno>

#include "platform/paths.h"

namespace testapp {

NewFile CreateNumberedFile(const std::string& folder, const std::string& base, std::string_view extension) {
  constexpr int kLastNumber = 999;
  NewFile file;
  const std::string stem = platform::JoinPath(folder, base);
  for (int n = 1; n <= kLastNumber; ++n) {
    std::string path = stem;
    if (n > 1) path += " (" + std::to_string(n) + ")";
    path += extension;
    const int fd = platform::CreateNewFile(path);
    // Kept so that a failure reports the name asked for, not the last numbered one.
    if (n == 1) file.path = path;
    if (fd >= 0) {
      file.fd = fd;
      file.path = std::move(path);
      file.error = 0;
      return file;
    }
    file.error = -fd;
    // Only a taken name is worth another number; other errors end the search.
    if (file.error != EEXIST) return file;
  }
  return file;
}

}  // namespace testapp
