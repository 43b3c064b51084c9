#pragma once
// Pairing keys and .config files: reading the key and host name of a device from its .config
// file, and "Sync Config", which writes the key of the current pairing into the file of the
// paired device. The key's digits appear in no status line.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The value of the first "key=value" line whose key is `key` (case-sensitive), up to CR, LF
// or the end; nullopt without such a line.
std::optional<std::string> ConfigLineValue(const std::string& text, const std::string& key);

// Reads the regular file whole, without waiting on a FIFO or device; empty, or the status line
// that says why it cannot be read ("Can't open config file: ...").
std::string ReadConfigText(const std::string& path, std::string* text);

struct ConfigPairing {
  std::string error;  // the status line of a refusal; empty when the text is usable
  uint8_t key[16] = {};
  std::string hostName;
};
// The key (exactly 32 digits) and the host name (containing ".local") of a .config text.
ConfigPairing ParseConfigPairing(const std::string& text);

// The file operations of the key sync; tests replace them to make one fail.
struct KeySyncFiles {
  std::function<int(const std::string& from, const std::string& to)> backup;  // exclusive 0600 copy
  std::function<int(const std::string& path)> checkWritable;
  // Atomic and synced; a link stays and the file it names keeps its mode (0600 when new).
  std::function<bool(const std::string& path, const std::string& text)> replace;
  std::function<bool(const std::string& path)> remove;
  std::function<std::string(const std::string& path, std::string* text)> read;  // as ReadConfigText
  static KeySyncFiles System();
};

inline constexpr const char* kNoKeyHeld = "No pairing key is held - pair the device first.";
inline constexpr const char* kNoKeyInFile = "The config file holds no safety key to update.";
inline constexpr const char* kCutShortFile =
    "The config file is empty or cut short - please use TandrelConfig to recreate file";
inline constexpr const char* kKeyNotReadBack =
    "The config file would not give the new key to its host, stop key update - please use TandrelConfig to "
    "recreate file";

// Writes `key` into the .config file at `path` when its HostName, as the package reads it (the
// last one given), is that of the selected device row (`selectedHost`) and of the device the key
// was paired with (`pairedHost`); any other file, and one that is empty or cut short, stays
// untouched. Every SafetyKey value the package's reader finds is replaced, and nothing else; a
// file the package would then read another host or key from (a value longer than the reader's
// token) stays untouched too. The file is backed up to path + "_0" first (never over an existing
// file) and replaced atomically; after a failed write the file holds its earlier text (put back
// from the backup when it had changed), and the lines say so. Returns the status lines, in order.
std::vector<std::string> SyncConfigKey(const std::string& path, const std::string& selectedHost,
                                       const std::string& pairedHost, const uint8_t (&key)[16],
                                       const KeySyncFiles& files);
