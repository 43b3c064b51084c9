// Starting the watchdog program with the client's process id and the device name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "api/iolib_api.h"
#include "support/api_open_sandbox.h"

namespace {

class WatchdogApi : public CIOLibAPI {
 public:
  using CIOLibAPI::CreateWatchdogProcess;
};

class Watchdog : public ApiOpenSandbox {
 protected:
  void SetUp() override {
    systemDir_ = root() / "system";
    std::filesystem::create_directories(systemDir_);
    Environment("windir", systemDir_.string());
  }

  // A stand-in watchdog that writes each argument on a line of "args" beside itself.
  void InstallWatchdog() {
    const std::filesystem::path program = systemDir_ / "kvwdg42";
    WriteText(program,
              "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args.tmp\"\n"
              "mv \"$dir/args.tmp\" \"$dir/args\"\n");
    ::chmod(program.c_str(), 0755);
  }

  // What the watchdog was given, once it has run (empty after a generous wait).
  std::string Arguments() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(systemDir_ / "args")) return ReadText(systemDir_ / "args");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  std::filesystem::path systemDir_;
};

TEST_F(Watchdog, StartsWithTheProcessIdAndTheNameAsTwoArguments) {
  InstallWatchdog();
  WatchdogApi api;
  // A configuration name may hold blanks and quotes; it stays one argument and runs nothing.
  const std::string name = "Left \"arm\" $(touch " + (root() / "ran").string() + ")";
  std::strcpy(api.m_DeviceName, name.c_str());
  EXPECT_EQ(api.CreateWatchdogProcess(), 1);
  EXPECT_EQ(Arguments(), std::to_string(::getpid()) + "\n" + name + "\n");
  EXPECT_FALSE(std::filesystem::exists(root() / "ran"));
}

TEST_F(Watchdog, NotStartedForANameWithTheNoWatchdogPrefix) {
  InstallWatchdog();
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  WatchdogApi api;
  WriteConfig("kvwdgArm", {"ModelType=NULL"});
  ASSERT_EQ(api.InitTandrel("kvwdgArm"), 0);
  EXPECT_EQ(api.CreateWatchdogProcess(), 1) << "nothing to start counts as done";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(systemDir_ / "args"));
  api.DisableTandrel();
}

TEST_F(Watchdog, AMissingProgramIsReported) {
  WatchdogApi api;
  std::strcpy(api.m_DeviceName, "Arm");
  EXPECT_EQ(api.CreateWatchdogProcess(), 0);
}

}  // namespace
