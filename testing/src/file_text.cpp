/*
 * Reads and writes whole files as raw bytes; a file that cannot be opened reads as empty.
 */
#include "testing/file_text.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed first so that a failed flush shows in the result.
  out.close();
  return bool(out);
}

}  // namespace testsupport
