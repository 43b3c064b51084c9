/*
 * Turns typed text into an optional number. Both parsers trim blanks, drop one leading plus and
 * then require std::from_chars, which ignores the locale, to consume everything that is left.
 */
#include "src/typed_fields.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace testapp {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// from_chars takes a '-' but no '+'; a '+' before a sign is no number.
std::string_view WithoutPlus(std::string_view text) {
  // "+7" becomes "7", while "+-7" and a lone "+" keep their plus, which from_chars then rejects.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<float> ParseForceField(std::string_view text) {
  text = WithoutPlus(Trimmed(text));
  if (text.empty()) return std::nullopt;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For "1,5" from_chars reports success with 1 and stops at the comma, so only the end check
  // refuses it. The finite check is needed because from_chars also accepts "inf" and "nan".
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseDacField(std::string_view text) {
  text = WithoutPlus(Trimmed(text));
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // "500.0" fails on the end check, 3000000000 on the range error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace testapp
