// The eFlasher window under X, against the simulated device on loopback: what a user sees
// after start-up, a scan, a pairing by the device's button, Sync Config into a .config file,
// saving the status box and a rescan. Dialogs are answered by the scripted prompter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "devaccess/key_text.h"
#include "gui/text_fit.h"
#include "gui/window_grab.h"
#include "support/eflasher_fixture.h"
#include "testing/file_text.h"
#include "ui_eflasher_load.h"
#include "window/eflasher_load.h"
#include "window/trace_item_dialog.h"

namespace {

using tandrel::gui_test::WaitFor;
using testsupport::ReadText;

// gtest builds a new fixture object for each test, so a test that needs a held key has to pair by
// itself first. The tests drive the window through its form and its methods, and judge the result
// by the status box, the form's controls, the device's own record and files under dir_.
class EFlasherWindow : public testsupport::EFlasherFixture {
 protected:
  EFlasherWindow() : EFlasherFixture("eflasher") {}
  // The first and last strings come back in the status box after a pairing, where
  // PairSyncConfigSaveTheStatusBoxAndRescan looks for them. Change them in both places.
  void Configure(sim::NetDeviceConfig& config) override {
    config.identity = {"6.2.1", "SN-A-100", "SN-B-200", "02:11:22:33:44:55"};
  }
};

// The body starts no scan itself, so the response line and the device row must already be there
// when the fixture hands over.
TEST_F(EFlasherWindow, StartUpShowsTheFormAndTheScannedDevice) {
  Ui::eFlasherLoadClass& ui = window_->form();
  EXPECT_EQ(window_->windowTitle(), "eFlasherLoad");
  EXPECT_EQ(window_->size(), QSize(555, 678));
  EXPECT_TRUE(ui.label_Unpaired->isVisible());
  EXPECT_FALSE(ui.label_Paired->isVisible());
  EXPECT_FALSE(ui.progressBar->isVisible());
  EXPECT_FALSE(ui.push_LoadFirmware->isEnabled());
  EXPECT_FALSE(ui.push_ReadCfg->isEnabled());
  EXPECT_FALSE(ui.radioButton_Config->isEnabled());
  EXPECT_TRUE(ui.radioButton_eTandrel->isChecked());
  EXPECT_FALSE(ui.check_Button->isEnabled());
  EXPECT_EQ(ui.label_SafetyKey->text(), "Key: ");
  EXPECT_TRUE(ui.push_ScanDevice->isEnabled());

  // The size is asserted before indexing, because the checks below read lines[0] and lines[1].
  // They match the start and end of a line and leave what stands between them unchecked.
  const QStringList lines = Status().split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("1 - ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(": Both pairing and load firmware sockets are init OK"))
      << lines[0].toStdString();
  // The port is asked of the device instead of being written in, so the test does not depend on
  // one fixed port being free.
  EXPECT_TRUE(lines[1].endsWith(
      QString(": Response from [ET1234567.local] 127.0.0.1:%1").arg(device_->ServicePort())))
      << lines[1].toStdString();

  QTreeWidgetItem* service = ui.tree_eTandrel->topLevelItem(0);
  EXPECT_EQ(service->text(0), "eTandrel");
  EXPECT_EQ(service->text(1), "_etandrel._udp");
  ASSERT_EQ(service->childCount(), 1);
  EXPECT_EQ(DeviceRow()->text(0), "ET1234567.local");
  EXPECT_EQ(DeviceRow()->text(1), "127.0.0.1");
  EXPECT_EQ(DeviceRow()->text(2), "127.0.0.1(0)");
  EXPECT_EQ(DeviceRow()->text(3), "0");

  // QImage::size() counts device pixels, so this equality with the window's size also needs a
  // device pixel ratio of 1.
  const QImage frame = tandrel::gui::GrabWidget(window_.get());
  EXPECT_EQ(frame.size(), QSize(555, 678));
}

// The two refusals have separate messages: with no current item there is nothing to pair, while
// the service row is a selection but not a device.
TEST_F(EFlasherWindow, PairingWithoutASelectionAndOfTheTopLevelItemIsRefused) {
  window_->form().tree_eTandrel->setCurrentItem(nullptr);
  window_->form().push_Pairing->click();
  EXPECT_TRUE(Status().endsWith("Error: There is no selection from the TreeViewBox."));
  window_->form().tree_eTandrel->setCurrentItem(window_->form().tree_eTandrel->topLevelItem(0));
  window_->form().push_Pairing->click();
  EXPECT_TRUE(Status().endsWith(
      "Error: The selected item is a TopLevelItem. Please select a child item of eTandrel service."));
  // A refused click must leave no busy bit behind, since the window would otherwise still count as
  // pairing.
  EXPECT_EQ(window_->busyBits(), 0u);
}

// The steps build on one another: the command, variable and firmware exchanges, Sync Config and
// the searches for leaked digits all use the key won by the pairing at the start.
TEST_F(EFlasherWindow, PairSyncConfigSaveTheStatusBoxAndRescan) {
  Ui::eFlasherLoadClass& ui = window_->form();
  ui.tree_eTandrel->setCurrentItem(DeviceRow());
  ui.push_Pairing->click();
  // The device's button is not pressed yet, so the pairing cannot have finished here. The click
  // has to return with the work still going on, and the checks below see the window in that state.
  EXPECT_EQ(window_->busyBits(), kBusyPairing);
  EXPECT_FALSE(ui.push_ScanDevice->isEnabled()) << "the main buttons are off while pairing";
  EXPECT_TRUE(ui.progressBar->isVisible());
  EXPECT_EQ(window_->dialogTimer()->interval(), kDialogPairingMs);

  // The button is pressed only after this line appears. That shows the window really waits for the
  // button; a press made earlier would let the pairing go through without proving it.
  ASSERT_TRUE(WaitFor([&] {
    return Status().contains("Waiting for a pairing button to be pushed from: ET1234567.local");
  })) << Status().toStdString();
  device_->requests().SetButtonPressed(true);
  // The paired label serves as the sign that the pairing is over, so the checks on the restored
  // buttons, timer interval and messages come after it.
  ASSERT_TRUE(WaitFor([&] { return ui.label_Paired->isVisible(); })) << Status().toStdString();

  EXPECT_FALSE(ui.label_Unpaired->isVisible());
  EXPECT_FALSE(ui.progressBar->isVisible());
  EXPECT_TRUE(ui.check_Button->isChecked());
  EXPECT_TRUE(ui.push_ScanDevice->isEnabled());
  EXPECT_FALSE(ui.push_LoadFirmware->isEnabled());
  EXPECT_EQ(window_->dialogTimer()->interval(), kDialogIdleMs);
  EXPECT_EQ(ui.label_SafetyKey->text(), "Key: held");
  EXPECT_TRUE(Status().contains("eTANDReL firmware version: 6.2.1"));
  EXPECT_TRUE(Status().contains("eTANDReL mac address: 02:11:22:33:44:55"));
  EXPECT_TRUE(Status().contains("End pairing - paired OK"));
  // Exactly one dialog may have been shown, and the assertion also guards the [0] accesses that
  // follow.
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "Notice");
  EXPECT_EQ(prompter_.asked()[0].text, " Success. Pairing Done.");
  // Key() is tested before it is dereferenced, as the device has no key to give until a pairing
  // has succeeded.
  ASSERT_TRUE(device_->requests().Key());
  uint8_t key[16];
  std::memcpy(key, device_->requests().Key()->data(), 16);
  // The device's copy of the key is the reference. The same text is searched for in the status box
  // and the saved HTML, and is expected in the config file.
  const QString digits = QString::fromStdString(FormatSafetyKeyText(key));
  // The search ignores case, so the key text would be found whether its hex letters were written
  // in upper or lower case.
  EXPECT_FALSE(Status().contains(digits, Qt::CaseInsensitive)) << "no key digit in the status box";
  EXPECT_FALSE(ui.label_SafetyKey->text().contains(digits, Qt::CaseInsensitive));

  // The exchanges run on the window's socket under the new key.
  ASSERT_TRUE(window_->connectLoadSocket());
  EXPECT_EQ(window_->loadSocketState(), tool_load_socket::kConnected);
  window_->sendCommandText("status");
  // Negative section numbers count from the end, so -3, -2 and -1 are the last three lines: begin,
  // the reply, end. They are read straight after the call, so sendCommandText must have logged the
  // whole reply before it returns.
  EXPECT_TRUE(Status().section('\n', -3, -3).endsWith(": Received data - begin"));
  EXPECT_TRUE(Status().section('\n', -2, -2).endsWith(": ok status"));
  EXPECT_TRUE(Status().section('\n', -1).endsWith(": Received data - end"));
  char value[kConfigVariableTextCapacity];
  int length = 0;
  // 9 is the length of "ServoRate" without its terminating zero. A read passes no value in, hence
  // nullptr and 0; the answer lands in `value`, which must be zero-terminated for the string
  // comparison below.
  EXPECT_EQ(window_->exchangeVariablePacket("ServoRate", 9, nullptr, 0, value, &length, kVariableRead), 0);
  EXPECT_STREQ(value, "1000");
  const uint8_t data[4] = {1, 2, 3, 4};
  window_->startFirmwareSequence();
  EXPECT_EQ(window_->transferFirmwarePacket(0, 2, 0, data, 4), 0);
  // Only the stated length is 1025; the array holds 4 bytes. The call therefore has to refuse on
  // the length before it touches the data.
  EXPECT_EQ(window_->transferFirmwarePacket(0, 2, 0, data, 1025), kExchangeDataTooLong);
  // The image holds just the 4 bytes of the accepted packet, so the refused one added nothing.
  EXPECT_EQ(device_->requests().FirmwareImage(), std::vector<uint8_t>(data, data + 4));

  // Sync Config writes the new key into the device's file (the control is disabled in the form;
  // this is what it does when enabled).
  const std::string config = dir_ / "Lan.config";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the window opens it. The other config files in these tests are written the same
  // way.
  std::ofstream(config)
      << "ModelType=CORVO\nHostName=ET1234567.local\nSafetyKey=0123456789ABCDEF0123456789ABCDEF\n";
  // The answer must be queued before the call, because the file dialog is opened and answered
  // inside it.
  prompter_.answerFile(QString::fromStdString(config));
  window_->updateReadCfg();
  EXPECT_TRUE(Status().endsWith("The safety key is updated successfully"));
  // Comparing the whole text shows that only the value after SafetyKey= changed, and that the
  // other lines and their order were kept.
  EXPECT_EQ(ReadText(config),
            "ModelType=CORVO\nHostName=ET1234567.local\nSafetyKey=" + digits.toStdString() + "\n");

  // Output, as HTML; the saved box holds no key digit either.
  const std::string saved = dir_ / "StatusBox.HTML";
  // The extension chooses the format, and the upper-case .HTML has to be recognised as HTML too.
  prompter_.answerFile(QString::fromStdString(saved));
  ui.push_Output->click();
  const std::string html = ReadText(saved);
  EXPECT_NE(html.find("<html"), std::string::npos);
  EXPECT_NE(html.find("End pairing - paired OK"), std::string::npos);
  EXPECT_EQ(QString::fromStdString(html).indexOf(digits, 0, Qt::CaseInsensitive), -1);
  // The window's timer must be running once the save is over, or its periodic work would stop
  // after the first dialog.
  EXPECT_TRUE(window_->dialogTimer()->isActive());

  prompter_.answerFile(QString::fromStdString(dir_ / "box.doc"));
  ui.push_Output->click();
  // The box's last line is appended to the expected text, so this matches only if the extension
  // error is the line just before it. The next check then says what that last line is.
  EXPECT_TRUE(Status().endsWith("Error: unknown file extension\n" + Status().split('\n').last()));
  EXPECT_TRUE(Status().split('\n').last().endsWith("Fail to output Status Box as file."));

  // A rescan shows the device unpaired again and says so.
  ui.push_ScanDevice->click();
  EXPECT_TRUE(ui.label_Unpaired->isVisible());
  EXPECT_FALSE(ui.label_Paired->isVisible());
  // The prompter keeps every dialog since the test began, the pairing notice included, so the
  // newest is taken with back().
  EXPECT_EQ(prompter_.asked().back().text, "After scan devices, it's necessary to run pairing process again");
  // One child after the second scan means the device's row was not added twice.
  EXPECT_EQ(ui.tree_eTandrel->topLevelItem(0)->childCount(), 1);
  EXPECT_TRUE(window_->keyHeld()) << "a rescan keeps the key";
}

TEST_F(EFlasherWindow, SyncConfigWithoutAKeyWritesNothing) {
  const std::string config = dir_ / "Lan.config";
  const std::string text = "HostName=ET1234567.local\nSafetyKey=0123456789ABCDEF0123456789ABCDEF\n";
  std::ofstream(config) << text;
  // An answer is ready on purpose: if the window did open a dialog, it would get a usable file,
  // and both the file comparison and the empty list of dialogs would show it.
  prompter_.answerFile(QString::fromStdString(config));
  window_->updateReadCfg();
  EXPECT_TRUE(Status().endsWith("No pairing key is held - pair the device first."));
  EXPECT_EQ(ReadText(config), text);
  EXPECT_TRUE(prompter_.asked().empty()) << "no file dialog without a key";
}

// Sync Config goes by the selected row as well as by the host name in the file, so the test varies
// one while holding the other.
TEST_F(EFlasherWindow, SyncConfigWritesIntoTheFileOfTheSelectedDeviceOnly) {
  Ui::eFlasherLoadClass& ui = window_->form();
  // With the button already down, the pairing runs through without a separate step to wait for the
  // request.
  device_->requests().SetButtonPressed(true);
  ui.tree_eTandrel->setCurrentItem(DeviceRow());
  ui.push_Pairing->click();
  ASSERT_TRUE(WaitFor([&] { return ui.label_Paired->isVisible(); })) << Status().toStdString();
  ASSERT_TRUE(device_->requests().Key());
  uint8_t key[16];
  std::memcpy(key, device_->requests().Key()->data(), 16);
  const std::string digits = FormatSafetyKeyText(key);

  // A pairing from another device's file that fails at the lookup keeps ET1234567's key.
  const std::string other = dir_ / "Other.config";
  // The name ends in .local and the key has 32 digits, so the file passes both format checks and
  // fails only at the address lookup. That is the latest point at which the old key could be lost.
  const std::string otherText = "HostName=ETnothere.local\nSafetyKey=0123456789ABCDEF0123456789ABCDEF\n";
  std::ofstream(other) << otherText;
  prompter_.answerFile(QString::fromStdString(other));
  window_->readPairingFromConfig();
  ASSERT_TRUE(
      Status().endsWith("Error: fail to get IP address by name ETnothere.local - Name or service not known"))
      << Status().toStdString();
  // This shows only that some key is held. That it is still ET1234567's is proved below, when its
  // own file receives `digits`.
  ASSERT_TRUE(window_->keyHeld());

  // With ET1234567's row selected its own file takes the key and the other device's does not.
  ASSERT_EQ(ui.tree_eTandrel->currentItem(), DeviceRow());
  const std::string own = dir_ / "Lan.config";
  std::ofstream(own)
      << "ModelType=CORVO\nHostName=ET1234567.local\nSafetyKey=0123456789ABCDEF0123456789ABCDEF\n";
  prompter_.answerFile(QString::fromStdString(own));
  window_->updateReadCfg();
  EXPECT_TRUE(Status().endsWith("The safety key is updated successfully")) << Status().toStdString();
  EXPECT_EQ(ReadText(own), "ModelType=CORVO\nHostName=ET1234567.local\nSafetyKey=" + digits + "\n");
  // The host name must be the paired device's, not ETnothere.local left over from the failed read.
  EXPECT_EQ(window_->hostName(), "ET1234567.local");
  prompter_.answerFile(QString::fromStdString(other));
  window_->updateReadCfg();
  EXPECT_TRUE(Status().endsWith("Host name is different, it is not necessary to update."))
      << Status().toStdString();
  EXPECT_EQ(ReadText(other), otherText);

  // Without a device row selected nothing is asked and nothing written.
  const qsizetype dialogs = prompter_.texts(tandrel::gui::ScriptedPrompter::Kind::OpenFile).size();
  // The cast gives both entries of the braced list the same type; a bare nullptr beside a pointer
  // would not compile here. The number of dialogs is compared with the count taken before the
  // loop, since the earlier steps already opened some.
  for (QTreeWidgetItem* row : {static_cast<QTreeWidgetItem*>(nullptr), ui.tree_eTandrel->topLevelItem(0)}) {
    ui.tree_eTandrel->setCurrentItem(row);
    window_->updateReadCfg();
  }
  EXPECT_EQ(prompter_.texts(tandrel::gui::ScriptedPrompter::Kind::OpenFile).size(), dialogs)
      << "no file dialog without a device row";
  // Each pass of the loop adds one line, so the missing selection is second to last and the
  // service row is last.
  const QStringList lines = Status().split('\n');
  EXPECT_TRUE(lines[lines.size() - 2].endsWith("Error: There is no selection from the TreeViewBox."));
  EXPECT_TRUE(lines.last().endsWith(
      "Error: The selected item is a TopLevelItem. Please select a child item of eTandrel service."));
  EXPECT_EQ(ReadText(own), "ModelType=CORVO\nHostName=ET1234567.local\nSafetyKey=" + digits + "\n");
}

// Holding a key is not enough for a sync: it has to belong to the device whose row is selected.
// Otherwise one device's key would end up in another device's file.
TEST_F(EFlasherWindow, SyncConfigWithANeverPairedDevicesRowSelectedLeavesItsFileUntouched) {
  Ui::eFlasherLoadClass& ui = window_->form();
  // The tool holds ET7654321's key, read from its file; ET1234567 was never paired.
  const std::string paired = dir_ / "Paired.config";
  const std::string pairedText = "HostName=ET7654321.local\nSafetyKey=00112233445566778899aabbccddeeff\n";
  std::ofstream(paired) << pairedText;
  prompter_.answerFile(QString::fromStdString(paired));
  window_->readPairingFromConfig();
  ASSERT_TRUE(window_->keyHeld()) << Status().toStdString();
  // The key is tied to the host named in the file it was read from, and the refusals below rest on
  // that.
  ASSERT_EQ(window_->pairedHost(), "ET7654321.local");

  // ET1234567's row selected: its own file keeps its bytes, and so does the paired device's.
  ui.tree_eTandrel->setCurrentItem(DeviceRow());
  const std::string own = dir_ / "Lan.config";
  const std::string ownText =
      "ModelType=CORVO\r\nHostName=ET1234567.local\r\nSafetyKey=0123456789ABCDEF0123456789ABCDEF\r\n";
  // The text has CRLF line ends and is written in binary mode, so the later comparisons also cover
  // the line ends, which must survive both a refusal and an update.
  std::ofstream(own, std::ios::binary) << ownText;
  // The two files are refused for different reasons. Lan.config matches the selected row, but the
  // held key is ET7654321's; Paired.config matches the key, but the selected row is ET1234567.
  for (const std::string& file : {own, paired}) {
    prompter_.answerFile(QString::fromStdString(file));
    window_->updateReadCfg();
    EXPECT_TRUE(Status().endsWith("Host name is different, it is not necessary to update."))
        << file << "\n"
        << Status().toStdString();
    // A refusal must not leave a file with the suffix _0 beside the original either.
    EXPECT_FALSE(std::filesystem::exists(file + "_0"));
  }
  EXPECT_EQ(ReadText(own), ownText);
  EXPECT_EQ(ReadText(paired), pairedText);

  // Once ET1234567 is paired, its own file gets its key.
  device_->requests().SetButtonPressed(true);
  // ET1234567's row is still selected from above, so this click pairs that device and its key
  // takes the place of ET7654321's.
  ui.push_Pairing->click();
  ASSERT_TRUE(WaitFor([&] { return ui.label_Paired->isVisible(); })) << Status().toStdString();
  ASSERT_TRUE(device_->requests().Key());
  uint8_t key[16];
  std::memcpy(key, device_->requests().Key()->data(), 16);
  prompter_.answerFile(QString::fromStdString(own));
  window_->updateReadCfg();
  EXPECT_TRUE(Status().endsWith("The safety key is updated successfully")) << Status().toStdString();
  EXPECT_EQ(ReadText(own),
            "ModelType=CORVO\r\nHostName=ET1234567.local\r\nSafetyKey=" + FormatSafetyKeyText(key) + "\r\n");
}

// Each refused case breaks one requirement and meets the ones checked before it, so its message
// shows which check stopped it.
TEST_F(EFlasherWindow, PairingFromAConfigFileNeedsKeyHostAndLookup) {
  Ui::eFlasherLoadClass& ui = window_->form();
  struct Case {
    const char* what;
    std::string text;
    const char* line;
    bool paired;
  };
  // The good case must stay last. A refused file does not drop a key already held, so a refusal
  // after it would still find keyHeld() true and fail the check.
  const Case cases[] = {
      {"31 digits", "HostName=ET1234567.local\nSafetyKey=0123456789abcdef0123456789abcde\n",
       "Error: Invalid safety key format.", false},
      {"no .local", "HostName=ET1234567\nSafetyKey=0123456789abcdef0123456789abcdef\n",
       "Error: Invalid host name format.", false},
      {"unknown host", "HostName=ET9.local\nSafetyKey=0123456789abcdef0123456789abcdef\n",
       "Error: fail to get IP address by name ET9.local - Name or service not known", false},
      {"good", "HostName=ET1234567.local\r\nSafetyKey=0123456789abcdef0123456789abcdef\r\n",
       "A pairing key was read from the config file.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ / "Lan.config";
    // All cases share one path, and truncation makes sure nothing of a longer earlier text remains
    // behind a shorter one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    prompter_.answerFile(QString::fromStdString(path));
    window_->readPairingFromConfig();
    EXPECT_TRUE(Status().endsWith(c.line)) << Status().toStdString();
    EXPECT_EQ(window_->keyHeld(), c.paired) << "a refused file leaves no key";
    EXPECT_EQ(ui.label_Paired->isVisible(), c.paired);
    // The main buttons must be usable again after a refusal as well as after a success.
    EXPECT_TRUE(ui.push_ScanDevice->isEnabled());
  }
  // The loop ended with the good case, so this is the address its lookup gave. The port is stored
  // in network byte order and has to be converted before it is compared.
  EXPECT_EQ(window_->deviceAddress().address, platform::Ipv4Address(127, 0, 0, 1));
  EXPECT_EQ(platform::NetworkToHost16(window_->deviceAddress().port), 63955);
  EXPECT_TRUE(Status().contains("IP address: 127.0.0.1"));
  EXPECT_FALSE(Status().contains("0123456789abcdef", Qt::CaseInsensitive));
  // No answer is queued for this call and the loop's last one has been used up, which the prompter
  // treats as a cancelled dialog.
  window_->readPairingFromConfig();  // cancelled
  EXPECT_TRUE(Status().endsWith("firmware selection - cancel or no selection."));

  // A FIFO chosen as the file is refused at once, with what is wrong with it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.config").c_str(), 0600), 0);
  prompter_.answerFile(QString::fromStdString(dir_ / "fifo.config"));
  ::alarm(60);  // bounds a hang only
  // Opening a FIFO for reading normally blocks until a writer appears. If that happened, SIGALRM
  // would end the whole test process after 60 seconds; alarm(0) below cancels it once the call has
  // returned.
  window_->readPairingFromConfig();
  ::alarm(0);
  EXPECT_TRUE(
      Status().endsWith("Can't open config file: it is not a regular file (a folder, FIFO or device)."))
      << Status().toStdString();
}

TEST_F(EFlasherWindow, TheStatusBoxIsSavedOnlyOverNothingOrARegularFile) {
  Ui::eFlasherLoadClass& ui = window_->form();
  const std::string earlier = dir_ / "StatusBox.txt";
  std::ofstream(earlier) << "an earlier box\n";
  prompter_.answerFile(QString::fromStdString(earlier));
  ui.push_Output->click();
  // The box is read after the save, so equality also requires that a successful plain-text save
  // adds no line to the box after writing the file.
  EXPECT_EQ(ReadText(earlier), ui.textEdit->toPlainText().toStdString()) << "replaced whole";

  ASSERT_EQ(::mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.txt").c_str(), 0700), 0);
  for (const std::string& path : {dir_ / "fifo.txt", dir_ / "folder.txt"}) {
    SCOPED_TRACE(path);
    prompter_.answerFile(QString::fromStdString(path));
    ::alarm(60);  // a FIFO without a reader must not block the window: the alarm only bounds a hang
    ui.push_Output->click();
    ::alarm(0);
    // A failed save adds two lines: first the reason with the path, then the general failure.
    const QStringList lines = Status().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QString::fromStdString(
        ": Error: " + path +
        " is not a regular file (a folder, FIFO or device); nothing was written to it.")))
        << lines[lines.size() - 2].toStdString();
    EXPECT_TRUE(lines.last().endsWith(": Fail to output Status Box as file."));
    EXPECT_TRUE(window_->dialogTimer()->isActive());
  }
  struct stat st {};
  // lstat looks at the directory entry itself and opens nothing, so it cannot block on the FIFO,
  // and it would notice if a regular file or link had taken its place.
  ASSERT_EQ(::lstat((dir_ / "fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
  // An empty folder shows that no output or temporary file was put inside it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder.txt"));
}

// The picture a label shows, as it stands on the screen.
QImage Shown(QWidget* window, QLabel* label) {
  // The label's corner is mapped to window coordinates before cropping, because a label inside
  // another widget has a position relative to that parent. Grabbing the window gives the label as
  // drawn together with what lies around and behind it.
  return tandrel::gui::GrabWidget(window).copy(QRect(label->mapTo(window, QPoint(0, 0)), label->size()));
}

// How many pixels of `shown` differ from `expected` by more than a rounding step.
int Differing(const QImage& shown, const QImage& expected) {
  // `expected` must be at least as large as `shown`, whose size sets the loops. An empty `shown`
  // gives 0, so a size that matters has to be checked before the call.
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
      // A difference of 2 in a channel is still accepted: red 100 against 102 passes, 100 against
      // 103 counts. A pixel counts once, however many of its channels are off.
      if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
          std::abs(qBlue(a) - qBlue(b)) > 2)
        ++differing;
    }
  return differing;
}

TEST_F(EFlasherWindow, ThePairedStateShowsAsItsPictureAndTheWindowHasItsIcon) {
  // The program's pictures are read from Resources/ of the folder it starts in, which the build
  // fills beside the program (and where these tests run).
  const QImage paired = QImage(QStringLiteral("Resources/Paired.png")).convertToFormat(QImage::Format_RGB32);
  // Both sides of each comparison are brought to RGB32, so they differ in colour only and not in
  // pixel format. Converting a null image gives a null image, so the checks for a missing file
  // still work afterwards.
  const QImage unpaired =
      QImage(QStringLiteral("Resources/Unpaired.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(paired.isNull()) << "no Resources/Paired.png beside the program";
  ASSERT_FALSE(unpaired.isNull()) << "no Resources/Unpaired.png beside the program";
  const QImage logo =
      QImage(QStringLiteral("Resources/VeltraneHapticsLogo.bmp")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(logo.size(), QSize(31, 31)) << "no Resources/VeltraneHapticsLogo.bmp beside the program";
  // QIcon::pixmap may return something smaller than asked for, and an empty pixmap if there is no
  // icon. The size check below catches both before the pixels are compared.
  const QImage icon =
      window_->windowIcon().pixmap(QSize(31, 31)).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(icon.size(), QSize(31, 31)) << "the window has no icon";
  EXPECT_EQ(Differing(icon, logo), 0) << "the icon is the logo";

  Ui::eFlasherLoadClass& ui = window_->form();
  const QSize room = ui.label_Unpaired->contentsRect().size();
  // The expected picture is stretched to the label's contents without keeping its proportions,
  // using smooth scaling. It has to follow the label's own scaling, or pixels at the edges would
  // differ.
  const QImage unpairedShown = unpaired.scaled(room, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage pairedShown = paired.scaled(room, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // More than half the pixels must differ between the two pictures; if they were nearly alike, the
  // comparisons below could not tell which one is shown.
  ASSERT_GT(Differing(unpairedShown, pairedShown), room.width() * room.height() / 2)
      << "the two states must look different";
  ASSERT_TRUE(ui.label_Unpaired->isVisible());
  EXPECT_EQ(Differing(Shown(window_.get(), ui.label_Unpaired), unpairedShown), 0);
  const QRgb unpairedColour = Shown(window_.get(), ui.label_Unpaired).pixel(2, 2);
  // The margin of 60 asks for a clear colour: with green at 40, red must be at least 101. The
  // sample lies two pixels in from the label's top left corner.
  EXPECT_GT(qRed(unpairedColour), qGreen(unpairedColour) + 60) << "unpaired shows red";

  // Paired from a .config file: the other picture in the same place.
  const std::string config = dir_ / "Lan.config";
  std::ofstream(config) << "HostName=ET1234567.local\nSafetyKey=0123456789abcdef0123456789abcdef\n";
  prompter_.answerFile(QString::fromStdString(config));
  window_->readPairingFromConfig();
  ASSERT_TRUE(ui.label_Paired->isVisible()) << Status().toStdString();
  // Equal geometry means the picture changes in place and nothing moves in the form when the state
  // changes.
  EXPECT_EQ(ui.label_Paired->geometry(), ui.label_Unpaired->geometry());
  EXPECT_EQ(Differing(Shown(window_.get(), ui.label_Paired), pairedShown), 0);
  const QRgb pairedColour = Shown(window_.get(), ui.label_Paired).pixel(2, 2);
  EXPECT_GT(qGreen(pairedColour), qRed(pairedColour) + 60) << "paired shows green";
}

TEST_F(EFlasherWindow, EveryTextOfItsFormsShowsWhole) {
  // Cut texts from all three forms are gathered in one list and checked at the end, so a failure
  // names every one of them and not just the first.
  QStringList cut = tandrel::gui::CutTexts(window_.get());
  // The forms of the tuner and the trace item dialog, as they open.
  window_->form().tuneGains_button->setEnabled(true);
  // click() does nothing on a disabled button, so the button is enabled first. The click must
  // return with the tuner still open for the search below to find it.
  window_->form().tuneGains_button->click();
  QWidget* tuner = nullptr;
  // topLevelWidgets() also lists hidden windows, so the tuner is recognised by being visible and
  // by its title.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == "eTandrel Gain Tuner") tuner = w;
  ASSERT_NE(tuner, nullptr);
  for (const QString& line : tandrel::gui::CutTexts(tuner)) cut << "tuner: " + line;
  tuner->close();
  // The dialog is on the stack with the window as its parent. It is destroyed at the end of the
  // test body, before the window, and so removes itself from the parent in time.
  TraceItemDialog dialog(window_.get());
  for (const QString& line : tandrel::gui::CutTexts(&dialog)) cut << "trace items: " + line;
  EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
}

}  // namespace
