#pragma once
// Pairing keys as the text of a .config file's "SafetyKey" value: 32 hexadecimal digits, the
// first of each pair the high one. Beside DecodeSafetyKey (which keeps the old key on a short
// text) this parser says whether the text was a key at all.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kSafetyKeyTextLength = 32;

// Exactly 32 characters into `key`. A digit is 10..15 for 'A'..'F' and 'a'..'f', else its code
// minus '0'; a text of another length, or a character below '0', fails and leaves `key` as it was.
bool ParseSafetyKeyText(std::string_view text, uint8_t (&key)[16]);

// The key as 32 lowercase hexadecimal digits.
std::string FormatSafetyKeyText(const uint8_t (&key)[16]);
