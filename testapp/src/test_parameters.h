#pragma once
// The manufacturing limits of the device tests: "TablaConfig.dat" (read by section and key) and
// "BrumelConfig.dat" (read by the position of its key lines) in the folder "Configuration Files".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testapp {

inline constexpr const char* kParameterFolder = "Configuration Files";
inline constexpr const char* kTablaParameterFile = "TablaConfig.dat";
inline constexpr const char* kBrumelParameterFile = "BrumelConfig.dat";
// Far above any real parameter file (the defaults are a few kilobytes).
inline constexpr size_t kParameterFileLimit = 1024 * 1024;

// The encoder ranges of a block: start and end of each of the six axes (X, Y, Z of the base,
// then of the stylus).
inline constexpr int kEncoderRangeValues = 12;
inline constexpr int kStylusRangeOffset = 6;  // where the stylus axes' values start

// One file's values. The "bool" fields take a 32-bit slot and hold 0 or 1.
struct TestParameterBlock {
  int32_t encoderRange[kEncoderRangeValues];  // X start, X end, Y, Z, then the stylus X, Y, Z
  int32_t switchPressedTransitions;
  int32_t presenceHeldTransitions;
  int32_t encoderTestsCanFail;
  int32_t amplifierEnabledTransitions;
  int32_t amplifierTestCanFail;
  float forceVoltage[6];  // X min, X max, Y min, Y max, Z min, Z max
  int32_t forceTestsCanFail;
  float frictionMaxVoltage[3];
  struct FrictionAxis {
    int32_t encoderChange;
    float voltageIncrement;
    float voltageChange;
  } friction[3];
  int32_t frictionTestsCanFail;
  float capstanMaxVoltage[3];
  struct CapstanAxis {
    int32_t encoderChange;
    float moveVoltage;
    float moveDamping;
  } capstan[3];
  int32_t timeAtMaxVolts;
  int32_t capstanTestsCanFail;
  float boxStiffness[3];
  int32_t boxWallTransitions;
  int32_t boxTicksAtMaxForce;
  int32_t boxTestCanFail;
};
static_assert(sizeof(TestParameterBlock) == 57 * 4);
static_assert(offsetof(TestParameterBlock, forceVoltage) == 17 * 4);
static_assert(offsetof(TestParameterBlock, friction) == 27 * 4);
static_assert(offsetof(TestParameterBlock, capstan) == 40 * 4);
static_assert(offsetof(TestParameterBlock, boxTestCanFail) == 56 * 4);

// Flag and gap width limits of the calibration check: per axis X, Y, Z the (min, max) pairs of
// flag 1, flag 2, flag 3, gap 1 and gap 2.
struct CalibrationLimits {
  enum Width { kFlag1, kFlag2, kFlag3, kGap1, kGap2 };
  int32_t width[3][5][2];
};
static_assert(sizeof(CalibrationLimits) == 30 * 4);

// Hardware revisions whose arms carry three flags and two gaps on X and Y (flag table A with
// the "Rev 7" limits).
inline bool IsFlagAndGapRevision(int hardwareRev) { return hardwareRev >= 2 && hardwareRev <= 7; }

// `folder` + '/' + file name.
std::string ParameterFilePath(std::string_view folder, std::string_view fileName);

// The default files, written line by line (182 and 104 lines); the folder is created when
// missing. False when the file could not be written.
bool WriteDefaultTablaConfig(const std::string& path);
bool WriteDefaultBrumelConfig(const std::string& path);

// A parameter file is read only when it is a regular file of at most kParameterFileLimit
// bytes, opened without waiting (a FIFO or a device at its place never holds the caller up).
// A file refused, or missing and not writable, is left as it is and the default file's values
// are used; `refusal`, when given, then takes the line for the error log (else it is emptied).

// The Tabla file of `folder` (written first when missing) into `block` and `limits`; the
// calibration section is "[Calibration test - Rev 7]" for hardware revisions 2 to 7.
void LoadTablaParameters(const std::string& folder, std::string_view fileName, int hardwareRev,
                         TestParameterBlock& block, CalibrationLimits& limits,
                         std::string* refusal = nullptr);
// The width limits of one calibration section of the Tabla file of `folder`.
void ReadCalibrationTestLimits(const std::string& folder, std::string_view section,
                               CalibrationLimits& limits);
// The Brumel file of `folder` (written first when missing) into `block` by key-line position;
// 1 when read, -1 when it was not (the block then holds the default file's values).
int LoadBrumelParameters(const std::string& folder, TestParameterBlock& block,
                         std::string* refusal = nullptr);

// The text after the first '=' of a key line as a number; blanks around it are ignored and
// text that is no number gives 0.
float parseConfigFloat(std::string_view line);
int32_t parseConfigInt(std::string_view line);

}  // namespace testapp
