// The program around the dialog, run under X: each way out of the dialog loop, and what follows
// OK (the state files and the driver service, on the fake service manager's journal).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "devaccess/tandrel_device.h"
#include "gui/scripted_prompter.h"
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "platform/fake_services.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"
#include "window/dlg_tandrel_config.h"
#include "window/startup.h"

namespace {

namespace fs = std::filesystem;
using tandrel::gui::ScriptedPrompter;

// Title bar, Escape and Cancel all lead to this one question, so the tests compare recorded
// prompts with this title. The title-bar test compares the whole text, icon and buttons as well.
const QString kNoticeTitle = "Settings Cancel Notice";
const QString kNoticeText =
    "The TANDReL Configuration settings will not be applied.\nAre you sure to exit the TANDReL "
    "Configuration?";

// Time passes only by sleeping.
class FakeClock final : public platform::Clock {
 public:
  // Reading the time does not advance it. Code that polled the tick count without sleeping would
  // therefore see the same value on each read.
  uint32_t TickCountMs() override { return now; }
  void SleepMs(uint32_t ms) override { now += ms; }
  // The fixture holds the clock, so it starts at 0 in each test and afterwards equals the sum of
  // all sleeps: 0 where nothing waited, 200 after the restart of the service.
  uint32_t now = 0;
};

// A .config record for `card` ("EPP", "1394", "LAN").
std::string ConfigText(const std::string& card) {
  // Only the card type varies, because it decides whether OK starts the driver service again after
  // stopping it.
  return "ModelType=CORVO\nL1=133.350000\nL2=133.350000\nL3=0.000000\nCardType=" + card +
         "\nChannel=0\nHostName=N/A\nSafetyKey=00000000000000000000000000000000\n";
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// step lists the folder.
void Touch(const fs::path& path) { std::ofstream(path) << "x\n"; }

// Lists one level of the folder, subfolders included, as bare names. The set makes comparisons
// independent of directory order, and an unexpected extra entry fails them just as a missing one
// does.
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

  // Needs a running QApplication and must exist before the dialog is first shown, or that showing
  // goes uncounted. The filter sits on the application, as the dialog is created inside the
  // program and cannot be reached beforehand. The timer fires inside the dialog's own event loop,
  // which is how steps run while the call under test blocks.
  User(ScriptedPrompter& prompter, std::vector<Step> steps) : prompter_(prompter), steps_(std::move(steps)) {
    qApp->installEventFilter(this);
    connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
    timer_.start(20);
  }
  // Taken off while the members are still whole, so no late event reaches a filter that is partly
  // destroyed.
  ~User() override { qApp->removeEventFilter(this); }

  // Counted from Show events rather than from steps run, so a showing on which no step acted is
  // counted too.
  int showings = 0;
  std::vector<int> unexpectedShowings;

 protected:
  // Every showing counts, also one that follows a close before the timer looked.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The application's filter sees the events of every widget. The cast picks out the dialog, so
    // showings of other windows, such as the troubleshooting window, do not count.
    if (event->type() == QEvent::Show) {
      if (auto* d = qobject_cast<DlgTandrelConfig*>(watched)) {
        dialog_ = d;
        ++showings;
        // Set once for a showing and cleared by Look, so the timer, which ticks every 20 ms, runs
        // one step for a showing and not one for each tick.
        pending_ = true;
      }
    }
    // The event is only watched; returning true would keep it from the dialog.
    return false;
  }

 private:
  void Look() {
    // The null check comes first because the dialog may be gone by the time of a tick. Waiting for
    // exposure comes last, as it runs the event loop. If a condition fails, pending_ stays set and
    // the next tick tries again.
    if (!pending_ || dialog_ == nullptr || !dialog_->isVisible() || !QTest::qWaitForWindowExposed(dialog_))
      return;
    // Cleared before the step runs: a showing that happens during the step sets it again, and
    // clearing it afterwards would lose that showing.
    pending_ = false;
    if (next_ < steps_.size()) {
      // The index moves on before the step is called, so each step is used once, in the order
      // given.
      steps_[next_++](*dialog_);
    } else {
      unexpectedShowings.push_back(showings);
      // The answer must be queued before the close, since closing brings up the question.
      // Recording the showing first lets Run fail the test even though the program then ends
      // normally.
      prompter_.answerButton(QMessageBox::Yes);
      dialog_->close();
    }
  }

  ScriptedPrompter& prompter_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool pending_ = false;
  // Becomes null by itself when the dialog is destroyed, which the check in Look relies on.
  QPointer<DlgTandrelConfig> dialog_;
  QTimer timer_;
};

// close() sends the dialog the same close event as the window's close button does.
void CloseByTitleBar(DlgTandrelConfig& dialog) { dialog.close(); }
void PressEscape(DlgTandrelConfig& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }
// A failed ASSERT leaves only this function: the step that called it goes on, and the test is
// marked as failed.
void Click(DlgTandrelConfig& dialog, const char* button) {
  auto* push = dialog.findChild<QPushButton*>(button);
  ASSERT_NE(push, nullptr) << button;
  QTest::mouseClick(push, Qt::LeftButton);
}

// Each test gets its own configuration folder, prompter, service manager and clock. A test
// prepares files, services, environment and answers, calls Run, then examines what was asked, what
// is left in the folder and what the journal holds.
class StartupTest : public ::testing::Test {
 protected:
  // Both the widgets and the event filter that User installs on qApp need the application object.
  static void SetUpTestSuite() { tandrel::gui_test::EnsureApplication(); }

  // Blocks until the program returns, with the steps running from the timer meanwhile. Answers
  // must be queued before the call or within a step. showings_ holds the count of the latest run
  // only, while prompts and journal belong to the fixture and carry over to a further run in the
  // same test.
  int Run(std::vector<User::Step> steps) {
    // Constructed before the program starts, so that the filter sees the first showing.
    User user(prompter_, std::move(steps));
    const int code = configutil::RunConfigurationUtility(QStringList(), prompter_, services_, clock_);
    showings_ = user.showings;
    EXPECT_TRUE(user.unexpectedShowings.empty()) << "the dialog came up more often than the user acted";
    return code;
  }
  // Titles in the order asked. Comparing the whole list checks number and order of the prompts
  // together, message boxes such as "Error Information" included.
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
  // Answers are used up in the order queued: No for the first close, Yes for the second.
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerButton(QMessageBox::Yes);
  // A list without a current row reports -1, so -2 can only mean that the second step did not run.
  int rowSeen = -2;
  const int code = Run({
      [](DlgTandrelConfig& d) {
        // Row 1 is chosen in the first showing and read in the second. A dialog built afresh for
        // the second showing would not carry the choice over.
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
  // The assertion on the count stops the test here if a close asked twice or not at all; the loop
  // below would pass on an empty list.
  ASSERT_EQ(prompter_.asked().size(), 2u);
  for (const auto& prompt : prompter_.asked()) {
    EXPECT_EQ(prompt.title, kNoticeTitle);
    EXPECT_EQ(prompt.text, kNoticeText);
    EXPECT_EQ(prompt.icon, QMessageBox::Question);
    EXPECT_EQ(prompt.buttons, QMessageBox::Yes | QMessageBox::No);
  }
  EXPECT_EQ(Names(Dir()), std::set<std::string>{"TANDReL Calibration (Left)"})
      << "nothing written or deleted";
  // The journal is empty although the service exists, so not even the service manager was opened.
  EXPECT_TRUE(services_.Journal().empty());
}

TEST_F(StartupTest, EscapeAnsweredYesEnds) {
  prompter_.answerButton(QMessageBox::Yes);
  // A single step and a single answer: a second showing would reach the branch for unexpected
  // showings and fail in Run.
  EXPECT_EQ(Run({PressEscape}), 0);
  EXPECT_EQ(showings_, 1);
  EXPECT_EQ(Questions(), QStringList{kNoticeTitle});
  EXPECT_TRUE(services_.Journal().empty());
}

// Mixes the two ways out, which shows that a No to Escape leads back to a dialog that the title
// bar can still close.
TEST_F(StartupTest, EscapeAnsweredNoThenTitleBarYes) {
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerButton(QMessageBox::Yes);
  EXPECT_EQ(Run({PressEscape, CloseByTitleBar}), 0);
  EXPECT_EQ(showings_, 2);
  EXPECT_EQ(Questions(), QStringList({kNoticeTitle, kNoticeTitle}));
}

// Notes how many prompts had been asked when the watched widget was hidden.
class HideWatch : public QObject {
 public:
  // Returns false for all events, so watching does not change how the window closes.
  explicit HideWatch(const ScriptedPrompter& prompter) : prompter_(prompter) {}
  // Stays -1 if the window is not hidden at all, which the test can tell from 0, hidden before the
  // first prompt.
  int promptsBeforeHide = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Only the first hide counts. Later ones, such as those during destruction, must not overwrite
    // the number.
    if (event->type() == QEvent::Hide && promptsBeforeHide < 0)
      promptsBeforeHide = static_cast<int>(prompter_.asked().size());
    return false;
  }

 private:
  const ScriptedPrompter& prompter_;
};

TEST_F(StartupTest, TheTroubleshootingWindowGoesWithTheDialog) {
  prompter_.answerButton(QMessageBox::Yes);
  // Declared outside the step so that it outlives the dialog whose window it watches.
  HideWatch watch(prompter_);
  bool ownWindow = false;
  EXPECT_EQ(Run({[&](DlgTandrelConfig& d) {
              QWidget* trouble = d.troubleshootingWindow();
              trouble->show();
              // Both conditions are needed: isWindow() alone would hold for an unrelated window,
              // and a parent alone would hold for a child embedded in the dialog.
              ownWindow = trouble->isWindow() && trouble->parentWidget() == &d;
              trouble->installEventFilter(&watch);
              CloseByTitleBar(d);
            }}),
            0);
  EXPECT_TRUE(ownWindow) << "a window of its own, owned by the dialog";
  EXPECT_EQ(showings_, 1) << "the open troubleshooting window does not keep the loop running";
  // The number of prompts at the hide tells the order: 0 means hidden before the question, 1 would
  // mean after it, and -1 not hidden.
  EXPECT_EQ(watch.promptsBeforeHide, 0) << "closed before the question is asked";
}

TEST_F(StartupTest, CancelConfirmedEndsWithoutASecondQuestion) {
  services_.AddService("TandrelEPP");
  Touch(Dir() / "TANDReL Calibration (Left)");
  // One answer and one expected title: Cancel asks the question itself, and the loop around the
  // dialog must not ask it again once the dialog has closed.
  prompter_.answerButton(QMessageBox::Yes);
  EXPECT_EQ(Run({[](DlgTandrelConfig& d) { Click(d, "push_Cancel"); }}), 0);
  EXPECT_EQ(Questions(), QStringList{kNoticeTitle});
  EXPECT_EQ(Names(Dir()), std::set<std::string>{"TANDReL Calibration (Left)"});
  EXPECT_TRUE(services_.Journal().empty());
}

TEST_F(StartupTest, CancelAnsweredNoKeepsTheDialogOpen) {
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerButton(QMessageBox::Yes);
  // The click returns after the question has been answered No, so the same step can check that the
  // dialog is still visible and then leave with Escape, which uses the Yes.
  EXPECT_EQ(Run({[](DlgTandrelConfig& d) {
              Click(d, "push_Cancel");
              EXPECT_TRUE(d.isVisible());
              PressEscape(d);
            }}),
            0);
  // One showing for two questions: the dialog was not closed and shown again in between, unlike
  // after a title-bar close answered No.
  EXPECT_EQ(showings_, 1);
  EXPECT_EQ(Questions(), QStringList({kNoticeTitle, kNoticeTitle}));
}

// Every kind of state file of two devices, and files the clean-up leaves.
void StoreStateFiles(const fs::path& dir) {
  // Two devices with three kinds each give six files to delete. The debug log makes seven; its
  // name also begins with "TANDReL", so a clean-up that matched this prefix alone would remove it.
  for (const char* device : {"Left", "Right"}) {
    for (const char* kind : {"TANDReL Temperature", "TANDReL Calibration", "Pinch Calibration"})
      Touch(dir / (std::string(kind) + " (" + device + ")"));
  }
  Touch(dir / "TANDReL Debug Log.txt");
}

// Must match the names that StoreStateFiles builds, without the debug log. Tests add the log by
// hand or compare with size() + 1, that is 7.
const std::set<std::string> kStateFiles = {"TANDReL Temperature (Left)",  "TANDReL Calibration (Left)",
                                           "Pinch Calibration (Left)",    "TANDReL Temperature (Right)",
                                           "TANDReL Calibration (Right)", "Pinch Calibration (Right)"};

// The exact journal of a stop with nothing after it. Handles are closed in the reverse order of
// opening, and no start appears. The restart test compares only the first four entries, up to the
// closing of the service handle.
std::vector<std::string> StopOnly() {
  return {"OpenManager(0xF003F) = 0", "OpenService(TandrelEPP, 0xF01FF) = 0",
          "ControlService(TandrelEPP, 1) = 0", "CloseServiceHandle(TandrelEPP) = 0",
          "CloseServiceHandle(manager) = 0"};
}

TEST_F(StartupTest, OkWithoutAParallelPortDeletesTheStateFilesAndOnlyStopsTheService) {
  // The 2 makes the fake report the stop as pending for two reads. Code that waited for the stop
  // would move the clock, so the 0 checked at the end shows that it does not wait.
  services_.AddService("TandrelEPP", platform::SERVICE_RUNNING, 2);
  // Neither card is "EPP", so no configuration needs the service and OK leaves it stopped.
  ASSERT_TRUE(testsupport::WriteText(Dir() / "Left.config", ConfigText("1394")));
  ASSERT_TRUE(testsupport::WriteText(Dir() / "Right.config", ConfigText("LAN")));
  StoreStateFiles(Dir());
  EXPECT_EQ(Run({[](DlgTandrelConfig& d) { Click(d, "push_OK"); }}), 0);
  EXPECT_TRUE(prompter_.asked().empty()) << Questions().join(", ").toStdString();
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"Left.config", "Right.config", "TANDReL Debug Log.txt"}));
  EXPECT_EQ(services_.Journal(), StopOnly());
  EXPECT_EQ(clock_.now, 0u) << "nothing waits when no start follows";
}

// Configurations named like state files: OK deletes their state files and keeps their .config
// files, as written by OK, and their debug log.
TEST_F(StartupTest, OkKeepsAConfigurationNamedLikeAStateFile) {
  services_.AddService("TandrelEPP", platform::SERVICE_RUNNING, 2);
  // Both names begin with the name of a state-file kind, so a clean-up that matched beginnings
  // alone would delete the configurations themselves.
  const std::set<std::string> configs = {"Pinch Calibration Rig.config", "TANDReL Calibration 2.config"};
  for (const std::string& name : configs)
    ASSERT_TRUE(testsupport::WriteText(Dir() / name, ConfigText("1394")));
  for (const char* device : {"Pinch Calibration Rig", "TANDReL Calibration 2"}) {
    for (const char* kind : {"TANDReL Temperature", "TANDReL Calibration", "Pinch Calibration"})
      Touch(Dir() / (std::string(kind) + " (" + device + ")"));
  }
  // Holds a state-file kind and a device in brackets, but in the middle of the name: a search for
  // the words anywhere in a name would delete it.
  Touch(Dir() / "TANDReL Log (Pinch Calibration Rig) 20261217");
  EXPECT_EQ(Run({[](DlgTandrelConfig& d) { Click(d, "push_OK"); }}), 0);
  std::set<std::string> kept = configs;
  kept.insert("TANDReL Log (Pinch Calibration Rig) 20261217");
  EXPECT_EQ(Names(Dir()), kept);
  // That the name survives is not enough: the model and card must still be in the record after OK
  // has written it.
  const std::string rig = testsupport::ReadText(Dir() / "Pinch Calibration Rig.config");
  EXPECT_NE(rig.find("ModelType=CORVO\n"), std::string::npos) << rig;
  EXPECT_NE(rig.find("CardType=1394\n"), std::string::npos) << rig;
}

TEST_F(StartupTest, OkWithAParallelPortConfigurationStopsAndStartsTheService) {
  services_.AddService("TandrelEPP", platform::SERVICE_RUNNING, 2);
  ASSERT_TRUE(testsupport::WriteText(Dir() / "Left.config", ConfigText("1394")));
  // One configuration with "EPP" among two is enough for the start, whichever other card types are
  // present.
  ASSERT_TRUE(testsupport::WriteText(Dir() / "Right.config", ConfigText("EPP")));
  StoreStateFiles(Dir());
  EXPECT_EQ(Run({[](DlgTandrelConfig& d) { Click(d, "push_OK"); }}), 0);
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"Left.config", "Right.config", "TANDReL Debug Log.txt"}));
  const std::vector<std::string> journal = services_.Journal();
  // Guards the iterators below, which reach four entries into the journal.
  ASSERT_GE(journal.size(), 4u);
  const std::vector<std::string> stop = StopOnly();
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 4),
            std::vector<std::string>(stop.begin(), stop.begin() + 4));
  // Counted over the whole journal and not looked up at a position, so the test does not depend on
  // how many status reads come between stop and start.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "StartService(TandrelEPP) = 0"), 1);
  EXPECT_EQ(services_.State("TandrelEPP"), platform::SERVICE_RUNNING);
  EXPECT_EQ(clock_.now, 200u) << "two reads found the stop still pending";
  // The handles opened for the second half must be closed as well, which the first four entries
  // cannot show.
  EXPECT_EQ(services_.OpenHandles(), 0u);
}

TEST_F(StartupTest, TheCleanUpStaysInTheFolderTheConfigurationsWereWrittenTo) {
  services_.AddService("TandrelEPP");
  testsupport::TempDir other("startup-other");
  // An entry that merely holds the variable's name, first in the environment, leads the dialog
  // to another folder; the deletions do not follow it.
  config_.environment().Set("OLD_TANDREL_CONFIG_DIRECTORY", other.path().string());
  // Removed and set again so that the entry moves behind the one set above; setting an existing
  // variable could leave it in its earlier place and turn the order round.
  config_.environment().Set("TANDREL_CONFIG_DIRECTORY", std::nullopt);
  config_.environment().Set("TANDREL_CONFIG_DIRECTORY", Dir().string());
  ASSERT_TRUE(testsupport::WriteText(Dir() / "Left.config", ConfigText("1394")));
  StoreStateFiles(Dir());
  // Both folders get the same files, so the listings at the end show which of the two was cleaned.
  StoreStateFiles(other.path());
  std::string dialogDirectory;
  EXPECT_EQ(Run({[&](DlgTandrelConfig& d) {
              // Read before the click, as the dialog closes on OK.
              dialogDirectory = d.configDirectory().toStdString();
              Click(d, "push_OK");
            }}),
            0);
  EXPECT_EQ(dialogDirectory, other.path().string());
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"Left.config", "TANDReL Debug Log.txt"}));
  std::set<std::string> untouched = kStateFiles;
  untouched.insert("TANDReL Debug Log.txt");
  EXPECT_EQ(Names(other.path()), untouched);
}

// A folder below `root` whose path has `bytes` bytes, made of `letter` (one or two bytes) and an
// ASCII letter where the count is odd.
fs::path FolderOfBytes(const fs::path& root, size_t bytes, const std::string& letter) {
  // Precondition: root plus "/long" is no longer than `bytes`, or the path comes back too long.
  // Example for 259 bytes of a two-byte letter, starting at 40: a slash and 100 letters give 241,
  // a slash and 8 letters give 258, and one "x" gives 259.
  std::string path = root.string() + "/long";
  // A slash is added only if at least one more byte fits after it; otherwise the path would end in
  // a slash.
  while (path.size() + 1 < bytes) {
    path += '/';
    // At most 100 letters, 200 bytes with a two-byte letter, keep each component below the 255
    // bytes that Linux file systems commonly allow for a name.
    for (size_t part = 0; part < 100 && path.size() + letter.size() <= bytes; ++part) path += letter;
  }
  while (path.size() < bytes) path += 'x';
  fs::create_directories(path);
  return path;
}

// One limit on the configuration folder for the dialog and the library that writes its files:
// the library's, counted in the path's bytes. A folder the library takes, the dialog takes and
// OK cleans up there; one beyond it is neither's, and both fall back to "Veltrane".
TEST_F(StartupTest, TheDialogTakesTheConfigurationFolderTheLibraryTakes) {
  services_.AddService("TandrelEPP");
  struct Case {
    size_t bytes;
    const char* letter;
    bool taken;
  };
  const fs::path veltrane = config_.documents() / "Veltrane";
  // 259 bytes are the most that is taken, 260 the first refused. The two-byte cases show that
  // characters do not count: with a root of 60 bytes, the 300-byte path has only about 180
  // characters and is still refused.
  for (const Case& c : {Case{255, "a", true}, Case{256, "a", true}, Case{259, "a", true},
                        Case{259, "\xC3\xA9", true}, Case{260, "a", false}, Case{300, "\xC3\xA9", false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes of " + c.letter);
    const fs::path folder = FolderOfBytes(config_.root() / std::to_string(c.bytes), c.bytes, c.letter);
    // Checks the helper's arithmetic first, since a path one byte off would test the wrong side of
    // the limit.
    ASSERT_EQ(folder.string().size(), c.bytes);
    config_.environment().Set("TANDREL_CONFIG_DIRECTORY", folder.string());
    // Made anew for each case: an earlier one leaves state files or a written "Default
    // TANDReL.config" here, which would blur the checks below.
    fs::remove_all(veltrane);
    fs::create_directories(veltrane);
    StoreStateFiles(folder);
    StoreStateFiles(veltrane);
    ASSERT_TRUE(testsupport::WriteText(folder / "Left.config", ConfigText("1394")));
    std::string shown, library;
    EXPECT_EQ(Run({[&](DlgTandrelConfig& d) {
                shown = d.configDirectory().toStdString();
                char directory[kConfigPathSize] = {};
                // The string stays empty if the library reports no folder, so the comparison with
                // the expected folder fails instead of using an unset buffer.
                if (GetConfigDirectory(directory) != 0) library = directory;
                Click(d, "push_OK");
              }}),
              0);
    EXPECT_TRUE(prompter_.asked().empty()) << Questions().join(", ").toStdString();
    EXPECT_EQ(shown, library);
    EXPECT_EQ(library, (c.taken ? folder : veltrane).string());
    const fs::path cleaned = c.taken ? folder : veltrane;
    const fs::path kept = c.taken ? veltrane : folder;
    EXPECT_EQ(Names(cleaned).count("TANDReL Calibration (Left)"), 0u);
    EXPECT_EQ(Names(kept).count("TANDReL Calibration (Left)"), 1u);
    // The refused folder's "Left.config" is not seen in "Veltrane", so there OK writes the default
    // configuration instead.
    EXPECT_TRUE(fs::exists(c.taken ? folder / "Left.config" : veltrane / "Default TANDReL.config"));
    prompter_.clear();
  }
}

// Folders whose names are no UTF-8 (Latin-1 bytes), named by the variable or reached through the
// documents or the home folder: the dialog works on the folder the library takes, as its bytes.
// It lists and writes its .config files there and OK cleans up there; nothing is made in the
// documents folder, nor any folder whose name is the decoded text.
TEST_F(StartupTest, AFolderWhoseNameIsNoUtf8IsTheFolderTheLibraryTakes) {
  services_.AddService("TandrelEPP");
  enum class Reached { kVariable, kVariableWithoutDocuments, kDocuments, kHome };
  const struct Case {
    const char* what;
    Reached reached;
  } cases[] = {{"the variable", Reached::kVariable},
               {"the variable, no documents folder to be had", Reached::kVariableWithoutDocuments},
               {"the documents folder", Reached::kDocuments},
               {"the home folder", Reached::kHome}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A root of its own for each case, so that the search for wrongly named folders at the end
    // sees only what this case made.
    const fs::path root = config_.root() / ("latin1-" + std::to_string(row++));
    const fs::path documents = root / "documents";
    fs::path expected;
    // The environment carries over from case to case, so the later cases must unset what the
    // earlier ones set: first the variable, then XDG_DATA_HOME too, which leaves HOME as the only
    // way to a folder.
    switch (c.reached) {
      case Reached::kVariable:
      case Reached::kVariableWithoutDocuments:
        expected = root / "Konfiguration f\xFCr Arme";
        fs::create_directories(expected);
        config_.environment().Set("TANDREL_CONFIG_DIRECTORY", expected.string());
        config_.environment().Set("XDG_DATA_HOME", documents.string());
        // A file in the documents folder's place: no "Veltrane" can be made below it.
        if (c.reached == Reached::kVariableWithoutDocuments) {
          ASSERT_TRUE(testsupport::WriteText(documents, "x"));
        }
        ASSERT_TRUE(testsupport::WriteText(expected / "Left.config", ConfigText("1394")));
        StoreStateFiles(expected);
        break;
      case Reached::kDocuments:
        fs::create_directories(root / "Dokumente \xE4");
        config_.environment().Set("TANDREL_CONFIG_DIRECTORY", std::nullopt);
        config_.environment().Set("XDG_DATA_HOME", (root / "Dokumente \xE4").string());
        expected = root / "Dokumente \xE4" / "Veltrane";
        break;
      case Reached::kHome:
        fs::create_directories(root / "Heim \xF6");
        config_.environment().Set("TANDREL_CONFIG_DIRECTORY", std::nullopt);
        config_.environment().Set("XDG_DATA_HOME", std::nullopt);
        config_.environment().Set("HOME", (root / "Heim \xF6").string());
        // Without XDG_DATA_HOME, the XDG rules put the data folder at .local/share below the home
        // folder.
        expected = root / "Heim \xF6" / ".local/share/Veltrane";
        break;
    }
    // Only in these two cases does the folder exist with a "Left.config" before the run. In the
    // others "Veltrane" has yet to be created, so the dialog offers the default name.
    const bool ownFile = c.reached == Reached::kVariable || c.reached == Reached::kVariableWithoutDocuments;
    std::string shown, library;
    QStringList listed;
    EXPECT_EQ(Run({[&](DlgTandrelConfig& d) {
                shown = d.configDirectory().toStdString();
                char directory[kConfigPathSize] = {};
                if (GetConfigDirectory(directory) != 0) library = directory;
                const auto* names = d.findChild<QComboBox*>("combo_cfg_Name");
                // Without the combo box the list stays empty and the comparison below fails,
                // rather than the step crashing inside the event loop.
                for (int i = 0; names != nullptr && i < names->count(); ++i) listed << names->itemText(i);
                Click(d, "push_OK");
              }}),
              0);
    EXPECT_TRUE(prompter_.asked().empty()) << Questions().join(", ").toStdString();
    // Compared as bytes: a path that had gone through decoded text would have lost the Latin-1
    // byte and could not be equal.
    EXPECT_EQ(shown, expected.string());
    EXPECT_EQ(library, expected.string());
    EXPECT_EQ(listed, QStringList{ownFile ? "Left" : "Default TANDReL"});
    // OK wrote the record whole into that folder and deleted the state files there.
    const std::string written =
        testsupport::ReadText(expected / (ownFile ? "Left.config" : "Default TANDReL.config"));
    // The stored record has no such key, so finding it shows that OK wrote the file anew and did
    // not merely leave it in place.
    EXPECT_NE(written.find("NominalMaxForce="), std::string::npos) << written;
    if (ownFile) {
      EXPECT_EQ(Names(expected), (std::set<std::string>{"Left.config", "TANDReL Debug Log.txt"}));
    }
    EXPECT_FALSE(fs::exists(documents / "Veltrane"));
    // These three bytes are U+FFFD in UTF-8, the character that decoding puts in place of invalid
    // bytes. An entry holding them would have been created from the decoded name.
    for (const auto& entry : fs::recursive_directory_iterator(root))
      EXPECT_EQ(entry.path().string().find("\xEF\xBF\xBD"), std::string::npos) << entry.path();
    prompter_.clear();
  }
}

TEST_F(StartupTest, OkWithoutAConfigurationDirectoryReportsItAndEndsWithMinusOne) {
  services_.AddService("TandrelEPP");
  // Neither the named folder nor the documents folder's "Veltrane" can be had: both lie in or
  // at a file.
  StoreStateFiles(Dir());
  // A regular file serves for both variables: it is no folder itself, and no "Veltrane" can be
  // created below it.
  const fs::path file = config_.root() / "not-a-folder";
  ASSERT_TRUE(testsupport::WriteText(file, "x"));
  config_.environment().Set("TANDREL_CONFIG_DIRECTORY", file.string());
  config_.environment().Set("XDG_DATA_HOME", file.string());
  // The dialog closes with OK as a user's OK closes it where there is something to write.
  EXPECT_EQ(Run({[](DlgTandrelConfig& d) {
              EXPECT_TRUE(d.configDirectory().isEmpty());
              d.accept();
            }}),
            -1);
  // Exactly one prompt: the report of the error, without the question about leaving, because the
  // dialog was closed with OK.
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "Error Information");
  EXPECT_EQ(prompter_.asked()[0].icon, QMessageBox::Information);
  EXPECT_EQ(prompter_.asked()[0].text,
            "Invalid Tandrel Configuration directory detected.\nTemperature and Calibration files are NOT "
            "deleted successfully.");
  EXPECT_EQ(prompter_.asked()[0].buttons, QMessageBox::Ok);
  EXPECT_EQ(Names(Dir()).size(), kStateFiles.size() + 1) << "nothing deleted";
  // The run ends at the missing folder, before the service manager is opened, so a running driver
  // is not stopped.
  EXPECT_TRUE(services_.Journal().empty()) << "the service untouched";
}

TEST_F(StartupTest, AFolderFoundOnlyByAnotherVariableIsNeverCleanedUp) {
  services_.AddService("TandrelEPP");
  testsupport::TempDir other("startup-other");
  StoreStateFiles(other.path());
  // The dialog finds `other` through the entry that merely holds the name; the configurations
  // themselves have no folder.
  const fs::path file = config_.root() / "not-a-folder";
  ASSERT_TRUE(testsupport::WriteText(file, "x"));
  config_.environment().Set("OLD_TANDREL_CONFIG_DIRECTORY", other.path().string());
  config_.environment().Set("TANDREL_CONFIG_DIRECTORY", std::nullopt);
  // Set after the OLD_ entry, so the dialog meets that one first, while the library goes by the
  // exact name and finds a file.
  config_.environment().Set("TANDREL_CONFIG_DIRECTORY", file.string());
  config_.environment().Set("XDG_DATA_HOME", file.string());
  EXPECT_EQ(Run({[&](DlgTandrelConfig& d) {
              // Here the dialog does have a folder, unlike in the test above, yet the result is
              // the same -1: the clean-up goes by the library's folder and not by the dialog's.
              EXPECT_EQ(d.configDirectory().toStdString(), other.path().string());
              d.accept();
            }}),
            -1);
  EXPECT_EQ(Questions(), QStringList{"Error Information"});
  EXPECT_EQ(Names(other.path()).size(), kStateFiles.size() + 1) << "nothing deleted";
  EXPECT_TRUE(services_.Journal().empty());
}

}  // namespace
