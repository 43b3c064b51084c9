// The forces log: its header, rows only for forces above the continuous limit, at most one row
// per tenth of a second, and one log per process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "devices/thermal_forces_log.h"
#include "devices/thermal_model.h"
#include "iolib/device_data.h"
#include "testing/comma_locale.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

// Drives the process-wide forces log through real files and reads the results back as text. The
// fixture moves the process into a temporary folder, because the log is opened by device name
// alone, and supplies a continuous limit of 3.0 and a different temperature for each motor. A test
// that opens a log closes it before reading the file, so buffered rows cannot be missed.
constexpr char kHeader[] =
    "Time\tF[0]\tF[1]\tF[2]\tF[3]\tF[4]\tF[5]\tTCu[0]\tTCu[1]\tTCu[2]\tTCu[3]\tTCu[4]\tTCu[5]"
    "\tTFe[0]\tTFe[1]\tTFe[2]\tTFe[3]\tTFe[4]\tTFe[5]\n";

// The log is created in the current directory: each test runs in a folder of its own.
class ForcesLog : public ::testing::Test {
 protected:
  // previous_ is taken before the body changes the folder. root_ gets its path from dir_, so dir_
  // has to stay declared ahead of it.
  ForcesLog() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(root_);
    data_.nominalMaxContinuousForce = 3.0;
    InitializeThermalState(data_.thermal);
    for (int i = 0; i < 6; ++i) {
      // Halves and quarters are exact in binary, so the printed decimals can be compared as text:
      // motor 2 gives 32.500000 and 30.250000.
      data_.thermal.copperTemp[i] = 30.5 + i;
      data_.thermal.ironTemp[i] = 28.25 + i;
    }
  }
  ~ForcesLog() override {
    // Also runs after tests that closed the log themselves, so a repeated close has to be
    // harmless. The folder is restored here, before dir_ is destroyed, so the process is no longer
    // inside it.
    CloseForcesLog();
    std::filesystem::current_path(previous_);
  }

  // A missing file gives no lines instead of an error, so a count of 1 proves that the header was
  // written. The final newline adds no empty line.
  std::vector<std::string> Lines(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Text(const std::string& name) const { return testsupport::ReadText(root_ / name); }

  _TANDREL_DEVICE_DATA data_{};

 private:
  testsupport::TempDir dir_{"forces"};
  std::filesystem::path previous_;
  std::filesystem::path root_ = dir_.path();
};

TEST_F(ForcesLog, OpeningWritesTheHeader) {
  ASSERT_TRUE(OpenForcesLog("Arm"));
  EXPECT_TRUE(IsForcesLogOpen());
  CloseForcesLog();
  EXPECT_FALSE(IsForcesLogOpen());
  EXPECT_EQ(Text("Forces (Arm).txt"), kHeader);
}

TEST_F(ForcesLog, ForcesWithinTheContinuousLimitWriteNothing) {
  ASSERT_TRUE(OpenForcesLog("Arm"));
  // Both signs sit exactly on the limit: the comparison is by magnitude, and only a larger force
  // counts.
  const double small[6] = {3.0, -3.0, 0.0, 2.9, -1.0, 3.0};
  // 250 ms spans at least two tenth-of-second boundaries, so the rate limit cannot be what keeps
  // rows out.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (std::chrono::steady_clock::now() < end) WriteForcesLogRow(data_, small);
  CloseForcesLog();
  EXPECT_EQ(Lines("Forces (Arm).txt").size(), 1u);
}

TEST_F(ForcesLog, RowsCarryTimeForcesAndTemperaturesInTheCLocale) {
  testsupport::ScopedCommaLocale locale;  // when available: the row must not change under it
  ASSERT_TRUE(OpenForcesLog("Arm"));
  const double force[6] = {0.0, 0.0, 0.0, 0.0, 0.0, -3.5};  // a torque alone is enough
  WriteForcesLogRow(data_, force);
  CloseForcesLog();
  const std::vector<std::string> lines = Lines("Forces (Arm).txt");
  ASSERT_EQ(lines.size(), 2u);
  const std::string& row = lines[1];
  // Stops before the fixed indexes below would read past a short row.
  ASSERT_GE(row.size(), 13u);
  // hh:mm:ss.mmm, then the 18 values.
  EXPECT_EQ(row[2], ':');
  EXPECT_EQ(row[5], ':');
  EXPECT_EQ(row[8], '.');
  EXPECT_EQ(row[12], '\t');
  EXPECT_EQ(row.substr(13),
            "0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t-3.500000\t"
            "30.500000\t31.500000\t32.500000\t33.500000\t34.500000\t35.500000\t"
            "28.250000\t29.250000\t30.250000\t31.250000\t32.250000\t33.250000");
}

TEST_F(ForcesLog, ContinuousLargeForcesWriteAtMostTenRowsASecond) {
  ASSERT_TRUE(OpenForcesLog("Arm"));
  const double large[6] = {10.0, 0, 0, 0, 0, 0};
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(450)) {
    WriteForcesLogRow(data_, large);
  }
  // Measured after the loop, so it covers every write. At 0.45 s the bound is 6.5, which allows
  // six rows: the first and five boundaries.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CloseForcesLog();
  const std::vector<std::string> lines = Lines("Forces (Arm).txt");
  const size_t rows = lines.size() - 1;
  EXPECT_GE(rows, 1u);
  // The first row, then one per tenth-of-second boundary crossed.
  EXPECT_LE(static_cast<double>(rows), elapsed * 10.0 + 2.0) << rows << " rows in " << elapsed << " s";
  // Character 9 is the tenths digit of hh:mm:ss.mmm. Neighbours suffice because the run is shorter
  // than a second, so no digit comes round again. Starting at 2 skips the header and the first
  // row, which has no predecessor.
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_NE(lines[i][9], lines[i - 1][9]) << "two rows in one tenth: " << lines[i - 1] << " / " << lines[i];
  }
}

TEST_F(ForcesLog, AnotherDeviceTakesOverTheOneLog) {
  ASSERT_TRUE(OpenForcesLog("Left"));
  // Opening while another log is open switches to the new file; the first keeps its header and
  // gets no more rows.
  ASSERT_TRUE(OpenForcesLog("Right"));
  const double large[6] = {10.0, 0, 0, 0, 0, 0};
  WriteForcesLogRow(data_, large);
  CloseForcesLog();
  EXPECT_EQ(Lines("Forces (Left).txt").size(), 1u);
  EXPECT_EQ(Lines("Forces (Right).txt").size(), 2u);
}

TEST_F(ForcesLog, WithoutALogNothingHappens) {
  const double large[6] = {10.0, 0, 0, 0, 0, 0};
  WriteForcesLogRow(data_, large);
  CloseForcesLog();
  EXPECT_FALSE(IsForcesLogOpen());
  // The force is above the limit, so only the lack of an open log explains the empty folder.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
  // A name that would leave the current directory opens nothing.
  EXPECT_FALSE(OpenForcesLog("../Arm"));
  EXPECT_FALSE(IsForcesLogOpen());
}

}  // namespace
