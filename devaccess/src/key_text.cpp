// The key text of the .config files: the checked parser, the record's decoder and the lowercase text.
#include "devaccess/key_text.h"

#include <cstring>

#include "devaccess/tandrel_device.h"

namespace {

int KeyDigit(char c) {
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // The decimal digits and every other character count as their code minus '0', as the device
  // tools have always read them.
  return static_cast<signed char>(c) - '0';
}

}  // namespace

bool ParseSafetyKeyText(std::string_view text, uint8_t (&key)[16]) {
  if (text.size() != kSafetyKeyTextLength) return false;
  uint8_t parsed[16];
  for (size_t i = 0; i < sizeof parsed; ++i) {
    const int high = KeyDigit(text[2 * i]);
    const int low = KeyDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = uint8_t((high * 16 + low) & 0xFF);
  }
  std::memcpy(key, parsed, sizeof parsed);
  return true;
}

std::string FormatSafetyKeyText(const uint8_t (&key)[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(kSafetyKeyTextLength, '0');
  for (size_t i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[key[i] >> 4];
    text[2 * i + 1] = kDigits[key[i] & 0x0F];
  }
  return text;
}

void DecodeSafetyKey(CTandrelDevice* device, const char* text) {
  if (device == nullptr || text == nullptr) return;
  constexpr size_t kDigits = 2 * sizeof device->SafetyKey;
  if (strnlen(text, kDigits) < kDigits) return;
  for (size_t i = 0; i < sizeof device->SafetyKey; ++i) {
    const int high = (KeyDigit(text[2 * i]) * 16) & 0xFF;
    const int low = KeyDigit(text[2 * i + 1]) & 0xFF;
    device->SafetyKey[i] = static_cast<uint8_t>(high | low);
  }
}
