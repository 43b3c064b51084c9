// The state files deleted after OK: exactly the temperature, calibration and pinch-calibration
// files of every device, matched with letter case, in the configuration directory only.
#include "src/cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/config_root.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace configutil {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path) { std::ofstream(path) << "x\n"; }

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(StateFileCleanup, DeletesExactlyTheThreeKindsOfStateFile) {
  testsupport::ConfigRoot config("cleanup");
  const fs::path dir = config.configDir();
  const std::set<std::string> deleted = {
      "TANDReL Temperature (Left)",
      "TANDReL Calibration (Left)",
      "Pinch Calibration (Left)",
      "TANDReL Temperature (Right).txt",
      "TANDReL Calibration (Default TANDReL)",
      "Pinch Calibration x.y.z",
      "TANDReL Calibration ",  // "*.*" matches nothing as well
      "Pinch Calibration (Pinch Calibration Rig)",
      "TANDReL Temperature (TANDReL Calibration 2)",
  };
  const std::set<std::string> kept = {
      "Left.config",
      "Right.config",
      "TANDReL Debug Log.txt",
      "tandrel calibration (Left)",  // another letter case is another file here
      "TANDReL Calibration(Left)",   // no space before the device
      "Pinch Calibration",
      "Old TANDReL Temperature (Left)",
      "Pinch Calibration (folder)",  // a folder: not a file
      // Configurations named like state files, and a debug log of one.
      "Pinch Calibration Rig.config",
      "TANDReL Calibration 2.config",
      "TANDReL Temperature (Left).config",
      "TANDReL Log (Pinch Calibration Rig) 20261217",
  };
  for (const std::string& name : deleted) Touch(dir / name);
  for (const std::string& name : kept) {
    if (name == "Pinch Calibration (folder)") {
      fs::create_directory(dir / name);
      Touch(dir / name / "TANDReL Calibration (Inner)");
    } else {
      Touch(dir / name);
    }
  }
  EXPECT_EQ(DeleteDeviceStateFiles(dir.string()), static_cast<int>(deleted.size()));
  EXPECT_EQ(Names(dir), kept);
  EXPECT_TRUE(fs::exists(dir / "Pinch Calibration (folder)" / "TANDReL Calibration (Inner)"))
      << "nothing below the folder is touched";
}

TEST(StateFileCleanup, AMissingFolderDeletesNothing) {
  testsupport::ConfigRoot config("cleanup");
  EXPECT_EQ(DeleteDeviceStateFiles((config.configDir() / "missing").string()), 0);
}

TEST(StateFileCleanup, RunsInTheFolderTheConfigFilesGoTo) {
  testsupport::ConfigRoot config("cleanup");
  testsupport::TempDir other("cleanup-other");
  // An entry whose name merely holds the variable's name comes first in the environment.
  config.environment().Set("OLD_TANDREL_CONFIG_DIRECTORY", other.path().string());
  config.environment().Set("TANDREL_CONFIG_DIRECTORY", std::nullopt);
  config.environment().Set("TANDREL_CONFIG_DIRECTORY", config.configDir().string());
  const std::optional<std::string> directory = StateFileDirectory();
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(fs::path(*directory), config.configDir());
}

TEST(StateFileCleanup, WithoutAUsableFolderTheDocumentsFolderIsUsed) {
  testsupport::ConfigRoot config("cleanup");
  config.environment().Set("TANDREL_CONFIG_DIRECTORY", (config.root() / "nowhere").string());
  const std::optional<std::string> directory = StateFileDirectory();
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(fs::path(*directory), config.documents() / "Veltrane");
  EXPECT_TRUE(fs::is_directory(*directory));
}

}  // namespace
}  // namespace configutil
