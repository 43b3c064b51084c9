#pragma once
// Profile files ("ini" files): sections in brackets and "key = value" lines, read the way the
// Windows profile functions read them. Section and key names are compared without letter case
// and trimmed of blanks; the first matching section and the first matching key in it win; lines
// starting with ';' and lines that are neither a section nor hold '=' are skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class ProfileFile {
 public:
  // The file's text; nullopt when it cannot be opened for reading.
  static std::optional<ProfileFile> Load(const std::string& path);
  static ProfileFile Parse(std::string_view text);

  // The value of `key` in `section`, trimmed; nullopt when either is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // As the profile string function: the value cut to `size` - 1 characters, or `fallback`.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        size_t size = 256) const;
  // As the profile integer function: the value's leading decimal integer (C-library rules, so
  // "-0.0007" reads 0 and "12abc" 12), or `fallback` when the key is missing.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t fallback) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

}  // namespace platform
