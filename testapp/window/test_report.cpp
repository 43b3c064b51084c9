// The test report of the Summary page.
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "platform/paths.h"
#include "src/device_error_log.h"
#include "src/report_writer.h"
#include "window/page_styles.h"
#include "window/qt_tandrel_test.h"

bool qtTandrelTest::writeTestReport() {
  // One time stamp for the file name and the date line, month named in the system's language.
  const QString date = testapp::SystemLocaleTimeStamp(QDateTime::currentDateTime());
  const std::optional<std::string> documents = platform::CommonDocumentsFolder();
  const QString folder =
      documents.has_value() ? QString::fromStdString(testapp::TestReportFolder(*documents)) : QString();
  QString serial = serialText;
  if (serial == QLatin1String("Unavailable")) serial = ui.hardwareSerial_lineedit->text();
  const QByteArray serialBytes = serial.toLocal8Bit();
  const QByteArray dateBytes = date.toLocal8Bit();

  if (folder.isEmpty() || (!QFileInfo::exists(folder) && !QDir().mkpath(folder))) {
    ui.summary_text_browser->setText(QStringLiteral("Could not create the test report in path!"));
    return false;
  }
  const QString path =
      folder + QLatin1Char('/') +
      QString::fromLocal8Bit(testapp::TestReportFileName(serialBytes.toStdString(), dateBytes.toStdString()));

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

  QFile file(path);
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(report.bytes.data(), static_cast<qint64>(report.bytes.size())) ==
                           static_cast<qint64>(report.bytes.size()) &&
                       file.flush();
  file.close();
  if (!written) {
    if (file.exists() && file.size() < static_cast<qint64>(report.bytes.size())) file.remove();
    ui.summary_text_browser->setText(QStringLiteral("Could not open the test report file : ") + path);
    return false;
  }

  ui.test_result_status->setText(testapp::VerdictText(report.passed));
  ui.test_result_status->setStyleSheet(report.passed ? testapp::GreenStyle() : testapp::PinkStyle());
  ui.summary_text_browser->setText(QStringLiteral("Successfully generated a test report file : ") + path);
  return true;
}
