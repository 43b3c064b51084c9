// The automatic calibration of the Tabla arm, driven by synthetic sweeps of the arm axes across
// their optical flags: the edge tracker, the width windows of the reference tables, the choice
// of the slowest crossing and the offsets it gives.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "devices/calibration.h"
#include "support/calibration_rig.h"

namespace {

constexpr uint8_t kFlagBits = 0x1C;  // the three axis flags in the status byte

using Interval = std::pair<int32_t, int32_t>;  // flag on for readings in [first, second)

class AutoCalibration : public CalibrationRig {
 protected:
  AutoCalibration() { Restart(); }

  // A new calibration object (as a new start of the device), which sees the arm where it is.
  void Restart() {
    calibration_.reset();
    calibration_ = std::make_unique<CTandrelAutoCalibration>(device_.get());
    Tick();
  }

  // One servo tick with the arm at `position_`, each axis's flag on inside its intervals.
  void Tick() {
    uint8_t status = FakeConnection::kDefaultStatus & ~kFlagBits;
    for (int axis = 0; axis < 3; ++axis) {
      for (const Interval& flag : flags_[axis]) {
        if (position_[axis] >= flag.first && position_[axis] < flag.second) {
          status |= CTandrelAutoCalibration::kFlagBit[axis];
        }
      }
    }
    SetImage(FakeConnection::Image({static_cast<int16_t>(position_[0]), static_cast<int16_t>(position_[1]),
                                    static_cast<int16_t>(position_[2])},
                                   {}, status, revision_));
    calibration_->IsCalibrationNeeded(true);
  }

  // Moves `axis` to `to` in steps of `step` counts per tick.
  void MoveTo(int axis, int32_t to, int32_t step) {
    const int32_t direction = to >= position_[axis] ? 1 : -1;
    step = direction * std::abs(step);
    while (position_[axis] != to) {
      const int32_t next = position_[axis] + step;
      position_[axis] = (direction > 0 ? next > to : next < to) ? to : next;
      Tick();
    }
  }

  // The axis's single flag [start, start + width), crossed once upwards at one count per tick.
  void CrossOnce(int axis, int32_t width, int32_t start = 100) {
    flags_[axis] = {{start, start + width}};
    MoveTo(axis, start - 10, 1);
    MoveTo(axis, start + width + 10, 1);
  }

  const FlagRecord* Flag(int axis, int row) const { return calibration_->axisTable[axis].flags[row]; }
  const FlagRecord* Gap(int axis, int slot) const { return calibration_->axisTable[axis].gaps[slot]; }
  int Status() const {
    int bits = 0;
    calibration_->GetCalibrationStatus(bits);
    return bits;
  }

  std::unique_ptr<CTandrelAutoCalibration> calibration_;
  int32_t position_[3] = {0, 0, 0};
  std::vector<Interval> flags_[3];
  uint8_t revision_ = 0;
};

TEST_F(AutoCalibration, FreshArmReportsAllAxesIncorrect) {
  EXPECT_EQ(Status(), 0xF0);
  EXPECT_TRUE(calibration_->IsCalibrationNeeded(false));
  EXPECT_EQ(calibration_->flagTable, &kFlagTableA);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(calibration_->risePosition[axis], INT_MAX);
    EXPECT_EQ(calibration_->fallPosition[axis], INT_MAX);
    EXPECT_EQ(calibration_->newVelocity[axis], INT_MAX);
  }
  EXPECT_EQ(calibration_->stepCount, 3);
  EXPECT_EQ(calibration_->evaluationCount, 1);
}

// Widths strictly inside a row's window are stored in that row's slot; at or outside every
// window nothing is stored.
TEST_F(AutoCalibration, FlagWidthsAgainstTheWindowsOfTableA) {
  struct Case {
    int axis;
    int32_t width;
    int row;  // -1: no record
  };
  const Case cases[] = {
      {0, 950, -1},  {0, 951, 0},   {0, 1349, 0}, {0, 1350, -1}, {0, 1400, -1}, {0, 1425, -1},
      {0, 1426, 1},  {0, 1749, 1},  {0, 1851, 2}, {0, 2249, 2},  {0, 2250, -1}, {1, 951, 0},
      {1, 1249, 0},  {1, 1250, -1}, {1, 1326, 1}, {1, 1599, 1},  {1, 1676, 2},  {1, 1999, 2},
      {1, 2000, -1}, {2, 800, -1},  {2, 801, 0},  {2, 1399, 0},  {2, 1400, -1}, {2, 1700, -1},
  };
  for (const Case& c : cases) {
    Restart();
    CrossOnce(c.axis, c.width);
    const AxisFlagTable& table = calibration_->axisTable[c.axis];
    for (int row = 0; row < 3; ++row) {
      if (row == c.row) {
        ASSERT_NE(table.flags[row], nullptr) << "axis " << c.axis << " width " << c.width;
        EXPECT_EQ(table.flags[row]->width, c.width);
      } else {
        EXPECT_EQ(table.flags[row], nullptr) << "axis " << c.axis << " width " << c.width << " row " << row;
      }
    }
    EXPECT_EQ(table.flagCount, c.row >= 0 ? 1 : 0) << "axis " << c.axis << " width " << c.width;
    EXPECT_EQ(table.gapCount, 0);
    flags_[c.axis].clear();
    position_[c.axis] = 0;
  }
}

TEST_F(AutoCalibration, TableBFromHardwareRevision9) {
  revision_ = 9;
  Restart();
  EXPECT_EQ(calibration_->flagTable, &kFlagTableB);
  CrossOnce(0, 1200);  // row 0 of table A; row 1 of table B
  EXPECT_EQ(Flag(0, 0), nullptr);
  ASSERT_NE(Flag(0, 1), nullptr);
  CrossOnce(2, 500);
  ASSERT_NE(Flag(2, 0), nullptr);
  revision_ = 0x78;  // velocity bits do not count: revision 8
  Tick();
  EXPECT_EQ(calibration_->flagTable, &kFlagTableA);
}

TEST_F(AutoCalibration, CrossingGivesTheRecordAndTheOffset) {
  CrossOnce(0, 1200, 100);
  const FlagRecord* flag = Flag(0, 0);
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->start, 100);
  EXPECT_EQ(flag->stop, 1300);
  EXPECT_EQ(flag->width, 1200);
  EXPECT_EQ(flag->middle, 700);
  EXPECT_EQ(flag->velocity, 2);  // one count at each edge tick
  // The offset: the flag's middle minus the row's reference position.
  EXPECT_EQ(calibration_->offsetFound[0], 1);
  EXPECT_EQ(calibration_->newOffset[0], 700 + 5439);
  EXPECT_EQ(calibration_->newVelocity[0], 2);
  EXPECT_EQ(calibration_->offsetIncorrect[0], 1);
  EXPECT_EQ(Status(), 0x01 | 0x10 | 0x20 | 0x40 | 0x80);
}

TEST_F(AutoCalibration, DownwardCrossingKeepsItsSignedSpeed) {
  flags_[1] = {{100, 1300}};
  MoveTo(1, 1400, 100);
  MoveTo(1, 0, 4);
  const FlagRecord* flag = Flag(1, 0);
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->start, 96);   // the first reading below the flag
  EXPECT_EQ(flag->stop, 1296);  // the first reading on it
  EXPECT_EQ(flag->velocity, -8);
  EXPECT_EQ(calibration_->newOffset[1], 696 + 10334);
  EXPECT_EQ(calibration_->newVelocity[1], -8);
}

TEST_F(AutoCalibration, ReversalBetweenEdgesGivesNoRecord) {
  flags_[0] = {{100, 1300}};
  MoveTo(0, 90, 1);
  MoveTo(0, 700, 5);  // rising edge moving up
  MoveTo(0, 50, 5);   // back out of the same side: falling edge moving down
  EXPECT_EQ(Flag(0, 0), nullptr);
  EXPECT_EQ(calibration_->axisTable[0].flagCount, 0);
  // Neither does a gap start at that fall: the next rise moves up again.
  EXPECT_EQ(calibration_->offsetFound[0], 0);
  MoveTo(0, 1400, 5);
  ASSERT_NE(Flag(0, 0), nullptr) << "a clean crossing afterwards still counts";
  EXPECT_EQ(calibration_->axisTable[0].gapCount, 0);
}

TEST_F(AutoCalibration, ReversalWithAFlagWideIntervalGivesNoRecord) {
  // Entering upwards at 100 and leaving downwards in one fast tick to -1000: the readings of
  // the two edges are 1100 apart (inside row 0's window), but the flag was never crossed.
  flags_[0] = {{100, 1300}};
  MoveTo(0, 90, 1);
  MoveTo(0, 1200, 5);
  MoveTo(0, -1000, 2200);
  EXPECT_EQ(Flag(0, 0), nullptr);
  EXPECT_EQ(calibration_->axisTable[0].flagCount, 0);
}

TEST_F(AutoCalibration, SlowerCrossingReplacesTheRecordFasterDoesNot) {
  flags_[0] = {{100, 1300}};
  MoveTo(0, 0, 100);
  MoveTo(0, 1400, 4);  // speed 4 up
  ASSERT_NE(Flag(0, 0), nullptr);
  EXPECT_EQ(Flag(0, 0)->velocity, 8);
  MoveTo(0, 0, 2);  // slower, downwards
  EXPECT_EQ(Flag(0, 0)->velocity, -4);
  EXPECT_EQ(Flag(0, 0)->middle, 698);
  MoveTo(0, 1400, 5);  // faster: kept
  EXPECT_EQ(Flag(0, 0)->velocity, -4);
  EXPECT_EQ(calibration_->axisTable[0].flagCount, 1);
  EXPECT_EQ(calibration_->newOffset[0], 698 + 5439);
  EXPECT_EQ(calibration_->newVelocity[0], -4);
}

TEST_F(AutoCalibration, GapsBetweenFlags) {
  // Axis 0: flags of 1200 and 2000 counts with a gap of 4000 (row 3) between them.
  flags_[0] = {{0, 1200}, {5200, 7200}};
  MoveTo(0, -100, 100);
  Restart();
  MoveTo(0, 7300, 10);
  const AxisFlagTable& table = calibration_->axisTable[0];
  EXPECT_EQ(table.flagCount, 2);
  EXPECT_EQ(table.gapCount, 1);
  ASSERT_NE(Flag(0, 0), nullptr);
  ASSERT_NE(Flag(0, 2), nullptr);
  ASSERT_NE(Gap(0, 0), nullptr);
  EXPECT_EQ(Gap(0, 0)->start, 1200);
  EXPECT_EQ(Gap(0, 0)->stop, 5200);
  EXPECT_EQ(Gap(0, 0)->middle, 3200);
  EXPECT_EQ(Gap(0, 0)->velocity, 20);
  EXPECT_EQ(Gap(0, 1), nullptr);
  EXPECT_EQ(Gap(0, 2), nullptr);
  // All three crossed at the same speed: the first flag row gives the offset.
  EXPECT_EQ(calibration_->newOffset[0], 600 + 5439);
}

TEST_F(AutoCalibration, TheSlowestOfFlagsAndGapsGivesTheOffset) {
  // Axis 1: a gap of 2400 counts (row 4, reference -4320) between two flags, the gap's edges
  // crossed more slowly than either flag's.
  flags_[1] = {{0, 1100}, {3500, 4600}};
  MoveTo(1, -100, 100);
  Restart();
  MoveTo(1, 1090, 10);
  MoveTo(1, 1110, 1);  // slow fall
  MoveTo(1, 3490, 10);
  MoveTo(1, 3510, 1);  // slow rise
  MoveTo(1, 4700, 10);
  ASSERT_NE(Gap(1, 1), nullptr);
  EXPECT_EQ(Gap(1, 1)->width, 2400);
  EXPECT_EQ(Gap(1, 1)->velocity, 2);
  EXPECT_EQ(calibration_->newOffset[1], 2300 + 4320);
  EXPECT_EQ(calibration_->newVelocity[1], 2);
}

TEST_F(AutoCalibration, AxisTwoHasNoGaps) {
  flags_[2] = {{0, 1000}, {3000, 4000}};
  MoveTo(2, -100, 100);
  Restart();
  MoveTo(2, 4100, 10);
  EXPECT_EQ(calibration_->axisTable[2].gapCount, 0);
  EXPECT_EQ(calibration_->axisTable[2].flagCount, 1);
}

TEST_F(AutoCalibration, MatchingCandidatesOnAllAxesReadFound) {
  // The stored offsets (as a start with them in the file) are those the flags will give.
  const int32_t stored[3] = {700 + 5439, 700 + 10334, 700 - 1295};
  for (int i = 0; i < 3; ++i) {
    calibration_->currentOffset[i] = stored[i] + (i == 1 ? 224 : 0);
    calibration_->velocity[i] = 50;
    calibration_->offsetIncorrect[i] = 0;
  }
  CrossOnce(0, 1200);
  CrossOnce(1, 1200);
  EXPECT_FALSE(calibration_->IsCalibrationNeeded(true)) << "axis 2 has its stored offset";
  CrossOnce(2, 1200);
  EXPECT_FALSE(calibration_->IsCalibrationNeeded(true));
  EXPECT_EQ(Status(), 0x0F);
  calibration_->currentOffset[1] = stored[1] + 225;
  Tick();
  EXPECT_EQ(Status(), 0x0F | 0x20);
}

TEST_F(AutoCalibration, EvaluationRunsEveryTickThenEveryThousandth) {
  while (calibration_->evaluationCount < 5200) Tick();
  EXPECT_EQ(calibration_->offsetFound[0], 0);
  flags_[0] = {{100, 1300}};
  MoveTo(0, 1400, 2);  // 700 ticks: completes before tick 6000
  ASSERT_LT(calibration_->evaluationCount, 6000);
  ASSERT_NE(Flag(0, 0), nullptr);
  EXPECT_EQ(calibration_->offsetFound[0], 0) << "no evaluation between multiples of 1000";
  while (calibration_->evaluationCount <= 6000) Tick();
  EXPECT_EQ(calibration_->offsetFound[0], 1);
}

TEST_F(AutoCalibration, ClearingTheTablesStartsAfresh) {
  CrossOnce(0, 1200);
  flags_[0] = {{0, 1200}};
  position_[0] = 500;  // on the flag
  Tick();
  calibration_->ClearCalibrationTables();
  EXPECT_EQ(Flag(0, 0), nullptr);
  EXPECT_EQ(calibration_->axisTable[0].flagCount, 0);
  EXPECT_EQ(calibration_->evaluationCount, 0);
  EXPECT_EQ(calibration_->stepCount, 0);
  // The next tick only initialises the tracker: leaving the flag afterwards is a fall
  // without a rise.
  MoveTo(0, 1300, 10);
  EXPECT_EQ(Flag(0, 0), nullptr);
  EXPECT_EQ(calibration_->offsetFound[0], 0);
}

TEST_F(AutoCalibration, UserCorrectionsWin) {
  calibration_->userCorrectionsSet = 1;
  calibration_->stateReset = 0;
  Tick();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calibration_->offsetFound[i], 1);
    EXPECT_EQ(calibration_->offsetIncorrect[i], 0);
  }
  EXPECT_EQ(Status(), 8);
}

TEST_F(AutoCalibration, DestructionWritesTheMergedOffsets) {
  CrossOnce(0, 1200);
  calibration_.reset();
  CTandrelCalibration loaded(device_.get());
  loaded.LoadCalibration(kDevice);
  EXPECT_EQ(loaded.currentOffset[0], 700 + 5439);
  EXPECT_EQ(loaded.velocity[0], 2);
  EXPECT_EQ(loaded.velocity[1], INT_MAX);
  const std::string log = Log();
  EXPECT_NE(log.find("CTandrelCalibration::WriteEncoderOffsets called"), std::string::npos);
  EXPECT_NE(log.find("CTandrelAutoCalibration::WriteEncoderOffsets updated offsets 1\n"), std::string::npos);
}

TEST_F(AutoCalibration, LoadsTheFileAtConstruction) {
  CrossOnce(0, 1200);
  Restart();  // writes, then a new object reads
  EXPECT_EQ(calibration_->currentOffset[0], 700 + 5439);
  EXPECT_STREQ(calibration_->deviceName, kDevice);
  EXPECT_EQ(calibration_->stateReset, 0);
}

TEST_F(AutoCalibration, IndexEncodersAreNotUsed) {
  const int16_t words[6] = {1, 2, 3, 4, 5, 6};
  calibration_->SetIndexEncoders(words);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(calibration_->indexEncoder[i], 0);
}

TEST_F(AutoCalibration, CalibrationOnceSetting) {
  struct Case {
    std::optional<std::string> value;
    int32_t once, limit;
  };
  const Case cases[] = {{std::nullopt, 0, 0}, {"1", 1, 1},   {"3x", 1, 3}, {"0", 0, 0},
                        {"abc", 0, 0},        {"-2", 0, -2}, {" 7", 1, 7}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("KVX_CALIBRATION_ONCE", c.value->c_str(), 1);
    } else {
      ::unsetenv("KVX_CALIBRATION_ONCE");
    }
    CTandrelAutoCalibration probe(device_.get());
    EXPECT_EQ(probe.calibrateOnce, c.once) << c.value.value_or("(unset)");
    EXPECT_EQ(probe.calibrateOnceLimit, c.limit) << c.value.value_or("(unset)");
    probe.userCorrectionsSet = 1;  // keep its destructor from writing
    probe.stateReset = 0;
  }
  ::unsetenv("KVX_CALIBRATION_ONCE");
}

}  // namespace
