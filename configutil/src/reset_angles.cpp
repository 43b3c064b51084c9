/*
 * Converts reset angles between radians and the text of the chosen format. Formatting and parsing
 * go through the same 2^24 scale for Registry text, but a single parsed field is still unsigned.
 * ReadResetAngles restores the sign once all six fields are in, so negative Registry angles come
 * back right only through it.
 */
#include "src/reset_angles.h"

#include <cmath>

namespace configutil {
namespace {

constexpr double kFixedOne = 16777216.0;  // 2^24: one radian in 8.24 fixed point

// The low 32 bits of trunc(v * 2^24) as two's complement.
uint32_t FixedPointBits(double radians) {
  if (!std::isfinite(radians)) return 0;
  // From 2^61 on, v * 2^24 is a multiple of 2^32 (and may not fit a double): low bits are zero.
  if (std::fabs(radians) >= 0x1p61) return 0;
  // fmod keeps the sign of its first operand, and converting a negative double to an unsigned type
  // is undefined, hence the added 2^32. For -0.5 the product is -8388608, which becomes
  // 4286578688, or 0xff800000.
  double wrapped = std::fmod(std::trunc(radians * kFixedOne), 4294967296.0);
  if (wrapped < 0) wrapped += 4294967296.0;
  return static_cast<uint32_t>(wrapped);
}

std::optional<uint32_t> ParseRegistryBits(const QString& text) {
  QString t = text.trimmed();
  if (t.startsWith("0x", Qt::CaseInsensitive)) t = t.mid(2);
  // Tested after the prefix is gone, so a bare "0x" is refused and the shifts below never push a
  // digit out of 32 bits.
  if (t.isEmpty() || t.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (QChar c : t) {
    const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
    if (digit < 0) return std::nullopt;
    value = value << 4 | uint32_t(digit);
  }
  return value;
}

}  // namespace

AngleFormat AngleFormatFromIndex(int index) {
  switch (index) {
    case 1:
      return AngleFormat::Degrees;
    case 2:
      return AngleFormat::Registry;
    default:
      return AngleFormat::Radians;
  }
}

QString FormatResetAngle(double radians, AngleFormat format) {
  switch (format) {
    case AngleFormat::Degrees:
      return QString::asprintf("%.6f", radians * kDegreesPerRadian);
    case AngleFormat::Registry:
      return QString::asprintf("0x%08x", FixedPointBits(radians));
    case AngleFormat::Radians:
      break;
  }
  return QString::asprintf("%.6f", radians);
}

std::optional<double> ParseFiniteDecimal(const QString& text) {
  bool ok = false;
  // QString::toDouble reads the C locale, the whole text but surrounding blanks.
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> ParseResetAngle(const QString& text, AngleFormat format) {
  if (format == AngleFormat::Registry) {
    const auto bits = ParseRegistryBits(text);
    if (!bits) return std::nullopt;
    // Exact, since a double holds any 32-bit integer and the divisor is a power of two: 0xff800000
    // gives 255.5.
    return double(*bits) / kFixedOne;
  }
  const auto value = ParseFiniteDecimal(text);
  if (!value) return std::nullopt;
  return format == AngleFormat::Degrees ? *value * kRadiansPerDegree : *value;
}

int ReadResetAngles(const std::array<QString, 6>& texts, AngleFormat format, std::array<double, 6>& angles,
                    QStringList* messages) {
  int failures = 0;
  for (int i = 0; i < 6; ++i) {
    const auto value = ParseResetAngle(texts[size_t(i)], format);
    if (!value) {
      if (messages != nullptr)
        messages->append(QString("Failed to convert Reset Angle %1 edit box to valid double number").arg(i));
      // One bit for each field: field 0 sets 0x100000, field 2 sets 0x400000.
      failures |= 0x100000 << i;
      continue;
    }
    angles[size_t(i)] = *value;
  }
  // Undoes the unsigned reading: 255.5 becomes -0.5. After a failure the fields that did convert
  // stay unwrapped, and a failed one still holds its old angle, which must not be shifted.
  if (format == AngleFormat::Registry && failures == 0) {
    for (double& angle : angles)
      if (angle > 128.0) angle -= 256.0;
  }
  return failures;
}

}  // namespace configutil
