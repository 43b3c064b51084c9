// The Corvo's inkwell override: UpdateOffsets takes the offsets from the current reading even
// over the user's angle corrections, and from then on (for the life of the process) no
// calibration object lets user corrections block an update. (One test per executable: the
// override flag is process-wide and is never cleared.)
#include <gtest/gtest.h>

#include <memory>

#include "devices/calibration.h"
#include "support/calibration_rig.h"

namespace {

constexpr int16_t kCorvoInkwell[6] = {0, -659, -910, 2048, 2654, 2048};

class InkwellOverride : public CalibrationRig {
 protected:
  InkwellOverride() : CalibrationRig(kModelCorvo) {}

  static void HoldUserCorrections(CTandrelCalibration& calibration) {
    calibration.userCorrectionsSet = 1;
    calibration.stateReset = 0;
  }
};

TEST_F(InkwellOverride, TakesTheReadingOverUserCorrectionsAndStaysOn) {
  ASSERT_FALSE(CTandrelCalibration::InkwellOverrideUsed());
  CTandrelInkwellCalibration calibration(kCorvoInkwell, device_.get());
  HoldUserCorrections(calibration);
  for (int i = 0; i < 6; ++i) calibration.currentOffset[i] = 10;
  // The image as the servo tick leaves it: offsets already subtracted.
  SetImage(FakeConnection::Image({1000, -500, 200}, {2100, 2600, 77}));

  // Without the override, user corrections block the update.
  EXPECT_EQ(calibration.UpdateOffsets(), 1);
  EXPECT_EQ(calibration.offsetFound[0], 0);
  EXPECT_FALSE(CTandrelCalibration::InkwellOverrideUsed());

  data_.inkwellOverride = 1;
  EXPECT_EQ(calibration.UpdateOffsets(), 1);
  EXPECT_TRUE(CTandrelCalibration::InkwellOverrideUsed());
  const int32_t expected[5] = {1010, 65036 + 659 + 10, 200 + 910 + 10, 2100 - 2048 + 10, 2600 - 2654 + 10};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calibration.currentOffset[i], expected[i]) << i;
    EXPECT_EQ(calibration.velocity[i], 0) << i;
  }
  EXPECT_EQ(calibration.currentOffset[5], 10);

  // Later, another device's waiting candidates are applied despite its user corrections.
  data_.inkwellOverride = 0;
  data_.modelType = kModelTabla;
  CTandrelCalibration other(device_.get());
  other.LoadCalibration(kDevice);
  HoldUserCorrections(other);
  other.newOffset[2] = 333;
  other.offsetFound[2] = 1;
  other.offsetIncorrect[2] = 1;
  EXPECT_EQ(other.UpdateOffsets(), 1);
  EXPECT_EQ(other.currentOffset[2], 333);
}

}  // namespace
