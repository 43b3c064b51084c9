// The eFlasher window's firmware load, commands, variables, trace mask and decode, servo-rate
// test and gain tuner under X, against the simulated device on loopback. The controls the form
// keeps disabled are enabled by the test, to see what they do when enabled; dialogs are answered
// by the scripted prompter, the trace item dialog by clicking it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/firmware_image.h"
#include "devaccess/key_text.h"
#include "gui/scripted_prompter.h"
#include "sim/netdevice_trace.h"
#include "support/eflasher_fixture.h"
#include "testing/file_text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "ui_eflasher_load.h"
#include "ui_trace_item_dialog.h"
#include "ui_tune_gains_widget.h"
#include "window/cycle_test_thread.h"
#include "window/eflasher_load.h"
#include "window/trace_item_dialog.h"

namespace {

using tandrel::gui::ScriptedPrompter;
using Kind = ScriptedPrompter::Kind;
using tandrel::gui_test::WaitFor;
using namespace std::chrono_literals;

// Answers the next trace item dialog: ticks the items (1..16) and clicks OK or Cancel. What the
// dialog showed when it opened lands in `opened`.
struct DialogSeen {
  QString title;
  QSize size;
  // Stays -1 if the dialog never opened, which 0 ticked boxes could not tell apart.
  int checkedAtOpen = -1;
  QString firstText;
};
// Must be called before the click that opens the dialog, because that click returns only once the
// dialog is closed. The timer runs inside the dialog's own event loop and acts from there. The
// lambda copies its arguments, as it outlives this call, but `seen` is a pointer and has to stay
// valid until the dialog is answered.
void AnswerTraceDialog(std::vector<int> items, bool accept, DialogSeen* seen = nullptr) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [=] {
    // Null when no modal window is open or when it is of another type; the timer then simply tries
    // again 10 ms later.
    auto* dialog = qobject_cast<TraceItemDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // Stopped before the click, so one call answers one dialog. The timer is inside its own signal
    // here, hence deleteLater instead of delete.
    poll->stop();
    poll->deleteLater();
    const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
    // Recorded before any box is ticked, so the count is the dialog's opening state.
    if (seen) {
      seen->title = dialog->windowTitle();
      seen->size = dialog->size();
      seen->checkedAtOpen = 0;
      for (QCheckBox* b : boxes) seen->checkedAtOpen += b->isChecked() ? 1 : 0;
      seen->firstText = dialog->form().checkBox_1->text();
    }
    for (const int item : items)
      dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_%1").arg(item))->setChecked(true);
    (accept ? dialog->form().okButton : dialog->form().cancelButton)->click();
  });
  poll->start(10);
}

// Adds to the window fixture the device's variables, a reader for the status lines, pairing, a
// firmware file and a move into the temporary folder that is undone after the test.
class EFlasherTools : public testsupport::EFlasherFixture {
 protected:
  EFlasherTools() : EFlasherFixture("eflashertools") {}
  // The order counts: the "list" read is expected to return hostname, key and autocal in this
  // sequence.
  void Configure(sim::NetDeviceConfig& config) override {
    config.variables = {
        {"hostname", "ET1234567"}, {"key", "00112233445566778899aabbccddeeff"}, {"autocal", "1"}};
  }

  void SetUp() override {
    EFlasherFixture::SetUp();
    // A skip or fatal failure in the base set-up only returns to this point, and the window may
    // not be usable then.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(window_->form().tree_eTandrel->topLevelItem(0)->childCount(), 1);
  }

  // Goes back only if EnterTempFolder saved a folder; an empty `cwd_` means the test stayed where
  // it was.
  void TearDown() override {
    if (cwd_[0] != '\0') {
      EXPECT_EQ(::chdir(cwd_), 0);
    }
  }

  Ui::eFlasherLoadClass& ui() { return window_->form(); }
  // Cuts each line at its first ": " and keeps what follows, so a message with its own colon, such
  // as "Start install firmware: 0ffset = 40", stays whole. A line without ": " becomes empty,
  // which is why the multi-line list is checked on Status() instead.
  QStringList Lines() const {
    QStringList lines;
    for (const QString& l : Status().split('\n')) lines << l.section(": ", 1);
    return lines;
  }
  QString LastLine() const { return Lines().last(); }

  // The device's button has to be down while the tool pairs, and it is released afterwards.
  // Recorded prompts are cleared so that tests count only their own. A failed ASSERT leaves this
  // helper alone, not the calling test.
  void Pair() {
    ui().tree_eTandrel->setCurrentItem(DeviceRow());
    device_->requests().SetButtonPressed(true);
    ui().push_Pairing->click();
    ASSERT_TRUE(WaitFor([&] { return ui().label_Paired->isVisible(); })) << Status().toStdString();
    device_->requests().SetButtonPressed(false);
    prompter_.clear();
  }

  // The trace fetch writes trbuf.dat to the current folder, so the tests that decode move into the
  // temporary one.
  void EnterTempFolder() {
    ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }

  // Fills the file with a pattern (3, 20, 37, ...) that repeats only after 256 bytes, so lost or
  // swapped blocks show up in the comparison. The signature's 22 bytes, its NUL included, go in at
  // offset 40, so `size` must be at least 62.
  std::string WriteFirmware(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 17 + 3);
    std::memcpy(bytes.data() + 40, "etandrel firmware 9.1\0", 22);
    const std::string path = dir_ / "dspapp.ais";
    EXPECT_TRUE(testsupport::WriteText(path, bytes));
    return path;
  }

  char cwd_[4096] = {};
};

// Follows one window through choosing, pairing, a full load, a refused load and failed choices.
// Each stage starts from what the one before left, so their order matters.
TEST_F(EFlasherTools, FirmwareIsChosenAndLoadedOnTheDialogTimer) {
  const std::string path = WriteFirmware(5000);
  prompter_.answerFile(QString::fromStdString(path));
  ui().push_SelFirmware->click();
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "QFile Dialog - Get eTandrel Firmware File Name");
  EXPECT_EQ(prompter_.asked()[0].text, "dspapp.ais");
  EXPECT_EQ(prompter_.asked()[0].filter, "Config Files (*.ais);;All Files (*.*)");
  EXPECT_EQ(ui().lineEdit->text().toStdString(), path);
  // The offset reported, 40, is where WriteFirmware put the signature, and the text after it is
  // read from the file.
  EXPECT_EQ(Lines().mid(Lines().size() - 3),
            (QStringList{"Start install firmware: 0ffset = 40", "etandrel firmware 9.1",
                         "Verify firmware signature done"}));
  // Here running out of time is the passing result: a verified image alone must not enable the
  // button.
  EXPECT_FALSE(WaitFor([&] { return ui().push_LoadFirmware->isEnabled(); }, 1200ms)) << "not paired yet";

  Pair();
  ASSERT_TRUE(WaitFor([&] { return ui().push_LoadFirmware->isEnabled(); })) << "the idle tick's rule";
  // Cleared so that the notice at the end of the load can be counted as the only prompt.
  prompter_.clear();
  ui().push_LoadFirmware->click();
  // The click only starts the load. The records go out on the dialog timer, which now runs at its
  // loading interval, so these checks see the window in the middle of the work.
  EXPECT_EQ(window_->busyBits(), kBusyLoading);
  EXPECT_EQ(window_->dialogTimer()->interval(), kDialogLoadingMs);
  EXPECT_TRUE(ui().progressBar->isVisible());
  EXPECT_FALSE(ui().push_ScanDevice->isEnabled());
  EXPECT_EQ(LastLine(), "Start loading firmware ...");
  ASSERT_TRUE(WaitFor([&] { return window_->busyBits() == 0; })) << Status().toStdString();

  EXPECT_TRUE(
      Status().contains("The erasing takes few minutes...Please Wait and do not power off the device...."));
  // 0x1000 is 4096, a progress mark that a 5000-byte image does pass.
  EXPECT_TRUE(Status().contains("0x1000 "));
  EXPECT_TRUE(Status().contains("Start trailer ..."));
  EXPECT_EQ(LastLine(), "Load firmware done - OK");
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "Notice");
  EXPECT_EQ(prompter_.asked()[0].text,
            "Firmware copied successfully. Please power cycle the device now to complete loading the new "
            "firmware. ");
  EXPECT_FALSE(ui().progressBar->isVisible());
  EXPECT_TRUE(ui().push_ScanDevice->isEnabled());
  EXPECT_EQ(window_->dialogTimer()->interval(), kDialogIdleMs);
  // Success is judged on the device's side as well: the stored image must be verified, of full
  // size and equal to the file byte for byte.
  const sim::FirmwareStore store = device_->requests().Firmware();
  EXPECT_TRUE(store.Verified());
  EXPECT_EQ(store.Image().size(), 5000u);
  EXPECT_EQ(std::string(store.Image().begin(), store.Image().end()), testsupport::ReadText(path));

  // Still paired, but a new load needs the image chosen again.
  QApplication::processEvents();
  // Pairing still holds, so a button that stays disabled shows that the finished load used up the
  // chosen image.
  EXPECT_FALSE(WaitFor([&] { return ui().push_LoadFirmware->isEnabled(); }, 2200ms));

  // A refused third record ends the next load with its code.
  prompter_.answerFile(QString::fromStdString(path));
  ui().push_SelFirmware->click();
  ASSERT_TRUE(WaitFor([&] { return ui().push_LoadFirmware->isEnabled(); }));
  // The device accepts two records and refuses the third. The load must stop in its data state,
  // unverified, and still give the controls back.
  device_->requests().ScriptAckStatuses({0, 0, 99});
  ui().push_LoadFirmware->click();
  ASSERT_TRUE(WaitFor([&] { return window_->busyBits() == 0; }));
  EXPECT_EQ(LastLine(), "Send firmware error - -83007");
  EXPECT_FALSE(ui().progressBar->isVisible());
  EXPECT_TRUE(ui().push_SelFirmware->isEnabled());
  EXPECT_EQ(window_->firmwareLoad().state(), FirmwareLoadState::kData);
  EXPECT_FALSE(window_->firmwareLoad().verified());

  // A failed choice forgets the image and empties the path.
  prompter_.answerFile(QString::fromStdString(dir_ / "missing.ais"));
  ui().push_SelFirmware->click();
  EXPECT_EQ(LastLine(), "Can't open firmware: err = 2.");
  EXPECT_EQ(ui().lineEdit->text(), "");
  // An empty name is what a cancelled file dialog returns; it gets its own line and not an open
  // error.
  prompter_.answerFile(QString());
  ui().push_SelFirmware->click();
  EXPECT_EQ(LastLine(), "firmware selection - cancel or no selection.");
}

// Checks limits on both sides: what is refused must not reach the device, which the device's own
// counters show, and the longest accepted input must arrive uncut.
TEST_F(EFlasherTools, CommandsAndVariables) {
  Pair();
  ui().push_SendCmd->setEnabled(true);
  ui().push_GetVar->setEnabled(true);
  ui().push_SetVar->setEnabled(true);
  ui().comboBox_CfgVar->setEnabled(true);

  // The variable box as the constructor filled it.
  ASSERT_EQ(ui().comboBox_CfgVar->count(), 17);
  EXPECT_EQ(ui().comboBox_CfgVar->currentIndex(), 0);
  EXPECT_EQ(ui().comboBox_CfgVar->itemText(16), "User Define");
  EXPECT_FALSE(ui().lineEdit_VarName->isEnabled());
  // Only entry 16, "User Define", opens the name field. Entry 5, "hostname", closes it again and
  // stays selected for the first Get below.
  ui().comboBox_CfgVar->setCurrentIndex(16);
  EXPECT_TRUE(ui().lineEdit_VarName->isEnabled());
  ui().comboBox_CfgVar->setCurrentIndex(5);
  EXPECT_FALSE(ui().lineEdit_VarName->isEnabled());

  // The record holds 1024 characters with the NUL, so 1024 typed ones are refused and 1023 still
  // fit.
  ui().lineEdit_CmdText->setText(QString(1024, 'c'));
  ui().push_SendCmd->click();
  EXPECT_EQ(LastLine(), "Error: Input command has too many chars.");
  EXPECT_EQ(device_->requests().Stats().commands, 0u);
  ui().lineEdit_CmdText->setText(QString(1023, 'c'));
  ui().push_SendCmd->click();
  EXPECT_EQ(device_->requests().Stats().lastCommand, std::string(1023, 'c'));
  ui().lineEdit_CmdText->setText("version");
  ui().push_SendCmd->click();
  EXPECT_EQ(Lines().mid(Lines().size() - 3),
            (QStringList{"Received data - begin", "ok version", "Received data - end"}));

  // Get of a table entry, of a user name, and the refusals that send nothing.
  ui().push_GetVar->click();
  EXPECT_EQ(ui().lineEdit_VarGet->text(), "ET1234567");
  EXPECT_EQ(device_->requests().Stats().lastVariableText, "hostname");
  // Of the three Gets that follow, "2fast" and the 32-character name are refused in the window;
  // only "nosuch" is sent, so the count rises by one.
  const uint64_t sent = device_->requests().Stats().variables;
  ui().comboBox_CfgVar->setCurrentIndex(16);
  ui().lineEdit_VarName->setText("2fast");
  ui().push_GetVar->click();
  EXPECT_EQ(LastLine(), "Error: invalid format of variable name - alpha, digit, and [_], 1st ch is alpha");
  ui().lineEdit_VarName->setText(QString(32, 'a'));
  ui().push_GetVar->click();
  EXPECT_EQ(LastLine(), "Error: Input variable name has too many chars. Max = 31");
  ui().lineEdit_VarName->setText("nosuch");
  ui().push_GetVar->click();
  EXPECT_EQ(LastLine(), "Receive packet error: 2");
  // The failed Get also empties the field, so the host name from the earlier Get can't be mistaken
  // for an answer.
  EXPECT_EQ(ui().lineEdit_VarGet->text(), "");
  EXPECT_EQ(device_->requests().Stats().variables, sent + 1);

  // Set: the value's limit, the list refused, a write shown as the device's reply.
  ui().comboBox_CfgVar->setCurrentIndex(2);  // autocal
  // One character above the limit; the 31 zeros after it are the longest value that goes through.
  ui().lineEdit_VarSet->setText(QString(32, '1'));
  ui().push_SetVar->click();
  EXPECT_EQ(LastLine(), "Error: Input variable value has too many chars. Max = 31");
  ui().lineEdit_VarSet->setText(QString(31, '0'));
  ui().push_SetVar->click();
  EXPECT_EQ(device_->requests().Variable("autocal"), std::string(31, '0'));
  // Shows the device's reply to the write, without a separate Get.
  EXPECT_EQ(ui().lineEdit_VarGet->text(), QString(31, '0'));
  ui().comboBox_CfgVar->setCurrentIndex(15);
  ui().push_SetVar->click();
  EXPECT_EQ(LastLine(), "The config variable list can not be set - each variable has to be set seperately");

  // The list: one status line from the start marker to the end marker.
  ui().push_GetVar->click();
  // The device answers the names "0", "1" and "2", and the read ends at "3". The raw status text
  // is compared, because Lines() would drop what these lines say.
  EXPECT_TRUE(Status().endsWith(
      ": \nConfig List start ***************\nhostname\nkey\nautocal\nConfig List end ***************\n"))
      << Status().toStdString();

  // The key's value is never shown.
  ui().comboBox_CfgVar->setCurrentIndex(7);
  ui().push_GetVar->click();
  EXPECT_EQ(ui().lineEdit_VarGet->text(), "");
  EXPECT_EQ(LastLine(), "A value of the variable key was received; it is not shown.");
  // Searches the whole status text, so the key may not slip into an earlier line either.
  EXPECT_FALSE(Status().contains("00112233445566778899aabbccddeeff"));
  // 31 characters, the most Set accepts. The reply to a write carries the value too, so the field
  // and the status text are checked again after it.
  ui().lineEdit_VarSet->setText("ffeeddccbbaa9988776655443322110");
  ui().push_SetVar->click();
  EXPECT_EQ(device_->requests().Variable("key"), "ffeeddccbbaa9988776655443322110");
  EXPECT_EQ(ui().lineEdit_VarGet->text(), "");
  EXPECT_FALSE(Status().contains("ffeeddccbbaa9988776655443322110"));
}

// The mask sent to the device numbers the items differently from the dialog. Items 1 and 8 would
// be bits 0 and 7, 0x81, in dialog order; here they give bits 0 and 2, which is 5.
TEST_F(EFlasherTools, TheMaskDialogInDeviceOrder) {
  ui().push_DecodeTrace_2->setEnabled(true);
  DialogSeen seen;
  AnswerTraceDialog({1, 8}, true, &seen);
  ui().push_DecodeTrace_2->click();
  EXPECT_EQ(seen.title, "Dialog");
  EXPECT_EQ(seen.size, QSize(470, 340));
  EXPECT_EQ(seen.checkedAtOpen, 0);
  EXPECT_EQ(seen.firstText, "delta_t: invert of the instant frequency of AD_INTERRUPT");
  EXPECT_EQ(Lines().mid(Lines().size() - 2), (QStringList{"Trace mask = 5 [0x00000005]", "[last_sec, err]"}));
  EXPECT_EQ(window_->traceMask(), 5);

  const QString before = Status();
  AnswerTraceDialog({2, 3}, false);
  ui().push_DecodeTrace_2->click();
  EXPECT_EQ(Status(), before) << "a cancelled dialog changes nothing";
  EXPECT_EQ(window_->traceMask(), 5);
  // These three items have no bit in the device's mask, so accepting them replaces the 5 with 0,
  // unlike the cancel before.
  AnswerTraceDialog({14, 15, 16}, true);
  ui().push_DecodeTrace_2->click();
  EXPECT_EQ(Lines().mid(Lines().size() - 2), (QStringList{"Trace mask = 0 [0x00000000]", "[]"}));
}

// Runs the whole path from fetch through file choice and item choice to the text file, then the
// ways it stops. Later stages need the trbuf.dat and trbuf.out that the first one leaves.
TEST_F(EFlasherTools, DecodeFetchesTheBufferAndWritesTheText) {
  EnterTempFolder();
  // The TFTP client here is a stand-in that "downloads" a prepared trace file.
  testsupport::TempDir bin("tftpstub");
  // Five samples with values that are easy to trace: times 1.5 to 5.5, steps of 0.125, and
  // positions counting down from 65535. The decoded text holds samples 0, 2 and 4, hence 65535,
  // 65533 and 65531.
  std::vector<sim::TraceSample> samples(5);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i].secs = 1.5 + double(i);
    samples[i].deltaT = 0.125 * double(i);
    samples[i].pos = uint16_t(0xFFFF - i);
  }
  ASSERT_TRUE(sim::WriteTraceBuffer(bin / "prepared", samples));
  ASSERT_TRUE(testsupport::WriteText(bin / "curl", "#!/bin/sh\necho \"$8\" > '" + (bin / "url") + "'\ncp '" +
                                                       (bin / "prepared") + "' \"$7\"\n"));
  ASSERT_EQ(::chmod((bin / "curl").c_str(), 0755), 0);
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ui().push_DecodeTrace->setEnabled(true);
  ui().tree_eTandrel->setCurrentItem(DeviceRow());

  // Both answers are prepared before the click, which returns only when the decode is over.
  prompter_.answerFile(QString::fromStdString(dir_ / "trbuf.dat"));
  AnswerTraceDialog({1, 13}, true);
  ui().push_DecodeTrace->click();
  EXPECT_EQ(testsupport::ReadText(bin / "url"), "tftp://ET1234567.local/trbuf\n");
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "QFile Dialog - Get Trace Buffer File Name");
  EXPECT_EQ(prompter_.asked()[0].text, "trbuf.dat");
  EXPECT_EQ(prompter_.asked()[0].filter, "All Files (*.*)");
  // Items 1 and 13 are bits 0 and 12 here, 1 + 4096 = 4097. The decode mask keeps the dialog's
  // order, unlike the mask for the device.
  EXPECT_EQ(Lines().mid(Lines().size() - 2), (QStringList{"Mask = 4097", "Trace buffer read complete"}));
  EXPECT_EQ(testsupport::ReadText(dir_ / "trbuf.out"),
            "secs 1delta_t 1pos secs 2delta_t 2pos secs 3delta_t 3pos \n"
            "1.500000 0.000000 65535 3.500000 0.250000 65533 5.500000 0.500000 65531 \n");

  // trbuf.dat exists now: the fetch fails, and Yes stops; No goes on to the file dialog.
  prompter_.clear();
  // Yes means stop, so the question is the only prompt and no file dialog follows.
  prompter_.answerButton(QMessageBox::Yes);
  ui().push_DecodeTrace->click();
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "Trace Buffer");
  EXPECT_EQ(prompter_.asked()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(prompter_.asked()[0].text,
            "The file may be already existed.\nPlease delete/rename the file first. Stop the process?");
  EXPECT_EQ(prompter_.asked()[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(LastLine(), "Please delete/rename the file first. Then try it later.");
  prompter_.clear();
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerFile(QString::fromStdString(dir_ / "trbuf.dat"));
  // Cancelling the item dialog does not cancel the decode: it goes on with the time column alone.
  AnswerTraceDialog({}, false);
  ui().push_DecodeTrace->click();
  EXPECT_EQ(
      Lines().mid(Lines().size() - 2),
      (QStringList{"Warning: No trace item selected - only default item (time in second) in output file",
                   "Trace buffer read complete"}));
  // The shorter text fully replaces the one from the first decode.
  EXPECT_EQ(testsupport::ReadText(dir_ / "trbuf.out"), "secs secs secs \n1.500000 3.500000 5.500000 \n");

  // The text never replaces its own input.
  prompter_.answerButton(QMessageBox::No);
  // The output name is the input's with the ending .out, so choosing trbuf.out makes both the same
  // file. It must be refused before it is opened for writing, which would empty it.
  prompter_.answerFile(QString::fromStdString(dir_ / "trbuf.out"));
  AnswerTraceDialog({}, false);
  ui().push_DecodeTrace->click();
  EXPECT_EQ(LastLine(),
            QString::fromStdString("Error: Can't open file " + (dir_ / "trbuf.out") + " to write"));
  EXPECT_EQ(testsupport::ReadText(dir_ / "trbuf.out"), "secs secs secs \n1.500000 3.500000 5.500000 \n");

  // A host name with blanks or shell characters starts nothing.
  ASSERT_EQ(::unlink((bin / "url").c_str()), 0);
  DeviceRow()->setText(0, "ET1 $(touch x)");
  ui().push_DecodeTrace->click();
  EXPECT_EQ(LastLine(), "Error: faile to download the trace buffer from [ET1 $(touch x)]");
  EXPECT_FALSE(std::ifstream(bin / "url").good());
}

// The fetch is made to fail each time, so that answering No leads to a file chosen by the test.
TEST_F(EFlasherTools, DecodeRefusesAFifoOrFolderAtOnce) {
  EnterTempFolder();
  // The fetch fails (the client stand-in ends with an error) and No goes on to the file dialog.
  testsupport::TempDir bin("tftpstub");
  ASSERT_TRUE(testsupport::WriteText(bin / "curl", "#!/bin/sh\nexit 1\n"));
  ASSERT_EQ(::chmod((bin / "curl").c_str(), 0755), 0);
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ui().push_DecodeTrace->setEnabled(true);
  ui().tree_eTandrel->setCurrentItem(DeviceRow());
  ASSERT_EQ(::mkfifo((dir_ / "fifo.dat").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.dat").c_str(), 0700), 0);
  const QString notRegular = QStringLiteral(" - it is not a regular file (a folder, FIFO or device)");
  // No item dialog answer is set up in this loop: the input is refused before that dialog opens.
  for (const std::string& input : {dir_ / "fifo.dat", dir_ / "folder.dat"}) {
    SCOPED_TRACE(input);
    prompter_.clear();
    prompter_.answerButton(QMessageBox::No);
    prompter_.answerFile(QString::fromStdString(input));
    ::alarm(60);  // a FIFO without a writer must not block the window: the alarm only bounds a hang
    ui().push_DecodeTrace->click();
    ::alarm(0);
    EXPECT_EQ(LastLine(),
              QString::fromStdString("Error: Can't open file " + input + " to read") + notRegular);
  }

  // A FIFO where the decoded text goes is not opened either.
  std::vector<sim::TraceSample> samples(3);
  ASSERT_TRUE(sim::WriteTraceBuffer(dir_ / "trbuf.dat", samples));
  // Sits exactly where the text for trbuf.dat would go. The input is good this time, so the item
  // dialog does open and needs its answer.
  ASSERT_EQ(::mkfifo((dir_ / "trbuf.out").c_str(), 0600), 0);
  prompter_.clear();
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerFile(QString::fromStdString(dir_ / "trbuf.dat"));
  AnswerTraceDialog({}, false);
  ::alarm(60);
  ui().push_DecodeTrace->click();
  ::alarm(0);
  EXPECT_EQ(
      LastLine(),
      QString::fromStdString("Error: Can't open file " + (dir_ / "trbuf.out") + " to write") + notRegular);
  struct stat st {};
  // lstat confirms that the FIFO is still there and was not replaced by a regular file.
  ASSERT_EQ(::lstat((dir_ / "trbuf.out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(EFlasherTools, ServoRateTestRunsUntilStop) {
  ui().push_StratTest->setEnabled(true);
  ui().push_StopTest->setEnabled(true);
  ui().lineEdit_ServoRate->setText("1000");
  // A DAC value without the axes flag; the field expects both, separated by a comma.
  ui().lineEdit_DACvalue->setText("5");
  ui().push_StratTest->click();
  EXPECT_EQ(LastLine(), "Error: Please input DAC value / Axes Flag");
  ui().push_StopTest->click();
  EXPECT_EQ(LastLine(), "Error: Please input DAC value / Axes Flag") << "Stop without a test does nothing";

  // Both parts are out of range and get corrected: the started line reports DAC 30000 for 40000
  // and axes 1 for 9.
  ui().lineEdit_DACvalue->setText("40000,9");
  // The Start click below does not return while the test runs, so Stop has to be queued beforehand
  // and is delivered by the event loop inside it.
  QTimer::singleShot(300, [&] {
    ui().push_StratTest->click();  // a second Start during the test changes nothing
    ui().push_StopTest->click();
  });
  ui().push_StratTest->click();  // returns when Stop ends the test
  const QStringList lines = Lines();
  ASSERT_GE(lines.size(), 4);
  // The last four lines are checked in order: the values used, the start, the measured time and
  // the restarted timer. A second Start that had any effect would shift them.
  EXPECT_EQ(lines[lines.size() - 4], "DAC 30000, Axes 1, and Rate 1000");
  EXPECT_EQ(lines[lines.size() - 3], "Test is now started. And the Dlg timer was stopped");
  EXPECT_EQ(lines[lines.size() - 1], "Timer started");
  const QString result = lines[lines.size() - 2];
  ASSERT_TRUE(result.startsWith("Retruned time: ")) << result.toStdString();
  // Takes the number between "(" and the next blank. The measured rate depends on the machine, so
  // it is only required to be above zero and no higher than the 1000 asked for.
  const double hz = result.section('(', 1).section(' ', 0, 0).toDouble();
  EXPECT_GT(hz, 0.0);
  EXPECT_LE(hz, 1000.0);
  // The test stops the dialog timer while it runs, so its idle interval has to be back afterwards.
  EXPECT_TRUE(window_->dialogTimer()->isActive());
  EXPECT_EQ(window_->dialogTimer()->interval(), kDialogIdleMs);
  EXPECT_TRUE(ui().push_ScanDevice->isEnabled());

  // Closing the window ends a running test first.
  QTimer::singleShot(100, [&] { window_->close(); });
  ui().push_StratTest->click();
  EXPECT_FALSE(window_->cycleTest()->running());
  // Two endings are allowed, as closing may leave either the result or the timer line last.
  EXPECT_TRUE(LastLine() == "Timer started" || LastLine().startsWith("Retruned time: "));
}

// Takes one tuning run through an interruption and a second one to its end. The tick count carries
// over between them, and the timing checks depend on that.
TEST_F(EFlasherTools, TheTunerRunsInterruptsAndCompletes) {
  Ui::tuneGainsWidget& tuner = window_->tunerForm();
  EXPECT_EQ(window_->tunerWindow()->windowTitle(), "eTandrel Gain Tuner");
  EXPECT_EQ(window_->tunerWindow()->size(), QSize(577, 382));
  EXPECT_FALSE(window_->tunerWindow()->isVisible());
  ui().tuneGains_button->setEnabled(true);
  ui().tuneGains_button->click();
  EXPECT_TRUE(window_->tunerWindow()->isVisible());
  EXPECT_TRUE(tuner.startTuning_button->isEnabled());
  EXPECT_FALSE(tuner.writeToDevice_button->isEnabled());
  EXPECT_EQ(tuner.startTuning_button->styleSheet(), "* { background-color: rgb(214, 210, 203) }");

  // Holding START down starts the tuning too: the 33 ms poll sees it.
  const int32_t before = eFlasherLoad::tuningTicks();
  // setDown changes the button's state without a click signal, so only the poll can start the
  // tuning here.
  tuner.startTuning_button->setDown(true);
  ASSERT_TRUE(WaitFor([&] { return window_->tuningTimer()->isActive(); }));
  tuner.startTuning_button->setDown(false);
  EXPECT_EQ(window_->tuningTimer()->interval(), 100);
  ASSERT_TRUE(WaitFor([&] { return tuner.startTuning_button->text() == "TUNING IN PROGRESS"; }));
  ASSERT_TRUE(WaitFor([&] { return eFlasherLoad::tuningTicks() >= before + 5; }));
  // Closing the tuner is what interrupts the run. The warning must follow soon, not after the
  // remaining ticks.
  window_->tunerWindow()->close();
  QElapsedTimer closed;
  closed.start();
  ASSERT_TRUE(WaitFor([&] { return !prompter_.asked().empty(); }));
  // A run to its end would take the ~9 s of the ticks left; the bound leaves room for a loaded machine.
  EXPECT_LT(closed.elapsed(), 5000) << "one tuning tick after the close";
  EXPECT_EQ(prompter_.asked()[0].title, "Warning");
  EXPECT_EQ(prompter_.asked()[0].text, "Tuning interrupted. Run Tuning again. ");
  EXPECT_EQ(tuner.startTuning_button->text(), "START");
  EXPECT_FALSE(window_->tuningTimer()->isActive());
  // A run ends on the 101st tick. Interrupted at 6, for example, it has 95 left for the next run.
  const int32_t left = 101 - eFlasherLoad::tuningTicks();
  EXPECT_GT(eFlasherLoad::tuningTicks(), before) << "the ticks stay counted";

  // Again: it completes after the ticks that were left.
  prompter_.clear();
  ui().tuneGains_button->click();
  QElapsedTimer run;
  run.start();
  // Started by a real click this time, the other way in.
  tuner.startTuning_button->click();
  EXPECT_TRUE(window_->tuningTimer()->isActive());
  // Given its own limit, because a full run of 101 ticks at 100 ms takes about 10 seconds.
  ASSERT_TRUE(WaitFor([&] { return !prompter_.asked().empty(); }, 15s));
  // With 95 ticks left, the bound is 94 * 100 - 50 = 9350 ms. One interval and 50 ms are allowed
  // for timer tolerance; a run that began again from zero would also pass, so this catches only
  // one that ends early.
  EXPECT_GE(run.elapsed(), (left - 1) * 100 - 50);
  EXPECT_EQ(prompter_.asked()[0].title, "Success");
  EXPECT_EQ(prompter_.asked()[0].text, "Tuning complete. Please write to the device.  ");
  // Completion resets the count, so a later run starts from the beginning, while an interruption
  // keeps it.
  EXPECT_EQ(eFlasherLoad::tuningTicks(), 0);
  EXPECT_FALSE(tuner.startTuning_button->isEnabled());
  EXPECT_TRUE(tuner.writeToDevice_button->isEnabled());
  EXPECT_EQ(tuner.startTuning_button->text(), "START");
  tuner.writeToDevice_button->click();  // does nothing
  // Still the single success message: the write button brings up no prompt of its own.
  EXPECT_EQ(prompter_.asked().size(), 1u);
  ui().tuneGains_button->click();
  EXPECT_TRUE(tuner.startTuning_button->isEnabled()) << "TUNE GAINS enables START again";
  window_->tunerWindow()->close();
}

}  // namespace
