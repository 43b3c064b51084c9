// The status box's file format by name.
#include "src/status_box_file.h"

#include <algorithm>
#include <cctype>

// Matches a lower-cased copy of the name against each extension in turn. Because only the first
// occurrence is tested, "LOG.TXT" gives "plaintext" but "a.txt.txt" gives an empty string.
std::string StatusBoxFormatForName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  const struct {
    const char* extension;
    const char* format;
  } kFormats[] = {{".txt", "plaintext"}, {".html", "HTML"}, {".odf", "ODF"}};
  for (const auto& f : kFormats) {
    const std::string ext = f.extension;
    const size_t at = lower.find(ext);
    if (at != std::string::npos && at + ext.size() == lower.size()) return f.format;
  }
  return {};
}
