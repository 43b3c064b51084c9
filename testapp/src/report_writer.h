#pragma once
// The Summary page's test report as plain text: its folder, its file name and its bytes, built
// from the result record and what the window knows of the device, apart from any widget.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/test_results.h"

namespace testapp {

// What the report writes besides the record. The texts are the bytes to write (the window
// passes the form's and the library's texts in the local 8-bit encoding, and the configuration's
// name as its record holds it).
struct ReportDevice {
  std::string configName;    // the chosen record's name (UTF-8), as m_cmbTANDReL shows it
  std::string serial;        // the serial text (typed in when the library has none)
  std::string operatorName;  // lineEdit_name
  std::string dateText;      // "MMMM-dd-yyyy  hh-mm-ss-AP"
  std::string modelText;     // get_tandrel_model_type
  int32_t modelType = 0;     // the record's ModelType: 3 Tabla, 4 six-axis arm, 5 Corvo
  int32_t cardType = 0;
  uint32_t eppDevice = 0;
  uint32_t channel = 0;
  uint32_t extra6DofOption = 0;
  bool hasGimbal = false;
  int hardwareRev = 0;
};

struct ReportText {
  std::string bytes;
  bool passed;  // the overall verdict
};

ReportText BuildTestReport(const ReportDevice& device, const TestResultRecord& results,
                           const CalibrationWidthResults& widths);

// "<documents>/Veltrane/Test_Reports".
std::string TestReportFolder(const std::string& documentsFolder);
// "Test_Report_" + serial + "_" + date + ".txt", with every '/' and control character of the
// serial replaced by '_' and the serial cut to 64 characters.
std::string TestReportFileName(const std::string& serial, const std::string& dateText);

enum class ReportSave {
  kSaved,
  kNoFolder,    // the folder is missing and could not be made
  kNotWritten,  // not created, or its write, sync or close failed (and it was removed again)
};
struct SavedReport {
  ReportSave status = ReportSave::kNotWritten;
  std::string path;  // the file written, or the name tried
};
// Writes `bytes` as a new report in `folder` (made with its parents when nothing of that name
// exists) named by TestReportFileName. An earlier report of that name (the same local time, as
// when summer time ends or a clock is set back) is never replaced: the new one is numbered
// beside it (" (2)" before ".txt"). Folder and texts are bytes, written as they are.
SavedReport SaveTestReport(const std::string& folder, const std::string& serial, const std::string& dateText,
                           std::string_view bytes);

}  // namespace testapp
