// The main window's firmware load, commands, configuration variables, trace buffer, servo-rate
// test and gain tuner. The work is done by the plain classes of src/; here they meet the form.
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "gui/text_fit.h"
#include "platform/paths.h"
#include "platform/small_file.h"
#include "src/rate_test_input.h"
#include "src/trace_buffer.h"
#include "src/trace_fetch.h"
#include "src/variable_commands.h"
#include "ui_eflasher_load.h"
#include "ui_tune_gains_widget.h"
#include "window/cycle_test_thread.h"
#include "window/eflasher_load.h"
#include "window/trace_item_dialog.h"

namespace {

constexpr int kTuningTickMs = 100;
constexpr int kGuiPollMs = 33;
// At one tick per 100 ms, 101 ticks make a tuning run of about 10.1 seconds.
constexpr int32_t kTuningTicks = 101;
const QString kStartStyle = QStringLiteral("* { background-color: rgb(214, 210, 203) }");
const QString kBlinkOnStyle = QStringLiteral("* { background-color: rgb(255,255,150) }");
const QString kTuningStyle = QStringLiteral("* { background-color: rgb(200,150,150) }");

// The tuner's state is the process's, as the tool has always kept it.
int32_t g_tuningTicks = 0;
// Chooses the start button's look at the next tuning tick: true gives the blink colour, false the
// tuning colour and text.
bool g_blink = false;

// The arguments go to snprintf unchecked, so their types must match the format. Text beyond 599
// characters is cut, and the bytes are read as local 8-bit, which suits file names made with
// toLocal8Bit().
template <typename... Args>
QString Format(const char* format, Args... args) {
  char line[600];
  std::snprintf(line, sizeof line, format, args...);
  return QString::fromLocal8Bit(line);
}

const char kSecretReceived[] = "A value of the variable key was received; it is not shown.";

// What is wrong with a trace file that was not read or written, for the end of its status line.
const char kNotRegularFile[] = " - it is not a regular file (a folder, FIFO or device)";
// Gives only the end of a status line. Other errors yield an empty string, so the caller can
// append the result without testing it.
QString FileRefusal(platform::SmallFileError error) {
  switch (error) {
    case platform::SmallFileError::kNotRegularFile:
      return QString::fromLatin1(kNotRegularFile);
    case platform::SmallFileError::kTooLarge:
      // Shifting right by 20 turns the limit from bytes into MB; 64 << 20 bytes, for example,
      // would be shown as 64.
      return QStringLiteral(" - it is larger than %1 MB, more than a trace buffer holds")
          .arg(kLargestTraceFile >> 20);
    default:
      return {};
  }
}

}  // namespace

int32_t eFlasherLoad::tuningTicks() { return g_tuningTicks; }

void eFlasherLoad::setUpTools() {
  // Clearing and filling the box would otherwise signal index changes for a half-filled list.
  // updateVarCombo() is called once afterwards to bring the name field into line.
  ui_->comboBox_CfgVar->blockSignals(true);
  ui_->comboBox_CfgVar->clear();
  for (const char* name : kConfigVariableNames) ui_->comboBox_CfgVar->addItem(QString::fromLatin1(name));
  ui_->comboBox_CfgVar->setCurrentIndex(0);
  ui_->comboBox_CfgVar->blockSignals(false);
  updateVarCombo();

  // The window is its parent and so deletes it. It shares the services' clock, which lets the rate
  // test run on the same time source as the exchanges.
  cycleTest_ = new CycleTestThread(this, *services_.clock);
  // Created without a parent, so it is a window of its own; the unique_ptr, not Qt's parent tree,
  // deletes it.
  tuner_ = std::make_unique<QWidget>();
  tunerUi_ = std::make_unique<Ui::tuneGainsWidget>();
  tunerUi_->setupUi(tuner_.get());
  tuner_->setWindowTitle(QStringLiteral("eTandrel Gain Tuner"));
  tandrel::gui::FitTextsToFont(tuner_.get());
  connect(tunerUi_->startTuning_button, SIGNAL(clicked()), this, SLOT(gainsWidgetStartTuning()));
  connect(tunerUi_->writeToDevice_button, SIGNAL(clicked()), this, SLOT(gainsWidgetWriteGainsToDevice()));
  tuningTimer_ = new QTimer(this);
  connect(tuningTimer_, SIGNAL(timeout()), this, SLOT(gainsWidgetUpdateTuning()));
  guiPollTimer_ = new QTimer(this);
  connect(guiPollTimer_, SIGNAL(timeout()), this, SLOT(gainsWidgetGuiTimer()));
  // Runs from now on, whether or not the tuner is shown; gainsWidgetGuiTimer() does nothing unless
  // the start button is held down.
  guiPollTimer_->start(kGuiPollMs);
}

void eFlasherLoad::closeEvent(QCloseEvent* event) {
  // A running rate test is inside a nested event loop of this window: end it first.
  if (cycleTest_ != nullptr && cycleTest_->running()) updateStopTest();
  QMainWindow::closeEvent(event);
}

// Must succeed before each exchange. A missing socket has its own message, while `connectFailure`
// lets the caller word the other case.
bool eFlasherLoad::checkLoadSocket(const char* connectFailure) {
  if (loadSocket_.state() < 0) {
    logStatus(QStringLiteral("eTandrel firmware loading (send command) socket error"));
    return false;
  }
  // Asked for every time because deviceAddress_ may have changed since the last exchange, through
  // a new pairing or a config file.
  if (!loadSocket_.Connect(deviceAddress_)) {
    logStatus(QString::fromLatin1(connectFailure));
    return false;
  }
  return true;
}

// --- Firmware ---------------------------------------------------------------------------------

void eFlasherLoad::updateSelectFirmware() {
  const QString file = services_.prompter->getOpenFileName(
      this, QStringLiteral("QFile Dialog - Get eTandrel Firmware File Name"), QStringLiteral("dspapp.ais"),
      QStringLiteral("Config Files (*.ais);;All Files (*.*)"));
  // Select() is called even after a cancelled dialog, with an empty name, and its lines are logged
  // in that case too.
  const std::vector<std::string> lines = firmware_.Select(file.toLocal8Bit().toStdString());
  // The field names a file only if it passed verification. A rejected file empties it, while a
  // cancelled dialog leaves the shown name alone.
  if (!file.isEmpty()) ui_->lineEdit->setText(firmware_.verified() ? file : QString());
  logLines(lines);
}

void eFlasherLoad::updateLoadFirmware() {
  if (!checkLoadSocket("Can't connect eTandrel firmware loading (send command) socket")) return;
  // The button is enabled only for a verified image; a stray call sends nothing.
  if (!firmware_.Loadable()) return;
  enableMainButtons(false);
  setWaitCursor(true);
  logStatus(QStringLiteral("Start loading firmware ..."));
  ui_->progressBar->setValue(0);
  ui_->progressBar->show();
  // Chosen before the first step, because transferFirmwarePacket() increments it for each packet:
  // a start value of 500 makes the first packet 501.
  startFirmwareSequence();
  busy_ |= kBusyLoading;
  firmware_.Begin();
  // From here the load advances by one Tick() per timeout. The 1 ms interval returns to the event
  // loop between steps, so the progress bar can repaint.
  dialogTimer_->start(kDialogLoadingMs);
}

void eFlasherLoad::firmwareLoadStep() {
  // Tick() decides what to send; the lambda only carries the packet to the socket and hands the
  // result code back, so the load logic needs no knowledge of the window.
  const FirmwareLoad::Step step = firmware_.Tick(
      [this](uint8_t operation, uint8_t mode, uint32_t offset, const uint8_t* data, int length) {
        return transferFirmwarePacket(operation, mode, offset, data, length);
      });
  logLines(step.lines);
  // kNone means that more steps follow. The busy bit stays set and the next timeout continues the
  // load.
  if (step.end == FirmwareLoad::Step::End::kNone) {
    ui_->progressBar->setValue(step.progress);
    return;
  }
  // Both success and failure restore the form here; only success goes on to the message. A failure
  // is told by the lines already logged.
  endFirmwareLoad();
  if (step.end == FirmwareLoad::Step::End::kDone)
    services_.prompter->message(
        this, QMessageBox::Information, QStringLiteral("Notice"),
        QStringLiteral("Firmware copied successfully. Please power cycle the device now "
                       "to complete loading the new firmware. "));
}

void eFlasherLoad::endFirmwareLoad() {
  // Before any message box: its event loop must not run further load steps.
  busy_ &= ~kBusyLoading;
  ui_->progressBar->hide();
  enableMainButtons(true);
  setWaitCursor(false);
  // Goes back from the 1 ms loading interval to the idle one, whose ticks decide whether the load
  // button is enabled again.
  dialogTimer_->start(kDialogIdleMs);
}

// --- Commands and variables -------------------------------------------------------------------

void eFlasherLoad::updateSendCommand() {
  const QString text = ui_->lineEdit_CmdText->text();
  // Checked before the socket is touched, so an overlong command causes neither a connection nor a
  // packet.
  if (size_t(text.size()) > kLongestCommandText) {
    logStatus(QStringLiteral("Error: Input command has too many chars."));
    return;
  }
  if (!checkLoadSocket("Can't connect eTandrel firmware loading (send command) socket")) return;
  enableMainButtons(false);
  setWaitCursor(true);
  // Blocks this thread until a reply or the deadline, which is why the buttons are disabled and
  // the wait cursor is set around it.
  sendCommandText(text);
  enableMainButtons(true);
  setWaitCursor(false);
}

void eFlasherLoad::updateVarCombo() {
  // The name can be typed only for the "User Define" entry; the other entries leave the field
  // disabled.
  ui_->lineEdit_VarName->setEnabled(ui_->comboBox_CfgVar->currentText() == QStringLiteral("User Define"));
}

std::optional<std::string> eFlasherLoad::variableNameForEntry(int entry) {
  std::string error;
  const std::optional<std::string> name =
      VariableNameForEntry(entry, ui_->lineEdit_VarName->text().toLatin1().toStdString(), &error);
  // A missing name without an error text is passed on silently, and the caller simply stops.
  if (!name && !error.empty()) status_.Log(error);
  return name;
}

void eFlasherLoad::exchangeShownVariable(const std::string& name, const char* value, int valueLength,
                                         int mode) {
  char checked[kConfigVariableTextCapacity];
  // The check writes the name into `checked`, and that copy is what gets sent, not the caller's
  // string.
  if (checkVariableName(QString::fromLatin1(name.c_str()), checked) != 0) {
    logStatus(
        QStringLiteral("Error: invalid format of variable name - alpha, digit, and [_], 1st ch is alpha"));
    return;
  }
  char reply[kConfigVariableTextCapacity];
  int length = 0;
  const int rc =
      exchangeVariablePacket(checked, int(std::strlen(checked)), value, valueLength, reply, &length, mode);
  const bool secret = IsSecretVariable(name);
  // Emptied on a failure and for a secret variable, so that a value from an earlier exchange is
  // not taken for this one's.
  ui_->lineEdit_VarGet->setText(rc == 0 && !secret ? QString::fromLatin1(reply, length) : QString());
  if (rc == 0 && secret) logStatus(QString::fromLatin1(kSecretReceived));
}

void eFlasherLoad::updateGetVar() {
  if (!checkLoadSocket("Can't connect eTandrel send command (firmware loading) socket")) return;
  const int entry = ui_->comboBox_CfgVar->currentIndex();
  const std::optional<std::string> name = variableNameForEntry(entry);
  if (!name) return;
  enableMainButtons(false);
  setWaitCursor(true);
  // The list entry is no single variable. ListDeviceVariables() makes its own exchanges through
  // the lambda, and its result is one line for the log.
  if (entry == kVariableEntryList) {
    status_.Log(ListDeviceVariables(
        [this](const char* n, int32_t nl, const char* v, int32_t vl, char(&out)[kConfigVariableTextCapacity],
               int32_t* ol, int32_t mode) { return exchangeVariablePacket(n, nl, v, vl, out, ol, mode); }));
  } else {
    // A read carries no value, hence the null pointer with length 0.
    exchangeShownVariable(*name, nullptr, 0, kVariableRead);
  }
  enableMainButtons(true);
  setWaitCursor(false);
}

void eFlasherLoad::updateSetVar() {
  // Kept in a local because constData() below points into it; the bytes must live until the
  // exchange has returned.
  const QByteArray value = ui_->lineEdit_VarSet->text().toLatin1();
  if (size_t(value.size()) > kLongestVariableValue) {
    logStatus(QStringLiteral("Error: Input variable value has too many chars. Max = 31"));
    return;
  }
  if (!checkLoadSocket("Can't connect eTandrel send command (firmware loading) socket")) return;
  const int entry = ui_->comboBox_CfgVar->currentIndex();
  // The list entry can be read but not written, so it is turned away before a name is looked up.
  if (entry == kVariableEntryList) {
    logStatus(
        QStringLiteral("The config variable list can not be set - each variable has to be set seperately"));
    return;
  }
  const std::optional<std::string> name = variableNameForEntry(entry);
  if (!name) return;
  enableMainButtons(false);
  setWaitCursor(true);
  // A write also gets a reply, which is shown in the same field as a read's result.
  exchangeShownVariable(*name, value.constData(), int(value.size()), kVariableWrite);
  enableMainButtons(true);
  setWaitCursor(false);
}

// --- Trace buffer ------------------------------------------------------------------------------

int eFlasherLoad::runTraceItemDialog(int32_t* mask, int mode) {
  TraceItemDialog dialog(this);
  // A cancelled dialog leaves *mask untouched, so callers must give it a value of their own first.
  if (dialog.exec() != QDialog::Accepted) return 0;
  *mask = int32_t(dialog.mask(mode));
  return 1;
}

void eFlasherLoad::updateSetupTraceMask() {
  int32_t mask = 0;
  // Cancelling returns before traceMask_ is assigned, so the mask set earlier stays in force.
  if (!runTraceItemDialog(&mask, kTraceOrderDevice)) return;
  traceMask_ = mask;
  for (const std::string& line : TraceMaskLines(mask)) status_.Log(line);
}

void eFlasherLoad::updateDecodeTrace() {
  // The trace is fetched by the selected row's host name. The load socket and the pairing play no
  // part in it.
  const QString host = selectedServiceText(1 | 2);
  if (host.isEmpty()) return;
  setWaitCursor(true);
  const std::string hostText = host.toLocal8Bit().toStdString();
  // The second argument is the current directory. Each outcome that returns early has to reset the
  // wait cursor itself.
  switch (FetchTraceBuffer(hostText, ".")) {
    case TraceFetch::kCannotStart:
      logStatus(Format("Error: faile to download the trace buffer from [%s]", hostText.c_str()));
      setWaitCursor(false);
      return;
    case TraceFetch::kFailed:
      // Answering No goes on to the file dialog, so a trace file that is already there can still
      // be decoded; Yes ends the slot.
      if (services_.prompter->message(this, QMessageBox::Warning, QStringLiteral("Trace Buffer"),
                                      QStringLiteral("The file may be already existed.\nPlease delete/rename "
                                                     "the file first. Stop the process?"),
                                      QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::Yes) == QMessageBox::Yes) {
        logStatus(QStringLiteral("Please delete/rename the file first. Then try it later."));
        setWaitCursor(false);
        return;
      }
      break;
    case TraceFetch::kFetched:
      break;
  }
  // Reset before the dialogs that follow, which wait for the user rather than for the device.
  setWaitCursor(false);

  const QString file =
      services_.prompter->getOpenFileName(this, QStringLiteral("QFile Dialog - Get Trace Buffer File Name"),
                                          QStringLiteral("trbuf.dat"), QStringLiteral("All Files (*.*)"));
  if (file.isEmpty()) {
    logStatus(QStringLiteral("Trace buffer file selection - cancel or no selection."));
    return;
  }
  const std::string input = file.toLocal8Bit().toStdString();
  // Read whole and without blocking: a FIFO or a device chosen in the dialog is refused at once.
  platform::SmallFile in = platform::ReadSmallFile(input, kLargestTraceFile);
  // No text means that the read was refused or failed. FileRefusal() adds the reason where it has
  // one.
  if (!in.text) {
    logStatus(Format("Error: Can't open file %s to read", input.c_str()) + FileRefusal(in.error));
    return;
  }

  int32_t mask = 0;
  // The decode order is requested here because this mask goes to DecodeTraceText(), while
  // updateSetupTraceMask() requests the device order for traceMask_.
  if (runTraceItemDialog(&mask, kTraceOrderDecode)) {
    logStatus(Format("Mask = %d", mask));
  } else {
    // Cancelling does not stop the decoding; a zero mask still produces the time column that the
    // warning mentions.
    mask = 0;
    logStatus(QStringLiteral(
        "Warning: No trace item selected - only default item (time in second) in output file"));
  }

  // The decoded text never replaces the records it is read from.
  const std::string output = TraceOutputPath(input);
  if (SameFile(input, output)) {
    logStatus(Format("Error: Can't open file %s to write", output.c_str()));
    return;
  }
  setWaitCursor(true);
  // The cast only changes the type: the mask's bits are the same, and the decoder takes them as
  // unsigned.
  const platform::UserFileWrite written =
      platform::WriteUserFile(output, DecodeTraceText(*in.text, uint32_t(mask)));
  setWaitCursor(false);
  if (written != platform::UserFileWrite::kWritten) {
    logStatus(Format("Error: Can't open file %s to write", output.c_str()) +
              (written == platform::UserFileWrite::kNotRegularFile ? QString::fromLatin1(kNotRegularFile)
                                                                   : QString()));
    return;
  }
  logStatus(QStringLiteral("Trace buffer read complete"));
}

// --- Servo-rate test ---------------------------------------------------------------------------

void eFlasherLoad::updateStartTest() {
  // The running test processes events, so this slot can be entered again from inside its own
  // run(). A second start is ignored.
  if (cycleTest_->running()) return;
  std::string error;
  const std::optional<RateTestInput> input = ParseRateTestInput(
      ui_->lineEdit_ServoRate->text().toStdString(), ui_->lineEdit_DACvalue->text().toStdString(), &error);
  if (!input) {
    status_.Log(error);
    return;
  }
  status_.Log(RateTestStartLine(*input));
  // Idle ticks would add work to the event loop whose rate is being measured. updateStopTest()
  // starts the timer again.
  if (dialogTimer_->isActive()) {
    dialogTimer_->stop();
    logStatus(QStringLiteral("Test is now started. And the Dlg timer was stopped"));
  }
  // Stays in force after this slot has entered the loop; updateStopTest() enables the buttons
  // again.
  enableMainButtons(false);
  // Set before run(), which blocks: the counting loop compares against this period from its first
  // tick. A rate of 1000 gives 0.001 s.
  cycleTest_->setRate(input->rate);
  cycleTest_->resetCount();
  // Returns when Stop ends the test; events keep being processed inside.
  cycleTest_->run();
}

void eFlasherLoad::updateStopTest() {
  if (!cycleTest_->running()) return;
  // Read before stop(), so the reported count is the one reached when Stop was handled.
  const int32_t count = cycleTest_->count();
  // Only asks the loop to quit. run() returns in updateStartTest() after this slot has finished,
  // so the result is logged first.
  cycleTest_->stop();
  // elapsed() ends at the last counted tick, not at the click. A start at 2.0 s and a last tick at
  // 5.5 s give 3.5 s, even if Stop came later.
  status_.Log(RateTestResultLine(cycleTest_->elapsed(), count));
  if (!dialogTimer_->isActive()) {
    dialogTimer_->start(kDialogIdleMs);
    logStatus(QStringLiteral("Timer started"));
  }
  enableMainButtons(true);
}

// --- Gain tuner --------------------------------------------------------------------------------

void eFlasherLoad::updateShowGainsWidget() {
  // Showing the tuner resets both buttons: writing becomes possible only after a tuning run has
  // completed.
  tuner_->show();
  tunerUi_->startTuning_button->setStyleSheet(kStartStyle);
  tunerUi_->startTuning_button->setEnabled(true);
  tunerUi_->writeToDevice_button->setEnabled(false);
}

void eFlasherLoad::gainsWidgetStartTuning() { tuningTimer_->start(kTuningTickMs); }

void eFlasherLoad::gainsWidgetWriteGainsToDevice() {}

void eFlasherLoad::gainsWidgetGuiTimer() {
  // Starts tuning while the button is still held, before a click is complete. Without the
  // isActive() test, each 33 ms poll would restart the 100 ms timer and it would never fire.
  if (tunerUi_->startTuning_button->isDown() && !tuningTimer_->isActive()) tuningTimer_->start(kTuningTickMs);
}

void eFlasherLoad::gainsWidgetUpdateTuning() {
  QPushButton* start = tunerUi_->startTuning_button;
  ++g_tuningTicks;
  // The two looks alternate from tick to tick, so the button changes colour every 100 ms and a
  // full cycle takes 200 ms.
  if (g_blink) {
    start->setStyleSheet(kBlinkOnStyle);
    g_blink = false;
  } else {
    start->setText(QStringLiteral("TUNING IN PROGRESS"));
    start->setStyleSheet(kTuningStyle);
    g_blink = true;
  }
  if (!tuner_->isVisible()) {
    // Stopped before the message box, whose event loop would otherwise deliver more ticks and open
    // further boxes.
    tuningTimer_->stop();
    start->setText(QStringLiteral("START"));
    start->setStyleSheet(kStartStyle);
    services_.prompter->message(tuner_.get(), QMessageBox::Warning, QStringLiteral("Warning"),
                                QStringLiteral("Tuning interrupted. Run Tuning again. "));
    return;
  }
  // Tested after the increment, so a count that began at 0 completes on the 101st tick. The timer
  // is again stopped before the box opens.
  if (g_tuningTicks >= kTuningTicks) {
    tuningTimer_->stop();
    start->setText(QStringLiteral("START"));
    start->setStyleSheet(kStartStyle);
    services_.prompter->message(tuner_.get(), QMessageBox::Information, QStringLiteral("Success"),
                                QStringLiteral("Tuning complete. Please write to the device.  "));
    // Back to zero, so that the next run counts its full length.
    g_tuningTicks = 0;
    // The start button stays off after a complete run, until updateShowGainsWidget() enables it
    // again.
    start->setEnabled(false);
    tunerUi_->writeToDevice_button->setEnabled(true);
  }
}
