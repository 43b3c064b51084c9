/*
 * Gives a test its own config, documents, runtime and home paths in a temporary folder, through
 * environment variables. Only config and runtime are created here.
 */
#include "testing/config_root.h"

namespace testsupport {

ConfigRoot::ConfigRoot(std::string_view prefix)
    : dir_(prefix),
      configDir_(dir_.path() / "config"),
      documents_(dir_.path() / "documents"),
      runtimeDir_(dir_.path() / "runtime") {
  std::filesystem::create_directories(configDir_);
  std::filesystem::create_directories(runtimeDir_);
  // The XDG rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);
  environment_.Set("XDG_RUNTIME_DIR", runtimeDir_.string());
  environment_.Set("TANDREL_CONFIG_DIRECTORY", configDir_.string());
  environment_.Set("XDG_DATA_HOME", documents_.string());
  environment_.Set("HOME", (dir_.path() / "home").string());
}

}  // namespace testsupport
