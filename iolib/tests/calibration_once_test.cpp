// KVX_CALIBRATION_ONCE=1: only the first updating write of the automatic calibration in the
// process changes the calibration file. (One test per executable: the count is process-wide.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <stdlib.h>

#include "devices/calibration.h"
#include "support/calibration_rig.h"
#include "testing/scoped_env.h"

namespace {

class CalibrationOnce : public CalibrationRig {
 protected:
  testsupport::ScopedEnv once_{"KVX_CALIBRATION_ONCE", "1"};

  static void Offer(CTandrelCalibration& calibration, int32_t offset, int32_t speed) {
    calibration.newOffset[0] = offset;
    calibration.newVelocity[0] = speed;
    calibration.offsetFound[0] = 1;
  }
};

TEST_F(CalibrationOnce, OnlyTheFirstUpdatingWriteOfTheProcessChangesTheFile) {
  ASSERT_EQ(CTandrelCalibration::UpdatingWriteCount(), 0);
  auto first = std::make_unique<CTandrelAutoCalibration>(device_.get());
  ASSERT_EQ(first->calibrateOnce, 1);

  // A write that changes nothing is not counted.
  EXPECT_EQ(first->WriteEncoderOffsets(kDevice), 1);
  EXPECT_EQ(CTandrelCalibration::UpdatingWriteCount(), 0);

  Offer(*first, 5000, 10);
  EXPECT_EQ(first->WriteEncoderOffsets(kDevice), 1);
  EXPECT_EQ(CTandrelCalibration::UpdatingWriteCount(), 1);
  EXPECT_EQ(first->currentOffset[0], 5000);
  const std::string file = ReadCalibrationFile();

  Offer(*first, 6000, 5);
  EXPECT_EQ(first->WriteEncoderOffsets(kDevice), 0);
  EXPECT_EQ(first->currentOffset[0], 5000);
  EXPECT_EQ(ReadCalibrationFile(), file);

  // Another device of the process is held by the same count, also when it is destroyed.
  auto second = std::make_unique<CTandrelAutoCalibration>(device_.get());
  Offer(*second, 7000, 1);
  second.reset();
  first.reset();
  EXPECT_EQ(ReadCalibrationFile(), file);
  EXPECT_EQ(CTandrelCalibration::UpdatingWriteCount(), 1);
}

}  // namespace
