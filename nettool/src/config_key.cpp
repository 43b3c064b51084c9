// Key and host name from a .config file, and the key sync.
#include "src/config_key.h"

#include <cerrno>
#include <cstdio>

#include "devaccess/config_text.h"
#include "devaccess/key_text.h"
#include "platform/file_copy.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace {

constexpr size_t kLargestConfig = 1 << 20;

// Each line of `text` as [begin, end) without its CR/LF.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    if (!visit(begin, end)) return;
    if (end == text.size()) return;
    begin = end + 1;
  }
}

// Where the value of a "key=value" line [begin, end) starts, or npos when its key is another.
size_t ValueStart(const std::string& text, size_t begin, size_t end, const std::string& key) {
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  if (end - begin < key.size() + 1 || text.compare(begin, key.size(), key) != 0 ||
      text[begin + key.size()] != '=')
    return std::string::npos;
  return begin + key.size() + 1;
}

// The value of `key` that the package reads from `text` (the last one its reader finds); empty
// without any.
std::string ReadValue(const std::string& text, const char* key) {
  const std::vector<ConfigValueSpan> values = FindConfigValues(text, key);
  return values.empty() ? std::string()
                        : text.substr(values.back().begin, values.back().end - values.back().begin);
}

std::string ErrorLine(const char* format, int error) {
  char line[128];
  std::snprintf(line, sizeof line, format, error);
  return line;
}

}  // namespace

std::optional<std::string> ConfigLineValue(const std::string& text, const std::string& key) {
  std::optional<std::string> value;
  ForEachLine(text, [&](size_t begin, size_t end) {
    const size_t at = ValueStart(text, begin, end, key);
    if (at == std::string::npos) return true;
    value = text.substr(at, end - at);
    return false;
  });
  return value;
}

std::string ReadConfigText(const std::string& path, std::string* text) {
  platform::SmallFile file = platform::ReadSmallFile(path, kLargestConfig);
  switch (file.error) {
    case platform::SmallFileError::kNone:
      *text = std::move(*file.text);
      return {};
    case platform::SmallFileError::kMissing:
      return ErrorLine("Can't open config file: err = %d.", ENOENT);
    case platform::SmallFileError::kNotRegularFile:
      return "Can't open config file: it is not a regular file (a folder, FIFO or device).";
    case platform::SmallFileError::kTooLarge:
      return "Can't open config file: it is larger than 1 MB, more than a config file holds.";
    default:
      return "Can't open config file: it cannot be read.";
  }
}

ConfigPairing ParseConfigPairing(const std::string& text) {
  ConfigPairing result;
  const std::optional<std::string> keyText = ConfigLineValue(text, "SafetyKey");
  if (!keyText || !ParseSafetyKeyText(*keyText, result.key)) {
    result.error = "Error: Invalid safety key format.";
    return result;
  }
  const std::optional<std::string> host = ConfigLineValue(text, "HostName");
  if (!host || host->find(".local") == std::string::npos) {
    result.error = "Error: Invalid host name format.";
    return result;
  }
  result.hostName = *host;
  return result;
}

KeySyncFiles KeySyncFiles::System() {
  KeySyncFiles f;
  f.backup = [](const std::string& from, const std::string& to) {
    return platform::CopyFileExclusive(from, to);
  };
  f.checkWritable = [](const std::string& path) { return platform::CheckWritable(path); };
  f.replace = [](const std::string& path, const std::string& text) {
    return platform::WriteUserFile(path, text, 0600, /*sync=*/true) == platform::UserFileWrite::kWritten;
  };
  f.remove = [](const std::string& path) { return platform::RemoveFile(path); };
  f.read = ReadConfigText;
  return f;
}

std::vector<std::string> SyncConfigKey(const std::string& path, const std::string& selectedHost,
                                       const std::string& pairedHost, const uint8_t (&key)[16],
                                       const KeySyncFiles& files) {
  std::vector<std::string> lines;
  std::string text;
  if (std::string refusal = files.read(path, &text); !refusal.empty()) {
    lines.push_back(std::move(refusal));
    return lines;
  }
  // The library opens no device from a file that was cut short, whatever key it is given.
  if (IsCutShortConfigText(text)) {
    lines.push_back(kCutShortFile);
    return lines;
  }
  // The file is judged by what the package reads from it: its values where the record's reader
  // finds them, and of a key given twice the last.
  const std::string host = ReadValue(text, "HostName");
  if (host.find(".local") == std::string::npos) {
    lines.push_back("Error: Invalid host name format.");
    return lines;
  }
  // The key belongs to the device it was paired with: the selected row's file takes it only when
  // that row is the paired device, or the library would sign another device's packets with it.
  if (host != selectedHost || host != pairedHost) {
    lines.push_back("Host name is different, it is not necessary to update.");
    return lines;
  }
  const std::vector<ConfigValueSpan> keys = FindConfigValues(text, "SafetyKey");
  if (keys.empty()) {
    lines.push_back(kNoKeyInFile);
    return lines;
  }

  // Every SafetyKey value becomes the new key, so that it is the one read whichever a reader
  // takes; no other text that matches the old key changes.
  const std::string newKey = FormatSafetyKeyText(key);
  std::string updated;
  updated.reserve(text.size() + keys.size() * newKey.size());
  size_t copied = 0;
  for (const ConfigValueSpan& value : keys) {
    updated.append(text, copied, value.begin - copied);
    updated += newKey;
    copied = value.end;
  }
  updated.append(text, copied, std::string::npos);
  // A value longer than the reader's token was read in pieces: rewritten, it joins what followed
  // it, and the package would read another key or host. Such a file is not written.
  if (ReadValue(updated, "HostName") != host || ReadValue(updated, "SafetyKey") != newKey) {
    lines.push_back(kKeyNotReadBack);
    return lines;
  }

  const std::string backup = path + "_0";
  if (const int error = files.backup(path, backup); error != 0) {
    lines.push_back("Fail to backup config file, stop key update to protect the original configuration");
    // The user must know which file stands in the way: one left by an earlier update may hold
    // the only whole copy of the configuration, so it is never removed here.
    if (error == EEXIST)
      lines.push_back("The backup file " + backup +
                      " is left from an earlier update. Move it away to update the key.");
    else
      lines.push_back("The backup file " + backup + " cannot be made: " + ErrorLine("err = %d.", error));
    return lines;
  }
  if (const int error = files.checkWritable(path); error != 0) {
    lines.push_back(ErrorLine("Can't open config file to write: err = %d.", error));
    files.remove(backup);
    return lines;
  }
  if (!files.replace(path, updated)) {
    lines.push_back("Fail to update key during file output");
    // The replace is atomic, so the file normally still holds its earlier text; only a file that
    // did change is put back from the backup. The backup stays either way.
    std::string now, saved;
    const bool unchanged = files.read(path, &now).empty() && now == text;
    if (unchanged || (files.read(backup, &saved).empty() && files.replace(path, saved) &&
                      files.read(path, &now).empty() && now == text)) {
      lines.push_back("The config file is unchanged; its backup is kept as " + backup + ".");
    } else {
      lines.push_back("Fail to restore the config file - please use TandrelConfig to recreate file");
    }
    return lines;
  }
  files.remove(backup);
  lines.push_back("The safety key is updated successfully");
  return lines;
}
