// The dialog's network side: the eTANDReL LAN page (scan, adapters, pairing, identity, firmware
// load), the Hardware page's pairing and the troubleshooting window's IP-conflict check. The
// exchanges themselves are plain classes (pairing_step, ip_conflict_check, firmware_loader);
// here they are driven from the slots and the timer and shown.
#include <QCursor>
#include <QFont>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>

#include "devaccess/mdns_discovery.h"
#include "devaccess/packet_codec.h"
#include "gui/text_box.h"
#include "src/ip_conflict_check.h"
#include "window/dlg_tandrel_config.h"

namespace {

constexpr int kPageHardware = 0;
constexpr int kPageNetwork = 3;
constexpr int kLanPairingTicks = 20;
constexpr int kHardwarePairingTicks = 19;
constexpr const char* kNotLan = "The current device does not use LAN communication.";
constexpr const char* kPairingNotice = "Pairing Status Notice";
constexpr const char* kIncompatibleFirmware = "2012-07-10 15:34:04";
constexpr const char* kDriverErrorText =
    "The firmware version of your Tandrel device is not compatible with this TDP \n version. Please run "
    "the firmware update tool \n(Start->Programs->Veltrane->eFlasherLoad) to update to the latest "
    "version,\n Or revert back to the previous version of TDP you were using.\n"
    "For help, please contact Veltrane technical support.";

}  // namespace

DlgTandrelConfig::DlgTandrelConfig(tandrel::gui::Prompter& prompter, QStringList advancedPasswords,
                                   platform::AdapterList& adapterList,
                                   std::optional<platform::SocketAddressV4> discoveryDestination,
                                   const configutil::NetworkSeams& seams, QWidget* parent,
                                   Qt::WindowFlags flags)
    : DlgTandrelConfig(prompter, std::move(advancedPasswords), adapterList, discoveryDestination, parent,
                       flags) {
  networkSeams = seams;
}

void DlgTandrelConfig::appendStatusLines(const configutil::StatusLines& lines) {
  for (const configutil::StatusLine& line : lines) appendStatusLog(line.text, line.mode);
}

// ----------------------------------------------------------------------------------------------
// Entering and leaving the page, its widgets

void DlgTandrelConfig::setLanPageVisible(bool visible) {
  for (QWidget* widget : ui.page_etandrellan->findChildren<QWidget*>()) widget->setVisible(visible);
  if (visible) {
    ui.label_eLAN_unpaired->setVisible(!lanPaired);
    ui.label_eLAN_paired->setVisible(lanPaired);
  }
}

void DlgTandrelConfig::enterNetworkPage() {
  setLanPageVisible(true);
  setWaitCursor();
  setMulticastInterface();
  pairingTicks = 0;
  pairingActive = false;
  if (!dlgTimer->isActive()) dlgTimer->start(1000);
  ui.progressBar_eLAN_pair->hide();
  if (userMode_ == 2) {
    ui.push_eLAN_Load->show();
    ui.push_eLAN_Load->setEnabled(true);
  } else {
    ui.push_eLAN_Load->hide();
  }
  loader.Stop();
  updateeLANScaneTandrel();
  showPolledDevice();
  unsetCursor();
}

void DlgTandrelConfig::leaveNetworkPage() {
  // A running pairing ends without a message; what it disabled comes back.
  if (pairingActive) {
    enablePageWidgets(kPageNetwork, true);
    ui.progressBar_eLAN_pair->hide();
    unsetCursor();
  }
  pairingTicks = 0;
  pairingActive = false;
  dlgTimer->stop();
}

QString DlgTandrelConfig::selectedServiceText(int flags) {
  const QTreeWidgetItem* item = ui.tree_eLAN_Device->currentItem();
  const bool report = (flags & 2) != 0;
  if (item == nullptr) {
    if (report) appendStatusLog("Error: There is no selection from the TreeViewBox.");
    return QString();
  }
  if (item->parent() == nullptr) {
    if (report)
      appendStatusLog(
          "Error: The selected item is a TopLevelItem. Please select a child item of eTandrel service.");
    return QString();
  }
  if (item->parent()->text(0) != "eTandrel") {
    if (report) appendStatusLog("Error: The selected item is not an eTandrel service.");
    return QString();
  }
  return item->text((flags & 4) != 0 ? 1 : (flags & 8) != 0 ? 2 : 0);
}

void DlgTandrelConfig::showAdapterAddresses() {
  const int item = ui.combo_eLAN_IPConfig->currentIndex();
  const int entry = item >= 0 && item < 10 ? adapterListMap[item] : -1;
  QLineEdit* fields[3] = {ui.lineEdit_eLAN_ConfigIP, ui.lineEdit_eLAN_ConfigMask,
                          ui.lineEdit_eLAN_ConfigGateway};
  if (entry >= 0 && entry < 10 && (adapters[entry].kind == 1 || adapters[entry].kind == 2)) {
    const platform::AdapterInfo& info = adapters[entry].info;
    fields[0]->setText(QString::fromLatin1(info.ipAddress));
    fields[1]->setText(QString::fromLatin1(info.ipMask));
    fields[2]->setText(QString::fromLatin1(info.dhcpServer));
  } else {
    for (QLineEdit* field : fields) field->clear();
  }
  for (QLineEdit* field : fields) {
    field->setReadOnly(true);
    field->show();
  }
}

void DlgTandrelConfig::updateeLANConfigCombo() { showAdapterAddresses(); }

void DlgTandrelConfig::updateeLANSelectAdaptor() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  const QString text = selectedServiceText(8);
  if (text.isEmpty()) return;
  bool number = false;
  const int entry = text.toInt(&number);
  // The column holds the index the scan wrote; anything else would reach past the table.
  if (!number || entry < 0 || entry >= adapterCount) return;
  selectedAdapter = entry;
  setMulticastInterface();
}

void DlgTandrelConfig::updateeLANUserNameIP() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  setWaitCursor();
  unsetCursor();
}

void DlgTandrelConfig::updateeLANSetIP() {}

// ----------------------------------------------------------------------------------------------
// Scan, poll and identity

void DlgTandrelConfig::updateeLANScaneTandrel() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  listNetworkAdapters();
  setWaitCursor();
  QTreeWidgetItem* top = ui.tree_eLAN_Device->topLevelItem(0);
  if (top != nullptr) {
    qDeleteAll(top->takeChildren());
    top->setSelected(false);
  }
  matchedDeviceAddress = {};
  const QString configuredHost = QString::fromLocal8Bit(currentRecord->HostName);
  for (int item = 0; item < 10; ++item) {
    const int entry = adapterListMap[item];
    if (entry < 0 || entry >= 10 || (adapters[entry].kind != 1 && adapters[entry].kind != 2)) continue;
    const char* address = adapters[entry].info.ipAddress;
    uint32_t interfaceAddress = 0;
    int error = platform::ParseIpv4Address(address, &interfaceAddress) ? 0 : EINVAL;
    if (error == 0)
      error = platform::SetMulticastInterface(configList.GetDiscoverySocket(), interfaceAddress);
    if (error != 0) {
      appendStatusLog(QString("Set mDNS interface %1 error %2").arg(QString::fromLatin1(address)).arg(error));
      continue;
    }
    DiscoveredDevice* found = configList.DiscoverDevices(0.25);
    for (const DiscoveredDevice* device = found; device != nullptr; device = device->next) {
      const QString host = QString::fromLocal8Bit(device->hostName);
      char dotted[16];
      platform::FormatIpv4Address(device->address.address, dotted);
      if (top != nullptr) {
        auto* child =
            new QTreeWidgetItem(top, QStringList{host, QString::fromLatin1(dotted), QString::number(entry)});
        if (host == configuredHost) {
          QFont font = child->font(0);
          font.setBold(true);
          font.setItalic(true);
          for (int column = 0; column < 3; ++column) {
            child->setFont(column, font);
            child->setForeground(column, Qt::red);
          }
        }
      }
      appendStatusLog(QString("Response from [%1] %2:%3")
                          .arg(host, QString::fromLatin1(dotted))
                          .arg(platform::NetworkToHost16(device->address.port)));
      if (host == configuredHost) matchedDeviceAddress = device->address;
    }
    FreeDiscoveredDevices(found);
  }
  if (top != nullptr) top->setExpanded(true);
  ui.tree_eLAN_Device->resizeColumnToContents(0);
  if (const int error = configList.GetDiscoveryError(0); error != 0)
    appendStatusLog(QString("mDNS status error, err = %1").arg(error));
  unsetCursor();
}

int DlgTandrelConfig::pollDeviceConfig(PairingReply* out) {
  SocketPairingChannel channel(pairingSocket);
  const configutil::PollResult poll = configutil::PollDeviceConfig(channel, matchedDeviceAddress);
  for (const QString& line : poll.lines) appendStatusLog(line);
  if (poll.result == 0 && out != nullptr) *out = poll.reply;
  return poll.result;
}

void DlgTandrelConfig::showPolledDevice() {
  QLabel* identity[5] = {ui.label_eLAN_Model_2, ui.label_eLAN_Serial_2, ui.label_eLAN_Firmware_2,
                         ui.label_eLAN_MacAddress, ui.label_eLAN_IPAddress_2};
  if (currentRecord != nullptr && currentRecord->CardType == kCardLAN) {
    PairingReply reply{};
    if (pollDeviceConfig(&reply) == 0) {
      identity[0]->setText(configutil::ReplyText(reply.serialNumber1));
      identity[1]->setText(configutil::ReplyText(reply.serialNumber2));
      identity[2]->setText(configutil::ReplyText(reply.firmwareVersion));
      identity[3]->setText(configutil::ReplyText(reply.macAddress));
      char dotted[16];
      platform::FormatIpv4Address(matchedDeviceAddress.address, dotted);
      identity[4]->setText(QString::fromLatin1(dotted));
    } else {
      for (int i = 0; i < 4; ++i) identity[i]->clear();
    }
    ui.label_eLAN_HostName_2->setText(QString::fromLocal8Bit(currentRecord->HostName));
    ui.label_eLAN_CurrenKey_2->clear();
  } else {
    for (QLabel* label : identity) label->setText("N/A");
    ui.label_eLAN_HostName_2->setText("N/A");
    ui.label_eLAN_CurrenKey_2->setText("N/A");
  }
  showAdapterAddresses();
}

// ----------------------------------------------------------------------------------------------
// Pairing

void DlgTandrelConfig::startPairing() {
  pairingTicks = 0;
  pairingActive = true;
  if (!RandomBytes(pairingChallenge, sizeof pairingChallenge))
    std::memset(pairingChallenge, 0, sizeof pairingChallenge);
  appendStatusLog("Start Pairing !!!");
  dlgTimer->start(500);
}

void DlgTandrelConfig::updateButtonPairing() {
  pairingHost = ui.combo_cfg_Adapter->currentText();
  ui.push_cfg_pair->setEnabled(false);
  setWaitCursor();
  enablePageWidgets(kPageHardware, false);
  ui.progressBar_cfg_pairing->setValue(100);
  ui.progressBar_cfg_pairing->show();
  ui.check_hw_pair_down->show();
  startPairing();
}

void DlgTandrelConfig::updateLANPairing() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  const QString host = selectedServiceText(2);
  if (host.isEmpty()) return;
  pairingHost = host;
  setWaitCursor();
  enablePageWidgets(kPageNetwork, false);
  ui.label_eLAN_unpaired->show();
  ui.label_eLAN_paired->hide();
  ui.progressBar_eLAN_pair->setValue(100);
  ui.progressBar_eLAN_pair->show();
  startPairing();
}

int DlgTandrelConfig::pairDeviceStep(const std::vector<configutil::FoundDevice>& found,
                                     const uint8_t (&challenge)[16], configutil::PairingPage page) {
  SocketPairingChannel channel(pairingSocket);
  const configutil::PairingStep step =
      configutil::PairDeviceStep(channel, found, pairingHost, challenge, networkStatus, page);
  const bool network = page == configutil::PairingPage::kNetwork;
  if (network && !step.randomKeyLabel.isEmpty()) ui.label_eLAN_RandomKey->setText(step.randomKeyLabel);
  if (step.buttonPressed)
    (network ? ui.check_eLAN_Moving_2 : ui.check_hw_pair_down)->setChecked(*step.buttonPressed);
  if (!network && step.firmwareText) boardFirmwareText = *step.firmwareText;
  for (const QString& line : step.lines) appendStatusLog(line);
  if (step.result != 0) return step.result;

  selectedHostName = step.hostName;
  std::memcpy(pairingKey, step.key, sizeof pairingKey);
  const QByteArray host = selectedHostName.toLocal8Bit().left(int(sizeof currentRecord->HostName) - 1);
  for (CTandrelDevice* record : records) {
    if (record != nullptr && QString::fromLocal8Bit(record->HostName) == selectedHostName)
      std::memcpy(record->SafetyKey, step.key, sizeof record->SafetyKey);
  }
  // The shown record takes the pairing at once: showing it again must not bring back the old key.
  if (currentRecord != nullptr) {
    std::memset(currentRecord->HostName, 0, sizeof currentRecord->HostName);
    std::memcpy(currentRecord->HostName, host.constData(), size_t(host.size()));
    std::memcpy(currentRecord->SafetyKey, step.key, sizeof currentRecord->SafetyKey);
  }
  ui.label_eLAN_HostName_2->setText(selectedHostName);
  return 0;
}

void DlgTandrelConfig::hardwarePairingTick(const std::vector<configutil::FoundDevice>& found) {
  if (!pairingActive || ui.stackedWidget->currentIndex() != kPageHardware) return;
  if (pairDeviceStep(found, pairingChallenge, configutil::PairingPage::kHardware) == 0) {
    showHostNameLabel(3);
    ui.push_cfg_pair->setEnabled(true);
    pairingActive = false;
    enablePageWidgets(kPageHardware, true);
    appendStatusLog("End Pairing - got paired");
    ui.progressBar_cfg_pairing->setValue(100);
    ui.progressBar_cfg_pairing->hide();
    ui.check_hw_pair_down->hide();
    unsetCursor();
    dlgTimer->stop();
    prompter.information(this, kPairingNotice, "End Pairing - got paired");
    if (boardFirmwareText == kIncompatibleFirmware)
      prompter.information(this, "Driver Error", kDriverErrorText);
    dlgTimer->start(1000);
    return;
  }
  ui.progressBar_cfg_pairing->setValue(100 - 5 * pairingTicks);
  ++pairingTicks;
  if (pairingTicks > kHardwarePairingTicks) {
    pairingActive = false;
    ui.push_cfg_pair->setEnabled(true);
    unsetCursor();
    enablePageWidgets(kPageHardware, true);
    appendStatusLog("End Pairing - timeout");
    ui.progressBar_cfg_pairing->setValue(100);
    ui.progressBar_cfg_pairing->hide();
    ui.check_hw_pair_down->hide();
    dlgTimer->stop();
    prompter.information(this, kPairingNotice, "End Pairing - timeout");
    dlgTimer->start(1000);
  }
}

void DlgTandrelConfig::pairingTickLan(const std::vector<configutil::FoundDevice>& found) {
  ++pairingTicks;
  if (pairingTicks < kLanPairingTicks) {
    ui.progressBar_eLAN_pair->setValue(95 - 5 * (pairingTicks - 1));
    if (pairDeviceStep(found, pairingChallenge, configutil::PairingPage::kNetwork) == 0) endLanPairing(true);
    return;
  }
  endLanPairing(false);
}

void DlgTandrelConfig::endLanPairing(bool paired) {
  pairingTicks = 0;
  pairingActive = false;
  enablePageWidgets(kPageNetwork, true);
  lanPaired = paired;
  if (paired) {
    loadHost = pairingHost;
    std::memcpy(loadKey, pairingKey, sizeof loadKey);
  }
  ui.label_eLAN_unpaired->setVisible(!paired);
  ui.label_eLAN_paired->setVisible(paired);
  ui.progressBar_eLAN_pair->setValue(100);
  ui.progressBar_eLAN_pair->hide();
  unsetCursor();
  const QString end = paired ? "End Pairing - got paired" : "End Pairing - timeout";
  appendStatusLog(end);
  dlgTimer->stop();
  prompter.information(this, kPairingNotice, end);
  dlgTimer->start(1000);
}

void DlgTandrelConfig::processNetworkTick() {
  if (pairingActive) {
    DiscoveredDevice* found = configList.DiscoverDevices(0.2);
    const std::vector<configutil::FoundDevice> devices = configutil::FoundDevicesOf(found);
    FreeDiscoveredDevices(found);
    pairingTickLan(devices);
  }
  if (loader.state() == FirmwareLoadState::kIdle) return;
  SocketChannel channel(loadSocket, loadAddress);
  configutil::StatusLines lines;
  const configutil::FirmwareLoader::Step step = loader.RunStep(*networkSeams.clock, channel, &lines);
  appendStatusLines(lines);
  if (step != configutil::FirmwareLoader::Step::kRunning) endFirmwareLoad();
}

// ----------------------------------------------------------------------------------------------
// Troubleshooting

void DlgTandrelConfig::updateShowTroubleShootWidget() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) return;
  troubleWindow.show();
  troubleUi.troubleResolveButton->hide();
  troubleUi.troubleResolveButton->setEnabled(false);
  troubleUi.trbl_logger->clear();
  for (QLineEdit* field : {troubleUi.trbl_et_serial, troubleUi.trbl_et_ip_address,
                           troubleUi.trbl_et_mac_address, troubleUi.trbl_ret_mac_address})
    field->clear();
  troubleUi.conflictStatusButton->setText("DETECT");
  troubleUi.conflictStatusButton->setStyleSheet(configutil::kConflictIdleStyle);
  updateeLANScaneTandrel();
  showPolledDevice();
  setMulticastInterface();
  troubleUi.trbl_et_serial->setText(ui.label_eLAN_HostName_2->text());
  troubleUi.trbl_et_ip_address->setText(ui.label_eLAN_IPAddress_2->text());
  troubleUi.trbl_et_mac_address->setText(ui.label_eLAN_MacAddress->text());
}

void DlgTandrelConfig::detectIPConflict() {
  const configutil::IpConflictCheck check = configutil::DetectIpConflict(
      troubleUi.trbl_et_ip_address->text(), troubleUi.trbl_et_mac_address->text(), *networkSeams.arp);
  for (const QString& line : check.log) tandrel::gui::AppendPlainParagraph(troubleUi.trbl_logger, line);
  if (!check.checked) return;
  troubleUi.trbl_ret_mac_address->setText(check.returnedMac);
  troubleUi.conflictStatusButton->setText(check.buttonText);
  troubleUi.conflictStatusButton->setStyleSheet(check.buttonStyle);
}

// ----------------------------------------------------------------------------------------------
// Firmware load

void DlgTandrelConfig::updateeLanLoadFirmware() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  const QString host = selectedServiceText(2);
  if (host.isEmpty()) return;
  if (!lanPaired || host != loadHost) {
    appendStatusLog("Please pair the device before loading the firmware again.");
    return;
  }
  if ((loadSocketState & config_load_socket::kFailureBits) != 0) {
    appendStatusLog(
        QString::asprintf("The eTandrel firmware loading socket init failed with error %d", loadSocketState));
    return;
  }
  const QString path = prompter.getOpenFileName(this, "QFile Dialog - Get eTandrel Firmware File Name",
                                                "dspapp.ais", "Config Files (*.ais);;All Files (*.*)");
  if (path.isEmpty()) {
    appendStatusLog("firmware selection - cancel or no selection.");
    return;
  }
  configutil::StatusLines lines;
  const bool held = loader.ReadImage(path.toLocal8Bit().toStdString(), &lines);
  appendStatusLines(lines);
  if (!held) return;
  lines.clear();
  const bool connected = configutil::ConnectLoadSocket(*networkSeams.hostLookup, loadHost, loadSocket,
                                                       &loadSocketState, &loadAddress, &lines);
  appendStatusLines(lines);
  if (!connected) {
    loader.Forget();
    return;
  }
  appendStatusLog(QString::asprintf("Firmware: Checksum = 0x%08x, Size = 0x%08x", loader.imageChecksum(),
                                    unsigned(loader.imageSize())));
  SetPacketKey(loadKey, kPairingKeyLength);
  uint32_t sequence = 0;
  RandomBytes(reinterpret_cast<uint8_t*>(&sequence), sizeof sequence);
  loader.Start(sequence);
  enablePageWidgets(kPageNetwork, false);
  setWaitCursor();
  dlgTimer->start(0);
}

void DlgTandrelConfig::endFirmwareLoad() {
  enablePageWidgets(kPageNetwork, true);
  unsetCursor();
  dlgTimer->start(1000);
}
