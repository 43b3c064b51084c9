/*
 * Builds the test report as one growing string, from the heading down to the overall verdict, and
 * saves such a string as a new file. While it is built, results pass through Report::Mark, which
 * writes the mark and, as its MarkCounts argument says, lets a failure clear the overall and
 * section verdicts. The closing lines then read those verdicts, so they have to come after the
 * results they cover. Saving is a separate step that takes finished bytes and reports its outcome
 * as a status and a path.
 */
#include "src/report_writer.h"

#include <cstdarg>
#include <cstring>

#include "devaccess/tandrel_device.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "src/new_file.h"

namespace testapp {
namespace {

constexpr const char* kEncodersHeading = "ENCODERS                                                PASS/FAIL";
constexpr const char* kStylusLine = "    · Stylus switch functions properly                  ";
constexpr const char* kPresenceLine = "    · Presence switch functions properly                ";
constexpr const char* kExtraLine = "    · Extra switch functions properly                   ";
constexpr const char* kInkwellLine = "    · Inkwell switch functions properly                 ";
constexpr const char* kGimbalEncoders = "· Stylus/gimbal encoder count ranges:";

// What a result's mark enters besides the report's text.
enum class MarkCounts {
  kNothing,            // shown only
  kOverall,            // the overall verdict
  kOverallAndSection,  // the overall verdict and the section's closing mark
};

// The report as it grows, with the overall verdict and the current section's verdict.
class Report {
 public:
  void Text(const char* text) { out_ += text; }
  void Text(const std::string& text) { out_ += text; }
  // The buffer holds 255 characters and the NUL, so texts of unknown length, such as the serial or
  // the operator's name, go through Text instead. The attribute counts the implicit this as
  // argument 1, which makes the format argument 2 and the first value argument 3.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[256];
    va_list args;
    va_start(args, format);
    platform::FormatCLocaleV(line, sizeof line, format, args);
    va_end(args);
    out_ += line;
  }
  // The mark of a result.
  void Mark(bool passed, MarkCounts counts) {
    out_ += passFailMark(passed);
    // A failure only clears a verdict and a pass leaves it alone, so one failed result decides the
    // outcome wherever it stands among the others.
    if (!passed && counts != MarkCounts::kNothing) overall_ = false;
    if (!passed && counts == MarkCounts::kOverallAndSection) section_ = false;
  }
  // Call it before the first counted result of a section; otherwise a failure from the section
  // before would still show in this one's closing mark.
  void StartSection() { section_ = true; }
  // The closing line's mark: every result of the section passed. It adds nothing new to the
  // overall verdict, whose results were counted one by one.
  void SectionMark() { out_ += passFailMark(section_); }

  // Moves the text out of the report, so it is the last call made on it.
  ReportText Finish() { return {std::move(out_), overall_}; }

 private:
  std::string out_;
  // Both verdicts start as passed, so a section that a model leaves out cannot fail the report.
  bool overall_ = true;
  bool section_ = true;
};

// A fixed-size line of the calibration check, up to its first NUL.
std::string Line(const char (&text)[80]) { return std::string(text, strnlen(text, sizeof text)); }

const char* InterfaceText(int32_t cardType) {
  switch (cardType) {
    case kCardEPP:
    case kCardDoubleEPP:
      return kParallelPortName;
    case kCard1394:
      return k1394PortName;
    case kCardLAN:
      return kLanPortName;
    default:
      return "Unknown";
  }
}

}  // namespace

// The model decides which sections appear. Corvo and Tabla get the automatic inspections, Tabla
// alone the flag and gap widths, Corvo alone friction and capstans, and the six-axis model a
// second set of motor verdicts. A device without a gimbal has no gimbal encoder lines and no
// switch sections. A result whose section is left out is neither printed nor counted, whatever the
// record holds for it.
ReportText BuildTestReport(const ReportDevice& d, const TestResultRecord& r,
                           const CalibrationWidthResults& w) {
  const bool corvo = d.modelType == kModelCorvo;
  const bool tabla = d.modelType == kModelTabla;
  const bool automatic = corvo || tabla;
  const bool sixAxis = d.modelType == kModelGrandis6DOF;
  Report out;

  out.Text("\nTANDREL TEST REPORT\n\n");
  out.Text("\tTANDREL device tested:\t\t\t\t" + d.configName + "\n");
  out.Text("\tSerial Number:\t\t\t\t\t" + d.serial + "\n");
  out.Text("\tOperator's name:\t\t\t\t\t" + d.operatorName + "\n");
  out.Text("\tTest Date amd Time:\t\t\t\t" + d.dateText + "\n");
  out.Text("\nCONFIGURATION\n\n");
  out.Text("\tModel:\t\t\t\t\t\t" + d.modelText + "\n");
  out.Text("\tInterface:\t\t\t\t\t");
  out.Text(InterfaceText(d.cardType));
  out.Text("\n");
  out.Format("\tPort number:\t\t\t\t\t%u\n", d.eppDevice);
  out.Format("\tChannel number:\t\t\t\t\t%u\n", d.channel);
  if (sixAxis) out.Format("\tPinch Option:\t\t\t\t\t%u\n", d.extra6DofOption);

  // The calibration result is reported but does not count.
  out.Text("\nCALIBRATION                                             PASS/FAIL\n");
  out.Text("    · Device can be calibrated successfully             ");
  out.Mark(r.calibrationPassed != 0, MarkCounts::kNothing);
  out.Text("\n\n");

  if (automatic) {
    out.Text("AUTOMATIC INSPECTION: \n");
    out.Text(kEncodersHeading);
    out.Text("\n    · Base encoder count ranges:\n");
    // Prints three axes starting at index first: 0 for the base, 3 for the gimbal. The printed
    // number restarts at 1, so index 3 reads "Axis 1" under the gimbal heading.
    const auto ranges = [&](int first) {
      for (int n = 1; n <= 3; ++n) {
        const int i = first + n - 1;
        // The difference is taken in 64 bits because two int32 ends can lie further apart than an
        // int32 holds: -2000000000 and 2000000000 differ by 4000000000.
        out.Format("        · Axis %d: %6d to %6d (range %5lld)        ", n, r.encoderMin[i], r.encoderMax[i],
                   static_cast<long long>(r.encoderMax[i]) - r.encoderMin[i]);
        // The automatic encoder marks are for information; the encoder results that count are the
        // manual verdicts printed below.
        out.Mark(r.encoderPassed[i] != 0, MarkCounts::kNothing);
        out.Text("\n");
      }
    };
    ranges(0);
    if (d.hasGimbal) {
      out.Text(kGimbalEncoders);
      out.Text("\n");
      ranges(3);
    }
  }

  out.Text("MANUAL INSPECTION: \n");
  out.Text(kEncodersHeading);
  out.Text("\n");
  out.StartSection();
  // Shared by the encoder and the motor sections, with the same indexing as the ranges above. It
  // does not start a section itself, so two calls in a row, for indices 0 to 2 and 3 to 5, are
  // covered by one closing mark.
  const auto verdicts = [&](const uint8_t* verdict, int first) {
    for (int n = 1; n <= 3; ++n) {
      out.Format("        · Axis %d:\t\t\t\t\t", n);
      out.Mark(verdict[first + n - 1] != 0, MarkCounts::kOverallAndSection);
      out.Text("\n");
    }
  };
  verdicts(r.encoderVerdict, 0);
  if (d.hasGimbal) {
    out.Text(kGimbalEncoders);
    out.Text("\n");
    verdicts(r.encoderVerdict, 3);
  }
  out.Text("· All encoders appear to read correctly\t\t\t");
  out.SectionMark();
  out.Text("\n\n");

  if (d.hasGimbal) {
    // Both records in the same order: stylus, presence (safety), inkwell, extra (stylus button 2).
    const auto switchLines = [&](const uint8_t marks[4], MarkCounts counts) {
      const auto line = [&](const char* text, int i) {
        out.Text(text);
        out.Mark(marks[i] != 0, counts);
        out.Text("\n");
      };
      line(kStylusLine, 0);
      if (tabla) line(kPresenceLine, 1);
      // Corvo prints the extra switch (index 3) ahead of the inkwell switch (index 2), so the
      // indices must stay tied to their texts and not to the order of the lines. A gimbal device
      // that is neither Tabla nor Corvo gets the stylus line alone.
      if (corvo) {
        line(kExtraLine, 3);
        line(kInkwellLine, 2);
      }
    };
    if (automatic) {
      out.Text("AUTOMATIC INSPECTION: \nSWITCHES: \n");
      // These marks count toward the overall verdict only. The section starts after them, so the
      // closing line below speaks for the manual switch verdicts alone.
      switchLines(r.switchPassed, MarkCounts::kOverall);
    }
    out.Text("MANUAL INSPECTION: \nSWITCHES: \n");
    out.StartSection();
    switchLines(r.switchVerdict, MarkCounts::kOverallAndSection);
    out.Text("· All switches appear to read correctly\t\t\t");
    out.SectionMark();
    out.Text("\n\n");
  }

  if (tabla) {
    out.Text("OPTICAL SWITCHES AND FLAG/GAP WIDTHS: \n");
    // Revisions 2 to 7 print one line for each flag and gap; the other revisions print a single
    // line for each axis from the otherRev arrays.
    const bool detailed = d.hardwareRev >= 2 && d.hardwareRev <= 7;
    // Flags 0 to 2 belong to axis 1, flags 3 to 5 to axis 2, and flag 6 is the only one of axis 3.
    const int firstFlag[3] = {0, 3, 6};
    const int flagCount[3] = {3, 3, 1};
    for (int a = 0; a < 3; ++a) {
      out.Format("    · Axis %d : Flag and gap widths\n", a);
      out.Text("                    MIN  VALUE    MAX\n");
      if (detailed) {
        for (int i = firstFlag[a]; i < firstFlag[a] + flagCount[a]; ++i) {
          out.Text(Line(w.flagLines[i]));
          out.Mark(w.flagPass[i] != 0, MarkCounts::kOverall);
          out.Text("\n");
        }
        if (a < 2) {
          for (int i = 2 * a; i < 2 * a + 2; ++i) {
            out.Text(Line(w.gapLines[i]));
            out.Mark(w.gapPass[i] != 0, MarkCounts::kOverall);
            out.Text("\n");
          }
        }
      } else {
        out.Text(Line(w.otherRevFlagLines[a]));
        out.Mark(w.otherRevFlagPass[a] != 0, MarkCounts::kOverall);
        out.Text("\n\n");
      }
    }
    out.Text("\n");
  }

  out.Text("AMPLIFIERS: \n· Amplifiers can cycle successfully without faults      ");
  out.Mark(r.amplifierPassed != 0, MarkCounts::kOverall);
  out.Text("\n\n");

  if (automatic) {
    out.Text("AUTOMATIC INSPECTION: \nFORCES: \n    · Motors:\n");
    for (int n = 1; n <= 3; ++n) {
      const int i = n - 1;
      out.Format("        · Axis %d: %6.3f N to %6.3f N (range %6.3f N) ", n,
                 static_cast<double>(r.forceMin[i]), static_cast<double>(r.forceMax[i]),
                 static_cast<double>(r.forceMax[i] - r.forceMin[i]));
      out.Mark(r.forcePassed[i] != 0, MarkCounts::kOverall);
      out.Text("\n");
    }
  }
  out.Text("MANUAL INSPECTION: \nFORCES: \n    · Motors:\n");
  out.StartSection();
  verdicts(r.forceVerdict, 0);
  // The second three motors are printed as Axis 1 to 3 again and fall under the same closing mark
  // as the first three.
  if (sixAxis) verdicts(r.forceVerdict, 3);
  out.Text("    · All motors appear to operate correctly            ");
  out.SectionMark();
  out.Text("\n\n");

  if (corvo) {
    out.Text("AUTOMATIC INSPECTION: \nFRICTION: \n    · Axis encoder count changes:\n");
    out.StartSection();
    for (int n = 1; n <= 3; ++n) {
      out.Format("        · Axis %d: %3d (voltage change: %6.3f v)        ", n, r.frictionBreakCount[n - 1],
                 static_cast<double>(r.frictionBreakVoltage[n - 1]));
      out.Mark(r.frictionPassed[n - 1] != 0, MarkCounts::kOverallAndSection);
      out.Text("\n");
    }
    out.Text("    · All axes appear to have acceptable friction       ");
    out.SectionMark();
    out.Text("\n\n");

    out.Text("AUTOMATIC INSPECTION: \nCAPSTANS: \n    · Axis encoder count changes:\n");
    out.StartSection();
    for (int n = 1; n <= 3; ++n) {
      out.Format("        · Axis %d: %3d                                   ", n, r.capstanDrift[n - 1]);
      out.Mark(r.capstanPassed[n - 1] != 0, MarkCounts::kOverallAndSection);
      out.Text("\n");
    }
    out.Text("    · All axes appear to be tensioned properly          ");
    out.SectionMark();
    out.Text("\n\n");
  }

  // The box counts for the arms whose box test has walls to break through.
  out.Text("BOX TEST: \n    · All walls of the box can be penetrated            ");
  out.Mark(r.boxTestPassed != 0, automatic ? MarkCounts::kOverall : MarkCounts::kNothing);
  out.Text("\n\n");

  // The overall verdict is complete only once the last counted mark is written, so its line is
  // added to the finished text here. The same flag is returned in passed, which keeps the caller's
  // verdict equal to the printed one.
  ReportText text = out.Finish();
  text.bytes += "OVERALL STATUS: \n    · All tests succeed                                 ";
  text.bytes += passFailMark(text.passed);
  text.bytes += "\n\nCOMMENTS: \n    Enter any additional comments below\n";
  return text;
}

std::string TestReportFolder(const std::string& documentsFolder) {
  return platform::JoinPath(platform::JoinPath(documentsFolder, "Veltrane"), "Test_Reports");
}

namespace {

constexpr std::string_view kReportExtension = ".txt";

// The name without its extension, kept apart so that CreateNumberedFile can put a number between
// the two. A serial of "A/12" gives "Test_Report_A_12_" followed by the date text; the date text
// itself is taken over unchanged.
std::string TestReportStem(const std::string& serial, const std::string& dateText) {
  std::string safe;
  int characters = 0;
  for (size_t i = 0; i < serial.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get replaced as control
    // characters.
    const unsigned char c = static_cast<unsigned char>(serial[i]);
    // A UTF-8 continuation byte belongs to the character before it.
    const bool continuation = (c & 0xC0) == 0x80;
    // Only a byte that begins a character raises the count, and the 65th such byte ends the loop
    // before it is added. The cut therefore falls between characters, and the continuation bytes
    // of the 64th are still kept.
    if (!continuation && ++characters > 64) break;
    safe += c == '/' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
  }
  return "Test_Report_" + safe + "_" + dateText;
}

}  // namespace

std::string TestReportFileName(const std::string& serial, const std::string& dateText) {
  return TestReportStem(serial, dateText) + std::string(kReportExtension);
}

// Makes the folder if needed, creates the file under a free name, then writes it; the first step
// that fails sets the status and ends the call.
SavedReport SaveTestReport(const std::string& folder, const std::string& serial, const std::string& dateText,
                           std::string_view bytes) {
  SavedReport saved;
  // A "Test_Reports" entry of any kind is taken as the folder (a file there fails the open).
  if (folder.empty() || (!platform::PathExists(folder) && !platform::MakeDirectories(folder))) {
    saved.status = ReportSave::kNoFolder;
    return saved;
  }
  const NewFile file = CreateNumberedFile(folder, TestReportStem(serial, dateText), kReportExtension);
  // Stored before the descriptor is checked, so that a failed creation still tells the caller
  // which name was tried.
  saved.path = file.path;
  if (file.fd < 0) {
    saved.status = ReportSave::kNotWritten;
    return saved;
  }
  if (platform::WriteSyncClose(file.fd, bytes) != 0) {
    // A report that was not fully written is removed so that it cannot be taken for a complete
    // one; saved.path still names it.
    platform::RemoveFile(file.path);
    saved.status = ReportSave::kNotWritten;
    return saved;
  }
  saved.status = ReportSave::kSaved;
  return saved;
}

}  // namespace testapp
