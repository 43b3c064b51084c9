#pragma once
// INF text as the Setup API reads it: [sections] of lines, each an optional key before '=' and
// comma-separated fields; ';' starts a comment outside quotes, quotes are taken off,
// %name% is replaced from [Strings] (%% is a '%'), names compare without letter case.
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_host.h"

namespace platform::driverstore {

struct InfLine {
  std::string key;                  // empty when the line has no '='
  std::vector<std::string> fields;  // the value's fields (the whole line when no key)
  unsigned number = 0;              // 1-based line in the file
};

struct InfSection {
  std::string name;
  std::vector<InfLine> lines;
  // The fields of every line with `key`, in order.
  std::vector<const InfLine*> LinesWithKey(std::string_view key) const;
};

struct InfFile {
  std::string path;
  std::vector<InfSection> sections;
  const InfSection* Find(std::string_view name) const;
  // [Version] Signature is "$Windows NT$" or "$Chicago$".
  bool IsWin4Style() const;
};

// 0, or the Setup API error with the line it concerns.
DWORD ParseInf(std::string_view text, InfFile* inf, unsigned* errorLine);

}  // namespace platform::driverstore
