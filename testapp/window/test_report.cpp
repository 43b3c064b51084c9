// The test report of the Summary page.
#include <QDateTime>

#include "gui/display_name.h"
#include "platform/paths.h"
#include "src/device_error_log.h"
#include "src/report_writer.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_test.h"

// Collects device facts and test results, saves them as one report and shows the outcome on the
// Summary page. Returns true only when the save status is kSaved; the verdict label is changed in
// that case alone.
bool qtTandrelTest::writeTestReport() {
  // One time stamp for the file name and the date line, month named in the system's language.
  const QString date = testapp::SystemLocaleTimeStamp(QDateTime::currentDateTime());
  // The folder as the environment names it: bytes, which no decoding may change.
  const std::optional<std::string> documents = platform::CommonDocumentsFolder();
  const std::string folder = documents.has_value() ? testapp::TestReportFolder(*documents) : std::string();
  QString serial = serialText;
  // "Unavailable" is a placeholder, not a serial, so the text of the serial field replaces it in
  // both the file name and the report.
  if (serial == QLatin1String("Unavailable")) serial = ui.hardwareSerial_lineedit->text();
  const QByteArray serialBytes = serial.toLocal8Bit();
  const QByteArray dateBytes = date.toLocal8Bit();

  // With the loop stopped, the window thread may call into the device and refreshes the view
  // itself, before hasGimbal is read from it below. While the loop runs, the values already in the
  // view are used.
  if (!servoLoopRunning && deviceOpen()) servo.view.Publish(deviceHandle);
  testapp::ReportDevice device;
  // The configuration's name goes in as its file has it (UTF-8), not re-encoded.
  const CTandrelDevice* chosen = chosenProfile();
  device.configName =
      chosen != nullptr ? std::string(chosen->name) : ui.m_cmbTANDReL->currentText().toUtf8().toStdString();
  device.serial = serialBytes.toStdString();
  device.operatorName = ui.lineEdit_name->text().toLocal8Bit().toStdString();
  device.dateText = dateBytes.toStdString();
  device.modelText = identity.model.toLocal8Bit().toStdString();
  // Without a chosen profile these fields keep the defaults of ReportDevice, while the
  // configuration name falls back to the combo box text.
  if (const CTandrelDevice* profile = chosen) {
    device.modelType = profile->ModelType;
    device.cardType = profile->CardType;
    device.eppDevice = static_cast<uint32_t>(profile->EPPDevice);
    device.channel = static_cast<uint32_t>(profile->Channel);
    device.extra6DofOption = static_cast<uint32_t>(profile->Extra6DOFOption);
  }
  device.hasGimbal = servo.view.hasGimbal.load() != 0;
  device.hardwareRev = identity.hardwareRev;
  const testapp::ReportText report = testapp::BuildTestReport(device, *results, widthResults);

  // The serial and date bytes are the same ones put into the report, so the saved name and the
  // contents agree even if the clock moves on meanwhile.
  const testapp::SavedReport saved =
      testapp::SaveTestReport(folder, serialBytes.toStdString(), dateBytes.toStdString(), report.bytes);
  const QString path = tandrel::gui::DisplayName(saved.path);  // shown, never opened
  switch (saved.status) {
    case testapp::ReportSave::kNoFolder:
      ui.summary_text_browser->setText(QStringLiteral("Could not create the test report in path!"));
      return false;
    case testapp::ReportSave::kNotWritten:
      ui.summary_text_browser->setText(QStringLiteral("Could not open the test report file : ") + path);
      return false;
    case testapp::ReportSave::kSaved:
      break;
  }
  // The verdict comes from the report just built, so label and saved text rest on the same
  // results.
  ui.test_result_status->setText(testapp::VerdictText(report.passed));
  ui.test_result_status->setStyleSheet(report.passed ? testapp::GreenStyle() : testapp::PinkStyle());
  ui.summary_text_browser->setText(QStringLiteral("Successfully generated a test report file : ") + path);
  return true;
}
