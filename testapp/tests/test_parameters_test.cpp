/*
 * Checks how the Tabla and Brumel parameter files are created with defaults, read into a parameter
 * block and refused when they are no small regular file. The tests let a loader write its default
 * file or put their own text in its place, load it, and compare the block's fields. The two
 * formats follow different rules: Tabla values are found by key name, Brumel values by the
 * position of their key line. The number parsing beneath them is tested directly and under a
 * comma-decimal locale.
 */
#include "src/test_parameters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/comma_locale.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testapp::CalibrationLimits;
using testapp::TestParameterBlock;

// The fixture only names the parameter folder and does not create it, so a first load also shows
// that the loader makes it. root_ must stay declared before folder_, which is initialised from it.
class ParameterFiles : public ::testing::Test {
 protected:
  // A missing file gives an empty vector. The newline that ends the file adds no line of its own:
  // "a\nb\n" gives two.
  std::vector<std::string> Lines(const char* file) const {
    std::ifstream in(fs::path(folder_) / file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Replaces the whole file. The stream closes on return, so the text is on disk before a loader
  // opens it.
  void WriteLines(const char* file, const std::vector<std::string>& lines) const {
    fs::create_directories(folder_);
    std::ofstream out(fs::path(folder_) / file, std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
  }

  testsupport::TempDir root_{"parameter-files"};
  std::string folder_ = root_ / testapp::kParameterFolder;
};

TEST_F(ParameterFiles, FirstStartWritesBothDefaultsAndReadsThem) {
  TestParameterBlock tabla{};
  CalibrationLimits limits{};
  TestParameterBlock corvo{};
  testapp::LoadTablaParameters(folder_, testapp::kTablaParameterFile, 7, tabla, limits);
  // 1 means the file was read; a refused file gives -1.
  EXPECT_EQ(testapp::LoadBrumelParameters(folder_, corvo), 1);

  const auto tablaLines = Lines(testapp::kTablaParameterFile);
  const auto brumelLines = Lines(testapp::kBrumelParameterFile);
  ASSERT_EQ(tablaLines.size(), 182u);
  ASSERT_EQ(brumelLines.size(), 104u);
  EXPECT_EQ(tablaLines.front(), "; Manufacturing configuration data for Tabla models");
  EXPECT_EQ(tablaLines[2], "[Encoder tests]");
  EXPECT_EQ(tablaLines[4], "    X axis range start = -11300");
  EXPECT_EQ(tablaLines.back(), "[General]");
  EXPECT_EQ(brumelLines.front(), "; Manufacturing configuration data for Brumel models");
  EXPECT_EQ(brumelLines[102],
            "; Allow Brumel units only (0 = Fennic units may be used, 1 = Brumel units must be used)");
  EXPECT_EQ(brumelLines.back(), "    Allow Brumel units only = 1");

  // The first six slots hold start and end for X, Y and Z in turn, so [0] is X's start and [3] is
  // Y's end.
  const int32_t tablaRanges[12] = {-11300, 11200, -16500, -100, -10000, 6300,
                                   400,    3600,  1500,   3000, 400,    3900};
  const int32_t corvoRanges[12] = {-2350, 2238, -3750, -100, -450, 2200, 250, 3800, 2895, 3800, 600, 3500};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(tabla.encoderRange[i], tablaRanges[i]) << i;
    EXPECT_EQ(corvo.encoderRange[i], corvoRanges[i]) << i;
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(corvo.frictionMaxVoltage[a], 0.5f);  // the Corvo friction test's maximum
    EXPECT_FLOAT_EQ(corvo.friction[a].voltageIncrement, 0.0001f);
    EXPECT_EQ(corvo.friction[a].encoderChange, 150);
    EXPECT_FLOAT_EQ(corvo.friction[a].voltageChange, 0.25f);
    EXPECT_FLOAT_EQ(corvo.capstanMaxVoltage[a], 0.5f);
    EXPECT_EQ(corvo.capstan[a].encoderChange, 100);
    // Two voltages for each axis, the negative one first: axis 2 has slots 4 and 5.
    EXPECT_FLOAT_EQ(tabla.forceVoltage[2 * a], -0.1f);
    EXPECT_FLOAT_EQ(tabla.forceVoltage[2 * a + 1], 0.1f);
    EXPECT_FLOAT_EQ(tabla.boxStiffness[a], 1.0f);
  }
  EXPECT_FLOAT_EQ(corvo.capstan[1].moveVoltage, 0.35f);
  EXPECT_FLOAT_EQ(corvo.capstan[2].moveDamping, -0.0005f);
  EXPECT_EQ(corvo.timeAtMaxVolts, 1000);
  EXPECT_EQ(corvo.boxWallTransitions, 3);
  EXPECT_FLOAT_EQ(tabla.friction[1].voltageChange, 0.5f);
  EXPECT_FLOAT_EQ(tabla.capstan[1].moveDamping, -0.0007f);
  // "Z axis encoder change = -0.0007" read as an integer stops at the '.'.
  EXPECT_EQ(tabla.capstan[2].encoderChange, 0);
  EXPECT_EQ(tabla.boxTicksAtMaxForce, 150);
  // A missing "can fail" key would give 1, so the 0 here shows that the flag was found in the
  // file.
  EXPECT_EQ(tabla.encoderTestsCanFail, 0);
  EXPECT_EQ(tabla.boxTestCanFail, 0);
}

// Revisions 2 and 7 share one set of limits, 1 and 8 the other. The first pass writes the default
// file and the later ones read it again, so only the revision changes the result.
TEST_F(ParameterFiles, TablaRevisionChoosesTheCalibrationSection) {
  struct Case {
    int rev;
    int32_t xFlag1[2], xFlag2[2], yGap2[2], zFlag1[2];
  };
  const Case cases[] = {
      {7, {980, 1320}, {1455, 1720}, {2280, 2550}, {830, 1370}},
      {2, {980, 1320}, {1455, 1720}, {2280, 2550}, {830, 1370}},
      {1, {0, 0}, {1230, 1447}, {0, 0}, {654, 892}},
      {8, {0, 0}, {1230, 1447}, {0, 0}, {654, 892}},
  };
  for (const Case& c : cases) {
    TestParameterBlock block{};
    CalibrationLimits limits{};
    testapp::LoadTablaParameters(folder_, testapp::kTablaParameterFile, c.rev, block, limits);
    SCOPED_TRACE("revision " + std::to_string(c.rev));
    // The indices are axis, kind of flag or gap, then the place in the pair: for revision 7, X's
    // first flag has 980 at [0] and 1320 at [1].
    EXPECT_EQ(limits.width[0][CalibrationLimits::kFlag1][0], c.xFlag1[0]);
    EXPECT_EQ(limits.width[0][CalibrationLimits::kFlag1][1], c.xFlag1[1]);
    EXPECT_EQ(limits.width[0][CalibrationLimits::kFlag2][0], c.xFlag2[0]);
    EXPECT_EQ(limits.width[0][CalibrationLimits::kFlag2][1], c.xFlag2[1]);
    EXPECT_EQ(limits.width[1][CalibrationLimits::kGap2][0], c.yGap2[0]);
    EXPECT_EQ(limits.width[1][CalibrationLimits::kGap2][1], c.yGap2[1]);
    EXPECT_EQ(limits.width[2][CalibrationLimits::kFlag1][0], c.zFlag1[0]);
    EXPECT_EQ(limits.width[2][CalibrationLimits::kFlag1][1], c.zFlag1[1]);
    // Z has one flag and no gaps.
    EXPECT_EQ(limits.width[2][CalibrationLimits::kFlag2][1], 0);
    EXPECT_EQ(limits.width[2][CalibrationLimits::kGap1][1], 0);
  }
}

TEST_F(ParameterFiles, TablaKeysAreFoundByNameWhateverTheOrderAndCase) {
  // Sections and keys stand in another order and case than in the default file, and Y's end comes
  // before X's start; reading by position would swap 17 and 9.
  WriteLines(testapp::kTablaParameterFile,
             {"[box TEST]", "    test can fail = 0", "    Y AXIS box stiffness = 2.5", "[Encoder tests]",
              "    Y axis range end = 17", "    X axis range start = 9"});
  TestParameterBlock block{};
  CalibrationLimits limits{};
  block.timeAtMaxVolts = 55;  // cleared before reading
  testapp::LoadTablaParameters(folder_, testapp::kTablaParameterFile, 1, block, limits);
  EXPECT_EQ(block.encoderRange[0], 9);
  EXPECT_EQ(block.encoderRange[3], 17);
  EXPECT_FLOAT_EQ(block.boxStiffness[1], 2.5f);
  EXPECT_EQ(block.boxTestCanFail, 0);
  // Missing keys: values 0, "can fail" flags 1.
  EXPECT_EQ(block.timeAtMaxVolts, 0);
  EXPECT_FLOAT_EQ(block.boxStiffness[0], 0.0f);
  EXPECT_EQ(block.encoderTestsCanFail, 1);
  EXPECT_EQ(block.capstanTestsCanFail, 1);
}

// Brumel keys are not matched by name, so the order of the lines in the file is part of its
// format. Adding a key line anywhere but at the end changes the meaning of the ones after it.
TEST_F(ParameterFiles, BrumelValuesFollowTheKeyLinePositions) {
  TestParameterBlock block{};
  // This load is there to write the default file, which is then edited.
  ASSERT_EQ(testapp::LoadBrumelParameters(folder_, block), 1);
  auto lines = Lines(testapp::kBrumelParameterFile);
  // One key line more in [Encoder tests]: every later value moves down one position.
  lines.insert(lines.begin() + 4, "    Extra key = 5");
  WriteLines(testapp::kBrumelParameterFile, lines);
  TestParameterBlock shifted{};
  ASSERT_EQ(testapp::LoadBrumelParameters(folder_, shifted), 1);
  EXPECT_EQ(shifted.encoderRange[0], 5);
  EXPECT_EQ(shifted.encoderRange[1], -2350);
  // Position 24 is now [Force tests]' "Tests can fail".
  EXPECT_FLOAT_EQ(shifted.frictionMaxVoltage[0], 0.0f);
  EXPECT_FLOAT_EQ(shifted.frictionMaxVoltage[1], 0.25f);  // X's voltage change, one line up
}

// Unlike the Tabla loader, which clears the block first, this one writes only the fields the file
// has lines for. The preset 66 and 77 must survive.
TEST_F(ParameterFiles, ShortBrumelFileLeavesTheFieldsItDoesNotReach) {
  fs::create_directories(folder_);
  // Neither a section header nor a known key is needed: the two lines fill positions 0 and 1.
  WriteLines(testapp::kBrumelParameterFile, {"a = 1", "b = 2"});
  TestParameterBlock block{};
  block.timeAtMaxVolts = 77;
  block.encoderRange[5] = 66;
  ASSERT_EQ(testapp::LoadBrumelParameters(folder_, block), 1);
  EXPECT_EQ(block.encoderRange[0], 1);
  EXPECT_EQ(block.encoderRange[1], 2);
  EXPECT_EQ(block.encoderRange[5], 66);
  EXPECT_EQ(block.timeAtMaxVolts, 77);
}

// What stands in a parameter file's place and is not read: a folder, a FIFO (no writer: an
// ordinary open would wait for one), a file one byte over the limit. Each is left as it is,
// the default file's values are used, and the reason comes back for the error log.
TEST_F(ParameterFiles, AnythingButASmallRegularFileIsRefusedAndLeftAlone) {
  enum class Kind { kFolder, kFifo, kHuge };
  struct Case {
    const char* name;
    Kind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"folder", Kind::kFolder, "it is not a regular file"},
      {"FIFO", Kind::kFifo, "it is not a regular file"},
      {"huge", Kind::kHuge, "it is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    for (const char* file : {testapp::kTablaParameterFile, testapp::kBrumelParameterFile}) {
      SCOPED_TRACE(std::string(c.name) + " as " + file);
      // Clears what the previous pass left, a folder, FIFO or large file, which would otherwise
      // stand in the way of this one.
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      const fs::path path = fs::path(folder_) / file;
      if (c.kind == Kind::kFolder) fs::create_directories(path);
      if (c.kind == Kind::kFifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      }
      if (c.kind == Kind::kHuge) {
        // A file that would read well, but one byte too long.
        std::string text = "[Encoder tests]\n    X axis range start = 7\n";
        // The padding is only newlines, so size is the one reason to refuse the file. Had it been
        // read, encoderRange[0] would be 7 and not the default.
        text.resize(testapp::kParameterFileLimit + 1, '\n');
        std::ofstream(path, std::ios::binary) << text;
      }

      // Bound against an open that waits for the FIFO's writer: one comes after a while.
      std::atomic<bool> done{false};
      // No ASSERT may stand between here and the join: its early return would destroy a joinable
      // thread, which ends the whole process.
      std::thread release([&] {
        // 1500 waits of 20 ms make at least 30 s, longer than the 20 s allowed below. A loader
        // stuck on the FIFO is therefore let go and the test fails instead of hanging.
        for (int i = 0; i < 1500 && !done.load(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done.load() || c.kind != Kind::kFifo) return;
        // With O_NONBLOCK the open fails at once when no reader is there, so this thread cannot
        // get stuck itself. If the loader is waiting, the open releases it and the close gives it
        // end of file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      });
      const auto start = std::chrono::steady_clock::now();
      TestParameterBlock block{};
      // A value that is not the default, so the 1000 checked below must come from the loader.
      block.timeAtMaxVolts = 12;
      CalibrationLimits limits{};
      std::string refusal;
      int result = 0;
      const bool tabla = std::string(file) == testapp::kTablaParameterFile;
      if (tabla) {
        testapp::LoadTablaParameters(folder_, file, 7, block, limits, &refusal);
      } else {
        result = testapp::LoadBrumelParameters(folder_, block, &refusal);
      }
      // Set before the join, or the join would wait out the full 30 s on each pass.
      done.store(true);
      release.join();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the read waited";

      EXPECT_EQ(refusal, "Test parameter file \"" + path.string() + "\" not read: " + c.reason +
                             "; the default values are used.");
      EXPECT_EQ(block.encoderRange[0], tabla ? -11300 : -2350) << "the defaults, not the file's";
      EXPECT_EQ(block.timeAtMaxVolts, 1000);
      if (tabla) {
        EXPECT_EQ(limits.width[0][CalibrationLimits::kFlag1][0], 980) << "the Rev 7 defaults";
        EXPECT_EQ(block.encoderTestsCanFail, 0);
      } else {
        EXPECT_EQ(result, -1) << "not read";
        EXPECT_FLOAT_EQ(block.frictionMaxVoltage[0], 0.5f);
      }
      // Compared both ways: the folder must still be a folder, and the FIFO and the large file
      // must not have become one.
      EXPECT_EQ(fs::is_directory(path), c.kind == Kind::kFolder) << "written over";
      EXPECT_EQ(fs::is_fifo(path), c.kind == Kind::kFifo) << "written over";
      if (c.kind == Kind::kHuge) {
        EXPECT_EQ(fs::file_size(path), testapp::kParameterFileLimit + 1);
      }
    }
  }
}

// A file of exactly the limit is still read, and a read file leaves nothing to log.
TEST_F(ParameterFiles, AFileOfTheLimitIsReadAndReportsNothing) {
  fs::create_directories(folder_);
  std::string text = "[Encoder tests]\n    X axis range start = 7\n";
  text.resize(testapp::kParameterFileLimit, '\n');
  std::ofstream(fs::path(folder_) / testapp::kTablaParameterFile, std::ios::binary) << text;
  TestParameterBlock block{};
  CalibrationLimits limits{};
  // A preset text shows that a successful read empties the string and does not just leave it
  // alone.
  std::string refusal = "stale";
  testapp::LoadTablaParameters(folder_, testapp::kTablaParameterFile, 7, block, limits, &refusal);
  EXPECT_EQ(block.encoderRange[0], 7);
  EXPECT_EQ(refusal, "");
  // No Brumel file exists yet, so this load writes the defaults and then reads them.
  TestParameterBlock corvo{};
  refusal = "stale";
  EXPECT_EQ(testapp::LoadBrumelParameters(folder_, corvo, &refusal), 1) << "written, then read";
  EXPECT_EQ(refusal, "");
}

// Parsing starts after the first '=' and stops at the first character that does not fit: "a = 1 =
// 2" gives 1, and 0.0001 read as an integer gives 0. Text without a number or without '=' also
// gives 0, so the result alone cannot tell a bad line from a real zero.
TEST(ParseConfig, NumbersAfterTheFirstEquals) {
  struct Case {
    const char* line;
    int32_t asInt;
    float asFloat;
  };
  const Case cases[] = {
      {"    X axis range start = -11300", -11300, -11300.0f},
      {"    X axis voltage increment = 0.0001", 0, 0.0001f},
      {"key=  +7  ", 7, 7.0f},
      {"key = abc", 0, 0.0f},
      {"key =", 0, 0.0f},
      {"no equals 5", 0, 0.0f},
      {"a = 1 = 2", 1, 1.0f},
      {"key = 12\r", 12, 12.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testapp::parseConfigInt(c.line), c.asInt) << c.line;
    EXPECT_FLOAT_EQ(testapp::parseConfigFloat(c.line), c.asFloat) << c.line;
  }
}

TEST_F(ParameterFiles, ACommaLocaleChangesNoValue) {
  TestParameterBlock corvo{};
  TestParameterBlock tabla{};
  CalibrationLimits limits{};
  {
    // The loads run while this object lives and the checks come after its scope. As no file exists
    // yet, both writing and reading happen under the comma locale.
    testsupport::ScopedCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << locale.Reason();
    testapp::LoadTablaParameters(folder_, testapp::kTablaParameterFile, 7, tabla, limits);
    testapp::LoadBrumelParameters(folder_, corvo);
  }
  // Written and read under the comma locale, the files are the C locale's.
  EXPECT_EQ(Lines(testapp::kTablaParameterFile)[52], "    X axis voltage change = 0.15");
  // Fractions show the difference: a reader that followed the locale would stop at the '.' and
  // give 0 for 0.15.
  EXPECT_FLOAT_EQ(tabla.friction[0].voltageChange, 0.15f);
  EXPECT_FLOAT_EQ(corvo.frictionMaxVoltage[2], 0.5f);
}

}  // namespace
