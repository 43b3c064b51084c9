#pragma once
// Reading a small stored file (calibration, temperature, configuration) whole.
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

enum class SmallFileError {
  kNone,
  kMissing,         // nothing of that name (ENOENT)
  kNotRegularFile,  // a folder, FIFO, socket or device: never read, never waited on
  kTooLarge,        // more than the caller's limit
  kFailed,          // any other open or read error
};

struct SmallFile {
  std::optional<std::string> text;  // the whole file; nullopt on any error
  SmallFileError error = SmallFileError::kNone;
};

// Reads the regular file at `path` whole when it holds at most `maxBytes` bytes. The file is
// opened non-blocking and checked after the open, so a FIFO without a writer or a device at
// the path returns at once instead of blocking the caller.
SmallFile ReadSmallFile(const std::string& path, size_t maxBytes);

}  // namespace platform
