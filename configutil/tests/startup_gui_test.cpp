// The program around the dialog, run under X: each way out of the dialog loop, and what follows
// OK (the state files and the driver service, on the fake service manager's journal).
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dlg_tandrel_config.h"
#include "gui/scripted_prompter.h"
#include "platform/fake_services.h"
#include "startup.h"
#include "support/qt_app.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tandrel::gui::ScriptedPrompter;

const QString kNoticeTitle = "Settings Cancel Notice";
const QString kNoticeText =
    "The TANDReL Configuration settings will not be applied.\nAre you sure to exit the TANDReL "
    "Configuration?";

// Time passes only by sleeping.
class FakeClock final : public platform::Clock {
 public:
  uint32_t TickCountMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  uint32_t now = 0;
};

// A .config record for `card` ("EPP", "1394", "LAN").
std::string ConfigText(const std::string& card) {
  return "ModelType=CORVO\nL1=133.350000\nL2=133.350000\nL3=0.000000\nCardType=" + card +
         "\nChannel=0\nHostName=N/A\nSafetyKey=00000000000000000000000000000000\n";
}

void Touch(const fs::path& path) { std::ofstream(path) << "x\n"; }

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Plays the user: each time the dialog comes up, the next step acts on it. A showing with no
// step left answers the question Yes and closes the dialog, so a loop that shows it too often
// ends and shows in `showings`.
class User : public QObject {
 public:
  using Step = std::function<void(DlgTandrelConfig&)>;

  User(ScriptedPrompter& prompter, std::vector<Step> steps) : prompter_(prompter), steps_(std::move(steps)) {
    qApp->installEventFilter(this);
    connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start(20);
  }
  ~User() override { qApp->removeEventFilter(this); }

  int showings = 0;
  std::vector<int> unexpectedShowings;

 protected:
  // Every showing counts, also one that follows a close before the timer looked.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* d = qobject_cast<DlgTandrelConfig*>(watched)) {
        dialog_ = d;
        ++showings;
        pending_ = true;
      }
    }
    return false;
  }

 private:
  void Look() {
    if (!pending_ || dialog_ == nullptr || !dialog_->isVisible() || !QTest::qWaitForWindowExposed(dialog_))
      return;
    pending_ = false;
    if (next_ < steps_.size()) {
      steps_[next_++](*dialog_);
    } else {
      unexpectedShowings.push_back(showings);
      prompter_.answerButton(QMessageBox::Yes);
      dialog_->close();
    }
  }

  ScriptedPrompter& prompter_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool pending_ = false;
  QPointer<DlgTandrelConfig> dialog_;
  QTimer timer_;
};

void CloseByTitleBar(DlgTandrelConfig& dialog) { dialog.close(); }
void PressEscape(DlgTandrelConfig& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }
void Click(DlgTandrelConfig& dialog, const char* button) {
  auto* push = dialog.findChild<QPushButton*>(button);
  ASSERT_NE(push, nullptr) << button;
  QTest::mouseClick(push, Qt::LeftButton);
}

class StartupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { configutil::testing::EnsureApplication(); }

  int Run(std::vector<User::Step> steps) {
    User user(prompter_, std::move(steps));
    const int code = configutil::RunConfigurationUtility(QStringList(), prompter_, services_, clock_);
    showings_ = user.showings;
    EXPECT_TRUE(user.unexpectedShowings.empty()) << "the dialog came up more often than the user acted";
    return code;
  }
  QStringList Questions() const {
    QStringList titles;
    for (const auto& prompt : prompter_.asked()) titles << prompt.title;
    return titles;
  }
  fs::path Dir() const { return config_.configDir(); }

  testsupport::ConfigRoot config_{"startup"};
  ScriptedPrompter prompter_;
  platform::FakeServiceManager services_;
  FakeClock clock_;
  int showings_ = 0;
};

TEST_F(StartupTest, TitleBarCloseAnsweredNoShowsTheSameDialogAgainAndYesEndsWritingNothing) {
  services_.AddService("TandrelEPP");
  Touch(Dir() / "TANDReL Calibration (Left)");
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerButton(QMessageBox::Yes);
  int rowSeen = -2;
  const int code = Run({
      [](DlgTandrelConfig& d) {
        d.findChild<QListWidget*>("listWidget_content")->setCurrentRow(1);
        CloseByTitleBar(d);
      },
      [&](DlgTandrelConfig& d) {
        rowSeen = d.findChild<QListWidget*>("listWidget_content")->currentRow();
        CloseByTitleBar(d);
      },
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(showings_, 2);
  EXPECT_EQ(rowSeen, 1) << "the dialog comes back as it was left";
  ASSERT_EQ(prompter_.asked().size(), 2u);
  for (const auto& prompt : prompter_.asked()) {
    EXPECT_EQ(prompt.title, kNoticeTitle);
    EXPECT_EQ(prompt.text, kNoticeText);
    EXPECT_EQ(prompt.icon, QMessageBox::Question);
    EXPECT_EQ(prompt.buttons, QMessageBox::Yes | QMessageBox::No);
  }
  EXPECT_EQ(Names(Dir()), std::set<std::string>{"TANDReL Calibration (Left)"})
      << "nothing written or deleted";
  EXPECT_TRUE(services_.Journal().empty());
}

TEST_F(StartupTest, EscapeAnsweredYesEnds) {
  prompter_.answerButton(QMessageBox::Yes);
  EXPECT_EQ(Run({PressEscape}), 0);
  EXPECT_EQ(showings_, 1);
  EXPECT_EQ(Questions(), QStringList{kNoticeTitle});
  EXPECT_TRUE(services_.Journal().empty());
}

TEST_F(StartupTest, EscapeAnsweredNoThenTitleBarYes) {
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerButton(QMessageBox::Yes);
  EXPECT_EQ(Run({PressEscape, CloseByTitleBar}), 0);
  EXPECT_EQ(showings_, 2);
  EXPECT_EQ(Questions(), QStringList({kNoticeTitle, kNoticeTitle}));
}

TEST_F(StartupTest, TheTroubleshootingWindowGoesWithTheDialog) {
  prompter_.answerButton(QMessageBox::Yes);
  QWidget* trouble = nullptr;
  bool ownWindow = false;
  EXPECT_EQ(Run({[&](DlgTandrelConfig& d) {
              trouble = d.troubleshootingWindow();
              trouble->show();
              ownWindow = trouble->isWindow() && trouble->parentWidget() == &d;
              CloseByTitleBar(d);
            }}),
            0);
  EXPECT_TRUE(ownWindow) << "a window of its own, owned by the dialog";
  EXPECT_EQ(showings_, 1) << "the open troubleshooting window does not keep the loop running";
}

}  // namespace
