// The calibration offset store: its file (text, round trip, damaged files, locales), the
// status bits, the merge rule and the user angle corrections.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "devices/calibration.h"
#include "iolib/result_codes.h"
#include "support/calibration_rig.h"
#include "testing/comma_locale.h"

namespace {

// Tests the calibration object's store through its public fields: a test puts offsets, speeds,
// candidates or a hand-written file in place, makes one call, then checks the fields, the file
// text or the log. Data runs from the fields through WriteEncoderOffsets to a file named after the
// device, and back through LoadCalibration, often into a second object so that only the file can
// carry the values. The flags stateReset, userCorrectionsSet, offsetFound and offsetIncorrect
// steer what is merged, reported and written, so tests set them by hand before the call.
class CalibrationStore : public CalibrationRig {
 protected:
  CalibrationStore() : calibration_(std::make_unique<CTandrelCalibration>(device_.get())) {}

  // Writes the stored values straight into the object and leaves candidates and flags alone, so a
  // test that depends on stateReset or offsetFound must set those itself.
  void SetOffsets(const int32_t offsets[6], const int32_t velocities[6]) {
    for (int i = 0; i < 6; ++i) {
      calibration_->currentOffset[i] = offsets[i];
      calibration_->velocity[i] = velocities[i];
    }
  }
  void ExpectOffsets(const int32_t offsets[6], const int32_t velocities[6]) const {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(calibration_->currentOffset[i], offsets[i]) << "axis " << i;
      EXPECT_EQ(calibration_->velocity[i], velocities[i]) << "axis " << i;
    }
  }

  // Mixed signs and sizes, so that a lost sign or swapped axes would show up in the comparisons.
  static constexpr int32_t kOffsets[6] = {100, -200, 300, 10, 20, -30};
  // The sign is the direction of the crossing and the magnitude its speed. INT_MAX on axis 3
  // stands for no known speed and has to survive the file like any other value.
  static constexpr int32_t kVelocities[6] = {5, -6, 7, INT_MAX, 8, 9};
  // Together with kZero this is the uncalibrated state: offset 0 at speed INT_MAX. Since the
  // slower candidate wins a merge, any real speed beats it.
  static constexpr int32_t kNone[6] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX};
  static constexpr int32_t kZero[6] = {};

  // Keeps a raw pointer to the rig's device. As a member of the derived class it is destroyed
  // before the base's device_, so the pointer stays valid throughout its life.
  std::unique_ptr<CTandrelCalibration> calibration_;
};

// A new object has read no file: stateReset 1 marks it as uncalibrated, and the empty name means
// there is no file yet for UpdateOffsets to write to.
TEST_F(CalibrationStore, ConstructionForgetsEverything) {
  EXPECT_EQ(calibration_->device, device_.get());
  EXPECT_EQ(calibration_->stateReset, 1);
  EXPECT_EQ(calibration_->userCorrectionsSet, 0);
  EXPECT_STREQ(calibration_->deviceName, "");
  ExpectOffsets(kZero, kNone);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(calibration_->newVelocity[i], INT_MAX);
    EXPECT_EQ(calibration_->indexEncoder[i], 0);
    EXPECT_EQ(calibration_->offsetFound[i], 0);
    EXPECT_EQ(calibration_->angle[i], 0.0);
  }
  EXPECT_EQ(calibration_->GetCalibrationData(), calibration_.get());
}

// Six angles, six velocities and the user flag make the thirteen lines. For axis 0, 100 counts at
// 360 / 4096 * 2 = 0.17578125 degrees each, with encoder sign -1, give -17.578125. A gimbal axis
// has about 0.080573 degrees a count, so 10 counts on axis 3 give 0.805730.
TEST_F(CalibrationStore, WritesThirteenLines) {
  SetOffsets(kOffsets, kVelocities);
  // Set explicitly so that the check after the write shows that a successful write clears it.
  calibration_->stateReset = 1;
  EXPECT_EQ(calibration_->WriteEncoderOffsets(kDevice), 1);
  // Angles in degrees through the arm's kinematics (encoder signs, reductions, reset angle,
  // elbow coupling, gimbal resolution).
  EXPECT_EQ(ReadCalibrationFile(),
            "Angle1 -17.578125 \n"
            "Angle2 31.902070 \n"
            "Angle3 -42.318222 \n"
            "Angle4 0.805730 \n"
            "Angle5 -1.611459 \n"
            "Angle6 -2.417189 \n"
            "Velocity1 5 \n"
            "Velocity2 -6 \n"
            "Velocity3 7 \n"
            "Velocity4 2147483647 \n"
            "Velocity5 8 \n"
            "Velocity6 9 \n"
            "UserCorrectionsSet 0 \n");
  EXPECT_EQ(calibration_->stateReset, 0);
}

// Six decimals of a degree are far finer than one encoder count, so the whole-number offsets come
// back exactly although the file holds angles.
TEST_F(CalibrationStore, RoundTripsTheOffsets) {
  SetOffsets(kOffsets, kVelocities);
  ASSERT_EQ(calibration_->WriteEncoderOffsets(kDevice), 1);
  // A second object starts out empty, so what it holds after the load can only come from the file.
  CTandrelCalibration loaded(device_.get());
  loaded.LoadCalibration(kDevice);
  EXPECT_STREQ(loaded.deviceName, kDevice);
  EXPECT_EQ(loaded.stateReset, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(loaded.currentOffset[i], kOffsets[i]) << i;
    EXPECT_EQ(loaded.velocity[i], kVelocities[i]) << i;
  }
  // The file holds degrees while the angle field holds radians.
  EXPECT_NEAR(loaded.angle[0], -17.578125 * M_PI / 180.0, 1e-12);
}

TEST_F(CalibrationStore, RoundTripsUnderACommaDecimalLocale) {
  testsupport::ScopedCommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  SetOffsets(kOffsets, kVelocities);
  ASSERT_EQ(calibration_->WriteEncoderOffsets(kDevice), 1);
  // The first 19 characters are the whole first line with its newline. A number formatted by the
  // locale would read -17,578125 here.
  EXPECT_EQ(ReadCalibrationFile().substr(0, 19), "Angle1 -17.578125 \n");
  CTandrelCalibration loaded(device_.get());
  loaded.LoadCalibration(kDevice);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded.currentOffset[i], kOffsets[i]) << i;
}

// Values are taken by their place in the file, not by the name before them. A plus sign and a
// carriage return after the value must not spoil the number.
TEST_F(CalibrationStore, ReadsFilesWithCarriageReturnsAndAnyNames) {
  WriteCalibrationFile(
      "A -17.578125 \r\nB 0 \r\nC 0 \r\nD 0 \r\nE 0 \r\nF 0 \r\n"
      "G 12 \r\nH 2147483647 \r\nI +13 \r\nJ 1 \r\nK 2 \r\nL -3 \r\nM 0 \r\n");
  calibration_->LoadCalibration(kDevice);
  EXPECT_EQ(calibration_->stateReset, 0);
  EXPECT_EQ(calibration_->currentOffset[0], 100);
  EXPECT_EQ(calibration_->velocity[0], 12);
  EXPECT_EQ(calibration_->velocity[2], 13);
  EXPECT_EQ(calibration_->velocity[5], -3);
}

TEST_F(CalibrationStore, MissingFileMeansNotCalibrated) {
  // Non-zero offsets and a cleared stateReset go in first, so the checks show that the failed load
  // resets them and did not just find them untouched.
  SetOffsets(kOffsets, kVelocities);
  calibration_->stateReset = 0;
  calibration_->LoadCalibration(kDevice);
  ExpectOffsets(kZero, kNone);
  EXPECT_EQ(calibration_->stateReset, 1);
}

TEST_F(CalibrationStore, WhatIsNoRegularFileMeansNotCalibrated) {
  // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to
  // recognise that this is no regular file. The alarm ends the test process if it hangs.
  ASSERT_EQ(::mkfifo(CalibrationFile().c_str(), 0600), 0);
  SetOffsets(kOffsets, kVelocities);
  calibration_->stateReset = 0;
  ::alarm(30);  // a reader waiting for a writer on the FIFO would hang here
  calibration_->LoadCalibration(kDevice);
  ::alarm(0);
  ExpectOffsets(kZero, kNone);
  EXPECT_EQ(calibration_->stateReset, 1);
}

// One bad value discards the entire file, including the values that were read correctly before it.
// A half-loaded mix of offsets would be harder to notice than none at all.
TEST_F(CalibrationStore, DamagedFileClearsAllOffsets) {
  const char* const damaged[] = {
      // a value missing
      "Angle1 1 \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 5 \n",
      // a number that is not finite, or not a number
      "Angle1 nan \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 5 \nVelocity2 5 \n"
      "Velocity3 5 \nVelocity4 5 \nVelocity5 5 \nVelocity6 5 \nUserCorrectionsSet 0 \n",
      "Angle1 inf \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 5 \nVelocity2 5 \n"
      "Velocity3 5 \nVelocity4 5 \nVelocity5 5 \nVelocity6 5 \nUserCorrectionsSet 0 \n",
      "Angle1 x \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 5 \nVelocity2 5 \n"
      "Velocity3 5 \nVelocity4 5 \nVelocity5 5 \nVelocity6 5 \nUserCorrectionsSet 0 \n",
      // a velocity beyond 32 bits
      "Angle1 1 \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 2147483648 \nVelocity2 5 "
      "\n"
      "Velocity3 5 \nVelocity4 5 \nVelocity5 5 \nVelocity6 5 \nUserCorrectionsSet 0 \n",
      "Angle1 1 \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 5 \nVelocity2 5 \n"
      "Velocity3 5 \nVelocity4 5 \nVelocity5 5 \nVelocity6 5 \nUserCorrectionsSet -99999999999 \n",
      "",
  };
  for (const char* text : damaged) {
    WriteCalibrationFile(text);
    // Refilled on each pass, because the previous load left zeros that would make the next check
    // pass without proving anything.
    SetOffsets(kOffsets, kVelocities);
    calibration_->LoadCalibration(kDevice);
    ExpectOffsets(kZero, kNone);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(calibration_->angle[i], 0.0) << text;
  }
}

TEST_F(CalibrationStore, FileWithoutArmOffsetsStaysUncalibrated) {
  // Angles and velocities of axes 0..2 say "nothing"; the gimbal offsets are kept.
  WriteCalibrationFile(
      "Angle1 0 \nAngle2 0 \nAngle3 0 \nAngle4 0.805730 \nAngle5 0 \nAngle6 0 \n"
      "Velocity1 2147483647 \nVelocity2 2147483647 \nVelocity3 2147483647 \nVelocity4 4 \n"
      "Velocity5 2147483647 \nVelocity6 2147483647 \nUserCorrectionsSet 1 \n");
  calibration_->LoadCalibration(kDevice);
  // An arm is calibrated only by its first three axes, so a good gimbal value does not clear
  // stateReset.
  EXPECT_EQ(calibration_->stateReset, 1);
  // The file says 1, but without arm offsets there are no corrections to honour and the flag is
  // dropped.
  EXPECT_EQ(calibration_->userCorrectionsSet, 0);
  EXPECT_EQ(calibration_->currentOffset[0], 0);
  // 0.805730 degrees at about 0.080573 degrees a count gives 10 counts.
  EXPECT_EQ(calibration_->currentOffset[3], 10);
  EXPECT_EQ(calibration_->velocity[3], 4);
  // Axis 1 at zero angle still has its reset angle: the offset is 0 only by the rule above.
  EXPECT_EQ(calibration_->currentOffset[1], 0);
}

// A readable calibration file waits outside the configuration directory. A name containing a path
// to it must neither load it nor overwrite it.
TEST_F(CalibrationStore, NamesCannotLeadOutOfTheConfigurationDirectory) {
  std::filesystem::create_directories(root() / "elsewhere");
  WriteCalibrationFile(
      "Angle1 1 \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 5 \n"
      "Velocity2 5 \nVelocity3 5 \nVelocity4 5 \nVelocity5 5 \nVelocity6 5 \n"
      "UserCorrectionsSet 0 \n",
      "x");
  std::filesystem::rename(CalibrationFile("x"), root() / "elsewhere" / "TANDReL Calibration (x)");
  calibration_->LoadCalibration("../elsewhere/x");
  ExpectOffsets(kZero, kNone);
  // If the write did go through, 5 counts would turn the first line into about -0.878906 degrees
  // and the check on the old text below would fail.
  calibration_->currentOffset[0] = 5;
  EXPECT_EQ(calibration_->WriteEncoderOffsets("../elsewhere/x"), 0);
  EXPECT_EQ(ReadText(root() / "elsewhere" / "TANDReL Calibration (x)").find("Angle1 1 "), 0u);
}

// The name field takes 127 characters plus the terminator. A longer name is dropped whole, since a
// shortened one would point to another device's file.
TEST_F(CalibrationStore, LongNamesAreNotRemembered) {
  const std::string longName(128, 'n');
  calibration_->LoadCalibration(longName.c_str());
  EXPECT_STREQ(calibration_->deviceName, "");
  const std::string fits(127, 'n');
  calibration_->LoadCalibration(fits.c_str());
  EXPECT_EQ(std::string(calibration_->deviceName), fits);
}

TEST_F(CalibrationStore, StatusBits) {
  // Starts at -1 so that the 0 below proves the call overwrites the variable rather than adding
  // bits to it.
  int bits = -1;
  EXPECT_EQ(calibration_->GetCalibrationStatus(bits), 1);
  EXPECT_EQ(bits, 0);
  calibration_->offsetFound[0] = 1;
  calibration_->offsetFound[2] = 1;
  calibration_->offsetIncorrect[1] = 1;
  calibration_->GetCalibrationStatus(bits);
  // Bits 0 to 2 are the axes with an offset found and bits 4 to 6 those with an incorrect one.
  // Bits 3 and 7 stay clear because they need all three arm axes, as the 0xFF below shows.
  EXPECT_EQ(bits, 0x01 | 0x04 | 0x20);
  calibration_->offsetFound[1] = 1;
  calibration_->offsetIncorrect[0] = 1;
  calibration_->offsetIncorrect[2] = 1;
  calibration_->offsetIncorrect[4] = 1;  // axes beyond 2 do not count
  calibration_->GetCalibrationStatus(bits);
  EXPECT_EQ(bits, 0xFF);
  calibration_->userCorrectionsSet = 1;
  calibration_->GetCalibrationStatus(bits);
  EXPECT_EQ(bits, 0xFF) << "user corrections count only once written (stateReset 0)";
  calibration_->stateReset = 0;
  calibration_->GetCalibrationStatus(bits);
  // Written user corrections replace the whole picture: bit 3 alone, whatever the flags of the
  // single axes say.
  EXPECT_EQ(bits, 8);
}

TEST_F(CalibrationStore, IsCalibrationNeededUntilEveryArmAxisHasACandidate) {
  // The call also updates the flags: with no stored offset and no candidate it marks all three arm
  // axes as incorrect, which gives the 0xF0 below.
  EXPECT_TRUE(calibration_->IsCalibrationNeeded(true));
  int bits = 0;
  calibration_->GetCalibrationStatus(bits);
  EXPECT_EQ(bits, 0xF0);
  for (int i = 0; i < 3; ++i) calibration_->offsetFound[i] = 1;
  EXPECT_FALSE(calibration_->IsCalibrationNeeded(false));
  // An axis with a stored offset and no candidate needs nothing.
  calibration_->offsetFound[1] = 0;
  // Undoes the mark left by the first call. Together with a real speed this makes axis 1 look like
  // one loaded from a file.
  calibration_->offsetIncorrect[1] = 0;
  calibration_->velocity[1] = 40;
  EXPECT_FALSE(calibration_->IsCalibrationNeeded(false));
}

TEST_F(CalibrationStore, ResetForgetsCandidatesButKeepsTheOffsets) {
  SetOffsets(kOffsets, kVelocities);
  calibration_->stateReset = 0;
  for (int i = 0; i < 6; ++i) {
    calibration_->newOffset[i] = 7;
    calibration_->newVelocity[i] = 3;
    calibration_->offsetFound[i] = 1;
    calibration_->offsetIncorrect[i] = 1;
  }
  calibration_->ResetCalibration();
  // The offsets stay usable, but their speeds go back to INT_MAX, so a later candidate at any real
  // speed can replace them.
  ExpectOffsets(kOffsets, kNone);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(calibration_->newOffset[i], 0);
    EXPECT_EQ(calibration_->newVelocity[i], INT_MAX);
    EXPECT_EQ(calibration_->offsetFound[i], 0);
    EXPECT_EQ(calibration_->offsetIncorrect[i], 0);
  }
  EXPECT_EQ(calibration_->stateReset, 1);
  EXPECT_NE(Log().find("CTandrelCalibration::ResetCalibration: Resetting calibration state\n"),
            std::string::npos);
}

// The merge happens inside WriteEncoderOffsets. A candidate wins if it is at least 225 counts away
// from the stored offset in either direction, or if its speed is smaller in magnitude; otherwise
// the stored pair stays.
TEST_F(CalibrationStore, MergeTakesSlowerCandidatesAndThoseFarFromTheStoredOffset) {
  struct Case {
    int32_t current, velocity, candidate, candidateVelocity;
    int32_t offset, resultVelocity;
  };
  const Case cases[] = {
      {1000, 50, 1225, 80, 1225, 80},  // 225 away: the stored offset no longer matches
      {1000, 50, 1224, 80, 1000, 50},  // 224 away: kept, the candidate is faster
      {1000, 50, 776, 80, 1000, 50},    {1000, 50, 775, -80, 775, -80},
      {1000, 50, 1010, -40, 1010, -40},  // slower (by magnitude) wins
      {1000, -50, 1010, 50, 1000, -50},  // equally fast does not
  };
  for (const Case& c : cases) {
    calibration_->currentOffset[0] = c.current;
    calibration_->velocity[0] = c.velocity;
    calibration_->newOffset[0] = c.candidate;
    calibration_->newVelocity[0] = c.candidateVelocity;
    // Without this flag the merge would pass over the axis. It is set again for each case, as is
    // stateReset, which the previous write cleared.
    calibration_->offsetFound[0] = 1;
    calibration_->stateReset = 1;
    EXPECT_EQ(calibration_->WriteEncoderOffsets(kDevice), 1);
    EXPECT_EQ(calibration_->currentOffset[0], c.offset) << c.current << " -> " << c.candidate;
    EXPECT_EQ(calibration_->velocity[0], c.resultVelocity) << c.current << " -> " << c.candidate;
  }
  // Axes without a candidate are left alone.
  EXPECT_EQ(calibration_->currentOffset[1], 0);
}

TEST_F(CalibrationStore, UpdateOffsetsAppliesWaitingCandidatesAndWrites) {
  // There is no file yet, but the name is kept even when the load finds nothing, and UpdateOffsets
  // needs it to write.
  calibration_->LoadCalibration(kDevice);  // remembers the name
  calibration_->newOffset[0] = 500;
  calibration_->newVelocity[0] = 9;
  calibration_->offsetFound[0] = 1;
  calibration_->offsetIncorrect[0] = 1;
  calibration_->newOffset[1] = 600;  // found but not waiting: stays
  calibration_->offsetFound[1] = 1;
  EXPECT_EQ(calibration_->UpdateOffsets(), 1);
  EXPECT_EQ(calibration_->currentOffset[0], 500);
  EXPECT_EQ(calibration_->velocity[0], 9);
  EXPECT_EQ(calibration_->offsetIncorrect[0], 0);
  // UpdateOffsets goes by offsetIncorrect and not by distance: 600 is far more than 225 counts
  // from the stored 0 and is still not taken.
  EXPECT_EQ(calibration_->currentOffset[1], 0);
  CTandrelCalibration loaded(device_.get());
  loaded.LoadCalibration(kDevice);
  EXPECT_EQ(loaded.currentOffset[0], 500);
  const std::string log = Log();
  EXPECT_NE(log.find("\nUpdating the offsets with new values\n"), std::string::npos);
  EXPECT_NE(log.find("Axis 0 | Current Offset =      0 | New Offset =    500\n"), std::string::npos);
}

// The 130-character name is too long to be kept. The new offset then applies in memory only, and
// the result is 1 all the same, so it does not tell whether a file was written.
TEST_F(CalibrationStore, UpdateOffsetsWithoutANameWritesNothing) {
  calibration_->LoadCalibration(std::string(130, 'x').c_str());
  calibration_->newOffset[0] = 500;
  calibration_->offsetFound[0] = 1;
  calibration_->offsetIncorrect[0] = 1;
  EXPECT_EQ(calibration_->UpdateOffsets(), 1);
  EXPECT_EQ(calibration_->currentOffset[0], 500);
  for (const auto& entry : std::filesystem::directory_iterator(configDir())) {
    // rfind with position 0 can match only at the start, so this checks that no file name begins
    // with that prefix.
    EXPECT_NE(entry.path().filename().string().rfind("TANDReL Calibration", 0), 0u) << entry.path();
  }
}

TEST_F(CalibrationStore, UserAngleCorrectionsWinAtTheNextStart) {
  SetOffsets(kOffsets, kVelocities);
  const double degrees[3] = {1.0, -2.0, 0.5};
  // Applies the corrections and writes the file in one call, which is why stateReset is already 0
  // afterwards.
  EXPECT_EQ(calibration_->SetAngleOffsets(degrees), 1);
  EXPECT_EQ(calibration_->userCorrectionsSet, 1);
  EXPECT_EQ(calibration_->stateReset, 0);
  const std::string file = ReadCalibrationFile();
  EXPECT_NE(file.find("UserCorrectionsSet 1 \n"), std::string::npos);

  CTandrelCalibration next(device_.get());
  next.LoadCalibration(kDevice);
  int bits = 0;
  next.GetCalibrationStatus(bits);
  EXPECT_EQ(bits, 8);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(next.currentOffset[i], calibration_->currentOffset[i]) << i;
  // Automatic offset writes are blocked, and UpdateOffsets changes nothing.
  next.newOffset[0] = 4000;
  // Speed 1 and an offset thousands of counts away would win the merge on both rules, so only the
  // user flag can be holding this candidate back.
  next.newVelocity[0] = 1;
  next.offsetFound[0] = 1;
  next.offsetIncorrect[0] = 1;
  EXPECT_EQ(next.WriteEncoderOffsets(kDevice), 0);
  EXPECT_EQ(next.UpdateOffsets(), 1);
  EXPECT_NE(next.currentOffset[0], 4000);
  EXPECT_EQ(ReadCalibrationFile(), file);
}

// The gimbal offsets stay as they are, also when they changed after the file was loaded.
TEST_F(CalibrationStore, AngleCorrectionsMoveTheArmAxesOnly) {
  // A zero correction has to be an exact no-op: converting offsets to angles and back must not
  // shift any axis by a count.
  const double none[3] = {0.0, 0.0, 0.0};
  SetOffsets(kOffsets, kVelocities);
  ASSERT_EQ(calibration_->SetAngleOffsets(none), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(calibration_->currentOffset[i], kOffsets[i]) << i;
  // One count of axis 0 is 360 / 4096 * 2 degrees of joint 0; its encoder sign is -1.
  const double oneCount[3] = {360.0 / 4096.0 * 2.0, 0.0, 0.0};
  ASSERT_EQ(calibration_->SetAngleOffsets(oneCount), 1);
  // The correction is taken off the stored angle: -17.578125 - 0.17578125 = -17.753906 degrees,
  // which at sign -1 is 101 counts.
  EXPECT_EQ(calibration_->currentOffset[0], kOffsets[0] + 1);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(calibration_->currentOffset[i], kOffsets[i]) << i;
}

// A correction that gives no encoder count changes nothing: offsets, angles, flags and file.
TEST_F(CalibrationStore, AnAngleCorrectionThatGivesNoCountChangesNothing) {
  SetOffsets(kOffsets, kVelocities);
  // An accepted correction comes first, so the refused ones are compared with a saved file and
  // userCorrectionsSet 1 rather than with an empty state.
  const double saved[3] = {-9.99, -5.0, 5.0};
  ASSERT_EQ(calibration_->SetAngleOffsets(saved), 1);
  const std::string file = ReadCalibrationFile();
  int32_t offsets[6];
  double angles[6];
  for (int i = 0; i < 6; ++i) {
    offsets[i] = calibration_->currentOffset[i];
    angles[i] = calibration_->angle[i];
  }
  // Besides NaN and the infinities there are finite values whose count does not fit: -1e12 degrees
  // on axis 0 is more than 5e12 counts, far beyond 32 bits.
  const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e12};
  for (int axis = 0; axis < 3; ++axis) {
    for (const double value : refused) {
      SCOPED_TRACE("axis " + std::to_string(axis) + " by " + std::to_string(value));
      // The other two axes get valid corrections, so the checks also catch a call that applies
      // some axes before it refuses the bad one.
      double degrees[3] = {1.0, 2.0, 3.0};
      degrees[axis] = value;
      calibration_->stateReset = 0;
      EXPECT_EQ(calibration_->SetAngleOffsets(degrees), kTandrelLimitExceeded);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(calibration_->currentOffset[i], offsets[i]) << i;
        EXPECT_EQ(calibration_->angle[i], angles[i]) << i;
      }
      EXPECT_EQ(calibration_->stateReset, 0);
      EXPECT_EQ(calibration_->userCorrectionsSet, 1);
      EXPECT_EQ(ReadCalibrationFile(), file);
    }
  }
}

TEST_F(CalibrationStore, AngleCorrectionsReportAFileThatCannotBeWritten) {
  UseConfigDirectory(root() / "gone");
  // With the configuration directory gone and XDG_DATA_HOME below /proc, where no directory can be
  // created, the write has nowhere to go.
  std::filesystem::remove(root() / "gone");
  ::setenv("XDG_DATA_HOME", "/proc/nonexistent", 1);
  const double degrees[3] = {1.0, 0.0, 0.0};
  EXPECT_EQ(calibration_->SetAngleOffsets(degrees), 0);
  // Stays at its initial 1, because only a successful write clears it. The caller can thus tell
  // that the corrections were not saved.
  EXPECT_EQ(calibration_->stateReset, 1);
}

}  // namespace
