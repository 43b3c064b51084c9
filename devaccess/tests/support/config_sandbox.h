#pragma once
// A configuration directory of the test's own: TANDREL_CONFIG_DIRECTORY names a fresh folder
// and the fallback documents folder is another, so no test touches the user's folders.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace devaccess_testing {

// An environment variable set (or unset) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(std::optional<std::string> value) { Apply(value); }

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

class ConfigSandbox : public ::testing::Test {
 protected:
  ConfigSandbox()
      : root_(MakeRoot()),
        configDir_(root_ / "config"),
        documents_(root_ / "documents"),
        configVar_("TANDREL_CONFIG_DIRECTORY", configDir_.string()),
        dataVar_("XDG_DATA_HOME", documents_.string()),
        homeVar_("HOME", (root_ / "home").string()),
        allowNullVar_("KVX_ALLOW_NULL_TANDREL", std::nullopt) {
    std::filesystem::create_directories(configDir_);
  }
  ~ConfigSandbox() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& configDir() const { return configDir_; }
  const std::filesystem::path& documents() const { return documents_; }
  std::filesystem::path ConfigFile(const std::string& name) const { return configDir_ / (name + ".config"); }
  ScopedEnv& configVar() { return configVar_; }
  ScopedEnv& dataVar() { return dataVar_; }
  ScopedEnv& allowNullVar() { return allowNullVar_; }

  static void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  std::filesystem::path root_;
  std::filesystem::path configDir_;
  std::filesystem::path documents_;
  ScopedEnv configVar_;
  ScopedEnv dataVar_;
  ScopedEnv homeVar_;
  ScopedEnv allowNullVar_;
};

}  // namespace devaccess_testing
