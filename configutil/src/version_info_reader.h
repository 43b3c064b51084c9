// The version resource of one file, read without loading it.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace configutil {

class VersionInfoReader {
 public:
  enum Status {
    kLoaded = 0,
    kNotStarted = 1,
    kNoFileName = 2,
    kSizeUnreadable = 3,  // error: errno, or 1813 for a file without a version marker
    kResourceUnreadable = 4,
    kNoTranslation = 5,  // error 5
    kNoMemory = 6,       // error 8
  };

  // An empty path reads the running program's own file. The path is the file name's bytes.
  explicit VersionInfoReader(const std::string& path);
  ~VersionInfoReader();
  VersionInfoReader(const VersionInfoReader&) = delete;
  VersionInfoReader& operator=(const VersionInfoReader&) = delete;

  int status() const { return status_; }
  int error() const { return error_; }
  uint16_t language() const { return language_; }
  uint16_t codePage() const { return codePage_; }

  // The string stored under "\StringFileInfo\<language><code page>\<key>"; empty when the
  // resource was not loaded or holds no such string.
  QString queryString(const QString& key) const;

 private:
  std::unique_ptr<unsigned char[]> data_;
  uint32_t size_ = 0;
  uint16_t language_ = 0;
  uint16_t codePage_ = 0;
  int status_ = kNotStarted;
  int error_ = 0;
};

}  // namespace configutil
