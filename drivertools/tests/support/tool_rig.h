#pragma once
// The driver tools' test rig: a temporary folder holding a tools folder ("bin", the programs
// with their INF and a stand-in driver file), a driver store and a folder elsewhere to start
// from; the programs are run as processes with an argument vector. The folder's name holds a
// space and a non-ASCII letter, so every path the tools handle has both.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace drivertools::testing {

namespace fs = std::filesystem;

using testsupport::ReadText;
using testsupport::ScopedEnv;

// The file written, with the folders it needs.
inline void WriteFileText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  testsupport::WriteText(path, text);
}

struct RunResult {
  int status = -1;     // the exit status, or -1 when the program did not end by itself
  std::string errors;  // what it wrote to standard error
};

enum class Tool { kInstall, kRemove };

class ToolRig {
 public:
  ToolRig() : bin_(root_ / "bin"), store_(root_ / "store"), elsewhere_(root_ / "elsewhere") {
    for (const std::string& folder : {bin_, store_, elsewhere_}) fs::create_directories(folder);
    InstallTools(bin_);
  }

  const std::string& bin() const { return bin_; }
  const std::string& store() const { return store_; }
  const std::string& elsewhere() const { return elsewhere_; }
  std::string root() const { return root_.path().string(); }
  std::string plain() const { return plain_.path().string(); }

  // The programs, the INF and a stand-in driver file put into `folder`.
  static void InstallTools(const std::string& folder) {
    fs::create_directories(folder);
    const auto copy = [&](const char* from, const char* name) {
      fs::copy_file(from, fs::path(folder) / name, fs::copy_options::overwrite_existing);
    };
    copy(DRVINSTALL_PATH, "drvinstall");
    copy(DRVREMOVE_PATH, "drvremove");
    copy(SOURCE_INF_PATH, "TANDReL1394.INF");
    WriteFileText(folder + "/vhpd1394.sys", "stand-in driver image\n");
  }

  std::string StoreFile(const std::string& name) const { return store_ + "/" + name; }
  std::string Journal() const { return ReadText(StoreFile("journal.txt")); }
  void ClearJournal() const { fs::remove(StoreFile("journal.txt")); }

  // Runs the program at `folder`/name, started by its path (argv[0] the path) or by its bare
  // name through the search path, with the current directory `directory`.
  RunResult Run(Tool tool, const std::string& folder, const std::string& directory, bool bareName = false,
                bool withStore = true) const {
    const std::string name = tool == Tool::kInstall ? "drvinstall" : "drvremove";
    const std::string program = bareName ? name : folder + "/" + name;
    const std::string errorsPath = root_ / "stderr.txt";

    ScopedEnv store("TANDREL_DRIVER_STORE", withStore ? std::optional<std::string>(store_) : std::nullopt);
    // posix_spawnp searches the caller's PATH, as a shell does.
    ScopedEnv path("PATH", bareName
                               ? std::optional<std::string>(folder + ":/usr/bin:/bin")
                               : std::optional<std::string>(std::getenv("PATH") ? std::getenv("PATH") : ""));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int started = bareName
                            ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                            : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (started != 0) return result;
    // A bound against a hang only.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.errors = ReadText(errorsPath);
    return result;
  }

 private:
  testsupport::TempDir root_{"drïver tools"};
  testsupport::TempDir plain_{"drïver-tools"};
  std::string bin_;
  std::string store_;
  std::string elsewhere_;
};

}  // namespace drivertools::testing
