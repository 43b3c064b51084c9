// The test report's bytes, file name and overall verdict, built from result records.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "devaccess/tandrel_device.h"
#include "src/report_writer.h"
#include "testing/comma_locale.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

using testapp::BuildTestReport;
using testapp::CalibrationWidthResults;
using testapp::ReportDevice;
using testapp::TestResultRecord;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, since the report is compared byte for byte. A file that
// cannot be opened gives an empty string rather than an error, so a missing data file shows up as
// a mismatch.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The base device that the tests copy and then alter field by field. The date is a fixed
// placeholder, so the report's bytes do not change from run to run.
ReportDevice Corvo() {
  ReportDevice d;
  d.configName = "Corvo";
  d.serial = "00012345678";
  d.dateText = "@DATE@";
  d.modelText = "TANDREL Corvo";
  d.modelType = kModelCorvo;
  d.cardType = 3;
  d.hasGimbal = true;
  return d;
}

// Every flag of the record passed.
TestResultRecord AllPassed() {
  TestResultRecord r{};
  std::memset(&r, 0, sizeof r);
  r.calibrationPassed = r.amplifierPassed = r.boxTestPassed = 1;
  // memset counts bytes, so 6 covers the six axes only while a flag is one byte wide. The same
  // holds for the four switches and the three friction and capstan axes below.
  for (auto* a : {r.encoderPassed, r.encoderVerdict, r.forcePassed, r.forceVerdict}) std::memset(a, 1, 6);
  std::memset(r.switchPassed, 1, 4);
  std::memset(r.switchVerdict, 1, 4);
  std::memset(r.frictionPassed, 1, 3);
  std::memset(r.capstanPassed, 1, 3);
  return r;
}

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TestReport, AFreshCorvoRecordFailsEveryLine) {
  // A value-initialized record has every flag at zero, which reads as failed. The whole text is
  // compared with the stored file, so a change of spacing or wording shows here first.
  const testapp::ReportText report = BuildTestReport(Corvo(), TestResultRecord{}, CalibrationWidthResults{});
  EXPECT_EQ(report.bytes, ReadFile(TESTAPP_TEST_DATA "/corvo_fresh_report.txt"));
  EXPECT_FALSE(report.passed);
  // Passing lines end in four spaces and a P, so a count of zero means that no line at all was
  // marked as passed.
  EXPECT_EQ(Count(report.bytes, "    P\n"), 0);
}

TEST(TestReport, CalibrationAndAutomaticEncoderRangesDoNotCount) {
  TestResultRecord r = AllPassed();
  r.calibrationPassed = 0;
  std::memset(r.encoderPassed, 0, 6);
  // The range column is maximum minus minimum: 4000 - (-120) = 4120. The negative minimum also
  // checks the padding of the number columns.
  r.encoderMin[0] = -120;
  r.encoderMax[0] = 4000;
  const testapp::ReportText report = BuildTestReport(Corvo(), r, CalibrationWidthResults{});
  EXPECT_TRUE(report.passed);
  // The overall line says P although the two lines checked below it carry the failure mark: these
  // results are printed but left out of the verdict.
  EXPECT_NE(report.bytes.find("OVERALL STATUS: \n    · All tests succeed                                 "
                              "    P\n\n"),
            std::string::npos);
  EXPECT_NE(report.bytes.find("        · Axis 1:   -120 to   4000 (range  4120)          * F *\n"),
            std::string::npos)
      << report.bytes;
  EXPECT_NE(report.bytes.find("    · Device can be calibrated successfully               * F *\n\n"),
            std::string::npos);
}

TEST(TestReport, EachCountedResultFailsTheOverallVerdict) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fail)(TestResultRecord&);
  };
  // Each entry clears one flag of a record that otherwise passes, so a false verdict can come only
  // from that flag. A new result that counts towards the verdict needs an entry here.
  const Case cases[] = {
      {"manual encoder", [](TestResultRecord& r) { r.encoderVerdict[4] = 0; }},
      {"automatic switch", [](TestResultRecord& r) { r.switchPassed[2] = 0; }},
      {"manual switch", [](TestResultRecord& r) { r.switchVerdict[3] = 0; }},
      {"amplifier", [](TestResultRecord& r) { r.amplifierPassed = 0; }},
      {"automatic motor", [](TestResultRecord& r) { r.forcePassed[1] = 0; }},
      {"manual motor", [](TestResultRecord& r) { r.forceVerdict[2] = 0; }},
      {"friction", [](TestResultRecord& r) { r.frictionPassed[0] = 0; }},
      {"capstan", [](TestResultRecord& r) { r.capstanPassed[2] = 0; }},
      {"box", [](TestResultRecord& r) { r.boxTestPassed = 0; }},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps the flag cleared by the previous one from hiding a result
    // that is not counted.
    TestResultRecord r = AllPassed();
    c.fail(r);
    EXPECT_FALSE(BuildTestReport(Corvo(), r, CalibrationWidthResults{}).passed) << c.what;
  }
  // A handle motor and a presence switch are not written for a Corvo: they do not count.
  TestResultRecord r = AllPassed();
  // Index 5 is the sixth motor. The presence switch is index 1 in both switch arrays, so its
  // manual and its automatic flag are cleared together.
  r.forceVerdict[5] = 0;
  r.switchVerdict[1] = 0;
  r.switchPassed[1] = 0;
  EXPECT_TRUE(BuildTestReport(Corvo(), r, CalibrationWidthResults{}).passed);
}

TEST(TestReport, SectionMarksCloseOnlyTheirOwnManualResults) {
  TestResultRecord r = AllPassed();
  r.forcePassed[0] = 0;  // automatic: not in the motors' closing line
  r.frictionPassed[1] = 0;
  const std::string text = BuildTestReport(Corvo(), r, CalibrationWidthResults{}).bytes;
  // The closing line of the motors stays at P with forcePassed[0] cleared, because it sums up the
  // manual verdicts in forceVerdict. The cleared friction flag marks its own closing line and
  // leaves the capstan line after it at P.
  EXPECT_NE(text.find("    · All motors appear to operate correctly                P\n"), std::string::npos);
  EXPECT_NE(text.find("    · All axes appear to have acceptable friction         * F *\n"),
            std::string::npos);
  EXPECT_NE(text.find("    · All axes appear to be tensioned properly              P\n"), std::string::npos);
}

TEST(TestReport, ASixAxisArmHasNoAutomaticSectionsAndSixMotorLines) {
  ReportDevice d = Corvo();
  d.modelType = kModelGrandis6DOF;
  d.cardType = 1;
  d.eppDevice = 2;
  d.channel = 7;
  d.extra6DofOption = 3;
  d.hasGimbal = false;
  TestResultRecord r = AllPassed();
  r.boxTestPassed = 0;  // does not count for this model
  const testapp::ReportText report = BuildTestReport(d, r, CalibrationWidthResults{});
  EXPECT_TRUE(report.passed);
  // A reference into `report`, not a copy; it is valid as long as that object lives.
  const std::string& t = report.bytes;
  EXPECT_EQ(Count(t, "AUTOMATIC INSPECTION"), 0);
  EXPECT_EQ(Count(t, "SWITCHES"), 0);
  EXPECT_EQ(Count(t, "Stylus/gimbal"), 0);
  EXPECT_EQ(Count(t, "FRICTION"), 0);
  EXPECT_NE(
      t.find("\tInterface:\t\t\t\t\tParallel port\n\tPort number:\t\t\t\t\t2\n\tChannel number:\t\t\t\t\t7\n"
             "\tPinch Option:\t\t\t\t\t3\n"),
      std::string::npos);
  const std::string motors = "MANUAL INSPECTION: \nFORCES: \n    · Motors:\n";
  const size_t at = t.find(motors);
  // The test must stop here when the heading is missing: the substr below would otherwise start
  // from a position computed from npos.
  ASSERT_NE(at, std::string::npos);
  // The expected lines number the axes 1 to 3 twice, as the report restarts at 1 for the second
  // group of three motors. The six lines must follow the heading directly, with nothing between
  // them.
  std::string lines;
  for (int run = 0; run < 2; ++run) {
    for (int n = 1; n <= 3; ++n) lines += "        · Axis " + std::to_string(n) + ":\t\t\t\t\t    P\n";
  }
  EXPECT_EQ(t.substr(at + motors.size(), lines.size()), lines);
}

TEST(TestReport, InterfaceNamesByCardType) {
  // Cards 1 and 2 share one name. The numbers 4 and 0 stand for values with no name of their own,
  // one inside the known range and one below it.
  const std::pair<int, const char*> cases[] = {{1, "Parallel port"}, {2, "Parallel port"}, {3, "1394 port"},
                                               {5, "LAN port"},      {4, "Unknown"},       {0, "Unknown"}};
  for (const auto& [card, text] : cases) {
    ReportDevice d = Corvo();
    d.cardType = card;
    EXPECT_NE(BuildTestReport(d, TestResultRecord{}, {})
                  .bytes.find(std::string("\tInterface:\t\t\t\t\t") + text + "\n"),
              std::string::npos)
        << card;
  }
}

TEST(TestReport, TablaOpticalSectionByHardwareRevision) {
  ReportDevice d = Corvo();
  d.modelType = kModelTabla;
  CalibrationWidthResults w{};
  // Each text ends in one space, and the report appends its mark directly: "flag0 " and "    P"
  // give the five spaces expected below. The failure mark begins with two spaces, which puts its F
  // in the same column as the P.
  for (int i = 0; i < 7; ++i) std::snprintf(w.flagLines[i], sizeof w.flagLines[i], "flag%d ", i);
  for (int i = 0; i < 4; ++i) std::snprintf(w.gapLines[i], sizeof w.gapLines[i], "gap%d ", i);
  for (int i = 0; i < 3; ++i)
    std::snprintf(w.otherRevFlagLines[i], sizeof w.otherRevFlagLines[i], "other%d ", i);
  TestResultRecord r = AllPassed();
  std::memset(w.flagPass, 1, 7);
  std::memset(w.gapPass, 1, 4);
  // Only the middle one of the three lines for the other revision passes, so the expected text
  // shows F, P, F and proves that each line uses its own flag.
  w.otherRevFlagPass[1] = 1;

  d.hardwareRev = 8;
  testapp::ReportText report = BuildTestReport(d, r, w);
  EXPECT_NE(report.bytes.find("OPTICAL SWITCHES AND FLAG/GAP WIDTHS: \n"
                              "    · Axis 0 : Flag and gap widths\n                    MIN  VALUE    MAX\n"
                              "other0   * F *\n\n"
                              "    · Axis 1 : Flag and gap widths\n                    MIN  VALUE    MAX\n"
                              "other1     P\n\n"
                              "    · Axis 2 : Flag and gap widths\n                    MIN  VALUE    MAX\n"
                              "other2   * F *\n\n\nAMPLIFIERS"),
            std::string::npos)
      << report.bytes;
  EXPECT_FALSE(report.passed);  // optical results count
  EXPECT_NE(report.bytes.find("    · Presence switch functions properly                    P\n"),
            std::string::npos);
  EXPECT_EQ(Count(report.bytes, "Extra switch"), 0);

  // The same results with another revision: now the flag and gap lines are written and the three
  // other lines are not. Two of those are still marked failed, yet the report passes, so only the
  // set that is written counts.
  d.hardwareRev = 2;
  report = BuildTestReport(d, r, w);
  EXPECT_TRUE(report.passed);
  // The search is case-sensitive, so the axis titles, which write "Flag" with a capital, do not
  // add to the seven.
  EXPECT_EQ(Count(report.bytes, "flag"), 7);
  EXPECT_EQ(Count(report.bytes, "gap"), 4 + 3);  // four gap lines, three axis titles
  // Axis 0 takes flags 0 to 2 and gaps 0 and 1, and the last axis holds flag 6 alone. That leaves
  // three flags and two gaps for axis 1.
  EXPECT_NE(
      report.bytes.find("MAX\nflag0     P\nflag1     P\nflag2     P\ngap0     P\ngap1     P\n    · Axis 1"),
      std::string::npos);
  EXPECT_NE(report.bytes.find("MAX\nflag6     P\n\nAMPLIFIERS"), std::string::npos);
  // No friction or capstan sections for a Tabla.
  EXPECT_EQ(Count(report.bytes, "CAPSTANS"), 0);
}

TEST(TestReport, WithoutAGimbalNoSwitchesAndNoGimbalEncoders) {
  ReportDevice d = Corvo();
  d.hasGimbal = false;
  TestResultRecord r = AllPassed();
  // These flags would fail a Corvo with a gimbal. Cleared here, they show that results whose lines
  // are not written do not reach the verdict. Encoders 3 to 5 are those of the gimbal.
  std::memset(r.switchVerdict, 0, 4);
  std::memset(r.encoderVerdict + 3, 0, 3);
  const testapp::ReportText report = BuildTestReport(d, r, {});
  EXPECT_EQ(Count(report.bytes, "SWITCHES"), 0);
  EXPECT_EQ(Count(report.bytes, "Stylus/gimbal"), 0);
  EXPECT_TRUE(report.passed);
}

TEST(TestReport, NumbersIgnoreTheDesktopLocale) {
  testsupport::ScopedCommaLocale locale;
  // A machine without a usable locale of this kind skips the test, as the comparison would prove
  // nothing there.
  if (!locale.Active()) GTEST_SKIP() << locale.Reason();
  TestResultRecord r = AllPassed();
  // The values are exact in binary, so three decimals print without rounding: 2.5 - (-1.25) =
  // 3.750. A number formatted through the locale would have a comma in place of the point.
  r.forceMin[0] = -1.25f;
  r.forceMax[0] = 2.5f;
  r.frictionBreakVoltage[2] = 0.125f;
  const std::string text = BuildTestReport(Corvo(), r, {}).bytes;
  EXPECT_NE(text.find("        · Axis 1: -1.250 N to  2.500 N (range  3.750 N)     P\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("        · Axis 3:   0 (voltage change:  0.125 v)            P\n"), std::string::npos);
}

TEST(TestReportName, SerialMadeSafeForAFileName) {
  EXPECT_EQ(testapp::TestReportFileName("00012345678", "December-15-2026  11-05-09-PM"),
            "Test_Report_00012345678_December-15-2026  11-05-09-PM.txt");
  // An empty serial is accepted and leaves its two underscores side by side.
  EXPECT_EQ(testapp::TestReportFileName("", "D"), "Test_Report__D.txt");
  // The slashes, the tab and the delete character each become one underscore, while dots stay.
  // With no slash left, the serial cannot lead out of the report folder.
  EXPECT_EQ(testapp::TestReportFileName("../a/b\tc\x7f", "D"), "Test_Report_.._a_b_c__D.txt");
  // The serial is cut at 64 bytes, here from 70.
  EXPECT_EQ(testapp::TestReportFileName(std::string(70, 'x'), "D"),
            "Test_Report_" + std::string(64, 'x') + "_D.txt");
  // A character of several bytes is kept whole.
  EXPECT_EQ(testapp::TestReportFileName(std::string(63, 'x') + "é1", "D"),
            "Test_Report_" + std::string(63, 'x') + "é_D.txt");
  EXPECT_EQ(testapp::TestReportFolder("/home/u/.local/share"), "/home/u/.local/share/Veltrane/Test_Reports");
}

// The names in `folder`, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The order in which a directory is iterated is unspecified, so the comparisons with fixed lists
  // need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

constexpr const char* kDate = "October-25-2026  02-30-00-AM";
// Contains the serial used by the tests and the text of kDate, so the two constants must change
// together.
constexpr const char* kFirstName = "Test_Report_00012345678_October-25-2026  02-30-00-AM.txt";

// The hour repeated when summer time ends (or a clock set back) gives a second report the name
// of the first: each earlier report keeps its bytes, the new one is numbered beside them.
TEST(TestReportSave, AReportOfATakenNameIsNumberedBesideTheEarlierOne) {
  const testsupport::TempDir root("report-save");
  // Made with its parents, as on a fresh account.
  const std::string folder = testapp::TestReportFolder(root / "share");
  const std::string reports[] = {"first unit\n", "second unit\n", "third unit\n"};
  const std::string names[] = {kFirstName, "Test_Report_00012345678_October-25-2026  02-30-00-AM (2).txt",
                               "Test_Report_00012345678_October-25-2026  02-30-00-AM (3).txt"};
  for (int i = 0; i < 3; ++i) {
    const testapp::SavedReport saved = testapp::SaveTestReport(folder, "00012345678", kDate, reports[i]);
    ASSERT_EQ(saved.status, testapp::ReportSave::kSaved) << i;
    EXPECT_EQ(saved.path, folder + "/" + names[i]);
  }
  // Read back only after the third save, so that a later save overwriting an earlier report would
  // be noticed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testsupport::ReadText(folder + "/" + names[i]), reports[i]) << i;
  EXPECT_EQ(Names(folder).size(), 3u);

  // A link at the name is never followed (its target stays empty); the report goes beside it.
  const testsupport::TempDir other("report-link");
  // The link's target does not exist. A check that follows links would take the name as free, and
  // a plain open for writing would create the target through it.
  fs::create_symlink(other / "target", fs::path(folder) / "Test_Report_S_D.txt");
  const testapp::SavedReport beside = testapp::SaveTestReport(folder, "S", "D", "report\n");
  ASSERT_EQ(beside.status, testapp::ReportSave::kSaved);
  EXPECT_EQ(beside.path, folder + "/Test_Report_S_D (2).txt");
  EXPECT_FALSE(fs::exists(other / "target"));
}

// The folder is the bytes the environment gave, whatever the locale would make of them: a home
// named in Latin-1 gets its report, and no folder tree of another name appears beside it.
TEST(TestReportSave, AFolderNamedInLatin1IsUsedAsItsBytes) {
  const testsupport::TempDir root("report-latin1");
  // The single byte F6 is not valid UTF-8, so any conversion of the path on the way would change
  // or reject it.
  const std::string home = root / "J\xf6rg";
  fs::create_directory(home);
  const std::string folder = testapp::TestReportFolder(home + "/.local/share");
  const testapp::SavedReport saved = testapp::SaveTestReport(folder, "00012345678", kDate, "report\n");
  ASSERT_EQ(saved.status, testapp::ReportSave::kSaved);
  EXPECT_EQ(saved.path, folder + "/" + kFirstName);
  EXPECT_EQ(testsupport::ReadText(saved.path), "report\n");
  // A converted name would stand here as a second entry beside the original one.
  EXPECT_EQ(Names(root.path()), std::vector<std::string>{"J\xf6rg"});
}

// A folder that cannot be made, and a file where the folder belongs (taken as the folder, as
// the page takes any entry of that name): no report, and nothing left behind.
TEST(TestReportSave, NoFolderOrAFileInItsPlaceWritesNothing) {
  const testsupport::TempDir root("report-nofolder");
  // With a regular file as the parent, the report folder cannot be created below it.
  testsupport::WriteText(root / "share", "a file where a folder belongs\n");
  const testapp::SavedReport unmade =
      testapp::SaveTestReport(testapp::TestReportFolder(root / "share"), "S", "D", "report\n");
  EXPECT_EQ(unmade.status, testapp::ReportSave::kNoFolder);
  EXPECT_EQ(testapp::SaveTestReport("", "S", "D", "report\n").status, testapp::ReportSave::kNoFolder);

  testsupport::WriteText(root / "Test_Reports", "a file where the folder belongs\n");
  const testapp::SavedReport refused = testapp::SaveTestReport(root / "Test_Reports", "S", "D", "report\n");
  // Here the path exists, so the failure comes at the writing of the report and not at the making
  // of the folder. The path that was tried is still returned.
  EXPECT_EQ(refused.status, testapp::ReportSave::kNotWritten);
  EXPECT_EQ(refused.path, root / "Test_Reports/Test_Report_S_D.txt");
  EXPECT_EQ(testsupport::ReadText(root / "Test_Reports"), "a file where the folder belongs\n");
}

// One system call of the process made to fail with `error`: every call of `number`, or only
// those on descriptor `fd` when it is not -1. For a child process: nothing undoes it.
bool FailSystemCall(long number, int fd, int error) {
  // Each comparison skips the ALLOW after it on a match and falls into it otherwise. Calls of
  // another architecture or another number therefore go through untouched. The architecture is
  // tested first because call numbers mean different things on different ones.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (fd >= 0) {
    // Loads 32 bits of the 64-bit argument. On little-endian x86-64 these are the low half, which
    // holds the whole descriptor.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  // Reached only when every comparison matched. The kernel does not run the call; it returns the
  // error from the low 16 bits of this value, hence the mask.
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & 0xFFFF)));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // The first call has to succeed before the second: without it, an unprivileged process may not
  // install a filter. False means that one of them was refused.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A report whose write, sync or close fails (a full disk, a network folder or a quota that tells
// only at the sync or the close) is not called written, and its file is not left behind.
TEST(TestReportSave, AFailedWriteSyncOrCloseLeavesNoReport) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the failing calls are made on x86-64 only";
#endif
  struct Case {
    const char* name;
    long call;
    bool onTheReport;  // only on the report's descriptor
    int error;
  };
  const Case cases[] = {
      {"write", SYS_write, true, ENOSPC}, {"fsync", SYS_fsync, false, EIO}, {"close", SYS_close, true, EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::TempDir root("report-fail");
    const std::string folder = root / "Test_Reports";
    fs::create_directory(folder);
    // Takes the plain name, so the failing report gets "(2)". It also shows that the clean-up
    // after a failure removes the new file and not the earlier one.
    testsupport::WriteText(folder + "/Test_Report_S_D.txt", "an earlier report\n");
    // An installed filter stays for the life of the process, so each case runs in a child and the
    // test process keeps its normal calls.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by exit status: 0 for the expected result, 1 for another, 3 without a
    // descriptor, 4 without a filter. It leaves through _exit, which runs no destructors, so the
    // objects it shares by copy with the parent, such as `root`, do not act twice.
    if (child == 0) {
      // The report's descriptor is the lowest free one: nothing else opens a file before it.
      const int probe = ::dup(0);
      if (probe < 0) ::_exit(3);
      ::close(probe);
      // Installed after the probe is closed: in the close case that call would fail as well, the
      // descriptor would stay in use, and the report would get another number.
      if (!FailSystemCall(c.call, c.onTheReport ? probe : -1, c.error)) ::_exit(4);
      const testapp::SavedReport saved = testapp::SaveTestReport(folder, "S", "D", "the report\n");
      const bool told = saved.status == testapp::ReportSave::kNotWritten &&
                        saved.path == folder + "/Test_Report_S_D (2).txt";
      ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only status 4 skips, and it ends the test with the remaining cases. Status 3 goes on to the
    // check below and fails.
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "no system-call filter for this process";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not told";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"Test_Report_S_D.txt"}) << "a report the page disowns";
    EXPECT_EQ(testsupport::ReadText(folder + "/Test_Report_S_D.txt"), "an earlier report\n");
  }
}

}  // namespace
