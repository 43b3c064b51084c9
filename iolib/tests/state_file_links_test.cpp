// A configuration folder a group of users shares (mode 2770, another member of the group may put
// anything there): a symbolic link at the name of one of the library's state files or logs leads
// nowhere. Each writer refuses the link and says so (in the debug log, or on the error output for
// the debug log itself), and the file the link names, a private file of the user's outside the
// folder, keeps its bytes and its mode; the link stays as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "api/iolib_api.h"
#include "common/log_file.h"
#include "connections/udp_connection.h"
#include "devices/calibration.h"
#include "devices/thermal_file.h"
#include "devices/thermal_forces_log.h"
#include "devices/thermal_model.h"
#include "support/calibration_rig.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPrivateText[] = "private bytes of the user's own\n";

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

class StateFileLinks : public CalibrationRig {
 protected:
  StateFileLinks()
      : calibration_(std::make_unique<CTandrelCalibration>(device_.get())), previous_(fs::current_path()) {
    fs::permissions(configDir(), fs::perms(02770));
    // The forces log is written to the current folder: it is the shared one here too.
    fs::current_path(configDir());
    fs::create_directories(root() / "private");
  }
  ~StateFileLinks() override {
    CloseForcesLog();
    fs::current_path(previous_);
  }

  // A private file outside the folder and a link to it at `name` in the folder.
  fs::path LinkToAPrivateFile(const std::string& name) {
    const fs::path victim = root() / "private" / ("victim of " + name);
    std::ofstream(victim, std::ios::binary) << kPrivateText;
    fs::permissions(victim, fs::perms(0600));
    fs::create_symlink(victim, configDir() / name);
    return victim;
  }

  // The debug log of "Arm" as written so far.
  std::string Log() {
    CloseLogFile();
    const std::string text = ReadText(LogPath(kDevice));
    OpenLogFile(kDevice);
    return text;
  }

  std::unique_ptr<CTandrelCalibration> calibration_;

 private:
  fs::path previous_;
};

TEST_F(StateFileLinks, NoWriterOfTheLibraryFollowsALinkAtItsName) {
  enum class Told { kLog, kErrorOutput };
  struct Case {
    const char* what;
    std::string name;             // in the folder
    std::function<void()> write;  // the writer, as the library runs it
    Told where;
    std::string told;  // a part of what it says
  };
  const std::string bigLog = LogPath("Big").filename().string();
  const Case cases[] = {
      {"the temperature file", "TANDReL Temperature (Arm)",
       [] {
         ThermalState thermal{};
         InitializeThermalState(thermal);
         WriteTemperatureFile(&thermal, kDevice, 1700000000);
       },
       Told::kLog, "Write Temperature File failed"},
      {"the calibration file", "TANDReL Calibration (Arm)",
       [this] { calibration_->WriteEncoderOffsets(kDevice); }, Told::kLog, "Write Calibration File failed"},
      {"the pinch file", "Pinch Calibration (Arm)",
       [] {
         CIOLibAPI api;
         api.m_DeviceData.pinchMin = 10;
         api.m_DeviceData.pinchMax = 200;
         EXPECT_FALSE(api.WritePinchParameters(kDevice));
       },
       Told::kLog, "Write Pinch File failed"},
      {"the network trace", "TraceLog.txt",
       [] {
         auto data = std::make_unique<_TANDREL_DEVICE_DATA>();
         logLevel = 0x09;
         { CUDPConnection3 connection(data.get()); }
         logLevel = 1;
       },
       Told::kLog, "TraceLog.txt is not written: it is a symbolic link"},
      {"the forces log", "Forces (Arm).txt", [] { EXPECT_FALSE(OpenForcesLog(kDevice)); }, Told::kLog,
       "The forces log Forces (Arm).txt is not written: it is a symbolic link"},
      {"the debug log", LogPath("Other").filename().string(), [] { EXPECT_FALSE(OpenLogFile("Other")); },
       Told::kErrorOutput, "is not written: it is a symbolic link"},
      {"a backup name of the debug log", bigLog + ".001",
       [&] {
         // A log past its size limit is copied to its next backup name before it starts again:
         // the name the link takes counts as used, and the copy goes to the one after it.
         {
           std::ofstream big(LogPath("Big"), std::ios::binary);
           big << std::string(5242881, 'x');
         }
         ASSERT_TRUE(OpenLogFile("Big"));
         CloseLogFile();
         EXPECT_EQ(fs::file_size(configDir() / (bigLog + ".002")), 5242881u);
         EXPECT_LT(fs::file_size(LogPath("Big")), 1000u);
         fs::remove(configDir() / (bigLog + ".002"));
         fs::remove(LogPath("Big"));
         OpenLogFile(kDevice);
       },
       Told::kLog, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path victim = LinkToAPrivateFile(c.name);
    const fs::path link = configDir() / c.name;
    const fs::path target = fs::read_symlink(link);
    ::testing::internal::CaptureStderr();
    c.write();
    const std::string errorOutput = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadText(victim), kPrivateText) << "written through the link";
    EXPECT_EQ(ModeOf(victim), 0600u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), target);
    const std::string said = c.where == Told::kLog ? Log() : errorOutput;
    EXPECT_NE(said.find(c.told), std::string::npos) << said;
    if (c.where == Told::kErrorOutput) {
      EXPECT_NE(said.find(link.string()), std::string::npos) << said;
    }
    for (const auto& entry : fs::directory_iterator(root() / "private")) {
      EXPECT_EQ(entry.path().filename().string().rfind("victim of ", 0), 0u) << entry.path() << " was made";
    }
    for (const auto& entry : fs::directory_iterator(configDir())) {
      EXPECT_NE(entry.path().filename().string().front(), '.')
          << entry.path() << ": a temporary file is left";
    }
    fs::remove(link);
  }
}

// The replacements the writers make in the shared folder keep a file's mode, and a new file gets
// the writer's mode under the umask, never a wider one.
TEST_F(StateFileLinks, AReplacedStateFileKeepsItsModeAndANewOneFollowsTheUmask) {
  const fs::path temperature = configDir() / "TANDReL Temperature (Arm)";
  ThermalState thermal{};
  InitializeThermalState(thermal);
  struct Case {
    mode_t umask;
    unsigned before;  // 0: no file there
    unsigned after;
  };
  const Case cases[] = {{022, 0, 0644}, {077, 0, 0600}, {022, 0600, 0600}, {000, 0640, 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << c.umask << ", before 0" << c.before);
    fs::remove(temperature);
    if (c.before != 0) {
      std::ofstream(temperature) << "old\n";
      fs::permissions(temperature, fs::perms(c.before));
    }
    const mode_t previous = ::umask(c.umask);
    WriteTemperatureFile(&thermal, kDevice, 1700000000);
    ::umask(previous);
    EXPECT_NE(ReadText(temperature), "old\n");
    EXPECT_EQ(ModeOf(temperature), c.after);
  }
}

}  // namespace
