// The main window of the network device tool.
#include "window/eflasher_load.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <cstring>

#include "devaccess/packet_codec.h"
#include "gui/document_file.h"
#include "gui/text_box.h"
#include "gui/text_fit.h"
#include "src/status_box_file.h"
#include "ui_eflasher_load.h"
#include "ui_tune_gains_widget.h"

namespace {

// The length is passed along, so the text does not end at an embedded zero byte. Bytes are read in
// the local 8-bit encoding, the one logStatus writes.
QString Text(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }

// Fills one integer into a fixed text. snprintf never writes past the 160 bytes, so a longer line
// is cut to 159 characters and still ends in a zero.
std::string Format(const char* format, int value) {
  char line[160];
  std::snprintf(line, sizeof line, format, value);
  return line;
}

}  // namespace

eFlasherLoad::eFlasherLoad(AdapterTable& adapters, eFlasherServices services, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::eFlasherLoadClass>()),
      adapters_(adapters),
      services_(std::move(services)),
      status_([this](const std::string& line) {
        // Runs for lines logged later, not here. It reaches through ui_ to textEdit, which setupUi
        // creates, so nothing may be logged before that call.
        tandrel::gui::AppendPlainParagraph(ui_->textEdit, Text(line));
      }) {
  // The discoverer below is built on this object, so it has to exist first. A destination in the
  // services replaces the default one.
  discovery_ = services_.discoveryDestination
                   ? std::make_unique<CMdnsDiscovery>(*services_.discoveryDestination)
                   : std::make_unique<CMdnsDiscovery>();
  discoverer_ = std::make_unique<MdnsDeviceDiscoverer>(*discovery_);
  ui_->setupUi(this);
  setWindowIcon(QIcon(QStringLiteral("Resources/VeltraneHapticsLogo.bmp")));
  ui_->label_Paired->setPixmap(QPixmap(QStringLiteral("Resources/Paired.png")));
  ui_->label_Unpaired->setPixmap(QPixmap(QStringLiteral("Resources/Unpaired.png")));
  ui_->progressBar->hide();
  showPaired(false);
  ui_->push_LoadFirmware->setEnabled(false);
  ui_->check_Button->setEnabled(false);
  ui_->label_SafetyKey->setText(QStringLiteral("Key: "));
  ui_->lineEdit->setText(QString());

  // error keeps the code of whichever call failed last, and the state tells which one it was: -3
  // for creating the socket, -4 for making it non-blocking, 0 for neither.
  int error = platform::CreateUdpSocket(&pairingSocket_);
  pairingSocketState_ = error != 0 ? -3 : 0;
  if (error == 0 && (error = platform::SetNonBlocking(pairingSocket_)) != 0) pairingSocketState_ = -4;
  if (pairingSocketState_ < 0) {
    // This branch ends the chain, so initLoadSocket() is not called after a pairing socket
    // failure; it runs only as the condition of the next branch.
    logStatus(Text(Format("Fail to init pairing socket, error: %d", error)));
    logStatus(QStringLiteral("The load socket has not been init, too"));
  } else if ((error = initLoadSocket()) != 0) {
    logStatus(QStringLiteral("The lpairing socket init OK"));
    logStatus(Text(Format("Fail to init load socket, error: %d", error)));
  } else {
    logStatus(QStringLiteral("Both pairing and load firmware sockets are init OK"));
  }

  // Needs the form, the discoverer and the log, all ready by now. It fills the tree before the
  // timer exists, so no tick can interleave with it.
  scanDevices();

  busy_ = 0;
  // The window is the timer's parent and deletes it. The one timer serves idle checks, pairing and
  // loading, each with its own interval.
  dialogTimer_ = new QTimer(this);
  connect(dialogTimer_, SIGNAL(timeout()), this, SLOT(processDlgTimer()));
  dialogTimer_->start(kDialogIdleMs);
  setUpTools();
  tandrel::gui::FitTextsToFont(this);
}

eFlasherLoad::~eFlasherLoad() {
  // The handle starts as kInvalidSocket, so a window that never got a socket closes nothing.
  if (pairingSocket_ != platform::kInvalidSocket) platform::CloseSocket(pairingSocket_);
}

// Encodes to local 8-bit because the log works on std::string; the callback given to status_
// decodes it again with Text().
void eFlasherLoad::logStatus(const QString& message) { status_.Log(message.toLocal8Bit().toStdString()); }

void eFlasherLoad::logLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) status_.Log(line);
}

void eFlasherLoad::setWaitCursor(bool on) {
  if (on)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

// Switches the main buttons together around work that must not be interrupted by a second request.
void eFlasherLoad::enableMainButtons(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(ui_->push_ScanDevice), static_cast<QWidget*>(ui_->push_Pairing),
                     static_cast<QWidget*>(ui_->push_SelFirmware), static_cast<QWidget*>(ui_->push_Clear),
                     static_cast<QWidget*>(ui_->push_Output), static_cast<QWidget*>(ui_->push_OK)})
    w->setEnabled(on);
  // Stays off even when `on` is true. The idle branch of processDlgTimer() turns it on again once
  // an image is loadable and the paired label is shown.
  ui_->push_LoadFirmware->setEnabled(false);
}

// Exactly one of the two labels is shown. label_Paired also serves as the window's paired state:
// processDlgTimer() reads it to decide whether firmware may be loaded.
void eFlasherLoad::showPaired(bool paired) {
  ui_->label_Paired->setVisible(paired);
  ui_->label_Unpaired->setVisible(!paired);
}

// Keeps its own copy of the key, records whose key it is and hands it to the packet code. A later
// rescan hides the paired label but leaves the key and pairedHost_ in place.
void eFlasherLoad::holdKey(const uint8_t (&key)[16], const std::string& host) {
  std::memcpy(key_, key, sizeof key_);
  keyHeld_ = true;
  pairedHost_ = host;
  SetPacketKey(key_, sizeof key_);
  // The label says that a key is held, never which.
  ui_->label_SafetyKey->setText(QStringLiteral("Key: held"));
}

// --- Scan ---------------------------------------------------------------------------------

void eFlasherLoad::scanDevices() {
  QTreeWidgetItem* service = ui_->tree_eTandrel->topLevelItem(0);
  // takeChildren() detaches the rows and passes their ownership to the caller, so they must be
  // deleted here.
  qDeleteAll(service->takeChildren());
  ui_->tree_eTandrel->setCurrentItem(nullptr);
  ui_->tree_eTandrel->clearSelection();
  // The rows' last column is used as an index into this list, so rows and addresses have to be
  // replaced together; an old row with a new list would name another device.
  deviceAddresses_.clear();

  // The selected adapter goes in as a wish and comes back as the scan's result, which is stored
  // below for the next scan.
  const ScanResult result = ScanDevices(*discoverer_, adapters_, selectedAdapter_);
  // Passing the service item as parent appends the row and gives the tree ownership, so the
  // pointer is not kept.
  for (const DeviceRow& row : result.rows)
    new QTreeWidgetItem(service, {Text(row.hostName), Text(row.address), Text(row.adapter), Text(row.index)});
  deviceAddresses_ = result.addresses;
  selectedAdapter_ = result.selectedAdapter;
  logLines(result.lines);
  service->setExpanded(true);
  ui_->tree_eTandrel->resizeColumnToContents(0);
  ui_->tree_eTandrel->setColumnWidth(0, ui_->tree_eTandrel->columnWidth(0) + 10);
}

void eFlasherLoad::updateScanDevice() {
  // Refreshes the shared adapter table first, since the scan that follows works from it.
  EnumerateAdapters(*services_.adapters, adapters_);
  setWaitCursor(true);
  scanDevices();
  setWaitCursor(false);
  showPaired(false);
  // The rows and addresses have just been replaced, so the old connection is dropped along with
  // the paired label; the next exchange has to connect again.
  loadSocket_.Reset();
  services_.prompter->message(
      this, QMessageBox::Information, QStringLiteral("Notice"),
      QStringLiteral("After scan devices, it's necessary to run pairing process again"));
}

// Accepts only a child row of the eTandrel item. An empty result therefore means either no usable
// selection or an empty cell, and callers treat both as a reason to stop.
QString eFlasherLoad::selectedServiceText(int flags) {
  const bool report = (flags & 1) != 0;
  QTreeWidgetItem* item = ui_->tree_eTandrel->currentItem();
  if (item == nullptr) {
    if (report) logStatus(QStringLiteral("Error: There is no selection from the TreeViewBox."));
    return {};
  }
  if (item->parent() == nullptr) {
    if (report)
      logStatus(QStringLiteral(
          "Error: The selected item is a TopLevelItem. Please select a child item of eTandrel service."));
    return {};
  }
  if (item->parent()->text(0) != QStringLiteral("eTandrel")) {
    if (report) logStatus(QStringLiteral("Error: The selected item is not a eTandrel service."));
    return {};
  }
  // The lowest column flag wins. For 1 | 8 the tests against 2 and 4 fail and 2 << 2 = 8 matches,
  // so column 2 is returned; bit 1 never selects a column.
  for (int column = 0; column < 4; ++column)
    if (flags & (2 << column)) return item->text(column);
  return {};
}

// Takes the adapter number from between the first parentheses of column 2. With "eth0 (3)", open
// is 5 and close is 7, so mid(6, 1) gives "3". Text without such a number leaves the selection as
// it was.
void eFlasherLoad::updateSelectAdaptor() {
  const QString column = selectedServiceText(1 | 8);
  if (column.isEmpty()) return;
  const qsizetype open = column.indexOf('('), close = column.indexOf(')', open + 1);
  if (open < 0 || close < 0) return;
  bool ok = false;
  const int adapter = column.mid(open + 1, close - open - 1).toInt(&ok);
  if (!ok) return;
  selectedAdapter_ = adapter;
  setMdnsInterface();
}

void eFlasherLoad::setMdnsInterface() {
  // The range tests come first because the row is read only if they pass. A negative index in a
  // row within range is refused as well.
  if (selectedAdapter_ < 0 || selectedAdapter_ >= kMaxAdapterRows ||
      adapters_.rows[selectedAdapter_].index < 0) {
    char line[128];
    // The range is tested again because this line is also reached with a selection outside the
    // table; -1 then stands in for the row's index.
    std::snprintf(line, sizeof line, "Invalid parameter: interface ID %d, adaptor index %d",
                  selectedAdapter_ >= 0 && selectedAdapter_ < kMaxAdapterRows
                      ? adapters_.rows[selectedAdapter_].index
                      : -1,
                  selectedAdapter_);
    logStatus(Text(line));
    return;
  }
  // An empty string means success, so only a failure reaches the status box.
  const std::string failure = SetScanInterface(*discoverer_, adapters_.rows[selectedAdapter_]);
  if (!failure.empty()) status_.Log(failure);
}

// --- Dialog timer and pairing ---------------------------------------------------------------

void eFlasherLoad::processDlgTimer() {
  // Loading is looked at before pairing, and each busy branch returns, so the idle work at the end
  // runs only when neither bit is set.
  if (busy_ & kBusyLoading) {
    firmwareLoadStep();
    return;
  }
  if (busy_ & kBusyPairing) {
    // The channel is only a short-lived wrapper around the socket. What has to last from one tick
    // to the next is held in pairing_.
    SocketPairingChannel channel(pairingSocket_);
    const PairingTick tick = pairing_.Tick(channel);
    // A negative progress means that this tick has nothing new for the bar, which then keeps its
    // value.
    if (tick.progress >= 0) ui_->progressBar->setValue(tick.progress);
    if (tick.buttonPressed) ui_->check_Button->setChecked(*tick.buttonPressed);
    if (tick.end == PairingTick::End::kPaired) {
      holdKey(tick.key, pairing_.hostName());
      logLines(tick.lines);
      // Cleared before the message box opens: the box runs its own event loop, in which the timer
      // keeps firing, and those ticks must not continue a finished pairing.
      busy_ &= ~kBusyPairing;
      services_.prompter->message(this, QMessageBox::Information, QStringLiteral("Notice"),
                                  QStringLiteral(" Success. Pairing Done."));
      endPairing(true);
      return;
    }
    logLines(tick.lines);
    if (tick.end != PairingTick::End::kNone) endPairing(false);
    return;
  }
  // isHidden() reports the label's own setting. isVisible() would also be false whenever the
  // window itself is not shown.
  ui_->push_LoadFirmware->setEnabled(firmware_.Loadable() && !ui_->label_Paired->isHidden());
}

// Undoes what updatePairing() set up, for success and failure alike. Clearing the busy bit a
// second time after a success changes nothing.
void eFlasherLoad::endPairing(bool paired) {
  busy_ &= ~kBusyPairing;
  ui_->progressBar->hide();
  showPaired(paired);
  setWaitCursor(false);
  enableMainButtons(true);
  dialogTimer_->start(kDialogIdleMs);
}

void eFlasherLoad::updatePairing() {
  if (ui_->radioButton_Config->isChecked()) {
    readPairingFromConfig();
    return;
  }
  if (!ui_->radioButton_eTandrel->isChecked()) {
    logStatus(
        QStringLiteral("Please select how to Pairing with eTandrel first - read from config file or "
                       "pairing with eTandrel"));
    return;
  }
  const QString host = selectedServiceText(1 | 2);
  if (host.isEmpty()) return;
  hostName_ = host.toLocal8Bit().toStdString();
  // Drawn anew for each attempt. Up to here the form is unchanged, so this and the next early
  // returns have nothing to restore.
  uint8_t challenge[16];
  if (!RandomBytes(challenge, sizeof challenge)) {
    logStatus(QStringLiteral("End pairing - error"));
    return;
  }
  const QString indexText = selectedServiceText(1 | 16);
  if (indexText.isEmpty()) return;
  bool ok = false;
  const int index = indexText.toInt(&ok, 10);
  // The sign is tested before the cast, since -1 as size_t would be a huge number. With three
  // addresses, 0 to 2 pass and 3 is refused.
  if (!ok || index < 0 || size_t(index) >= deviceAddresses_.size()) {
    logStatus(QStringLiteral("Invalid eTandrel ID."));
    return;
  }
  deviceAddress_ = deviceAddresses_[size_t(index)];
  // From here on the form is in its pairing state, and endPairing() is what brings it back.
  setWaitCursor(true);
  enableMainButtons(false);
  logStatus(QStringLiteral("Start pairing ..."));
  ui_->progressBar->setValue(100);
  ui_->progressBar->show();
  showPaired(false);
  busy_ |= kBusyPairing;
  // Only prepares the attempt. The exchange itself happens in processDlgTimer(), first after one
  // interval of 500 ms, so the window stays responsive.
  pairing_.Start(hostName_, challenge, deviceAddress_);
  dialogTimer_->start(kDialogPairingMs);
}

// --- .config files ---------------------------------------------------------------------------

namespace {

// These three texts are shared by the two dialogs that ask for a .config file, the one that reads
// a key and the one that updates it.
const QString kConfigDialogTitle = QStringLiteral("QFile Dialog - Get eTandrel Config File Name");
const QString kConfigStartName = QStringLiteral("Default TANDReL.config");
const QString kConfigFilter = QStringLiteral("Config Files (*.config);;All Files (*.*)");

}  // namespace

void eFlasherLoad::readPairingFromConfig() {
  const QString file =
      services_.prompter->getOpenFileName(this, kConfigDialogTitle, kConfigStartName, kConfigFilter);
  if (file.isEmpty()) {
    logStatus(QStringLiteral("firmware selection - cancel or no selection."));
    return;
  }
  std::string text;
  // An empty refusal means the text was read. A refused file returns before the buttons are
  // disabled, so nothing needs restoring.
  if (const std::string refusal = ReadConfigText(file.toLocal8Bit().toStdString(), &text); !refusal.empty()) {
    status_.Log(refusal);
    return;
  }
  enableMainButtons(false);
  setWaitCursor(true);
  const ConfigPairing parsed = ParseConfigPairing(text);
  if (!parsed.error.empty()) {
    status_.Log(parsed.error);
  } else {
    // Set even if the lookup below fails. pairedHost_ changes only in holdKey(), so a failed
    // lookup leaves the earlier key and its host together.
    hostName_ = parsed.hostName;
    uint32_t address = 0;
    if (const int error = services_.hosts->LookupIpv4(hostName_, &address); error != 0) {
      // The lookup's code is the resolver's, not a sockets error number: the reason goes in words.
      status_.Log("Error: fail to get IP address by name " + hostName_ + " - " +
                  platform::HostLookupErrorText(error));
    } else {
      // The lookup yields only an address; the port is the fixed service port. This replaces the
      // target of later exchanges without a row of the tree being selected.
      deviceAddress_ = platform::MakeSocketAddressV4(address, kDeviceServicePort);
      char dotted[16];
      platform::FormatIpv4Address(address, dotted);
      status_.Log("eTANDReL Host Name: " + hostName_);
      status_.Log(std::string("IP address: ") + dotted);
      status_.Log("A pairing key was read from the config file.");
      holdKey(parsed.key, hostName_);
      showPaired(true);
    }
  }
  enableMainButtons(true);
  setWaitCursor(false);
}

void eFlasherLoad::updateReadCfg() {
  if (!keyHeld_) {
    logStatus(QString::fromLatin1(kNoKeyHeld));
    return;
  }
  // Only the selected device's file takes the key, and only when that device is the paired one:
  // the host of the last pairing attempt may be another device's, whose pairing failed.
  const QString host = selectedServiceText(1 | 2);
  if (host.isEmpty()) return;
  hostName_ = host.toLocal8Bit().toStdString();
  const QString file =
      services_.prompter->getOpenFileName(this, kConfigDialogTitle, kConfigStartName, kConfigFilter);
  if (file.isEmpty()) {
    logStatus(QStringLiteral("Configuration file selection - cancel or no selection."));
    return;
  }
  enableMainButtons(false);
  setWaitCursor(true);
  // Both names are passed, the selected device's and that of the device the key came from, so that
  // the two can be compared before the key is used.
  logLines(SyncConfigKey(file.toLocal8Bit().toStdString(), hostName_, pairedHost_, key_, services_.files));
  enableMainButtons(true);
  setWaitCursor(false);
}

// --- Status box -------------------------------------------------------------------------------

void eFlasherLoad::updateWriteTextBox() {
  // Remembers whether the timer ran, so that a timer already stopped, as during a rate test, is
  // not started by saving the status box.
  const bool running = dialogTimer_->isActive();
  if (running) dialogTimer_->stop();
  QString selected = QStringLiteral("Text files (*.txt)");
  QString name = services_.prompter->getSaveFileName(
      this, QStringLiteral("Save File Dialog"), QStringLiteral("StatusBox.txt"),
      QStringLiteral("Text files (*.txt);;HTML files (*.html);;Open Document files (*.odf)"), &selected);
  const std::string format = StatusBoxFormatForName(name.toLocal8Bit().toStdString());
  if (format.empty()) {
    logStatus(QStringLiteral("Error: unknown file extension"));
    name.clear();
  }
  // Starts as failed, so a save that is skipped because the name was cleared still ends with the
  // failure line below.
  tandrel::gui::DocumentSave saved = tandrel::gui::DocumentSave::kFailed;
  if (!name.isEmpty()) {
    saved = tandrel::gui::SavePlainTextDocument(ui_->textEdit->toPlainText(),
                                                QByteArray::fromStdString(format), name);
  }
  // A target that is not a regular file gets two lines: this one with the reason, then the general
  // failure.
  if (saved == tandrel::gui::DocumentSave::kNotRegularFile) logStatus(tandrel::gui::NotRegularFileLine(name));
  if (saved != tandrel::gui::DocumentSave::kSaved)
    logStatus(QStringLiteral("Fail to output Status Box as file."));
  if (running) dialogTimer_->start(kDialogIdleMs);
}

// --- Request exchanges ----------------------------------------------------------------------

int eFlasherLoad::initLoadSocket() { return loadSocket_.Init(); }

int eFlasherLoad::transferFirmwarePacket(uint8_t operation, uint8_t mode, uint32_t offset,
                                         const uint8_t* data, int length) {
  // Refused before ++sequence_ is reached, so a packet that is too long uses up no sequence
  // number.
  if ((length & 0xFFFF) > int(kFirmwareDataLength)) return kExchangeDataTooLong;
  SocketChannel channel(loadSocket_.handle(), deviceAddress_);
  return ExchangeFirmwareWrite(*services_.clock, channel, ++sequence_, operation, mode, offset, data, length);
}

int eFlasherLoad::exchangeVariablePacket(const char* name, int nameLength, const char* value, int valueLength,
                                         char (&output)[kConfigVariableTextCapacity], int* outputLength,
                                         int mode) {
  // No address is given here, unlike in transferFirmwarePacket(), so the socket must already be
  // connected; the Get and Set slots call checkLoadSocket() first.
  SocketChannel channel(loadSocket_.handle());
  return ExchangeVariablePacket(*services_.clock, channel, ids_, name, nameLength, value, valueLength, output,
                                outputLength, mode, [this](const std::string& line) { status_.Log(line); });
}

// `output` receives the checked name, so the caller must supply a buffer large enough;
// exchangeShownVariable() passes one of kConfigVariableTextCapacity.
int eFlasherLoad::checkVariableName(const QString& name, char* output) {
  return CheckVariableName(name.toLatin1().toStdString(), output);
}

void eFlasherLoad::sendCommandText(const QString& text) {
  SocketChannel channel(loadSocket_.handle());
  // Zeroed first, because the record is passed on to CommandOutcomeLines() whatever the result
  // code is.
  CommandTextRecord reply{};
  const int32_t rc =
      ExchangeCommand(*services_.clock, channel, ids_.Next(), text.toLatin1().toStdString(), &reply);
  logLines(CommandOutcomeLines(rc, reply));
}
