// The README's run command, headless, on the tree CTest built: the script starts the program
// under Xvfb, opens the simulated Corvo through the window, saves a screenshot and closes the
// window as a user would. Its servo loop holds the ServoLoop lock meanwhile.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include "testing/runtime_dir.h"
#include "testing/scoped_env.h"
#include "testing/x_server.h"

namespace {

namespace fs = std::filesystem;

int CountLines(const fs::path& path) {
  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

TEST(RunCommand, OpensTheCorvoSavesAScreenshotAndClosesCleanly) {
  const fs::path run = fs::path(TESTAPP_E2E_WORK_DIR) / "run";
  fs::remove_all(run);
  // The user's own folders, which the program must leave alone.
  const fs::path home = fs::path(TESTAPP_E2E_WORK_DIR) / "user-home";
  const fs::path data = fs::path(TESTAPP_E2E_WORK_DIR) / "user-data";
  fs::remove_all(home);
  fs::remove_all(data);
  fs::create_directories(home);
  fs::create_directories(data);
  testsupport::ScopedEnvironment user;
  user.Set("HOME", home.string());
  user.Set("XDG_DATA_HOME", data.string());
  user.Set("TANDREL_CONFIG_DIRECTORY", std::nullopt);
  const testsupport::RuntimeDir runtime("run-command");  // the program's servo-loop lock
  const std::string command = std::string("bash '") + TANDREL_SOURCE_DIR +
                              "/scripts/run-testapp.sh' --no-build --headless" + " --build-dir '" +
                              TANDREL_BINARY_DIR + "' --run-dir '" + run.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the run command failed";

  const QImage shot(QString::fromStdString((run / "screenshot.png").string()));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 600));
  // The logo button at the lower right is drawn from the compiled-in pictures (blue).
  const QColor logo = shot.pixelColor(820, 500);
  EXPECT_GT(logo.blue(), logo.red() + 60) << logo.name().toStdString();
  // The Select page is current with the Corvo open: its serial stands in the serial field.
  int dark = 0;
  for (int x = 215; x < 300; ++x) dark += shot.pixelColor(x, 224).lightness() < 100 ? 1 : 0;
  EXPECT_GT(dark, 10) << "the serial field is empty";

  // Both parameter files in the run folder; the device's files in its configuration directory.
  EXPECT_EQ(CountLines(run / "Configuration Files" / "TablaConfig.dat"), 182);
  EXPECT_EQ(CountLines(run / "Configuration Files" / "BrumelConfig.dat"), 104);
  EXPECT_TRUE(fs::exists(run / "config" / "TANDReL Temperature (Corvo)"));  // closed as a user would
  EXPECT_TRUE(fs::is_empty(home)) << "the program wrote into the user's home";
  EXPECT_TRUE(fs::is_empty(data)) << "the program wrote into the user's data folder";
}

// SIGTERM and SIGHUP (the terminal closed, a logout) close the window as its close button
// would: the open device is closed on the way out (its temperature file written) and the program
// ends with status 0. Started with SIGHUP ignored (nohup), the program keeps it ignored.
TEST(RunCommand, TerminationSignalClosesTheWindowAsTheUserWould) {
  // Of the test's own: the click below goes to a screen position, where on the test run's
  // display a window of a GUI test running beside this one may lie on top.
  testsupport::XServer x;
  if (!x.installed()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(x.up()) << x.error();
  testsupport::ScopedEnvironment display;
  display.Set("DISPLAY", x.display());
  display.Set("XAUTHORITY", x.authority());

  struct Case {
    const char* name;
    int signal;
    bool startedIgnoringHangup;  // as nohup starts a program
  };
  const Case cases[] = {{"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}, {"nohup", SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = fs::path(TESTAPP_E2E_WORK_DIR) / (std::string("signal-") + c.name);
    fs::remove_all(run);
    fs::create_directories(run / "config");
    fs::create_directories(run / "data");
    fs::create_directories(run / "home");
    fs::copy_file(fs::path(TANDREL_SOURCE_DIR) / "testapp/run/corvo-1394.sim", run / "devices.sim");
    fs::copy_file(fs::path(TANDREL_SOURCE_DIR) / "testapp/run/config/Corvo.config",
                  run / "config/Corvo.config");
    ::setenv("TANDREL_SIMULATION", (run / "devices.sim").c_str(), 1);
    ::setenv("TANDREL_CONFIG_DIRECTORY", (run / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (run / "data").c_str(), 1);
    ::setenv("HOME", (run / "home").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const testsupport::RuntimeDir runtime("signal");  // the program's servo-loop lock

    const std::string program = std::string(TANDREL_BINARY_DIR) + "/testapp/qtTandrelTest";
    const std::string start = "cd '" + run.string() + "' && exec '" + program + "'";
    const char* argv[] = {"/bin/sh", "-c", start.c_str(), nullptr};
    // The signals as the case starts the program, whatever this test was started with.
    posix_spawnattr_t attributes;
    ASSERT_EQ(posix_spawnattr_init(&attributes), 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, number);
    if (c.startedIgnoringHangup) sigdelset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    struct sigaction previous = {};
    if (c.startedIgnoringHangup) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGHUP, &ignore, &previous);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
    if (c.startedIgnoringHangup) ::sigaction(SIGHUP, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);

    // Open the Corvo with a click on Next, as in the run command; as there, a click that came
    // before the window took input is lost, and after 10 s without the device it clicks again.
    const std::string window = "w=$(timeout 30 xdotool search --sync --onlyvisible --pid " +
                               std::to_string(pid) +
                               " --name '^Veltrane Tandrel Test$' | head -n 1) && sleep 1 && ";
    const std::string click = "xdotool mousemove --window \"$w\" 753 554 click 1";
    int clicked = -1;
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      const std::string command = window + click;
      clicked = std::system(command.c_str());
      if (clicked != 0) break;
      for (int i = 0; i < 100 && !opened; ++i) {
        opened = fs::exists(run / "Configuration Files" / "BrumelConfig.dat");
        if (!opened) ::usleep(100000);
      }
    }
    ::kill(pid, c.signal);
    int status = 0;
    pid_t ended = 0;
    // Ignored, the signal leaves the program running: 3 s of it show that, then SIGTERM ends it.
    for (int i = 0; i < (c.startedIgnoringHangup ? 30 : 200) && ended == 0; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == 0) ::usleep(100000);
    }
    const bool endedOnTheSignal = ended != 0;
    if (c.startedIgnoringHangup && ended == 0) {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 200 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) ::usleep(100000);
      }
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end on " << (c.startedIgnoringHangup ? "SIGTERM" : c.name);
      continue;
    }
    EXPECT_EQ(clicked, 0);
    EXPECT_TRUE(opened) << "the Corvo was not opened";
    EXPECT_NE(endedOnTheSignal, c.startedIgnoringHangup) << "an ignored SIGHUP ends nothing";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(run / "config" / "TANDReL Temperature (Corvo)"));
  }
}

}  // namespace
