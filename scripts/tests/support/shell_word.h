#pragma once
// What the scripts' tests share: a text as one word of a shell command line.
#include <string>

namespace scripttests {

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace scripttests
