#pragma once
// Number tokens of the small stored files (calibration, pinch, temperature). A value that is
// missing, not finite or (for the integers, which are 32-bit on every platform the files come
// from) out of range makes the read fail, so a damaged file is treated as unreadable instead of
// as a wild offset.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/text.h"

namespace number_tokens {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next white-space separated token of `text` (CR counts as white space, so CR LF files
// read the same); empty at the end.
inline std::string_view NextToken(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  size_t end = i;
  while (end < text.size() && !IsSpace(text[end])) ++end;
  std::string_view token = text.substr(i, end - i);
  text.remove_prefix(end);
  return token;
}

inline bool ParseFiniteDouble(std::string_view token, double& value) {
  double parsed = 0.0;
  if (token.empty() || !platform::ParseDouble(token, parsed) || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

inline bool StartsWithInteger(std::string_view token) {
  size_t i = (!token.empty() && (token[0] == '+' || token[0] == '-')) ? 1 : 0;
  return i < token.size() && token[i] >= '0' && token[i] <= '9';
}

inline bool ParseInt64(std::string_view token, int64_t& value) {
  if (!StartsWithInteger(token)) return false;
  value = platform::ParseInt64(token);
  return true;
}

inline bool ParseInt32(std::string_view token, int32_t& value) {
  int64_t parsed = 0;
  if (!ParseInt64(token, parsed) || parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

}  // namespace number_tokens
