#pragma once
// The debug log in a configuration directory of the test's own, with logging switched on for
// the test and the log closed and switched off after it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/log_file.h"

class LogSandbox : public ::testing::Test {
 protected:
  LogSandbox() : root_(MakeRoot()), configDir_(root_ / "config") {
    std::filesystem::create_directories(configDir_);
    Remember("TANDREL_CONFIG_DIRECTORY", oldConfig_);
    Remember("XDG_DATA_HOME", oldData_);
    ::setenv("TANDREL_CONFIG_DIRECTORY", configDir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "documents").c_str(), 1);
    logEnabled = true;
    logLevel = 1;
  }
  ~LogSandbox() override {
    CloseLogFile();
    logEnabled = false;
    logLevel = 0;
    Restore("TANDREL_CONFIG_DIRECTORY", oldConfig_);
    Restore("XDG_DATA_HOME", oldData_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& configDir() const { return configDir_; }
  void UseConfigDirectory(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    ::setenv("TANDREL_CONFIG_DIRECTORY", dir.c_str(), 1);
  }

  // The log file of `device` opened today.
  std::filesystem::path LogPath(const std::string& device, const std::filesystem::path& dir) const {
    const platform::SystemTime today = platform::LocalTimeNow();
    char date[kLogTimeTextSize];
    FormatLogTime(&today, 3, date);
    return dir / ("TANDReL Log (" + device + ") " + date);
  }
  std::filesystem::path LogPath(const std::string& device) const { return LogPath(device, configDir_); }

  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
  static void Remember(const char* name, std::optional<std::string>& old) {
    if (const char* value = std::getenv(name)) old = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& old) {
    if (old)
      ::setenv(name, old->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::filesystem::path root_;
  std::filesystem::path configDir_;
  std::optional<std::string> oldConfig_;
  std::optional<std::string> oldData_;
};
