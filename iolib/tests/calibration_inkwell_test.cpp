// The inkwell calibration of the Corvo and Ulmar arms: the debounced inkwell input, when a
// seated stylus gives the offsets, and when they are applied.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "devices/calibration.h"
#include "support/calibration_rig.h"

namespace {

// Reference readings in axis order: an offset is the raw word minus its axis's entry. Axis 3 gives
// 2100 - 2048 = 52. Axis 1 has -500 read as 65036, so 65036 + 659 = 65695, which no longer fits in
// 16 bits.
constexpr int16_t kCorvoInkwell[6] = {0, -659, -910, 2048, 2654, 2048};
constexpr int16_t kUlmarInkwell[6] = {0, -1781, 3132, 0, 500, 0};
// Raw words of a seated stylus: axes 0, 1, 2 and the three gimbal words.
constexpr int16_t kSeated[6] = {1000, -500, 200, 2100, 2600, 77};
// What those give against the Corvo's reference readings (the words read as unsigned).
constexpr int32_t kCorvoOffsets[5] = {1000, 65036 + 659, 200 + 910, 2100 - 2048, 2600 - 2654};

class InkwellCalibration : public CalibrationRig {
 protected:
  explicit InkwellCalibration(int32_t model = kModelCorvo) : CalibrationRig(model) {}

  void Create(const int16_t* inkwell = kCorvoInkwell) {
    calibration_ = std::make_unique<CTandrelInkwellCalibration>(inkwell, device_.get());
  }

  // One tick with the stylus seated or not (the inkwell input reads 0 while it is seated).
  void Tick(bool seated, const int16_t* words = kSeated) {
    uint8_t status = FakeConnection::kDefaultStatus;
    // Inputs are active low: clearing the status bit makes input 0 read 1, the lifted state, so a
    // seated stylus keeps the default bit.
    if (!seated) status &= ~kStatusInput0;
    SetImage(FakeConnection::Image({words[0], words[1], words[2]}, {words[3], words[4], words[5]}, status));
    // Called for its side effects: each call advances the debounce by one tick and may take or
    // apply offsets.
    calibration_->IsCalibrationNeeded(true);
  }
  // These ticks carry the kSeated words even when lifted; a test that needs other words loops over
  // Tick itself.
  void Ticks(int count, bool seated) {
    for (int i = 0; i < count; ++i) Tick(seated);
  }

  // Destroying it writes the calibration file. As a member of the derived class it goes before the
  // members of the rig, which supplies the device.
  std::unique_ptr<CTandrelInkwellCalibration> calibration_;
};

class UlmarInkwellCalibration : public InkwellCalibration {
 protected:
  UlmarInkwellCalibration() : InkwellCalibration(kModelUlmar) {}
};

TEST_F(InkwellCalibration, ConstructionTakesTheReferenceReadings) {
  Create();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(calibration_->inkwellPosition[i], kCorvoInkwell[i]);
    EXPECT_EQ(calibration_->indexEncoder[i], kCorvoInkwell[i]);
  }
  EXPECT_EQ(calibration_->tickCount, 0);
  EXPECT_EQ(calibration_->changeCount, 0);
  EXPECT_EQ(calibration_->stateReset, 1);
  EXPECT_STREQ(calibration_->deviceName, kDevice);
}

// The first tick has no earlier state to debounce against, so a seated stylus is accepted without
// the 500-tick wait, and its offsets are applied and written too.
TEST_F(InkwellCalibration, SeatedAtTheFirstTickCalibratesAtOnce) {
  Create();
  Tick(true);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calibration_->newOffset[i], kCorvoOffsets[i]) << i;
    EXPECT_EQ(calibration_->currentOffset[i], kCorvoOffsets[i]) << i;
    EXPECT_EQ(calibration_->velocity[i], 0) << i;
    EXPECT_EQ(calibration_->offsetFound[i], 1) << i;
    EXPECT_EQ(calibration_->offsetIncorrect[i], 0) << i;
  }
  // Axis 5 stays unfound although its word (77) and reference (2048) are both present: the inkwell
  // calibrates axes 0 to 4.
  EXPECT_EQ(calibration_->currentOffset[5], 0);
  EXPECT_EQ(calibration_->offsetFound[5], 0);
  EXPECT_FALSE(calibration_->IsCalibrationNeeded(false));
  // A second object reads the offsets back while the first still lives, so the write came from the
  // tick and not from destruction.
  CTandrelCalibration loaded(device_.get());
  loaded.LoadCalibration(kDevice);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loaded.currentOffset[i], kCorvoOffsets[i]) << i;
}

TEST_F(InkwellCalibration, ChangeCountsAfter500ConsecutiveTicks) {
  Create();
  Tick(false);  // lifted at the start: nothing to take
  EXPECT_EQ(calibration_->inkwellState, 1);
  EXPECT_EQ(calibration_->offsetFound[0], 0);
  // changeCount counts the consecutive ticks that disagree with inkwellState; the 499th still
  // leaves the old state in force.
  Ticks(499, true);
  EXPECT_EQ(calibration_->inkwellState, 1);
  EXPECT_EQ(calibration_->changeCount, 499);
  EXPECT_EQ(calibration_->offsetFound[0], 0);
  Tick(true);
  EXPECT_EQ(calibration_->inkwellState, 0);
  // The candidates wait for UpdateOffsets.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calibration_->newOffset[i], kCorvoOffsets[i]) << i;
    EXPECT_EQ(calibration_->offsetIncorrect[i], 1) << i;
    EXPECT_EQ(calibration_->currentOffset[i], 0) << i;
  }
  EXPECT_EQ(calibration_->UpdateOffsets(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calibration_->currentOffset[i], kCorvoOffsets[i]) << i;
}

// One opposing tick zeroes the count. The 300 + 499 seated ticks do not add up, and the state
// flips only on the 500th in a row.
TEST_F(InkwellCalibration, InterruptedChangeStartsCountingAgain) {
  Create();
  Tick(false);
  Ticks(300, true);
  Tick(false);
  EXPECT_EQ(calibration_->changeCount, 0);
  Ticks(499, true);
  EXPECT_EQ(calibration_->inkwellState, 1);
  Tick(true);
  EXPECT_EQ(calibration_->inkwellState, 0);
}

TEST_F(InkwellCalibration, LiftingTakesNothing) {
  Create();
  Tick(true);
  const int32_t first = calibration_->newOffset[0];
  const int16_t moved[6] = {3000, -500, 200, 2100, 2600, 77};
  // These ticks complete a change to lifted. Had that taken a reading, newOffset[0] would now be
  // 3000 instead of 1000.
  for (int i = 0; i < 500; ++i) Tick(false, moved);
  EXPECT_EQ(calibration_->inkwellState, 1);
  EXPECT_EQ(calibration_->newOffset[0], first);
}

TEST_F(InkwellCalibration, ClearingTheCountersMakesTheNextTickAFirstOne) {
  Create();
  Tick(true);
  const int16_t moved[6] = {1100, -500, 200, 2100, 2600, 77};
  // Still seated, so there is no change of state and the 1100 reading is ignored until the
  // counters are cleared.
  Tick(true, moved);
  EXPECT_EQ(calibration_->currentOffset[0], 1000);
  calibration_->ClearCalibrationTables();
  EXPECT_EQ(calibration_->tickCount, 0);
  Tick(true, moved);
  EXPECT_EQ(calibration_->currentOffset[0], 1100);
}

TEST_F(InkwellCalibration, IndexEncodersReplaceTheReferenceAndClearTheCounters) {
  Create();
  Ticks(3, false);
  const int16_t words[6] = {10, 20, 30, 40, 50, 60};
  calibration_->SetIndexEncoders(words);
  EXPECT_EQ(calibration_->tickCount, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(calibration_->indexEncoder[i], words[i]);
  // With the counters cleared this is a first tick again, so the new reference applies at once:
  // 1000 - 10 = 990.
  Tick(true);
  EXPECT_EQ(calibration_->currentOffset[0], 1000 - 10);
}

TEST_F(InkwellCalibration, DestructionWritesTheFile) {
  Create();
  // Starting lifted keeps the later candidates waiting; a seated first tick would already have
  // written the file.
  Tick(false);
  Ticks(500, true);
  calibration_.reset();  // merges the waiting candidates into the file
  CTandrelCalibration loaded(device_.get());
  loaded.LoadCalibration(kDevice);
  EXPECT_EQ(loaded.currentOffset[0], kCorvoOffsets[0]);
  EXPECT_EQ(loaded.velocity[0], 0);
}

TEST_F(UlmarInkwellCalibration, WaitsForTheStylusToBePutIn) {
  Create(kUlmarInkwell);
  Tick(true);
  EXPECT_EQ(calibration_->inkwellState, 0);
  EXPECT_EQ(calibration_->offsetFound[0], 0);
  EXPECT_EQ(calibration_->currentOffset[1], 0);
  // The state has been 0 since the first tick, so it must first be debounced to lifted; only the
  // change back to seated takes a reading.
  Ticks(500, false);
  Ticks(500, true);
  EXPECT_EQ(calibration_->offsetFound[1], 1);
  EXPECT_EQ(calibration_->newOffset[1], 65036 + 1781);
  EXPECT_EQ(calibration_->newOffset[2], 200 - 3132);
}

}  // namespace
