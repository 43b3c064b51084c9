// The three formats in which the dialog shows and reads a device's reset angles (radians inside).
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace configutil {

// Index of each format in the two format lists.
enum class AngleFormat { Radians = 0, Degrees = 1, Registry = 2 };

inline constexpr double kDegreesPerRadian = 57.295779513;
inline constexpr double kRadiansPerDegree = 0.017453293;

// An index of a format list as a format; anything unknown reads as radians.
AngleFormat AngleFormatFromIndex(int index);

// "%.6f" of the radians or degrees, or "0x%08x" of the 8.24 fixed-point value (low 32 bits of
// trunc(v * 2^24), two's complement), which is defined for every finite v.
QString FormatResetAngle(double radians, AngleFormat format);

// One field's text: a finite decimal in the C locale (radians, or degrees converted), or 1 to 8
// hexadecimal digits with an optional "0x" (Registry: the unsigned value times 2^-24, not yet
// wrapped). Nullopt when the text does not convert.
std::optional<double> ParseResetAngle(const QString& text, AngleFormat format);

// A finite decimal number in the C locale: the reading of every decimal field of the dialog.
std::optional<double> ParseFiniteDecimal(const QString& text);

// Reads the six fields into `angles`. A field that does not convert keeps its angle, adds its
// status line to `messages` and sets its failure bit (0x100000 << i). In Registry format the
// values above 128 have 256 subtracted, only when all six were read. Returns the failure bits.
int ReadResetAngles(const std::array<QString, 6>& texts, AngleFormat format, std::array<double, 6>& angles,
                    QStringList* messages);

}  // namespace configutil
