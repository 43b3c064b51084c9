/*
 * Reads INI-style text into an ordered list of sections, each with its key and value pairs, and
 * answers lookups from that list. Load passes a whole file to Parse, which goes line by line and
 * files each pair under the latest section header. GetString and GetInt both go through Find,
 * which ignores ASCII case and outer blanks in names.
 */
#include "platform/profile_file.h"

#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds only A to Z, independent of the locale; other bytes, such as those of UTF-8 letters, must
// match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<ProfileFile> ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile file;
  Section* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The '\r' of a CRLF line end goes with the other blanks. On a last line without '\n', end is
    // npos and substr takes the rest.
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // "[abc] x" has close at 4, so three characters from index 1 give "abc"; without a ']' the
      // rest of the line is the name.
      const std::string_view name =
          Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      file.sections_.push_back(Section{std::string(name), {}});
      // Taken anew after each push_back, which may move the sections stored before.
      current = &file.sections_.back();
      continue;
    }
    const size_t equals = line.find('=');
    // Pairs ahead of the first header and lines without '=' are dropped. Only the first '='
    // splits, so "a=b=c" gives key "a" and value "b=c".
    if (current == nullptr || equals == std::string_view::npos) continue;
    current->entries.emplace_back(std::string(Trim(line.substr(0, equals))),
                                  std::string(Trim(line.substr(equals + 1))));
  }
  return file;
}

std::optional<std::string> ProfileFile::Find(std::string_view section, std::string_view key) const {
  const std::string_view wantedSection = Trim(section);
  const std::string_view wantedKey = Trim(key);
  for (const Section& s : sections_) {
    if (!SameName(s.name, wantedSection)) continue;
    // Only the first section of a name is looked at, as the profile functions do.
    for (const auto& [name, value] : s.entries) {
      if (SameName(name, wantedKey)) return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                   size_t size) const {
  // A key present with an empty value yields that empty value, not the fallback.
  std::string value = Find(section, key).value_or(std::string(fallback));
  if (size == 0) return {};
  // size counts a terminating null as a C buffer would: 5 keeps at most 4 characters, of the
  // fallback too.
  if (value.size() > size - 1) value.resize(size - 1);
  return value;
}

int32_t ProfileFile::GetInt(std::string_view section, std::string_view key, int32_t fallback) const {
  const std::optional<std::string> value = Find(section, key);
  // The fallback covers only a missing key: "12abc" reads as 12, and text without leading digits
  // as 0.
  return value ? ParseInt32(*value) : fallback;
}

}  // namespace platform
