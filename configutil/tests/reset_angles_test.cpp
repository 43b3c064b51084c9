// The three reset-angle formats, shown and read back.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>

#include "testing/comma_locale.h"

#include "src/reset_angles.h"

namespace {

using configutil::AngleFormat;
using configutil::FormatResetAngle;
using configutil::ParseResetAngle;
using configutil::ReadResetAngles;

// One angle and its text in each format. An empty radians or degrees text means that format is not
// checked for the angle; the registry text is checked for every row.
struct ShowCase {
  double radians;
  const char* asRadians;
  const char* asDegrees;
  const char* asRegistry;
};

// The Tabla and Corvo default angles (degrees converted with 0.017453293), and the limits of
// the 8.24 fixed-point text.
const ShowCase kShowCases[] = {
    {-2.879793345, "-2.879793", "-165.000005", "0xfd1ec5de"},
    {2.879793345, "2.879793", "165.000005", "0x02e13a22"},
    {4.18879032, "4.188790", "240.000007", "0x0430548f"},
    {3.14159274, "3.141593", "180.000005", "0x03243f6b"},
    {1.57079637, "1.570796", "90.000002", "0x01921fb5"},
    {0.0, "0.000000", "0.000000", "0x00000000"},
    {-1.0 / 16777216.0, "-0.000000", "-0.000003", "0xffffffff"},
    {255.99999994039536, "256.000000", "14667.719552", "0xffffffff"},  // 2^32 - 1 steps
    {256.0, "256.000000", "14667.719555", "0x00000000"},               // wraps in 32 bits
    {1e300, "", "", "0x00000000"},                                     // beyond 2^61: low bits zero
};

TEST(ResetAngleFormats, ShowEachAngleInTheThreeFormats) {
  for (const ShowCase& c : kShowCases) {
    SCOPED_TRACE(c.radians);
    if (*c.asRadians != '\0') {
      EXPECT_EQ(FormatResetAngle(c.radians, AngleFormat::Radians), c.asRadians);
    }
    if (*c.asDegrees != '\0') {
      EXPECT_EQ(FormatResetAngle(c.radians, AngleFormat::Degrees), c.asDegrees);
    }
    // The registry text is the angle times 2^24 with the fraction dropped toward zero, in 32 bits.
    // For example 1.57079637 gives about 26353589.99, shown as 26353589 = 0x01921fb5. Negative
    // angles use two's complement, so -1 step and 2^32 - 1 steps give the same text.
    EXPECT_EQ(FormatResetAngle(c.radians, AngleFormat::Registry), c.asRegistry);
  }
}

TEST(ResetAngleFormats, ShownTextsReadBackToTheAngle) {
  const double angles[] = {-2.879793345, 2.879793345, 4.18879032, 3.14159274, 1.57079637, -2.617993950, 0.0};
  for (double v : angles) {
    SCOPED_TRACE(v);
    for (AngleFormat f : {AngleFormat::Radians, AngleFormat::Degrees}) {
      const auto back = ParseResetAngle(FormatResetAngle(v, f), f);
      ASSERT_TRUE(back.has_value());
      // The shown texts have six decimals, so the angle comes back only to about that precision.
      EXPECT_NEAR(*back, v, 1e-6);
    }
    // Registry texts read back within one step of 2^-24 (after the wrap of the six-field read).
    std::array<QString, 6> texts;
    // All six fields get the text because the wrap is done only when every field reads; one bad
    // field would leave the negative angles near 256.
    texts.fill(FormatResetAngle(v, AngleFormat::Registry));
    std::array<double, 6> read{};
    ASSERT_EQ(ReadResetAngles(texts, AngleFormat::Registry, read, nullptr), 0);
    EXPECT_NEAR(read[0], v, 1.0 / 16777216.0);
  }
}

TEST(ResetAngleFormats, RegistryReadOfTheTablaAngleWrapsBelowZero) {
  const auto raw = ParseResetAngle("0xfd1ec5de", AngleFormat::Registry);
  ASSERT_TRUE(raw.has_value());
  EXPECT_NEAR(*raw, 253.1202066, 1e-6);  // the unsigned value, before the six-field wrap
  // The last three fields go through the wrap: 0xfd1ec5de reads as about 253.12, and 253.12 - 256
  // = -2.88, while 0x02e13a22 stays at 2.88. The sixth shows that the 0x prefix may be left out.
  std::array<QString, 6> texts = {"0", "0", "0", "0xfd1ec5de", "0x02e13a22", "fd1ec5de"};
  std::array<double, 6> angles{};
  EXPECT_EQ(ReadResetAngles(texts, AngleFormat::Registry, angles, nullptr), 0);
  EXPECT_NEAR(angles[3], -2.8797933, 1e-7);
  EXPECT_NEAR(angles[4], 2.8797933, 1e-7);
  EXPECT_NEAR(angles[5], -2.8797933, 1e-7);
}

struct FieldCase {
  const char* text;
  AngleFormat format;
  bool reads;
};

// Blanks around a number are allowed, but a decimal comma, trailing letters, infinities,
// not-a-number and values too large for a double are not. Registry texts are hexadecimal with or
// without 0x or 0X, need at least one digit, take no sign, and are refused at nine digits, which
// is more than 32 bits hold.
const FieldCase kFieldCases[] = {
    {"1.5", AngleFormat::Radians, true},         {" -2.5 ", AngleFormat::Radians, true},
    {"1e-3", AngleFormat::Radians, true},        {"1,5", AngleFormat::Radians, false},
    {"", AngleFormat::Radians, false},           {"abc", AngleFormat::Degrees, false},
    {"inf", AngleFormat::Radians, false},        {"nan", AngleFormat::Degrees, false},
    {"1e400", AngleFormat::Radians, false},      {"12abc", AngleFormat::Degrees, false},
    {"0x1", AngleFormat::Registry, true},        {"ABCDEF01", AngleFormat::Registry, true},
    {"0X0430548F", AngleFormat::Registry, true}, {"0x", AngleFormat::Registry, false},
    {"", AngleFormat::Registry, false},          {"123456789", AngleFormat::Registry, false},
    {"-1", AngleFormat::Registry, false},        {"+1", AngleFormat::Registry, false},
    {"xyz", AngleFormat::Registry, false},       {"1.5", AngleFormat::Registry, false},
};

TEST(ResetAngleFormats, FieldsReadOnlyTheirFormatsNumbers) {
  for (const FieldCase& c : kFieldCases) {
    EXPECT_EQ(ParseResetAngle(c.text, c.format).has_value(), c.reads)
        << "'" << c.text << "' in format " << int(c.format);
  }
}

TEST(ResetAngleFormats, AFailedFieldKeepsItsAngleSetsItsBitAndStopsTheWrap) {
  // Distinct starting values make it visible which angles a failed field left alone.
  std::array<double, 6> angles = {1, 2, 3, 4, 5, 6};
  std::array<QString, 6> texts = {"0xfd1ec5de", "xyz", "0x0", "0x0", "0x0", "q"};
  QStringList messages;
  const int bits = ReadResetAngles(texts, AngleFormat::Registry, angles, &messages);
  // Field i sets the bit 0x100000 << i, counted from 0: field 1 gives 0x200000 and field 5 gives
  // 0x2000000. The messages count the fields from 0 as well.
  EXPECT_EQ(bits, 0x200000 | 0x2000000);
  EXPECT_EQ(angles[1], 2.0);
  EXPECT_EQ(angles[5], 6.0);
  EXPECT_NEAR(angles[0], 253.1202066, 1e-6);  // not wrapped: a field failed
  EXPECT_EQ(messages, QStringList({"Failed to convert Reset Angle 1 edit box to valid double number",
                                   "Failed to convert Reset Angle 5 edit box to valid double number"}));

  std::array<QString, 6> degrees = {"-165", "0", "0", "0", "0", "bad"};
  messages.clear();
  EXPECT_EQ(ReadResetAngles(degrees, AngleFormat::Degrees, angles, &messages), 0x2000000);
  // Fields that read are stored even when another one fails, so the caller's array can end up
  // partly updated. The value is -165 * 0.017453293 = -2.879793345.
  EXPECT_DOUBLE_EQ(angles[0], -165 * 0.017453293);
  EXPECT_EQ(messages, QStringList({"Failed to convert Reset Angle 5 edit box to valid double number"}));
}

TEST(ResetAngleFormats, ACommaDecimalDesktopChangesNoText) {
  testsupport::ScopedCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  // A default-constructed QLocale is the current default, so it has to be taken before the next
  // line replaces that. The skip above comes earlier still, when there is nothing to put back.
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatResetAngle(-2.879793345, AngleFormat::Radians), "-2.879793");
  EXPECT_EQ(FormatResetAngle(-2.879793345, AngleFormat::Degrees), "-165.000005");
  EXPECT_EQ(ParseResetAngle("1.5", AngleFormat::Radians), 1.5);
  EXPECT_FALSE(ParseResetAngle("1,5", AngleFormat::Radians).has_value());
  // Qt's default locale is shared by the whole process, so without this later tests would run with
  // the German one. The checks above are EXPECTs, which do not return early and so always let this
  // line run.
  QLocale::setDefault(previous);
}

}  // namespace
