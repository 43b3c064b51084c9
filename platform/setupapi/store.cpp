/*
 * Keeps a driver store as plain text files under the folder named by TANDREL_DRIVER_STORE. A Call
 * looks that folder up, counts itself and consults failures.txt before its caller does any work,
 * and its destructor appends the outcome to journal.txt. INI files pass through ReadText,
 * SplitLines and Trim into an IniDocument, which is edited in memory and written back whole, so
 * comment lines do not survive a rewrite. The call counts and the one-time warning are shared by
 * all threads of the process.
 */
#include "setupapi/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>

#include "core/write_all.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace platform::driverstore {

std::optional<std::string> Folder() {
  const std::optional<std::string> value = GetEnvironment("TANDREL_DRIVER_STORE");
  if (!value || value->empty()) return std::nullopt;
  std::string folder = AbsolutePath(*value);
  if (!IsDirectory(folder)) {
    // Said once a process, naming the folder: the calls themselves only fail with their code.
    static std::once_flag said;
    std::call_once(said, [&] {
      const char* what = PathExists(folder) ? "is not a folder" : "does not exist";
      std::fprintf(stderr, "TANDREL_DRIVER_STORE: '%s' %s; every driver-store call fails\n", folder.c_str(),
                   what);
    });
    return std::nullopt;
  }
  return folder;
}

std::string InfFolder(const std::string& store) { return JoinPath(store, "inf"); }

std::optional<std::string> ReadText(const std::string& path) {
  // The store's files and the INFs it reads are small; a FIFO or device never blocks a call.
  constexpr size_t kLargestFile = 16u << 20;
  return ReadSmallFile(path, kLargestFile).text;
}

bool WriteText(const std::string& path, std::string_view text) {
  // Windows writes no read-only file, whoever asks.
  if (IsReadOnly(path)) return false;
  // Written aside, synced and renamed over the old file: a write that fails (a full disk) leaves
  // the earlier file whole, with the other drivers' entries it holds. The file keeps its mode.
  struct stat info {};
  // A new file gets 0644; an existing one hands on its permission bits, so st_mode 0100600 gives
  // 0600.
  const unsigned mode = ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 0777) : 0644u;
  return ReplaceFile(path, text, mode, true);
}

// mkdir makes one level, so the parent comes first: with just "/a" present, "/a/b/c" makes "/a/b"
// and then "/a/b/c".
bool MakeFolders(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return true;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  // EEXIST covers a folder that another process made since the check above, and a path ending in
  // '/', which the parent step has already made.
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// A final line end adds no empty line, but empty lines in between are kept: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 sequence pass through
// untouched and the length stays the same.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

// Goes by the mode bits and not by the caller's rights: a file of mode 0444 is read-only even for
// root. A path that cannot be examined counts as writable.
bool IsReadOnly(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// Works on the text alone, so the path need not exist and symbolic links are not followed. In
// "/srv", "a/../b/./c/" becomes "/srv/b/c".
std::string AbsolutePath(std::string_view path) {
  std::string full;
  if (path.empty() || path.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) full = cwd;
    full += '/';
  }
  full += path;
  // The views point into full, which must not change until out is built.
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      // A ".." at the root has nothing to drop and stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// The pointer leads into values, so it must not be kept across an Erase or a Set that adds a key.
const std::string* IniSection::Get(std::string_view key) const {
  for (const auto& [name, value] : values)
    if (EqualNoCase(name, key)) return &value;
  return nullptr;
}

// A key that is already there keeps its place and its spelling; a new one goes to the end.
void IniSection::Set(std::string_view key, std::string_view value) {
  for (auto& [name, old] : values)
    if (EqualNoCase(name, key)) {
      old = value;
      return;
    }
  values.emplace_back(std::string(key), std::string(value));
}

void IniSection::Erase(std::string_view key) {
  std::erase_if(values, [&](const auto& entry) { return EqualNoCase(entry.first, key); });
}

IniSection* IniDocument::Find(std::string_view name) {
  for (IniSection& section : sections)
    if (EqualNoCase(section.name, name)) return &section;
  return nullptr;
}

// The reference leads into the sections vector: adding or erasing a section can leave it dangling.
IniSection& IniDocument::Ensure(std::string_view name) {
  if (IniSection* section = Find(name)) return *section;
  sections.push_back(IniSection{std::string(name), {}});
  return sections.back();
}

void IniDocument::Erase(std::string_view name) {
  std::erase_if(sections, [&](const IniSection& section) { return EqualNoCase(section.name, name); });
}

std::string IniDocument::Text() const {
  std::string text;
  for (const IniSection& section : sections) {
    if (!text.empty()) text += '\n';
    text += '[' + section.name + "]\n";
    for (const auto& [name, value] : section.values) text += name + " = " + value + '\n';
  }
  return text;
}

// A repeated header reopens the earlier section and a repeated key takes the later value. Lines
// without '=' and entries before the first header are dropped.
IniDocument ParseIni(std::string_view text) {
  IniDocument document;
  IniSection* current = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    // Comments are recognised only at the start of a line here: "a = b ; c" keeps "b ; c" as its
    // value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Taken anew at each header, because Ensure may have moved the sections.
      current = &document.Ensure(Trim(std::string_view(line).substr(1, line.size() - 2)));
      continue;
    }
    // The first '=' splits the line, so "a = b = c" gives the key "a" and the value "b = c".
    const size_t equals = line.find('=');
    if (current == nullptr || equals == std::string::npos) continue;
    current->Set(Trim(std::string_view(line).substr(0, equals)),
                 Trim(std::string_view(line).substr(equals + 1)));
  }
  return document;
}

IniDocument ReadIni(const std::string& path) {
  const std::optional<std::string> text = ReadText(path);
  return text ? ParseIni(*text) : IniDocument{};
}

bool WriteIni(const std::string& path, const IniDocument& document) {
  return WriteText(path, document.Text());
}

bool SystemSettings::IsMissing(std::string_view name) const {
  for (const std::string& entry : missing)
    if (EqualNoCase(entry, name)) return true;
  return false;
}

SystemSettings ReadSystem(const std::string& store) {
  SystemSettings settings;
  const std::optional<std::string> text = ReadText(JoinPath(store, "system.txt"));
  if (!text) return settings;
  for (const std::string& raw : SplitLines(*text)) {
    std::string line = Trim(raw.substr(0, raw.find_first_of(";#")));
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, equals)));
    const std::string value = Trim(line.substr(equals + 1));
    if (key == "bits") {
      // Anything but exactly "32", an empty value included, means 64-bit.
      settings.is64Bit = value != "32";
    } else if (key == "missing") {
      size_t start = 0;
      // After a trailing comma start equals the size, which substr still accepts; the empty name
      // it yields is skipped.
      while (start <= value.size()) {
        const size_t comma = value.find(',', start);
        std::string name =
            Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!name.empty()) settings.missing.push_back(std::move(name));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  return settings;
}

std::string Quoted(const wchar_t* text) {
  if (text == nullptr) return "NULL";
  return '"' + WideToUtf8(text) + '"';
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Codes with the top bit set are written in hex, smaller ones in decimal: 5 gives "5", 0xE000020B
// gives "0xE000020B".
std::string ErrorText(DWORD error) { return error >= 0x80000000u ? Hex(error) : std::to_string(error); }

namespace {

// The whole text must be a number that fits a DWORD: "10" gives 10 and "0x10" gives 16, while
// "0x", "-1" and "5 x" give nullopt.
std::optional<DWORD> ParseCode(std::string_view text) {
  DWORD value = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The failure injected for the `count`-th call of `function` in this process, or 0.
DWORD InjectedFailure(const std::string& store, const std::string& function, unsigned count) {
  // Read afresh for each call, so an edit reaches a process that is already running.
  const std::optional<std::string> text = ReadText(JoinPath(store, "failures.txt"));
  if (!text) return 0;
  for (const std::string& raw : SplitLines(*text)) {
    const std::string line = Trim(raw.substr(0, raw.find_first_of(";#")));
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = Trim(line.substr(0, equals));
    unsigned only = 0;
    // "Foo:2 = 5" fails only the second call of Foo, "Foo = 5" each one; ":0" acts like no number.
    if (const size_t colon = name.find(':'); colon != std::string::npos) {
      const std::optional<DWORD> n = ParseCode(Trim(name.substr(colon + 1)));
      if (!n) continue;
      only = *n;
      name = Trim(name.substr(0, colon));
    }
    // Unlike INI keys, function names compare with case.
    if (name != function || (only != 0 && only != count)) continue;
    // The first matching line with a readable code decides, even a code of 0: "Foo:1 = 0" above
    // "Foo = 5" lets the first call through and fails the later ones.
    if (const std::optional<DWORD> code = ParseCode(Trim(line.substr(equals + 1)))) return *code;
  }
  return 0;
}

// Counts from 1 for each function name, across all threads.
unsigned CountCall(const std::string& function) {
  static std::mutex mutex;
  static std::map<std::string, unsigned> counts;
  std::lock_guard lock(mutex);
  return ++counts[function];
}

// O_APPEND puts each write at the current end of the file, whichever process wrote last. A journal
// that cannot be opened is skipped without changing the call's result.
void AppendJournal(const std::string& store, const std::string& text) {
  const std::string path = JoinPath(store, "journal.txt");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

Call::Call(const char* name, std::string arguments) : name_(name), arguments_(std::move(arguments)) {
  const std::optional<std::string> store = Folder();
  if (!store) {
    SetLastError(kNoStoreError);
    return;
  }
  store_ = *store;
  // Set before the injection check, so that an injected failure is journaled too; a call without a
  // store leaves no entry.
  journal_ = true;
  if (const DWORD injected = InjectedFailure(store_, name_, CountCall(name_)); injected != 0) {
    Fail(injected);
    // Must follow Fail, which overwrites result_.
    result_ += " (injected)";
    injected_ = true;
    return;
  }
  ready_ = true;
}

// Writes an entry such as "Foo(0x1) -> FALSE error 5 (injected)", with the notes indented below
// it. A Call made inside another one ends first and so appears first.
Call::~Call() {
  if (!journal_) return;
  std::string text = name_ + '(' + arguments_ + ") -> " + (result_.empty() ? "done" : result_) + '\n';
  for (const std::string& note : notes_) text += "  " + note + '\n';
  AppendJournal(store_, text);
}

// Returns FALSE so that a caller can fail and return in one statement; the last outcome set is the
// one journaled.
BOOL Call::Fail(DWORD error) {
  SetLastError(error);
  result_ = "FALSE error " + ErrorText(error);
  return FALSE;
}

// Leaves the thread's last error as it was.
BOOL Call::Succeed(std::string detail) {
  result_ = detail.empty() ? "TRUE" : "TRUE " + detail;
  return TRUE;
}

}  // namespace platform::driverstore
