// The built program on this machine, where the parallel-port driver's service does not exist:
// OK deletes the devices' state files and the program exits with 0. The click is a real pointer
// click (xdotool), as a user's, on an X server of the test's own.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>

#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"
#include "testing/x_server.h"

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

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
        << "xdotool is missing: scripts/install-deps.sh installs it";
    ASSERT_TRUE(server_.up()) << server_.error();
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    environment_.insert("DISPLAY", QString::fromStdString(server_.display()));
    environment_.insert("XAUTHORITY", QString::fromStdString(server_.authority()));
  }
  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished();
    }
  }

  // A parallel-port configuration and the state files of its device in `dir`.
  static void Store(const fs::path& dir) {
    ASSERT_TRUE(testsupport::WriteText(dir / "Left.config",
                                       "ModelType=P\nCardType=EPP\nHostName=N/A\n"
                                       "SafetyKey=00000000000000000000000000000000\n"));
    for (const char* name :
         {"TANDReL Temperature (Left)", "TANDReL Calibration (Left)", "Pinch Calibration (Left)"})
      std::ofstream(dir / name) << "x\n";
  }

  // Stores a parallel-port configuration and its device's state files in `dir`, starts the
  // program on it and clicks OK: the program ends with 0, and OK has written the configuration and
  // deleted the state files.
  void ExpectOkCleansUp(const fs::path& dir) {
    Store(dir);
    Start(dir);
    const std::optional<QString> dialog = FindWindow(kDialogTitle);
    ASSERT_TRUE(dialog.has_value()) << "the dialog did not come up: "
                                    << program_.readAllStandardError().toStdString();
    ClickOk(*dialog);
    EXPECT_EQ(ExitCode(), 0) << program_.readAllStandardError().toStdString();
    EXPECT_EQ(Names(dir), std::set<std::string>{"Left.config"});
    EXPECT_NE(testsupport::ReadText(dir / "Left.config").find("CardType=EPP"), std::string::npos)
        << "OK wrote the configuration";
  }

  // Starts `program` (by default the built one) in the build folder, where its pictures are.
  void Start(const fs::path& configDirectory, const QString& program = TANDREL_CONFIG_PROGRAM) {
    QProcessEnvironment environment = environment_;
    environment.insert("TANDREL_CONFIG_DIRECTORY", QString::fromStdString(configDirectory.string()));
    // The folders of the test's configuration root (home, documents, runtime folder), set
    // after the environment above was taken.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) environment.insert(name, QString::fromLocal8Bit(value));
    }
    program_.setProcessEnvironment(environment);
    program_.setWorkingDirectory(QFileInfo(TANDREL_CONFIG_PROGRAM).absolutePath());
    program_.start(program, {});
    ASSERT_TRUE(program_.waitForStarted());
  }

  QStringList Search(const QString& title) const {
    return {"search", "--onlyvisible",  "--pid", QString::number(program_.processId()),
            "--name", "^" + title + "$"};
  }
  // The program's visible window of that title, searched for up to 30 s (it may not be there yet).
  std::optional<QString> FindWindow(const QString& title) {
    for (int tries = 0; tries < 300 && program_.state() == QProcess::Running; ++tries) {
      const std::optional<QString> found = Xdotool(environment_, Search(title));
      if (found && !found->isEmpty()) return found->split('\n').first();
      program_.waitForFinished(100);
    }
    return std::nullopt;
  }
  // Clicks the dialog's OK until the dialog is gone: a click before it takes input is lost.
  void ClickOk(const QString& dialog) {
    for (int attempt = 0; attempt < 10 && program_.state() == QProcess::Running; ++attempt) {
      Xdotool(environment_,
              {"mousemove", "--window", dialog, QString::number(kOkX), QString::number(kOkY), "click", "1"});
      for (int wait = 0; wait < 20 && program_.state() == QProcess::Running; ++wait) {
        const std::optional<QString> shown = Xdotool(environment_, Search(kDialogTitle));
        if (!shown || !shown->split('\n').contains(dialog)) return;
        program_.waitForFinished(100);
      }
    }
  }
  // The exit code; nullopt when the program has not ended within 10 s or did not exit.
  std::optional<int> ExitCode() {
    if (program_.state() != QProcess::NotRunning) program_.waitForFinished(10000);
    if (program_.state() != QProcess::NotRunning || program_.exitStatus() != QProcess::NormalExit)
      return std::nullopt;
    return program_.exitCode();
  }

  static inline const QString kDialogTitle = "TANDReL Configuration Dialog";
  // Of the test's own, so that the real pointer click meets no other test's window.
  testsupport::XServer server_;
  QProcessEnvironment environment_;
  QProcess program_;
};

TEST_F(Program, OkDeletesTheStateFilesAndExitsWithZeroWithoutTheDriverService) {
  testsupport::ConfigRoot config("program");
  // A parallel-port configuration: the service is stopped and started, as far as it exists.
  ExpectOkCleansUp(config.configDir());
}

TEST_F(Program, AConfigurationDirectoryTheLibraryTakesIsTheDialogsToo) {
  // 256 to 259 bytes: the library keeps its configurations there, and OK cleans up there and
  // ends with 0, as for any folder.
  for (const size_t length : {257u, 259u}) {
    SCOPED_TRACE(length);
    testsupport::ConfigRoot config("program");
    fs::path dir = config.root();
    while (dir.string().size() < 200) dir /= std::string(20, 'd');
    dir /= std::string(length - dir.string().size() - 1, 'e');
    ASSERT_EQ(dir.string().size(), length);
    fs::create_directories(dir);
    ExpectOkCleansUp(dir);
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished();
    }
  }
}

TEST_F(Program, ComesUpWithAFifoInPlaceOfItsSettingsFile) {
  // A copy of the program, with a FIFO that nobody writes where its settings file belongs.
  testsupport::TempDir beside("program-fifo");
  const fs::path program = beside.path() / "QtTandrelConfig";
  fs::copy_file(TANDREL_CONFIG_PROGRAM, program);
  ASSERT_EQ(::mkfifo((beside.path() / "QtTandrelConfig.ini").c_str(), 0600), 0);
  testsupport::ConfigRoot config("program");
  Start(config.configDir(), QString::fromStdString(program.string()));
  const std::optional<QString> dialog = FindWindow(kDialogTitle);
  EXPECT_TRUE(dialog.has_value()) << "the dialog did not come up: "
                                  << program_.readAllStandardError().toStdString();
}

}  // namespace
