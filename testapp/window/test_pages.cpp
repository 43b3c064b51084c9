/*
 * Gives the hardware tests their arm access on the window side and writes the trace files of the
 * pages. Encoder counts, velocities and voltage tallies come from the shared servo context, and
 * voltage commands go back through it. A trace file goes through opening, flushed writes and
 * closing, and a failure along the way sticks until the next successful opening, so a page can
 * report it once.
 */
#include "window/test_pages.h"

#include <QDateTime>
#include <QFile>

#include <unistd.h>

#include "platform/paths.h"
#include "src/device_error_log.h"
#include "src/new_file.h"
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
  // Two separate relaxed loads: a command counted between them can show in one number and not in
  // the other.
  return {servo_.voltagesTaken.load(std::memory_order_relaxed),
          servo_.voltagesRefused.load(std::memory_order_relaxed)};
}

bool TraceFile::Open(const QString& prefix) {
  Close();
  // The folder as the environment names it: bytes, which no decoding may change.
  const std::optional<std::string> documents = platform::CommonDocumentsFolder();
  if (!documents) return false;
  const std::string folder = platform::JoinPath(*documents, "Veltrane");
  platform::MakeDirectories(folder);
  const QString stamp = SystemLocaleTimeStamp(QDateTime::currentDateTime());
  const NewFile created = CreateNumberedFile(folder, (prefix + stamp).toLocal8Bit().toStdString(), ".txt");
  if (created.fd < 0) return false;
  auto file = std::make_unique<QFile>();
  // The descriptor passes to the QFile only when this open succeeds, so on failure it is closed
  // here and the newly created file removed.
  if (!file->open(created.fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
    ::close(created.fd);
    platform::RemoveFile(created.path);
    return false;
  }
  file_ = std::move(file);
  path_ = QFile::decodeName(QByteArray::fromStdString(created.path));
  stream_ = std::make_unique<QTextStream>(file_.get());
  // Cleared only once the new file is open; after a failed opening, an untold failure of the
  // previous file can still be taken.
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
  // The stream holds a plain pointer to the file, so it goes first.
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
