#include "window/test_pages.h"

#include <QDateTime>
#include <QDir>

#include "platform/paths.h"
#include "src/device_error_log.h"
#include "src/servo_context.h"

namespace testapp {

void WindowArm::ReadEncoders(int32_t counts[6]) {
  for (int i = 0; i < 6; ++i) counts[i] = servo_.snapshot.encoders.Get(i);
}

void WindowArm::ReadVelocity(float velocity[3]) {
  for (int i = 0; i < 3; ++i) velocity[i] = servo_.snapshot.velocity.Get(i);
}

void WindowArm::CommandClampedVoltages(const float request[3], const float limit[3]) {
  commandClampedVoltages(servo_, request, limit);
}

VoltageTally WindowArm::ReadVoltageTally() {
  return {servo_.voltagesTaken.load(std::memory_order_relaxed),
          servo_.voltagesRefused.load(std::memory_order_relaxed)};
}

bool TraceFile::Open(const QString& prefix) {
  Close();
  const std::optional<std::string> documents = platform::CommonDocumentsFolder();
  if (!documents) return false;
  const QString folder = QString::fromStdString(*documents) + QStringLiteral("/Veltrane");
  QDir().mkpath(folder);
  const QString stamp = SystemLocaleTimeStamp(QDateTime::currentDateTime());
  const QString base = folder + QLatin1Char('/') + prefix + stamp;
  auto file = std::make_unique<QFile>(base + QStringLiteral(".txt"));
  for (int n = 2; file->exists() && n < 1000; ++n)
    file->setFileName(base + QStringLiteral(" (%1).txt").arg(n));
  if (!file->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly)) return false;
  file_ = std::move(file);
  stream_ = std::make_unique<QTextStream>(file_.get());
  path_ = file_->fileName();
  failed_ = false;
  told_ = false;
  return true;
}

bool TraceFile::Write(const QString& text) {
  if (!stream_ || failed_) return !failed_;
  *stream_ << text;
  stream_->flush();
  if (stream_->status() != QTextStream::Ok || file_->error() != QFileDevice::NoError) failed_ = true;
  return !failed_;
}

bool TraceFile::Close() {
  if (stream_) {
    stream_->flush();
    if (stream_->status() != QTextStream::Ok) failed_ = true;
  }
  stream_.reset();
  if (file_) {
    file_->close();
    if (file_->error() != QFileDevice::NoError) failed_ = true;
  }
  file_.reset();
  return !failed_;
}

bool TraceFile::TakeFailure() {
  if (!failed_ || told_) return false;
  told_ = true;
  return true;
}

}  // namespace testapp
