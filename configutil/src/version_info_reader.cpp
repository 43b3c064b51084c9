/*
 * Loads a file's version resource in the constructor and answers string lookups from that buffer
 * later. The steps build on each other, and the first to fail records its status and returns, so
 * kLoaded means that all of them passed. queryString relies on this, because the language and code
 * page taken from the translation entry are part of the path it looks up.
 */
#include "src/version_info_reader.h"

#include <new>

#include "platform/version_resource.h"

namespace configutil {
namespace {

constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;

}  // namespace

VersionInfoReader::VersionInfoReader(const std::string& path) {
  const std::string file = path.empty() ? platform::RunningProgramPath() : path;
  if (file.empty()) {
    status_ = kNoFileName;
    return;
  }
  int error = 0;
  const uint32_t size = platform::VersionResourceSize(file, &error);
  if (size == 0) {
    status_ = kSizeUnreadable;
    error_ = error;
    return;
  }
  // The nothrow form gives null instead of an exception, so a lack of memory becomes a status like
  // the other failures.
  data_.reset(new (std::nothrow) unsigned char[size]);
  if (!data_) {
    status_ = kNoMemory;
    error_ = kErrorNotEnoughMemory;
    return;
  }
  if (!platform::ReadVersionResource(file, size, data_.get(), &error)) {
    data_.reset();
    status_ = kResourceUnreadable;
    error_ = error;
    return;
  }
  size_ = size;
  const auto translation = platform::QueryVersionValue(data_.get(), size_, "\\VarFileInfo\\Translation");
  bool ok = false;
  // The entry is read as eight hex digits in text form: "040904b0" gives language 0x0409 and code
  // page 0x04b0. A missing entry or another length leaves `ok` false.
  const uint32_t pair =
      translation && translation->size() == 8
          ? QString::fromLatin1(translation->data(), qsizetype(translation->size())).toUInt(&ok, 16)
          : 0;
  if (!ok) {
    status_ = kNoTranslation;
    error_ = kErrorAccessDenied;
    return;
  }
  language_ = uint16_t(pair >> 16);
  codePage_ = uint16_t(pair & 0xffff);
  status_ = kLoaded;
}

VersionInfoReader::~VersionInfoReader() = default;

QString VersionInfoReader::queryString(const QString& key) const {
  if (status_ != kLoaded) return QString();
  // %04x keeps leading zeros, so 0x0409 and 0x04b0 give back the eight digits "040904b0".
  const QString path = QString::asprintf("\\StringFileInfo\\%04x%04x\\", language_, codePage_) + key;
  const auto value = platform::QueryVersionValue(data_.get(), size_, path.toStdString());
  if (!value) return QString();
  return QString::fromUtf8(value->data(), qsizetype(value->size()));
}

}  // namespace configutil
