// Two programs on one arm share its calibration file: what one of them writes carries only what
// it calibrated since it read the file, and the other's lines stay for the rest. Program A is
// the calibration object under test; program B's writes are made by the test, as another
// process would make them, between A's reading of the file and A's close or update.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/calibration.h"
#include "support/calibration_rig.h"

namespace {

namespace fs = std::filesystem;

constexpr int16_t kCorvoInkwell[6] = {0, -659, -910, 2048, 2654, 2048};
// Raw words of a seated stylus and the offsets they give (as in the inkwell tests).
constexpr int16_t kSeated[6] = {1000, -500, 200, 2100, 2600, 77};
constexpr int32_t kCorvoOffsets[3] = {1000, 65036 + 659, 200 + 910};

// A calibration file in the library's own format: angles in degrees, crossing speeds, and the
// user-corrections flag.
std::string CalibrationText(const double degrees[6], const int32_t velocities[6], int corrections) {
  std::string text;
  char line[96];
  for (int i = 0; i < 6; ++i) {
    std::snprintf(line, sizeof line, "Angle%d %.6f \n", i + 1, degrees[i]);
    text += line;
  }
  for (int i = 0; i < 6; ++i)
    text += "Velocity" + std::to_string(i + 1) + " " + std::to_string(velocities[i]) + " \n";
  return text + "UserCorrectionsSet " + std::to_string(corrections) + " \n";
}

constexpr double kEarlierAngles[6] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
constexpr int32_t kEarlierSpeeds[6] = {5, 5, 5, 5, 5, 5};
constexpr double kTheirAngles[6] = {3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
constexpr int32_t kTheirSpeeds[6] = {1, 1, 1, 1, 1, 2};

// What program B does to the file while A holds the arm.
enum class Meanwhile {
  kNothing,
  kRecalibrated,  // B's inkwell calibration: new offsets on every axis
  kCorrected,     // B's user angle corrections
  kDeleted,       // B lost its calibration (the file was deleted)
};

struct SharedCase {
  const char* name;
  bool calibrates;  // A's stylus goes into the inkwell after the start: candidates wait for the close
  Meanwhile meanwhile;
};

class SharedCalibrationFile : public CalibrationRig, public ::testing::WithParamInterface<SharedCase> {
 protected:
  SharedCalibrationFile() : CalibrationRig(kModelCorvo) {}

  // One tick with the stylus seated or not (the inkwell input reads 0 while it is seated).
  void Tick(CTandrelCalibration& calibration, bool seated) {
    uint8_t status = FakeConnection::kDefaultStatus;
    if (!seated) status &= ~kStatusInput0;
    SetImage(FakeConnection::Image({kSeated[0], kSeated[1], kSeated[2]}, {kSeated[3], kSeated[4], kSeated[5]},
                                   status));
    calibration.IsCalibrationNeeded(true);
  }
  void Meanwhile(Meanwhile what) {
    switch (what) {
      case Meanwhile::kNothing:
        break;
      case Meanwhile::kRecalibrated:
        WriteCalibrationFile(CalibrationText(kTheirAngles, kTheirSpeeds, 0));
        break;
      case Meanwhile::kCorrected:
        WriteCalibrationFile(CalibrationText(kTheirAngles, kTheirSpeeds, 1));
        break;
      case Meanwhile::kDeleted:
        fs::remove(CalibrationFile());
        break;
    }
  }
  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
  }
};

TEST_P(SharedCalibrationFile, AProgramClosingWritesOnlyWhatItCalibrated) {
  const SharedCase& c = GetParam();
  const std::string earlier = CalibrationText(kEarlierAngles, kEarlierSpeeds, 0);
  WriteCalibrationFile(earlier);
  auto a = std::make_unique<CTandrelInkwellCalibration>(kCorvoInkwell, device_.get());
  Tick(*a, false);  // lifted at the start: nothing taken, nothing written
  ASSERT_EQ(ReadCalibrationFile(), earlier);
  if (c.calibrates) {
    for (int i = 0; i < 500; ++i) Tick(*a, true);
    ASSERT_EQ(a->offsetIncorrect[0], 1) << "the candidates wait for the close";
  }
  const std::string before = fs::exists(CalibrationFile()) ? ReadCalibrationFile() : std::string();
  Meanwhile(c.meanwhile);
  const bool existed = fs::exists(CalibrationFile());
  const std::string theirs = existed ? ReadCalibrationFile() : std::string();
  a.reset();  // A closes

  if (!c.calibrates) {
    // A program that calibrated nothing leaves the file as the other one left it, byte for byte.
    ASSERT_EQ(fs::exists(CalibrationFile()), existed);
    if (existed) {
      EXPECT_EQ(ReadCalibrationFile(), theirs);
    }
    return;
  }
  ASSERT_TRUE(fs::exists(CalibrationFile()));
  const std::string text = ReadCalibrationFile();
  CTandrelCalibration next(device_.get());  // what the next opening reads
  next.LoadCalibration(kDevice);
  if (c.meanwhile == Meanwhile::kCorrected) {
    // The user's corrections of the arm axes win over offsets A found by itself.
    for (const char* line : {"Angle1 3.000000 \n", "Angle2 4.000000 \n", "Angle3 5.000000 \n",
                             "Velocity1 1 \n", "UserCorrectionsSet 1 \n"}) {
      EXPECT_TRUE(Has(text, line)) << line << " in\n" << text;
    }
    EXPECT_FALSE(Has(text, "Angle4 6.000000 \n")) << "A's gimbal offsets: " << text;
    EXPECT_TRUE(Has(text, "Velocity4 0 \n")) << text;
  } else {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(next.currentOffset[i], kCorvoOffsets[i]) << "axis " << i;
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(Has(text, "Velocity" + std::to_string(i + 1) + " 0 \n"))
          << "A's axis " << i << ": " << text;
    }
    EXPECT_TRUE(Has(text, "UserCorrectionsSet 0 \n")) << text;
  }
  // The axis A's inkwell never finds keeps what the file holds now (A's own when it is gone).
  const bool theirsLeft = c.meanwhile == Meanwhile::kRecalibrated || c.meanwhile == Meanwhile::kCorrected;
  EXPECT_TRUE(Has(text, theirsLeft ? "Velocity6 2 \n" : "Velocity6 5 \n")) << text;
  if (theirsLeft) {
    EXPECT_TRUE(Has(text, "Angle6 8.000000 \n")) << text;
  } else if (c.meanwhile == Meanwhile::kNothing) {
    EXPECT_TRUE(Has(text, "Angle6 1.000000 \n")) << "the earlier file's line: " << text;
  } else {
    EXPECT_NEAR(next.angle[5] * 57.29577951308232, 1.0, 0.1) << "A's own: " << text;
  }
  EXPECT_NE(text, before);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SharedCalibrationFile,
    ::testing::Values(SharedCase{"IdleWhileNothingHappened", false, Meanwhile::kNothing},
                      SharedCase{"IdleWhileTheOtherRecalibrated", false, Meanwhile::kRecalibrated},
                      SharedCase{"IdleWhileTheOtherCorrected", false, Meanwhile::kCorrected},
                      SharedCase{"IdleWhileTheFileWasDeleted", false, Meanwhile::kDeleted},
                      SharedCase{"CalibratedWhileNothingHappened", true, Meanwhile::kNothing},
                      SharedCase{"CalibratedWhileTheOtherRecalibrated", true, Meanwhile::kRecalibrated},
                      SharedCase{"CalibratedWhileTheOtherCorrected", true, Meanwhile::kCorrected},
                      SharedCase{"CalibratedWhileTheFileWasDeleted", true, Meanwhile::kDeleted}),
    [](const ::testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.name); });

// The automatic calibration (Tabla) that found nothing leaves the file another program wrote.
TEST_F(CalibrationRig, AnAutomaticCalibrationThatFoundNothingLeavesTheOthersFile) {
  const std::string earlier = CalibrationText(kEarlierAngles, kEarlierSpeeds, 0);
  for (const bool deleted : {false, true}) {
    WriteCalibrationFile(earlier);
    auto a = std::make_unique<CTandrelAutoCalibration>(device_.get());
    if (deleted) {
      fs::remove(CalibrationFile());
    } else {
      WriteCalibrationFile(CalibrationText(kTheirAngles, kTheirSpeeds, 0));
    }
    a.reset();
    if (deleted) {
      EXPECT_FALSE(fs::exists(CalibrationFile())) << "a lost calibration is not brought back";
    } else {
      EXPECT_EQ(ReadCalibrationFile(), CalibrationText(kTheirAngles, kTheirSpeeds, 0));
    }
  }
}

// User corrections of the arm axes, made after another program recalibrated the gimbals: the
// file gets the corrected arm axes and keeps the other program's gimbal lines.
TEST_F(CalibrationRig, AngleCorrectionsKeepTheGimbalLinesAnotherProgramWrote) {
  WriteCalibrationFile(CalibrationText(kEarlierAngles, kEarlierSpeeds, 0));
  CTandrelCalibration a(device_.get());
  a.LoadCalibration(kDevice);
  WriteCalibrationFile(CalibrationText(kTheirAngles, kTheirSpeeds, 0));
  const double corrections[3] = {10.0, 20.0, 30.0};
  ASSERT_EQ(a.SetAngleOffsets(corrections), 1);
  const std::string text = ReadCalibrationFile();
  for (const char* line : {"Angle4 6.000000 \n", "Angle5 7.000000 \n", "Angle6 8.000000 \n", "Velocity4 1 \n",
                           "Velocity6 2 \n", "UserCorrectionsSet 1 \n"}) {
    EXPECT_TRUE(text.find(line) != std::string::npos) << line << " in\n" << text;
  }
  EXPECT_EQ(text.find("Angle1 3.000000 \n"), std::string::npos) << text;
  CTandrelCalibration next(device_.get());
  next.LoadCalibration(kDevice);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next.currentOffset[i], a.currentOffset[i]) << "axis " << i;
}

}  // namespace
