// The calibration pages' texts and verdicts on fixed records and images: the details listing,
// the status block, the home-sensor test and the flag and gap width check.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/calibration_details.h"
#include "testing/comma_locale.h"
#include "testing/config_root.h"

namespace {

using testapp::CalibrationLimits;
using testapp::CalibrationReading;
using testapp::CalibrationWidthResults;
using testapp::FlagSlot;

// Builds a seen slot whose width and middle follow from its two ends, so the record cannot
// contradict itself. Slot(-6000, -4850, 35) gives width 1150 and middle -5425. The middle is an
// integer division, which truncates toward zero when the sum is odd.
FlagSlot Slot(int32_t start, int32_t stop, int32_t velocity) {
  FlagSlot slot;
  slot.present = true;
  slot.record = {start, stop, stop - start, (start + stop) / 2, velocity};
  return slot;
}

// The "Rev 7" limits of the default Tabla parameter file.
CalibrationLimits Rev7Limits() {
  // Zeroes every limit first: a slot not filled in below keeps the range 0 to 0, which the listing
  // test relies on for Z's second flag.
  CalibrationLimits l{};
  // Each row is a least and greatest width. The first three rows are flags 1 to 3, the last two
  // are gaps 1 and 2, so 3955 to 4245 is X's first gap.
  const int32_t x[5][2] = {{980, 1320}, {1455, 1720}, {1880, 2220}, {3955, 4245}, {3480, 3820}};
  const int32_t y[5][2] = {{980, 1220}, {1355, 1570}, {1705, 1970}, {2655, 2920}, {2280, 2550}};
  // A raw copy: it is right only while an axis's limits are laid out as consecutive int32_t pairs,
  // flags before gaps, as in the table above.
  std::memcpy(l.width[0], x, sizeof x);
  std::memcpy(l.width[1], y, sizeof y);
  l.width[2][0][0] = 830;
  l.width[2][0][1] = 1370;
  return l;
}

// An arm swept through every flag: X and Y with three flags and two gaps, Z with one flag.
CalibrationReading SweptArm() {
  // Every width here lies inside the Rev 7 limits, so a test makes one slot fail by changing that
  // slot alone. Keep it so when editing positions: for example, X's first gap runs from -5000 to
  // -900, 4100 wide, within 3955 to 4245.
  CalibrationReading r;
  const int32_t current[3] = {-12, 40, 7};
  const int32_t candidate[3] = {-10, 41, 7};
  const uint8_t incorrect[3] = {1, 0, 0};
  std::memcpy(r.currentOffset, current, sizeof current);
  std::memcpy(r.newOffset, candidate, sizeof candidate);
  std::memcpy(r.offsetIncorrect, incorrect, sizeof incorrect);
  // The order is flag count, gap count, flag slots, gap slots. The counts are stored apart from
  // the slots, and nothing here keeps the two in step.
  r.axis[0] = {3,
               2,
               {Slot(-6000, -4850, 35), Slot(-600, 1000, -20), Slot(4400, 6500, 12)},
               {Slot(-5000, -900, 18), Slot(900, 4500, 9), {}}};
  r.axis[1] = {3,
               2,
               {Slot(-11500, -10400, 5), Slot(-6900, -5450, 7), Slot(-3000, -1100, 8)},
               {Slot(-9800, -7000, 4), Slot(-5500, -3100, 3), {}}};
  r.axis[2] = {1, 0, {Slot(700, 1800, -44), {}, {}}, {}};
  return r;
}

// Compares the whole listing, so a changed tab, line ending or blank line fails too. The counter
// turns into seconds at 50 counts each: 125 gives 2.50. Flags and gaps are numbered from 1 here,
// while the width report numbers them from 0.
TEST(CalibrationDetailsText, ListsOffsetsStatusAndEveryFlagAndGapJudged) {
  CalibrationReading r = SweptArm();
  r.axis[1].flags[2] = Slot(-3000, -900, 8);  // 2100 wide: beyond Y flag 3's 1970
  const std::string expected =
      "Counter:\t\t2.50 seconds\r\n"
      "Known calibration:\t-12\t40\t7\t\r\n"
      "New calibration:\t\t-10\t41\t7\t\r\n"
      "Incorrect offsets:\tYes\tNo\tNo\t\r\n"
      "Calibration status:\t0x1F\r\n\r\n"
      "X axis\r\n"
      "Found 3 flag(s)\r\n"
      "    Flag 1: start -6000, stop -4850, width 1150, mid. -5425, vel. 35 (valid)\r\n"
      "    Flag 2: start -600, stop 1000, width 1600, mid. 200, vel. -20 (valid)\r\n"
      "    Flag 3: start 4400, stop 6500, width 2100, mid. 5450, vel. 12 (valid)\r\n"
      "Found 2 gap(s)\r\n"
      "    Gap 1: start -5000, stop -900, width 4100, mid. -2950, vel. 18 (valid)\r\n"
      "    Gap 2: start 900, stop 4500, width 3600, mid. 2700, vel. 9 (valid)\r\n"
      "\r\n"
      "Y axis\r\n"
      "Found 3 flag(s)\r\n"
      "    Flag 1: start -11500, stop -10400, width 1100, mid. -10950, vel. 5 (valid)\r\n"
      "    Flag 2: start -6900, stop -5450, width 1450, mid. -6175, vel. 7 (valid)\r\n"
      "    Flag 3: start -3000, stop -900, width 2100, mid. -1950, vel. 8 (invalid)\r\n"
      "Found 2 gap(s)\r\n"
      "    Gap 1: start -9800, stop -7000, width 2800, mid. -8400, vel. 4 (valid)\r\n"
      "    Gap 2: start -5500, stop -3100, width 2400, mid. -4300, vel. 3 (valid)\r\n"
      "\r\n"
      "Z axis\r\n"
      "Found 1 flag(s)\r\n"
      "    Flag 1: start 700, stop 1800, width 1100, mid. 1250, vel. -44 (valid)\r\n";
  // The status's low byte is shown: higher bits of a wider value do not spill into it.
  EXPECT_EQ(testapp::CalibrationDetailsText(125.0f, 0x31F, r, Rev7Limits()), expected);
}

TEST(CalibrationDetailsText, JudgesSlotsWithoutLimitsInvalidAndListsTwoGapsAtMost) {
  CalibrationReading r{};
  // The heading prints the stored count of 3, while the list stops after the second gap. Widths
  // 4000 and 3500 both fit X's gap limits, so the verdicts do not hide a wrong cut-off.
  r.axis[0] = {0, 3, {}, {Slot(0, 4000, 1), Slot(0, 3500, 1), Slot(0, 3000, 1)}};
  r.axis[2] = {2, 0, {Slot(0, 1000, 1), Slot(0, 900, 1), {}}, {}};
  CalibrationLimits limits = Rev7Limits();
  const std::string text = testapp::CalibrationDetailsText(0.0f, 0, r, limits);
  // The searched text runs on into the Y heading, which proves that nothing but a blank line
  // follows the second gap.
  EXPECT_NE(
      text.find("Found 3 gap(s)\r\n    Gap 1: start 0, stop 4000, width 4000, mid. 2000, vel. 1 (valid)\r\n"
                "    Gap 2: start 0, stop 3500, width 3500, mid. 1750, vel. 1 (valid)\r\n\r\nY axis"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("Gap 3"), std::string::npos);
  // Z's second flag has limits of 0 and 0: invalid unless its width is 0.
  EXPECT_NE(text.find("    Flag 2: start 0, stop 900, width 900, mid. 450, vel. 1 (invalid)\r\n"),
            std::string::npos);
  // Start and stop both 5 give width 0, the one width that satisfies 0 <= width <= 0.
  r.axis[2].flags[1] = Slot(5, 5, 1);
  EXPECT_NE(testapp::CalibrationDetailsText(0.0f, 0, r, limits).find("width 0, mid. 5, vel. 1 (valid)"),
            std::string::npos);
  // Limits are inclusive at both ends.
  r.axis[2].flags[0] = Slot(0, 830, 1);
  // 830 is exactly Z's lower limit; a strict comparison would call it invalid.
  EXPECT_NE(testapp::CalibrationDetailsText(0.0f, 0, r, limits).find("width 830, mid. 415, vel. 1 (valid)"),
            std::string::npos);
  // rfind with position 0 can match only at the start of the text, so this is a prefix test.
  EXPECT_EQ(testapp::CalibrationDetailsText(0.0f, 0, r, limits).rfind("Counter:\t\t0.00 seconds\r\n", 0), 0u);
}

TEST(CalibrationDetailsText, KeepsItsDecimalPointUnderADesktopsCommaLocale) {
  testsupport::ScopedCommaLocale locale;
  // Without an active comma locale the check below would pass whatever the formatting code does,
  // so the test is skipped rather than counted as passed.
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  const std::string text =
      testapp::CalibrationDetailsText(125.0f, 0, CalibrationReading{}, CalibrationLimits{});
  // A formatter that follows the locale would write 2,50 here.
  EXPECT_EQ(text.rfind("Counter:\t\t2.50 seconds\r\n", 0), 0u) << text;
}

TEST(HardwareStatusText, DecodesTheStatusAndSpeedBytes) {
  InputImage image{};
  // The counts are not stored in axis order: index 2 is X, 0 is Y and 1 is Z. As an unsigned
  // 16-bit number, -2 reads 65534.
  image.counts[2] = -2;  // X, shown unsigned
  image.counts[0] = 1234;
  image.counts[1] = 0;
  image.counter = 0xA7;
  // These bits add up to 0xF8. Bit 0x04 is left clear, and Y's home sensor reads OFF; the second
  // image sets only that bit and Y turns ON.
  image.status = 0x10 | 0x08 | 0x40 | 0x80 | 0x20;
  // One byte holds two values: the high half gives the speed errors, 0x40, and the low half the
  // revision, 7. The second image's 0x39 splits into 0x30 and 9.
  image.speedRevision = 0x47;
  EXPECT_EQ(testapp::HardwareStatusText(image),
            "X axis home sensor: ON 65534\r\n"
            "Y axis home sensor: OFF 1234\r\n"
            "Z axis home sensor: ON 0\r\n"
            "\r\n"
            "Timer counter: 0xA7 (167)\r\n"
            "Misc. in byte: 0xF8\r\n"
            "Speed errors: 0x40\r\n"
            "      X axis overspeed: ERR\r\n"
            "      Y axis overspeed: OK\r\n"
            "      Z axis overspeed: OK\r\n"
            "      Overcurrent: ERR\r\n"
            "Watchdog jumper: In place\r\n"
            "Watchdog: OK\r\n"
            "\r\n"
            "Hardware revision: 0x07\r\n");

  // The counts stay from the first image, so Y still shows 1234 and only its ON or OFF changes.
  image.status = 0x04;
  image.speedRevision = 0x39;
  const std::string text = testapp::HardwareStatusText(image);
  EXPECT_NE(text.find("Y axis home sensor: ON 1234\r\n"), std::string::npos);
  EXPECT_NE(
      text.find("Speed errors: 0x30\r\n      X axis overspeed: OK\r\n      Y axis overspeed: ERR\r\n"
                "      Z axis overspeed: ERR\r\n      Overcurrent: OK\r\nWatchdog jumper: Not in place\r\n"
                "Watchdog: ERR\r\n\r\nHardware revision: 0x09\r\n"),
      std::string::npos)
      << text;
}

// Revisions 2 and 7 want exactly three flags and two gaps on X and Y and one flag on Z. Revisions
// 1, 8 and 9 are content with at least one flag per axis, whatever the gaps. Completion also needs
// a status that was read and has no bit set in its high half: 0x0F and 0x08 pass, 0x4F and 0x80 do
// not.
TEST(CheckHomeSensors, RevisionChoosesWhatFindsAnAxis) {
  struct Case {
    const char* name;
    int rev;
    int counts[3][2];  // flags, gaps per axis
    bool statusRead;
    int status;
    bool found[3];
    bool complete;
  };
  const Case cases[] = {
      {"rev 7 swept", 7, {{3, 2}, {3, 2}, {1, 0}}, true, 0x0F, {true, true, true}, true},
      {"rev 7, X with one gap", 7, {{3, 1}, {3, 2}, {1, 0}}, true, 0x0F, {false, true, true}, false},
      {"rev 2, Z with two flags", 2, {{3, 2}, {3, 2}, {2, 0}}, true, 0x0F, {true, true, false}, false},
      {"rev 7, Y with a flag too many", 7, {{3, 2}, {4, 2}, {1, 0}}, true, 0x0F, {true, false, true}, false},
      {"rev 1, one flag each", 1, {{1, 0}, {1, 0}, {1, 0}}, true, 0x0F, {true, true, true}, true},
      {"rev 9, Z without a flag", 9, {{1, 0}, {2, 0}, {0, 0}}, true, 0x0F, {true, true, false}, false},
      {"rev 8, all found, Z waiting", 8, {{1, 0}, {1, 0}, {1, 0}}, true, 0x4F, {true, true, true}, false},
      {"rev 1, all found, all waiting", 1, {{1, 0}, {1, 0}, {1, 0}}, true, 0x80, {true, true, true}, false},
      {"rev 1, status unreadable", 1, {{1, 0}, {1, 0}, {1, 0}}, false, 0, {true, true, true}, false},
      {"rev 1, user corrections", 1, {{1, 0}, {1, 0}, {1, 0}}, true, 0x08, {true, true, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the counts are filled in and the slots stay empty, so the verdict has to come from the
    // counts.
    CalibrationReading r{};
    for (int a = 0; a < 3; ++a) {
      r.axis[a].flagCount = c.counts[a][0];
      r.axis[a].gapCount = c.counts[a][1];
    }
    // The unreadable case passes status 0, which alone would mean nothing is waiting; only the
    // false statusRead keeps it from being complete.
    const testapp::HomeSensorResult result = testapp::CheckHomeSensors(r, c.rev, c.statusRead, c.status);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(result.found[a], c.found[a]) << "axis " << a;
    EXPECT_EQ(result.complete, c.complete);
  }
}

// The results are flat arrays: flags 0 to 2 are X's, 3 to 5 Y's and 6 is Z's; gaps 0 and 1 are
// X's, 2 and 3 Y's.
TEST(CheckFlagGapWidths, Revision7JudgesSevenFlagsAndFourGapsWithTheirReportLines) {
  CalibrationReading r = SweptArm();
  // The flag count stays 3, so "not detected" must come from the slot itself and not from the
  // count.
  r.axis[0].flags[2] = {};               // X flag 3 not seen
  r.axis[1].gaps[1] = Slot(0, 2551, 1);  // one count too wide
  CalibrationWidthResults results{};
  // A marker in a line that revision 7 does not write; it would be lost if the check cleared the
  // whole result.
  std::strcpy(results.otherRevFlagLines[0], "kept");
  testapp::CheckFlagGapWidths(r, 7, Rev7Limits(), results);

  const bool flagPass[7] = {true, true, false, true, true, true, true};
  const bool gapPass[4] = {true, true, true, false};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(results.flagPass[i], flagPass[i]) << "flag " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results.gapPass[i], gapPass[i]) << "gap " << i;
  // The three numbers are least, measured and greatest width. The trailing spaces are part of the
  // compared text, and the two escaped bytes are a middle dot in UTF-8.
  EXPECT_STREQ(results.flagLines[0], "    \xC2\xB7     Flag 0   980  1150  1320                      ");
  EXPECT_STREQ(results.flagLines[2], "    \xC2\xB7     Flag 2 not detected               ");
  // Array index 6 prints as Flag 0 because the numbering starts again on each axis.
  EXPECT_STREQ(results.flagLines[6], "    \xC2\xB7     Flag 0   830  1100  1370                      ");
  EXPECT_STREQ(results.gapLines[0], "    \xC2\xB7     Gap 0  3955  4100  4245                       ");
  // A width out of range is still printed with its limits; the failure shows only in gapPass.
  EXPECT_STREQ(results.gapLines[3], "    \xC2\xB7     Gap 1  2280  2551  2550                       ");
  EXPECT_STREQ(results.otherRevFlagLines[0], "kept") << "the other revisions' lines are left alone";

  r.axis[1].gaps[0] = {};
  // Runs on the same results again, so the pass that Y's first gap earned before must be
  // overwritten.
  testapp::CheckFlagGapWidths(r, 7, Rev7Limits(), results);
  EXPECT_STREQ(results.gapLines[2], "    \xC2\xB7     Gap 0 not detected               ");
  EXPECT_FALSE(results.gapPass[2]);
}

TEST(CheckFlagGapWidths, OtherRevisionsJudgeOneFlagPerAxis) {
  // The "[Calibration test]" limits: X and Y by their second flag, Z by its first.
  CalibrationLimits limits{};
  limits.width[0][1][0] = 1230;
  limits.width[0][1][1] = 1447;
  limits.width[1][1][0] = 1179;
  limits.width[1][1][1] = 1382;
  limits.width[2][0][0] = 654;
  limits.width[2][0][1] = 892;
  CalibrationReading r{};
  // 1300 would also fit 1230 to 1447, so the pass flag alone could not reveal the wrong slot; the
  // printed width of 1447 does.
  r.axis[0].flags[0] = Slot(0, 1300, 1);  // not the judged slot
  // Exactly the upper limit, which still passes. Y gets no slot at all and must fail as not
  // detected.
  r.axis[0].flags[1] = Slot(0, 1447, 1);
  r.axis[2].flags[0] = Slot(10, 900, 1);
  // Values on both sides of the revisions that use the seven-flag rule.
  for (int rev : {0, 1, 8, 9, 15}) {
    SCOPED_TRACE(rev);
    // Fresh for each revision: the zeroed lines let the last check see whether anything was
    // written to them.
    CalibrationWidthResults results{};
    testapp::CheckFlagGapWidths(r, rev, limits, results);
    EXPECT_TRUE(results.otherRevFlagPass[0]);
    EXPECT_FALSE(results.otherRevFlagPass[1]);
    EXPECT_TRUE(results.otherRevFlagPass[2]) << "890 wide";
    EXPECT_STREQ(results.otherRevFlagLines[0],
                 "    \xC2\xB7     Flag 1  1230  1447  1447                      ");
    EXPECT_STREQ(results.otherRevFlagLines[1], "    \xC2\xB7     Flag 1 not detected               ");
    EXPECT_STREQ(results.otherRevFlagLines[2],
                 "    \xC2\xB7     Flag 0   654   890   892                      ");
    EXPECT_EQ(results.flagLines[0][0], '\0') << "the flag-and-gap lines are left alone";
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Gives each test a configuration folder of its own. The fixture shares its name with the function
// under test, so calls need the testapp:: qualifier; unqualified, the name would mean this class.
class DeleteCalibrationFile : public ::testing::Test {
 protected:
  fs::path File(const std::string& name) const {
    return config_.configDir() / ("TANDReL Calibration (" + name + ")");
  }
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the caller goes on. It creates no folders and reports no failure: the parent folder must
  // exist.
  static void Write(const fs::path& path) { std::ofstream(path) << "Angle1 0 \n"; }

  testsupport::ConfigRoot config_{"calibration-delete"};
  // Must stay declared after config_, since members are initialized in declaration order and this
  // one reads it.
  const fs::path root_ = config_.root();
};

TEST_F(DeleteCalibrationFile, DeletesTheFileOfTheNameOnly) {
  EXPECT_EQ(testapp::DeleteCalibrationFile("Tabla"), "Calibration file does not exist for this Tandrel.");
  Write(File("Tabla"));
  Write(File("Other"));
  EXPECT_EQ(testapp::DeleteCalibrationFile("Tabla"),
            "Successfully deleted file :TANDReL Calibration (Tabla)");
  EXPECT_FALSE(fs::exists(File("Tabla")));
  EXPECT_TRUE(fs::exists(File("Other")));

  // A link at the name is removed; what it points to stays.
  Write(root_ / "target");
  // Needs the name to be free, as the deletion above left it; creating a link over an existing
  // file throws.
  fs::create_symlink(root_ / "target", File("Tabla"));
  EXPECT_EQ(testapp::DeleteCalibrationFile("Tabla"),
            "Successfully deleted file :TANDReL Calibration (Tabla)");
  EXPECT_TRUE(fs::exists(root_ / "target"));
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(File("Tabla")));

  // Something at the name that cannot be deleted is reported and left.
  fs::create_directories(File("Tabla") / "inside");
  // The child folder is what blocks the deletion: a plain remove takes an empty folder but fails
  // on one with content.
  EXPECT_EQ(testapp::DeleteCalibrationFile("Tabla"),
            "Could not delete calibration file :TANDReL Calibration (Tabla)");
  EXPECT_TRUE(fs::exists(File("Tabla") / "inside"));
}

TEST_F(DeleteCalibrationFile, ANameWithAPathSeparatorNamesNoFile) {
  // "TANDReL Calibration (../victim)" would reach a file outside the folder it names.
  fs::create_directories(config_.configDir() / "TANDReL Calibration (..");
  // The separator splits the built name into a folder ending in "(.." and a file "victim)". Both
  // really exist here, so the refusal cannot be put down to a missing file.
  Write(config_.configDir() / "TANDReL Calibration (.." / "victim)");
  EXPECT_EQ(testapp::DeleteCalibrationFile("../victim"),
            "Could not delete calibration file :TANDReL Calibration (../victim)");
  EXPECT_TRUE(fs::exists(config_.configDir() / "TANDReL Calibration (.." / "victim)"));
}

}  // namespace
