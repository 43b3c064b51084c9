#pragma once
// The debug log in a configuration directory of the test's own, with logging switched on for
// the test and the log closed and switched off after it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/log_file.h"
#include "testing/config_root.h"
#include "testing/file_text.h"

// The debug logs of the configuration `name` in `dir`, every day's file, as far as they were
// written out.
inline std::string DebugLogText(const std::filesystem::path& dir, const std::string& name) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("TANDReL Log (" + name + ") "))
      text += testsupport::ReadText(entry.path());
  }
  return text;
}

class LogSandbox : public ::testing::Test {
 protected:
  LogSandbox() {
    logEnabled = true;
    logLevel = 1;
  }
  ~LogSandbox() override {
    CloseLogFile();
    logEnabled = false;
    logLevel = 0;
  }

  const std::filesystem::path& root() const { return config_.root(); }
  const std::filesystem::path& configDir() const { return config_.configDir(); }
  void UseConfigDirectory(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    config_.environment().Set("TANDREL_CONFIG_DIRECTORY", dir.string());
  }

  // The log file of `device` opened today.
  std::filesystem::path LogPath(const std::string& device, const std::filesystem::path& dir) const {
    const platform::SystemTime today = platform::LocalTimeNow();
    char date[kLogTimeTextSize];
    FormatLogTime(&today, 3, date);
    return dir / ("TANDReL Log (" + device + ") " + date);
  }
  std::filesystem::path LogPath(const std::string& device) const { return LogPath(device, configDir()); }

  static std::string ReadText(const std::filesystem::path& path) { return testsupport::ReadText(path); }

 private:
  testsupport::ConfigRoot config_{"log"};
};
