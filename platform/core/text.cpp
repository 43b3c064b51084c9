// Number text that no locale can change: the readers keep the C library's rules, the writers
// print what "%f" prints in the C locale.
#include "platform/text.h"

#include <locale.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C library's integer prefix: white space, an optional sign, then decimal digits. The
// magnitude saturates at `limit` (so `overflow` tells that the digits went beyond it).
struct IntegerPrefix {
  bool negative = false;
  bool overflow = false;
  uint64_t magnitude = 0;
};

IntegerPrefix ReadIntegerPrefix(std::string_view text, uint64_t limit) {
  IntegerPrefix result;
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    result.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (result.magnitude > (limit - digit) / 10) {
      result.overflow = true;
      result.magnitude = limit;
    } else if (!result.overflow) {
      result.magnitude = result.magnitude * 10 + digit;
    }
  }
  return result;
}

template <typename Signed>
Signed ParseSigned(std::string_view text) {
  using Limits = std::numeric_limits<Signed>;
  // One more than the largest positive value, so the negative limit is reachable.
  const uint64_t negativeLimit = static_cast<uint64_t>(Limits::max()) + 1;
  const IntegerPrefix prefix = ReadIntegerPrefix(text, negativeLimit);
  if (prefix.negative) {
    if (prefix.magnitude >= negativeLimit) return Limits::min();
    return static_cast<Signed>(-static_cast<Signed>(prefix.magnitude));
  }
  if (prefix.magnitude > static_cast<uint64_t>(Limits::max())) return Limits::max();
  return static_cast<Signed>(prefix.magnitude);
}

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

int32_t ParseInt32(std::string_view text) { return ParseSigned<int32_t>(text); }

int64_t ParseInt64(std::string_view text) { return ParseSigned<int64_t>(text); }

uint32_t ParseUint32(std::string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  const IntegerPrefix prefix = ReadIntegerPrefix(text, kMax);
  if (prefix.overflow) return static_cast<uint32_t>(kMax);
  const auto value = static_cast<uint32_t>(prefix.magnitude);
  return prefix.negative ? static_cast<uint32_t>(0u - value) : value;
}

bool ParseDouble(std::string_view text, double& value) {
  // strtod needs a terminated text; the numbers of our files are short.
  char small[128];
  std::string large;
  const char* begin;
  if (text.size() < sizeof small) {
    text.copy(small, text.size());
    small[text.size()] = '\0';
    begin = small;
  } else {
    large.assign(text);
    begin = large.c_str();
  }
  const locale_t locale = CLocale();
  if (locale == static_cast<locale_t>(0)) {
    value = 0.0;
    return false;
  }
  char* end = nullptr;
  const double parsed = strtod_l(begin, &end, locale);
  if (end == begin) {
    value = 0.0;
    return false;
  }
  value = parsed;
  return true;
}

double ParseDouble(std::string_view text) {
  double value = 0.0;
  ParseDouble(text, value);
  return value;
}

std::string FormatFixed6(double value) {
  // The largest double has 309 integer digits.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return std::string();
  return std::string(buffer, result.ptr);
}

int FormatCLocaleV(char* out, size_t size, const char* format, va_list args) {
  const locale_t locale = CLocale();
  const locale_t previous = locale != static_cast<locale_t>(0) ? uselocale(locale) : static_cast<locale_t>(0);
  const int written = std::vsnprintf(out, size, format, args);
  if (previous != static_cast<locale_t>(0)) uselocale(previous);
  return written;
}

}  // namespace platform
