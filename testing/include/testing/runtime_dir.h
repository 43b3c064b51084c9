#pragma once
// A runtime folder of the process's own: XDG_RUNTIME_DIR names a fresh temporary folder for the
// object's life, so that this process's "ServoLoop" lock never meets those of other test runs.
#include <filesystem>
#include <string_view>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace testsupport {

class RuntimeDir {
 public:
  explicit RuntimeDir(std::string_view prefix = "runtime")
      : dir_(prefix), variable_("XDG_RUNTIME_DIR", dir_.path().string()) {}

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;  // made private to the user (mode 0700), as a runtime folder must be
  ScopedEnv variable_;
};

}  // namespace testsupport
