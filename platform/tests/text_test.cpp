/*
 * Pins down how numbers are read from text and printed, mostly through tables of inputs and exact
 * results. Integers stop at the limits of their type instead of wrapping, and text without a
 * number gives 0. Doubles are read and printed with a decimal point whatever the locale; the last
 * test repeats a few of the checks under a locale with a decimal comma.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "testing/comma_locale.h"

namespace {

struct Int32Case {
  const char* text;
  int32_t expected;
};

TEST(ParseInt32, FollowsStrtolAndSaturates) {
  // Leading white space and one sign are taken, and reading ends at the first character that is
  // not a digit. A value past the limit stops there: 2147483648 gives 2147483647.
  const Int32Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"  \t\r\n7", 7},
      {"12abc", 12},
      {"1.9", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ParseInt32(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseInt32, StopsAtTheEndOfTheView) {
  const std::string text = "12345";
  // The view is "12", but the digits 345 follow it in memory; a parser that looked for a
  // terminator would return 12345.
  EXPECT_EQ(platform::ParseInt32(std::string_view(text).substr(0, 2)), 12);
}

struct Uint32Case {
  const char* text;
  uint32_t expected;
};

TEST(ParseUint32, FollowsStrtoulOf32BitsAndSaturates) {
  // A minus sign negates modulo 2^32, as strtoul does: "-1" gives 4294967295 and "-4294967295"
  // gives 1. "-4294967296" is too large before the sign is applied, so it saturates and does not
  // wrap to 0.
  const Uint32Case cases[] = {
      {"0", 0u},
      {"150", 150u},
      {"+150", 150u},
      {"2147483648", 2147483648u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"123456789012345678901234567890", 4294967295u},
      {"-1", 4294967295u},
      {"-4294967295", 1u},
      {"-4294967296", 4294967295u},
      {"x1", 0u},
      {"", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ParseUint32(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseInt64, SaturatesAtItsLimits) {
  EXPECT_EQ(platform::ParseInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(platform::ParseInt64("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(platform::ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(platform::ParseInt64("-99999999999999999999"), INT64_MIN);
  EXPECT_EQ(platform::ParseInt64("-12x"), -12);
}

// `found` tells text with no number from a real zero, as both give 0.0.
struct DoubleCase {
  const char* text;
  bool found;
  double expected;
};

TEST(ParseDouble, FollowsStrtodInTheCLocale) {
  const DoubleCase cases[] = {
      {"133.350000", true, 133.35},
      {"+0.5", true, 0.5},
      {"-2.617994", true, -2.617994},
      {"  1e3", true, 1000.0},
      {"1,5", true, 1.0},
      {".25", true, 0.25},
      {"3.5abc", true, 3.5},
      {"abc", false, 0.0},
      {"", false, 0.0},
      {"-", false, 0.0},
      {"+-1", false, 0.0},
  };
  for (const auto& c : cases) {
    // Starts at -1.0, so the rows without a number show that the call writes 0.0 and does not
    // leave the old value.
    double value = -1.0;
    EXPECT_EQ(platform::ParseDouble(c.text, value), c.found) << '"' << c.text << '"';
    EXPECT_EQ(value, c.expected) << '"' << c.text << '"';
    EXPECT_EQ(platform::ParseDouble(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseDouble, ReportsValuesThatAreNotFinite) {
  EXPECT_TRUE(std::isnan(platform::ParseDouble("nan")));
  EXPECT_TRUE(std::isinf(platform::ParseDouble("inf")));
  // Too large becomes infinity, while too small, in the last line, becomes 0.
  EXPECT_TRUE(std::isinf(platform::ParseDouble("1e999")));
  EXPECT_EQ(platform::ParseDouble("1e-999"), 0.0);
}

TEST(ParseDouble, ReadsTextLongerThanItsStackBuffer) {
  // 203 characters: a 1, 200 zeros and ".5". Text cut short at a buffer's end would lose zeros and
  // give a smaller power of ten; the .5 is far below the precision of 1e200.
  const std::string text = "1" + std::string(200, '0') + ".5";
  EXPECT_DOUBLE_EQ(platform::ParseDouble(text), 1e200);
  // A view is read only up to its end, never into the text after it.
  EXPECT_EQ(platform::ParseDouble(std::string_view("2.59", 3)), 2.5);
}

TEST(FormatFixed6, PrintsSixDecimalsAsPercentF) {
  const std::pair<double, const char*> cases[] = {
      {133.35, "133.350000"},
      {0.0, "0.000000"},
      {-0.0, "-0.000000"},
      {-2.6179938779914944, "-2.617994"},
      {4.1887902047863905, "4.188790"},
      {-110.0, "-110.000000"},
      {1e20, "100000000000000000000.000000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(platform::FormatFixed6(value), text);
  // The largest double has 309 digits before the point; the point and six decimals add 7, so 316
  // characters must fit.
  EXPECT_EQ(platform::FormatFixed6(std::numeric_limits<double>::max()).size(), 309u + 7u);
}

// Rounding ties and long fractions must come out as the C library's "%f" prints them.
TEST(FormatFixed6, AgreesWithPrintfInTheCLocale) {
  const double values[] = {0.0000005, 0.0000015,      0.0000025,  0.1234565, 2.5e-7,  1.0 / 3.0,
                           -1e-7,     123456.7890125, 1e15 + 0.3, 5e-324,    0.13403, 0.132996};
  for (double value : values) {
    char expected[64];
    // The comparison holds only while the program's locale uses a decimal point, as the "C" locale
    // does in which a program starts.
    std::snprintf(expected, sizeof expected, "%f", value);
    EXPECT_EQ(platform::FormatFixed6(value), expected) << value;
  }
}

// Packs its arguments into the va_list that FormatCLocaleV takes.
std::string FormatC(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  platform::FormatCLocaleV(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

TEST(FormatCLocaleV, FormatsLikeSnprintf) { EXPECT_EQ(FormatC("%s=%d %f", "a", -3, 0.25), "a=-3 0.250000"); }

// A comma-decimal locale, as a window program sets with setlocale(LC_ALL, ""), changes nothing.
TEST(TextInAnotherLocale, KeepsTheDecimalPoint) {
  testsupport::ScopedCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  const std::string& chosen = locale.Name();
  // Shows first that the C library really prints a comma now; without that, the checks below would
  // prove nothing.
  char native[32];
  std::snprintf(native, sizeof native, "%f", 1.5);
  EXPECT_STREQ(native, "1,500000") << "the locale " << chosen << " should use a decimal comma";
  EXPECT_EQ(platform::FormatFixed6(1.5), "1.500000");
  EXPECT_EQ(platform::ParseDouble("1.5"), 1.5);
  EXPECT_EQ(FormatC("%f", 1.5), "1.500000");
  std::snprintf(native, sizeof native, "%f", 1.5);
  EXPECT_STREQ(native, "1,500000") << "the thread's locale must be restored";
}

}  // namespace
