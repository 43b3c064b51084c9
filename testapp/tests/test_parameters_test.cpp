#include "test_parameters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/comma_locale.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testapp::CalibrationLimits;
using testapp::TestParameterBlock;

class ParameterFiles : public ::testing::Test {
 protected:
  std::vector<std::string> Lines(const char* file) const {
    std::ifstream in(fs::path(folder_) / file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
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
  EXPECT_EQ(tabla.encoderTestsCanFail, 0);
  EXPECT_EQ(tabla.boxTestCanFail, 0);
}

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

TEST_F(ParameterFiles, BrumelValuesFollowTheKeyLinePositions) {
  TestParameterBlock block{};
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

TEST_F(ParameterFiles, ShortBrumelFileLeavesTheFieldsItDoesNotReach) {
  fs::create_directories(folder_);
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

TEST_F(ParameterFiles, UnopenableBrumelFileLeavesTheBlockAndSaysSo) {
  fs::create_directories(fs::path(folder_) / testapp::kBrumelParameterFile);  // a folder in its place
  TestParameterBlock block{};
  block.timeAtMaxVolts = 12;
  EXPECT_EQ(testapp::LoadBrumelParameters(folder_, block), -1);
  EXPECT_EQ(block.timeAtMaxVolts, 12);
}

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
    testsupport::ScopedCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << locale.Reason();
    testapp::LoadTablaParameters(folder_, testapp::kTablaParameterFile, 7, tabla, limits);
    testapp::LoadBrumelParameters(folder_, corvo);
  }
  // Written and read under the comma locale, the files are the C locale's.
  EXPECT_EQ(Lines(testapp::kTablaParameterFile)[52], "    X axis voltage change = 0.15");
  EXPECT_FLOAT_EQ(tabla.friction[0].voltageChange, 0.15f);
  EXPECT_FLOAT_EQ(corvo.frictionMaxVoltage[2], 0.5f);
}

}  // namespace
