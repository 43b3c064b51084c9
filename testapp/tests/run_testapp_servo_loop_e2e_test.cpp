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

#include <sys/wait.h>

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
  const std::string command = std::string("bash '") + TANDREL_SOURCE_DIR + "/scripts/run-testapp.sh' --no-build --headless" +
                              " --build-dir '" + TANDREL_BINARY_DIR + "' --run-dir '" + run.string() + "' 2>&1";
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
  EXPECT_TRUE(fs::exists(run / "config" / "TANDReL Temperature (Corvo)"));   // closed as a user would
}

}  // namespace
