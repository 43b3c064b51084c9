#pragma once
// The user's folders replaced by a temporary folder for the object's life: TANDREL_CONFIG_DIRECTORY
// names its "config" folder (made), XDG_DATA_HOME its "documents" and HOME its "home" (not made),
// so that nothing a test opens or writes touches the real ones. XDG_RUNTIME_DIR names its
// "runtime" folder (made, private): the "ServoLoop" lock of a servo loop the test or a program it
// starts runs is the test's own, whatever else holds the user's.
#include <filesystem>
#include <string_view>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace testsupport {

class ConfigRoot {
 public:
  explicit ConfigRoot(std::string_view prefix = "config");
  ConfigRoot(const ConfigRoot&) = delete;
  ConfigRoot& operator=(const ConfigRoot&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& configDir() const { return configDir_; }
  const std::filesystem::path& documents() const { return documents_; }
  const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
  // More variables for the same scope; they are restored before the folder goes.
  ScopedEnvironment& environment() { return environment_; }

 private:
  TempDir dir_;
  std::filesystem::path configDir_;
  std::filesystem::path documents_;
  std::filesystem::path runtimeDir_;
  ScopedEnvironment environment_;
};

}  // namespace testsupport
