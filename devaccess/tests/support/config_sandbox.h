/*
 * Derives its paths from one temporary directory and hands them to ScopedEnv members while the
 * fixture is constructed, which is before gtest calls SetUp or the test body. Tests build file
 * paths from the accessors and reach an override through the mutable references; the one for HOME
 * has no accessor.
 */
#pragma once
// A configuration directory of the test's own: TANDREL_CONFIG_DIRECTORY names a fresh folder
// and the fallback documents folder is another, so no test touches the user's folders.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace devaccess_testing {

using testsupport::ScopedEnv;

class ConfigSandbox : public ::testing::Test {
 protected:
  ConfigSandbox()
      : dir_("config"),
        root_(dir_.path()),
        configDir_(root_ / "config"),
        documents_(root_ / "documents"),
        configVar_("TANDREL_CONFIG_DIRECTORY", configDir_.string()),
        dataVar_("XDG_DATA_HOME", documents_.string()),
        homeVar_("HOME", (root_ / "home").string()),
        allowNullVar_("KVX_ALLOW_NULL_TANDREL", std::nullopt) {
    // The constructor creates the configuration folder but only names the documents and home
    // folders.
    std::filesystem::create_directories(configDir_);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& configDir() const { return configDir_; }
  const std::filesystem::path& documents() const { return documents_; }
  // The suffix is appended, not swapped in: "a.b" gives "a.b.config".
  std::filesystem::path ConfigFile(const std::string& name) const { return configDir_ / (name + ".config"); }
  ScopedEnv& configVar() { return configVar_; }
  ScopedEnv& dataVar() { return dataVar_; }
  ScopedEnv& allowNullVar() { return allowNullVar_; }

  static void WriteText(const std::filesystem::path& path, const std::string& text) {
    testsupport::WriteText(path, text);
  }
  static std::string ReadText(const std::filesystem::path& path) { return testsupport::ReadText(path); }

 private:
  // Declaration order matters: each path is built from the members above it, and destruction in
  // reverse ends the overrides before the directory object.
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path configDir_;
  std::filesystem::path documents_;
  ScopedEnv configVar_;
  ScopedEnv dataVar_;
  ScopedEnv homeVar_;
  ScopedEnv allowNullVar_;
};

}  // namespace devaccess_testing
