#pragma once
// The driver store's folder, its text files, its journal and its injected failures, shared by
// the Setup API stand-in's calls.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32_host.h"

namespace platform::driverstore {

// The error of every call when TANDREL_DRIVER_STORE is unset or names no folder.
inline constexpr DWORD kNoStoreError = ERROR_NOT_SUPPORTED;

// The store folder as an absolute path without a trailing '/'; nullopt without a store.
std::optional<std::string> Folder();
std::string InfFolder(const std::string& store);

// The whole file, nullopt when it cannot be read.
std::optional<std::string> ReadText(const std::string& path);
bool WriteText(const std::string& path, std::string_view text);
// Makes every missing folder of `path` (mode 0755).
bool MakeFolders(const std::string& path);

// The file's lines without their line ends (CR LF accepted).
std::vector<std::string> SplitLines(std::string_view text);
std::string Trim(std::string_view text);
bool EqualNoCase(std::string_view a, std::string_view b);
std::string Lower(std::string_view text);
bool IsReadOnly(const std::string& path);
// `path` made absolute against the current directory, "." and ".." resolved.
std::string AbsolutePath(std::string_view path);

// "name = value" lines under "[section]" headers, in file order; names compare without case.
struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  const std::string* Get(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);
  void Erase(std::string_view key);
};
struct IniDocument {
  std::vector<IniSection> sections;
  IniSection* Find(std::string_view name);
  IniSection& Ensure(std::string_view name);
  void Erase(std::string_view name);
  std::string Text() const;
};
IniDocument ParseIni(std::string_view text);
IniDocument ReadIni(const std::string& path);  // empty when missing
bool WriteIni(const std::string& path, const IniDocument& document);

// The store's system.txt.
struct SystemSettings {
  bool is64Bit = true;
  std::vector<std::string> missing;
  bool IsMissing(std::string_view name) const;
};
SystemSettings ReadSystem(const std::string& store);

// Text of a journal argument.
std::string Quoted(const wchar_t* text);
std::string Hex(DWORD value);
std::string ErrorText(DWORD error);

// One stand-in call: checks the store and the injected failures when made, and writes its
// journal entry (with any notes) when it ends.
class Call {
 public:
  Call(const char* name, std::string arguments);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Whether the call may go on: the store exists and no failure is injected. Otherwise the
  // error is set and the caller returns failure.
  bool Ready() const { return ready_; }
  // Whether a failure was injected (the error is set): calls that work without a store too
  // check only this.
  bool Injected() const { return injected_; }
  const std::string& Store() const { return store_; }
  void Note(std::string line) { notes_.push_back(std::move(line)); }
  BOOL Fail(DWORD error);
  BOOL Succeed(std::string detail = {});

 private:
  std::string name_;
  std::string arguments_;
  std::string store_;
  std::string result_;
  std::vector<std::string> notes_;
  bool ready_ = false;
  bool journal_ = false;
  bool injected_ = false;
};

// SetupAPI.DLL's SetupUninstallOEMInfW, reached through GetProcAddress.
BOOL SetupUninstallOEMInf(const wchar_t* infName, DWORD flags, void* reserved);

}  // namespace platform::driverstore
