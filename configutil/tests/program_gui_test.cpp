// The built program on this machine, where the parallel-port driver's service does not exist:
// OK deletes the devices' state files and the program exits with 0. The click is a real pointer
// click (xdotool), as a user's, on an X server of the test's own.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/config_root.h"
#include "testing/file_text.h"

namespace {

namespace fs = std::filesystem;

// The OK button's middle in the dialog (the form's geometry).
constexpr int kOkX = 325 + 80 / 2;
constexpr int kOkY = 680 + 28 / 2;

// xdotool's output, or nullopt when it failed or took longer than `timeoutMs`.
std::optional<QString> Xdotool(const QProcessEnvironment& environment, const QStringList& arguments,
                               int timeoutMs = 5000) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start("xdotool", arguments);
  if (!tool.waitForStarted() || !tool.waitForFinished(timeoutMs)) {
    tool.kill();
    tool.waitForFinished();
    return std::nullopt;
  }
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
  return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// An X server of the test's own, so that the real pointer click meets no other test's window.
class OwnXServer {
 public:
  OwnXServer() {
    // The server picks a free display and writes its number to descriptor 3.
    server_.start("/bin/sh",
                  {"-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>&1 1>/dev/null"});
    if (!server_.waitForStarted()) return;
    QByteArray number;
    while (!number.contains('\n') && server_.waitForReadyRead(10000))
      number += server_.readAllStandardOutput();
    if (number.trimmed().isEmpty()) return;
    display_ = ":" + QString::fromLatin1(number.trimmed());
  }
  ~OwnXServer() {
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished();
    }
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // Empty when the server did not start.
  const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(Program, OkDeletesTheStateFilesAndExitsWithZeroWithoutTheDriverService) {
  ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
      << "xdotool is missing: scripts/install-deps.sh installs it";
  testsupport::ConfigRoot config("program");
  const fs::path dir = config.configDir();
  // A parallel-port configuration: the service is stopped and started, as far as it exists.
  ASSERT_TRUE(testsupport::WriteText(dir / "Left.config",
                                     "ModelType=P\nCardType=EPP\nHostName=N/A\n"
                                     "SafetyKey=00000000000000000000000000000000\n"));
  for (const char* name :
       {"TANDReL Temperature (Left)", "TANDReL Calibration (Left)", "Pinch Calibration (Left)"})
    std::ofstream(dir / name) << "x\n";

  OwnXServer server;
  ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("DISPLAY", server.display());
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(QFileInfo(TANDREL_CONFIG_PROGRAM).absolutePath());
  program.start(TANDREL_CONFIG_PROGRAM, {});
  ASSERT_TRUE(program.waitForStarted());
  const QString pid = QString::number(program.processId());

  // Searched until found: the window may not be there yet.
  const QStringList search = {"search", "--onlyvisible", "--pid",
                              pid,      "--name",        "^TANDReL Configuration Dialog$"};
  std::optional<QString> found;
  for (int tries = 0; tries < 300 && program.state() == QProcess::Running; ++tries) {
    found = Xdotool(environment, search);
    if (found && !found->isEmpty()) break;
    found.reset();
    program.waitForFinished(100);
  }
  if (!found) {
    program.kill();
    program.waitForFinished();
    FAIL() << "the dialog did not come up: " << program.readAllStandardError().toStdString();
  }
  const QString window = found->split('\n').first();
  // A click before the window takes input is lost: click again while the dialog is still up.
  for (int attempt = 0; attempt < 10 && program.state() != QProcess::NotRunning; ++attempt) {
    if (attempt == 0 || Xdotool(environment, search)) {
      Xdotool(environment,
              {"mousemove", "--window", window, QString::number(kOkX), QString::number(kOkY), "click", "1"});
    }
    program.waitForFinished(2000);
  }
  if (program.state() != QProcess::NotRunning && !program.waitForFinished(10000)) {
    program.kill();
    program.waitForFinished();
    FAIL() << "the program did not end after OK";
  }
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_EQ(Names(dir), std::set<std::string>{"Left.config"});
  EXPECT_NE(testsupport::ReadText(dir / "Left.config").find("CardType=EPP"), std::string::npos)
      << "OK wrote the configuration";
}

}  // namespace
