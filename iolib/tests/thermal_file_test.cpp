// The temperature file: its text, the round trip (also under a comma-decimal locale), the
// analytic cooling on reading against values computed separately from the cooling solution,
// and the fallbacks for damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "devices/thermal_file.h"
#include "devices/thermal_model.h"
#include "iolib/device_data.h"
#include "support/log_sandbox.h"
#include "testing/comma_locale.h"

namespace {

// Runs WriteTemperatureFile and ReadTemperatureFile against a real file in the sandbox's
// configuration directory. A test builds a ThermalState with StateFor, gets a file in place
// through the writer or through Write, and then compares the file's text, the state after reading
// or the debug log. The current time is an argument of both functions, so the age of a file is
// exactly kNow minus its last line and no test depends on the machine's clock for cooling. Log()
// closes the debug log, so a test that needs later messages must open it again.
constexpr int64_t kNow = 1700000000;
constexpr char kDevice[] = "Arm";

// Gives all six motors the same motor code, so one expected value holds for several motors. A code
// the table refuses fails the test, though the state is still returned.
ThermalState StateFor(int32_t code) {
  ThermalState t;
  InitializeThermalState(t);
  const int32_t codes[6] = {code, code, code, code, code, code};
  EXPECT_TRUE(MotorThermalTable(t, codes));
  return t;
}

// The file name in Path() is spelled out here rather than taken from TemperatureFilePath, so the
// tests also pin the name and the folder.
class TemperatureFile : public LogSandbox {
 protected:
  // The base constructor has already switched logging on when this runs; the base destructor
  // closes the log again.
  TemperatureFile() { OpenLogFile(kDevice); }
  std::filesystem::path Path() const { return configDir() / "TANDReL Temperature (Arm)"; }
  void Write(const std::string& text) const {
    // Binary mode keeps "\r\n" and "\n" as the test gives them, and trunc drops the previous
    // case's text. The stream closes on return, so a reader called next sees the whole text.
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Read() const { return ReadText(Path()); }
  // The debug log so far (closing it writes out what it buffered).
  std::string Log() const {
    CloseLogFile();
    return ReadText(LogPath(kDevice));
  }
};

TEST_F(TemperatureFile, PathIsInTheConfigurationDirectory) {
  // The empty string is the answer for a name that gives no path: empty, null, or one that climbs
  // out of the folder.
  EXPECT_EQ(TemperatureFilePath(kDevice), Path().string());
  EXPECT_EQ(TemperatureFilePath(""), "");
  EXPECT_EQ(TemperatureFilePath(nullptr), "");
  // A name cannot lead the file out of the folder.
  EXPECT_EQ(TemperatureFilePath("../Arm"), "");
}

TEST_F(TemperatureFile, WritesFiveLines) {
  ThermalState t = StateFor(7);
  // The values probe the rounding to two decimals: 30.004 gives 30.00, 27.994999 gives 27.99 and
  // 26.999 gives 27.00. 85.125 is exact in binary, so it is a true tie and goes to the even digit,
  // 85.12. The writer leaves -3.2 as it is, although it is below ambient.
  const double copper[6] = {30.004, 31.5, 85.125, 26, 27.994999, -3.2};
  const double iron[6] = {29, 28.25, 60.5, 26, 26.999, 100};
  for (int i = 0; i < 6; ++i) {
    t.copperTemp[i] = copper[i];
    t.ironTemp[i] = iron[i];
  }
  WriteTemperatureFile(&t, kDevice, kNow);
  // The order is copper of motors 0..2, iron of 0..2, copper of 3..5, iron of 3..5, then the time
  // in seconds.
  EXPECT_EQ(Read(),
            "30.00 31.50 85.12\n"
            "29.00 28.25 60.50\n"
            "26.00 27.99 -3.20\n"
            "26.00 27.00 100.00\n"
            "1700000000\n");
}

TEST_F(TemperatureFile, MeasuredOrMaximumTemperaturesByUpdateType) {
  ThermalState t = StateFor(7);
  // With type 1 the writer takes the measured arrays instead of copperTemp and ironTemp. Distinct
  // values per motor show a swapped line or index.
  t.updateType = 1;
  for (int i = 0; i < 6; ++i) {
    t.measuredCopper[i] = 40.0 + i;
    t.measuredIron[i] = 30.0 + i;
  }
  WriteTemperatureFile(&t, kDevice, kNow);
  EXPECT_EQ(Read(),
            "40.00 41.00 42.00\n30.00 31.00 32.00\n43.00 44.00 45.00\n33.00 34.00 35.00\n1700000000\n");

  // For a type the writer does not know, it still writes a full file, with 85 for every
  // temperature, and logs the type.
  t.updateType = 7;
  WriteTemperatureFile(&t, kDevice, kNow);
  EXPECT_EQ(Read(),
            "85.00 85.00 85.00\n85.00 85.00 85.00\n85.00 85.00 85.00\n85.00 85.00 85.00\n1700000000\n");
  EXPECT_NE(Log().find("Write Temperature File failed: unknown model update type 7\n"), std::string::npos);
}

// Writing and reading use the same time, so the age is 0 s and no cooling applies.
void ExpectRoundTrip(int64_t now) {
  ThermalState written = StateFor(20);
  for (int i = 0; i < 6; ++i) {
    // Quarters and halves are exact both in binary and in two decimals, so the comparison below
    // can be for equality. The lowest iron value is 40.5 - 5 = 35.5, above the ambient 26 to which
    // the reader raises colder values.
    written.copperTemp[i] = 50.25 + i;
    written.ironTemp[i] = 40.5 - i;
  }
  WriteTemperatureFile(&written, kDevice, now);
  ThermalState read = StateFor(20);
  ReadTemperatureFile(&read, kDevice, now);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(read.copperTemp[i], written.copperTemp[i]) << i;
    EXPECT_EQ(read.ironTemp[i], written.ironTemp[i]) << i;
  }
}

TEST_F(TemperatureFile, RoundTripsWithoutCoolingAfterZeroSeconds) { ExpectRoundTrip(kNow); }

TEST_F(TemperatureFile, RoundTripsUnderACommaDecimalLocale) {
  testsupport::ScopedCommaLocale locale;
  // The comma locale may not be installed on the machine; the test is then skipped, not failed.
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  ASSERT_STREQ(probe, "1,50");  // the locale really is in force
  ExpectRoundTrip(kNow);
  // The first 18 characters are the first line with its newline. The text needs its own check,
  // because a writer and a reader that both used commas would still pass the round trip.
  EXPECT_EQ(Read().substr(0, 18), "50.25 51.25 52.25\n");
}

TEST_F(TemperatureFile, ReadsFilesWithCarriageReturns) {
  // The time equals kNow, so the values must come back unchanged; each one is a whole number at or
  // above 26.
  Write("30.00 31.00 32.00\r\n29.00 28.00 27.00\r\n33.00 34.00 35.00\r\n36.00 37.00 38.00\r\n1700000000\r\n");
  ThermalState t = StateFor(7);
  ReadTemperatureFile(&t, kDevice, kNow);
  const double copper[6] = {30, 31, 32, 33, 34, 35};
  const double iron[6] = {29, 28, 27, 36, 37, 38};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(t.copperTemp[i], copper[i]);
    EXPECT_EQ(t.ironTemp[i], iron[i]);
  }
}

// Cooling from the values of the file over the time since it was written, per motor code.
TEST_F(TemperatureFile, CoolsEachMotorCodeAsTheSolutionGives) {
  // One row: the motor code, the start temperatures and age put into the file, and the copper and
  // iron expected after that age.
  struct Case {
    int32_t code;
    int copper0, iron0;
    int64_t seconds;
    double copper, iron;
  };
  // Each code is tried after a minute, an hour and ten hours from 80/60, and after 5 s from equal
  // temperatures. In the equal rows copper stays at exactly 70 while iron may already fall: code 7
  // gives 69.8856, code 8 still 70. After a minute iron is still exactly 60 for codes 7, 8 and 20,
  // but below it for 15 and 90.
  const Case cases[] = {
      {7, 80, 60, 60, 61.718505727333287, 60},
      {7, 80, 60, 3600, 37.19160469387694, 36.957721256334494},
      {7, 80, 60, 36000, 26.000279045836898, 26.000273214305018},
      {7, 70, 70, 5, 70, 69.885583578320265},
      {8, 80, 60, 60, 60.678226289445334, 60},
      {8, 80, 60, 3600, 41.490816872083172, 41.480925876707865},
      {8, 80, 60, 36000, 26.010061206673875, 26.010054782522747},
      {8, 70, 70, 5, 70, 70},
      {15, 80, 60, 60, 59.431484089601227, 59.003483666468782},
      {15, 80, 60, 3600, 26.301482397282136, 26.297622767466674},
      {15, 80, 60, 36000, 26, 26},
      {15, 70, 70, 5, 70, 69.67211769362298},
      {20, 80, 60, 60, 60.882054400943133, 60},
      {20, 80, 60, 3600, 30.590225703695911, 30.517099236727606},
      {20, 80, 60, 36000, 26.000000040954482, 26.000000040302041},
      {20, 70, 70, 5, 70, 69.856280726841078},
      {90, 80, 60, 60, 61.583101559260243, 59.474470114196343},
      {90, 80, 60, 3600, 32.826476488727693, 32.621230520539697},
      {90, 80, 60, 36000, 26.000002212086926, 26.000002145577955},
      {90, 70, 70, 5, 70, 69.774366356499556},
  };
  for (const Case& c : cases) {
    // Only the first two lines carry the row's start values. Motors 3..5 always start at 80 and
    // 60, which is why the checks below stop at motor 2.
    Write(std::to_string(c.copper0) + " " + std::to_string(c.copper0) + " " + std::to_string(c.copper0) +
          "\n" + std::to_string(c.iron0) + " " + std::to_string(c.iron0) + " " + std::to_string(c.iron0) +
          "\n" + "80 80 80\n60 60 60\n" + std::to_string(kNow - c.seconds) + "\n");
    ThermalState t = StateFor(c.code);
    ReadTemperatureFile(&t, kDevice, kNow);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t.copperTemp[i], c.copper, 1e-9) << "code " << c.code << " after " << c.seconds << " s";
      EXPECT_NEAR(t.ironTemp[i], c.iron, 1e-9) << "code " << c.code << " after " << c.seconds << " s";
    }
  }
}

TEST_F(TemperatureFile, TenHoursBringEveryMotorNearAmbient) {
  Write("95 95 95\n90 90 90\n95 95 95\n90 90 90\n" + std::to_string(kNow - 36000) + "\n");
  // Code 8 is the slowest to cool in the table above: from 80/60 it is still 0.01 above ambient
  // after 36000 s, where the other codes are closer. If it gets within 0.05, a faster code does
  // too.
  ThermalState t = StateFor(8);
  ReadTemperatureFile(&t, kDevice, kNow);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(t.copperTemp[i], 26.0, 0.05) << i;
    EXPECT_NEAR(t.ironTemp[i], 26.0, 0.05) << i;
    // The tolerance above would also accept 25.96; cooling must approach 26 from above and not
    // pass it.
    EXPECT_GE(t.copperTemp[i], 26.0);
  }
}

TEST_F(TemperatureFile, DamagedLinesFallBackToAmbient) {
  struct Case {
    const char* text;
    double copper[6];
    double iron[6];
  };
  // A bad line costs only its own three motors' values, and the lines after it keep their place.
  // In the last row "x 1 2" makes copper 0..2 ambient, while "40 41 42 43" is accepted and its
  // fourth value ignored.
  const Case cases[] = {
      // The fourth line missing: motors 3..5's cores at ambient; the time then missing too.
      {"30 31 32\n40 41 42\n50 51 52\n1700000000\n", {30, 31, 32, 50, 51, 52}, {40, 41, 42, 26, 26, 26}},
      // Fewer than three values, or a value that is not a finite number: the line is ambient.
      {"30 31\n40 41 42\n50 51 nan\n60 61 inf\n1700000000\n",
       {26, 26, 26, 26, 26, 26},
       {40, 41, 42, 26, 26, 26}},
      {"", {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}},
      {"x 1 2\n40 41 42 43\n", {26, 26, 26, 26, 26, 26}, {40, 41, 42, 26, 26, 26}},
  };
  for (const Case& c : cases) {
    Write(c.text);
    ThermalState t = StateFor(7);
    ReadTemperatureFile(&t, kDevice, kNow);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(t.copperTemp[i], c.copper[i]) << c.text << " motor " << i;
      EXPECT_EQ(t.ironTemp[i], c.iron[i]) << c.text << " motor " << i;
    }
  }
}

// The estimate never starts below ambient, however the file came to say so; a value no motor
// can have is refused like a value that is no number, and the log says so.
TEST_F(TemperatureFile, ColdOrImpossibleTemperaturesReadAsAmbient) {
  // The impossible flag tells whether the log must hold the message; a merely cold value becomes
  // 26 without one.
  struct Case {
    std::string lines;  // the four temperature lines
    double copper[6];
    double iron[6];
    bool impossible;
  };
  const auto same = [](const std::string& v) {
    const std::string line = v + " " + v + " " + v + "\n";
    return line + line + line + line;
  };
  // The accepted range includes both ends: -273.15 is only cold, -273.16 is impossible, 1000 is
  // kept and 1500 refused. -1e309 is beyond the range of a double and counts as impossible too. In
  // the mixed row, "-230 90 40" reads as 26, 90, 40, but "-2000 50 50" reads as 26 three times.
  const Case cases[] = {
      {same("-230"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, false},
      {same("20"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, false},
      {same("-273.15"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, false},
      {same("-2000"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, true},
      {same("-1e308"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, true},
      {same("-1e309"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, true},
      {same("1e308"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, true},
      {same("1500"), {26, 26, 26, 26, 26, 26}, {26, 26, 26, 26, 26, 26}, true},
      // Each line on its own: a cold value is ambient, a line with an impossible one is ambient.
      {"-230 90 40\n-2000 50 50\n70 1000 26\n20 30 -273.16\n",
       {26, 90, 40, 70, 1000, 26},
       {26, 26, 26, 26, 26, 26},
       true},
  };
  const std::string message =
      "Read Temperature File: a temperature no motor can have in " + Path().string() + "\n";
  for (const Case& c : cases) {
    // No time, a time of now and a time in the future all mean no cooling, so the same expected
    // values hold for the three.
    for (const std::string& time : {std::string(""), std::to_string(kNow), std::to_string(kNow + 60)}) {
      Write(c.lines + time + "\n");
      // Log() closed the log in the round before, so each round opens it again.
      OpenLogFile(kDevice);
      ThermalState t = StateFor(7);
      ReadTemperatureFile(&t, kDevice, kNow);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.copperTemp[i], c.copper[i]) << c.lines << "motor " << i << ", time '" << time << "'";
        EXPECT_EQ(t.ironTemp[i], c.iron[i]) << c.lines << "motor " << i << ", time '" << time << "'";
      }
      const std::string log = Log();
      EXPECT_EQ(log.find(message) != std::string::npos, c.impossible) << c.lines << log;
      // Without this, the message of an earlier round would still be found in a round that must
      // not log it.
      std::filesystem::remove(LogPath(kDevice));
    }
  }
}

// Whatever the estimate became, the file holds short, finite lines the reader takes.
TEST_F(TemperatureFile, WritesOnlyTemperaturesAMotorCanHave) {
  ThermalState t = StateFor(7);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Iron gets the negated values, so both ends of the range are tried in both kinds of line.
  // Infinite and huge values are written as the nearest limit, -273.15 or 1000, and a value that
  // is no number as 85.
  const double copper[6] = {-inf, inf, nan, -1e308, 1e308, 30.5};
  for (int i = 0; i < 6; ++i) {
    t.copperTemp[i] = copper[i];
    t.ironTemp[i] = -copper[i];
  }
  WriteTemperatureFile(&t, kDevice, kNow);
  EXPECT_EQ(Read(),
            "-273.15 1000.00 85.00\n"
            "1000.00 -273.15 85.00\n"
            "-273.15 1000.00 30.50\n"
            "1000.00 -273.15 -30.50\n"
            "1700000000\n");
  ThermalState read = StateFor(7);
  ReadTemperatureFile(&read, kDevice, kNow);
  // The limits the writer uses are themselves accepted by the reader, so 1000 and 85 come back as
  // written. -273.15 and -30.50 are possible but cold, and read as 26.
  const double copperRead[6] = {26, 1000, 85, 26, 1000, 30.5};
  const double ironRead[6] = {1000, 26, 85, 1000, 26, 26};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(read.copperTemp[i], copperRead[i]) << i;
    EXPECT_EQ(read.ironTemp[i], ironRead[i]) << i;
  }
}

TEST_F(TemperatureFile, MissingOrFutureTimeMeansNoCooling) {
  for (const std::string& time : {std::string(""), std::string("soon"), std::to_string(kNow + 3600)}) {
    Write("80 80 80\n60 60 60\n80 80 80\n60 60 60\n" + time + "\n");
    ThermalState t = StateFor(7);
    ReadTemperatureFile(&t, kDevice, kNow);
    // The first copper and the last iron value stand at the two ends of the temperature lines.
    EXPECT_EQ(t.copperTemp[0], 80.0) << "time '" << time << "'";
    EXPECT_EQ(t.ironTemp[5], 60.0) << "time '" << time << "'";
  }
}

// A time no clock of this library wrote (before 1970, past now, at or beyond the range of the
// number) counts as no time: the motors keep the file's temperatures. Times within 0..now, the
// oldest included, cool as their age gives.
TEST_F(TemperatureFile, AbsurdTimesMeanNoCoolingAndTheOldestRealTimeCoolsFully) {
  struct Case {
    // Text and not a number, since some cases do not fit into 64 bits.
    std::string time;
    bool cools;
  };
  // The smallest 64-bit number is the critical one: kNow minus it would overflow. For
  // -1000000000000000000 the difference does fit and would pass as a huge age that cools fully, so
  // the sign itself must rule it out. Time 0 is valid, with an age of 1700000000 s.
  const Case cases[] = {
      {"-9223372036854775808", false},
      {"-9223372036854775809", false},
      {"-9223372036854775807", false},
      {"-1000000000000000000", false},
      {"-1", false},
      {"9223372036854775807", false},
      {"99999999999999999999", false},
      {std::to_string(kNow + 1), false},
      {"0", true},
      {std::to_string(kNow - 36000), true},
  };
  for (const Case& c : cases) {
    Write("80 80 80\n60 60 60\n80 80 80\n60 60 60\n" + c.time + "\n");
    ThermalState t = StateFor(7);
    ReadTemperatureFile(&t, kDevice, kNow);
    for (int i = 0; i < 6; ++i) {
      if (c.cools) {
        EXPECT_NEAR(t.copperTemp[i], 26.0, 0.5) << "time " << c.time << " motor " << i;
        EXPECT_NEAR(t.ironTemp[i], 26.0, 0.5) << "time " << c.time << " motor " << i;
        EXPECT_GE(t.copperTemp[i], 26.0) << "time " << c.time << " motor " << i;
      } else {
        EXPECT_EQ(t.copperTemp[i], 80.0) << "time " << c.time << " motor " << i;
        EXPECT_EQ(t.ironTemp[i], 60.0) << "time " << c.time << " motor " << i;
      }
    }
  }
}

TEST_F(TemperatureFile, MissingFileKeepsTheEstimateAndLogs) {
  ThermalState t = StateFor(7);
  // 44 is neither ambient nor the hot fallback of 85, so it shows that the estimate was left
  // alone. A missing file differs here from an empty one, which reads as ambient.
  t.copperTemp[0] = 44.0;
  ReadTemperatureFile(&t, kDevice, kNow);
  EXPECT_EQ(t.copperTemp[0], 44.0);
  // An empty name gives no path at all and must leave the state alone in the same way.
  ReadTemperatureFile(&t, "", kNow);
  EXPECT_EQ(t.copperTemp[0], 44.0);
  const std::string log = Log();
  EXPECT_NE(log.find("Read Temperature File failed " + Path().string() + "\n"), std::string::npos) << log;
}

TEST_F(TemperatureFile, FifoKeepsTheEstimateAndLogs) {
  // Mode 0600 lets the test's own user open the FIFO, so missing permission is not what makes the
  // read fail.
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  ThermalState t = StateFor(7);
  t.copperTemp[0] = 44.0;
  ::alarm(30);  // a reader waiting for a writer on the FIFO would hang here
  ReadTemperatureFile(&t, kDevice, kNow);
  ::alarm(0);
  EXPECT_EQ(t.copperTemp[0], 44.0);
  const std::string log = Log();
  // The outcome is the same as for a missing file: the estimate stays and the same message names
  // the path.
  EXPECT_NE(log.find("Read Temperature File failed " + Path().string() + "\n"), std::string::npos) << log;
}

TEST_F(TemperatureFile, UpdateTypeDecidesWhatReadingMeans) {
  Write("30 30 30\n30 30 30\n30 30 30\n30 30 30\n1700000000\n");
  ThermalState measured = StateFor(7);
  // With type 1 the measured temperatures become the estimate, and the 30s in the file are not
  // used.
  measured.updateType = 1;
  for (int i = 0; i < 6; ++i) {
    measured.measuredCopper[i] = 50.0 + i;
    measured.measuredIron[i] = 45.0 + i;
  }
  ReadTemperatureFile(&measured, kDevice, kNow);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(measured.copperTemp[i], 50.0 + i);
    EXPECT_EQ(measured.ironTemp[i], 45.0 + i);
  }

  ThermalState unknown = StateFor(7);
  // An unknown type overrides the file as well: 85 for every motor, the same value the writer uses
  // for such a type.
  unknown.updateType = -1;
  ReadTemperatureFile(&unknown, kDevice, kNow);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(unknown.copperTemp[i], 85.0) << "an unknown model is assumed hot";
    EXPECT_EQ(unknown.ironTemp[i], 85.0);
  }
}

TEST_F(TemperatureFile, UnwritableFolderLeavesTheOldFileAndLogs) {
  ThermalState t = StateFor(7);
  WriteTemperatureFile(&t, kDevice, kNow);
  const std::string before = Read();
  WriteTemperatureFile(&t, "Missing/../Arm", kNow);
  EXPECT_EQ(Read(), before);
  // The message ends in a blank where the path would stand, because a name with folders in it
  // gives an empty path.
  EXPECT_NE(Log().find("Write Temperature File failed \n"), std::string::npos);
}

}  // namespace
