#include "gui/display_name.h"

namespace tandrel::gui {

QString DisplayName(std::string_view bytes) {
  QString text;
  size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // The length of a well-formed UTF-8 character starting here, 0 when none does.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length > 1) {
      if (at + length > bytes.size()) length = 0;
      for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) length = 0;
      // Overlong forms, surrogates and values beyond U+10FFFF are no characters either.
      if (length > 0) {
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
          length = 0;
      }
    }
    if (length == 0) {
      text += QChar(lead);
      ++at;
    } else {
      text += QString::fromUtf8(bytes.data() + at, qsizetype(length));
      at += length;
    }
  }
  return text;
}

}  // namespace tandrel::gui
