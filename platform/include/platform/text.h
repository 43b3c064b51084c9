#pragma once
// Locale-independent number text for every file the package reads or writes.
// Readers keep the C library's rules: leading white space, an optional '+' or '-', the digits
// up to the first other character (none gives 0), integers saturating at their type's limits.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

int32_t ParseInt32(std::string_view text);  // strtol-like, saturating at INT32 limits
uint32_t ParseUint32(
    std::string_view text);  // digits saturate at UINT32_MAX; "-n" gives 0 - n mod 2^32 as strtoul would
int64_t ParseInt64(std::string_view text);
double ParseDouble(std::string_view text);  // strtod in the C locale; 0.0 when no number starts the text
// Like ParseDouble, and tells whether a number was found at all.
bool ParseDouble(std::string_view text, double& value);

// "%f" in the C locale: six decimals.
std::string FormatFixed6(double value);
// vsnprintf in the C locale, for printf-style lines written to files; the calling thread's
// locale is restored afterwards.
int FormatCLocaleV(char* out, size_t size, const char* format, va_list args);

}  // namespace platform
