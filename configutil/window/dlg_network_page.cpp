// The dialog's network page: its sockets and the PC's adapters, the eTANDReL LAN page (scan,
// adapters, identity), its timer tick and the firmware load. The exchanges themselves are plain
// classes (adapter_table, pairing_step, firmware_loader); here they are driven and shown.
#include <QCursor>
#include <QFont>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <tuple>

#include "devaccess/mdns_discovery.h"
#include "devaccess/packet_codec.h"
#include "window/dlg_tandrel_config.h"

using configutil::kPageNetwork;

namespace {

// Runs the LAN work of the dialog. A scan points the multicast discovery at one usable adapter
// after another, lists the answers under the tree's top item and keeps the address of the device
// whose host name the current record holds. The identity poll goes to that address, so a scan has
// to come before it. discoveryEntry remembers the adapter the discovery socket was last pointed
// at, and the pairing tick drops answers that came through another one. Pairing and firmware load
// advance by steps on one shared timer, so each flow sets the interval it needs.
constexpr const char* kNotLan = "The current device does not use LAN communication.";

}  // namespace

void DlgTandrelConfig::appendStatusLines(const configutil::StatusLines& lines) {
  for (const configutil::StatusLine& line : lines) appendStatusLog(line.text, line.mode);
}

// ----------------------------------------------------------------------------------------------
// Sockets and adapters

void DlgTandrelConfig::initNetworkSockets() {
  networkStatus = 0;
  if (platform::CreateUdpSocket(&pairingSocket) != 0) {
    pairingSocket = platform::kInvalidSocket;
    networkStatus |= configutil::kNetworkSocketFailed;
  } else if (platform::SetNonBlocking(pairingSocket) != 0) {
    networkStatus |= configutil::kNetworkNonBlockFailed;
  }
  selectedHostName = "N/A";
  pairingHost = "N/A";
  std::memset(pairingKey, 0, sizeof pairingKey);
  loadSocketState = config_load_socket::kCreating;
  // The short circuit keeps SetNonBlocking away from a socket that was not created. Either failure
  // leaves the same state, which updateeLanLoadFirmware tests before it asks for a file.
  if (platform::CreateUdpSocket(&loadSocket) != 0 || platform::SetNonBlocking(loadSocket) != 0) {
    // Reported once the status box exists.
    loadSocketState = config_load_socket::kNonBlockFailed;
  } else {
    loadSocketState = config_load_socket::kCreated;
  }
  adapterTable.Clear();
  serialListing.Reset();
}

// Returns 0 when the adapters were read and 1 when listing them failed. The combo is refilled on
// both paths, so its rows and the item map follow the table after Forget and do not keep rows of
// the previous listing.
int DlgTandrelConfig::listNetworkAdapters() {
  adapterTable.Forget();
  std::vector<platform::AdapterInfo> listed;
  if (const int error = adapterList.List(listed); error != 0) {
    appendStatusLog(QString("GetAdaptersInfo failed with error: %1").arg(error));
    fillAdapterConfigList();
    return 1;
  }
  QStringList messages;
  adapterTable.Fill(listed, &messages);
  for (const QString& line : messages) appendStatusLog(line);
  fillAdapterConfigList();
  return 0;
}

void DlgTandrelConfig::fillAdapterConfigList() {
  ui.combo_eLAN_IPConfig->clear();
  adapterTable.ClearItemMap();
  const std::vector<configutil::AdapterTable::Item> items = adapterTable.ListItems();
  // Each item is mapped once it is in the list: the list's change signal, sent while the first
  // item is added, finds no entry for it yet (the address fields stay empty until shown again).
  for (size_t item = 0; item < items.size(); ++item) {
    ui.combo_eLAN_IPConfig->addItem(items[item].text);
    // Row and table entry are separate numbers: if the listed items stand for entries 0 and 2, row
    // 1 maps to entry 2. Code that starts from a row goes through EntryOfItem for this reason.
    adapterTable.MapItem(int(item), items[item].entry);
  }
  ui.combo_eLAN_IPConfig->setCurrentIndex(0);
}

void DlgTandrelConfig::setMulticastInterface() {
  const configutil::NetworkAdapter* adapter = adapterTable.Selected();
  if (adapter == nullptr) return;
  pointDiscoveryAt(*adapter);
}

// The adapter must be an element of adapterTable.adapters, not a copy, because its entry number is
// worked out by pointer subtraction: the address of adapters[2] minus the start of the array gives
// 2. discoveryEntry changes only on success, so after a failure it still names the last adapter
// that was set.
bool DlgTandrelConfig::pointDiscoveryAt(const configutil::NetworkAdapter& adapter) {
  const char* address = adapter.info.ipAddress;
  uint32_t interfaceAddress = 0;
  int error = platform::ParseIpv4Address(address, &interfaceAddress) ? 0 : EINVAL;
  if (error == 0) error = platform::SetMulticastInterface(configList.GetDiscoverySocket(), interfaceAddress);
  if (error != 0)
    appendStatusLog(QString("Set mDNS interface %1 error %2").arg(QString::fromLatin1(address)).arg(error));
  else
    discoveryEntry = int(&adapter - adapterTable.adapters);
  return error == 0;
}

// ArrivalAdapter counts in combo rows, so the row it gives back is translated to a table entry,
// the numbering discoveryEntry uses. With a negative row the answer counts for the adapter that
// was asked.
int DlgTandrelConfig::arrivalEntry(const DiscoveredDevice& device, int asked) const {
  const int item = ArrivalAdapter(device, configutil::kMaxAdapters, -1, [&](int i) {
    const int entry = adapterTable.EntryOfItem(i);
    return entry >= 0 ? adapterTable.adapters[entry].info.ipAddress : static_cast<const char*>(nullptr);
  });
  return item >= 0 ? adapterTable.EntryOfItem(item) : asked;
}

// Takes over the list and returns what is left of it, which the caller frees. Walking by the
// address of the link lets the head be removed like any other node: with answers from entries 1,
// 0, 1 and entry 1 asked, the middle node is freed and the first is joined to the third.
DiscoveredDevice* DlgTandrelConfig::keepAskedAdaptersAnswers(DiscoveredDevice* found) const {
  const int asked = discoveryEntry;
  if (asked < 0) return found;  // the system's own choice of adapter: no answer is told apart
  DiscoveredDevice** link = &found;
  while (*link != nullptr) {
    DiscoveredDevice* device = *link;
    if (arrivalEntry(*device, asked) != asked) {
      *link = device->next;
      // FreeDiscoveredDevices releases a whole chain, so the node is cut off first; otherwise the
      // answers after it would be freed while still linked in.
      device->next = nullptr;
      FreeDiscoveredDevices(device);
    } else {
      link = &device->next;
    }
  }
  return found;
}

// ----------------------------------------------------------------------------------------------
// Entering and leaving the page, its widgets

void DlgTandrelConfig::setLanPageVisible(bool visible) {
  for (QWidget* widget : ui.page_etandrellan->findChildren<QWidget*>()) widget->setVisible(visible);
  if (visible) {
    ui.label_eLAN_unpaired->setVisible(!pairing.lanPaired);
    ui.label_eLAN_paired->setVisible(pairing.lanPaired);
  }
}

void DlgTandrelConfig::enterNetworkPage() {
  // Has to come first: it shows all the page's widgets, including the progress bar and the Load
  // button that may be hidden again below.
  setLanPageVisible(true);
  setWaitCursor();
  setMulticastInterface();
  pairing.Stop();
  if (!dlgTimer->isActive()) dlgTimer->start(1000);
  ui.progressBar_eLAN_pair->hide();
  if (userMode_ == configutil::kUserModeAdministrator) {
    ui.push_eLAN_Load->show();
    ui.push_eLAN_Load->setEnabled(true);
  } else {
    ui.push_eLAN_Load->hide();
  }
  loader.Stop();
  // The scan fills matchedDeviceAddress, which the poll in showPolledDevice is sent to, so the two
  // calls cannot change places.
  updateeLANScaneTandrel();
  showPolledDevice();
  unsetCursor();
}

void DlgTandrelConfig::leaveNetworkPage() {
  // A running pairing ends without a message; what it disabled comes back.
  if (pairing.pairingActive) {
    enablePageWidgets(kPageNetwork, true);
    ui.progressBar_eLAN_pair->hide();
    unsetCursor();
  }
  pairing.Stop();
  dlgTimer->stop();
}

// An empty string stands for no usable selection; the reason is logged only with
// kServiceReportErrors, so callers can ask quietly. Without a column flag the host name in column
// 0 is returned, and if both column flags are set the address in column 1 wins over the adapter
// entry in column 2.
QString DlgTandrelConfig::selectedServiceText(int flags) {
  const QTreeWidgetItem* item = ui.tree_eLAN_Device->currentItem();
  const bool report = (flags & configutil::kServiceReportErrors) != 0;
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
  return item->text((flags & configutil::kServiceAddressColumn) != 0   ? 1
                    : (flags & configutil::kServiceAdapterColumn) != 0 ? 2
                                                                       : 0);
}

void DlgTandrelConfig::showAdapterAddresses() {
  const int entry = adapterTable.EntryOfItem(ui.combo_eLAN_IPConfig->currentIndex());
  QLineEdit* fields[3] = {ui.lineEdit_eLAN_ConfigIP, ui.lineEdit_eLAN_ConfigMask,
                          ui.lineEdit_eLAN_ConfigGateway};
  if (entry >= 0) {
    const platform::AdapterInfo& info = adapterTable.adapters[entry].info;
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
  // Asked without kServiceReportErrors, so a missing selection ends here silently. The text is the
  // entry number the scan wrote into the adapter column, and the socket is moved only after Select
  // has accepted it.
  const QString text = selectedServiceText(configutil::kServiceAdapterColumn);
  if (text.isEmpty() || !adapterTable.Select(text)) return;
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
  // Cleared before any adapter is asked: if the configured device does not answer this time, the
  // poll must not go to the address of an earlier scan.
  matchedDeviceAddress = {};
  const QString configuredHost = QString::fromLocal8Bit(currentRecord->HostName);
  // Each row names the adapter its answer arrived through: an answer to an earlier adapter's
  // query that comes while a later one is asked is still that earlier adapter's device.
  std::set<std::tuple<QString, uint32_t, uint16_t, int>> listed;
  for (int item = 0; item < configutil::kMaxAdapters; ++item) {
    const int asked = adapterTable.EntryOfItem(item);
    if (asked < 0 || !pointDiscoveryAt(adapterTable.adapters[asked])) continue;
    DiscoveredDevice* found = configList.DiscoverDevices(0.25);
    for (const DiscoveredDevice* device = found; device != nullptr; device = device->next) {
      const QString host = QString::fromLocal8Bit(device->hostName);
      const int entry = arrivalEntry(*device, asked);
      // The device answered an earlier query through the same adapter too.
      if (!listed.insert({host, device->address.address, device->address.port, entry}).second) continue;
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
      // The port is kept in network byte order. On a little-endian PC the bytes 1F 90 read as
      // 36895, and the conversion shows 8080.
      appendStatusLog(QString("Response from [%1] %2:%3")
                          .arg(host, QString::fromLatin1(dotted))
                          .arg(platform::NetworkToHost16(device->address.port)));
      // If the configured host answers through several adapters, the address listed last is the
      // one kept.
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

// Returns the poll's own result, where 0 means a reply came. Only then is out written, and it may
// be null; the poll's messages are logged either way.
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
      // The address too: the troubleshooting check must not ask for the last device's address.
      for (QLabel* label : identity) label->clear();
    }
    // Taken from the record and not from the reply, so the name is shown even when the poll
    // failed.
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
// Timer tick

void DlgTandrelConfig::processNetworkTick() {
  if (pairing.pairingActive) {
    DiscoveredDevice* found = keepAskedAdaptersAnswers(configList.DiscoverDevices(0.2));
    const std::vector<configutil::FoundDevice> devices = configutil::FoundDevicesOf(found);
    // The vector is used after the list is released, so what FoundDevicesOf returns must not point
    // into the list.
    FreeDiscoveredDevices(found);
    pairingTickLan(devices);
  }
  if (loader.state() == FirmwareLoadState::kIdle) return;
  SocketChannel channel(loadSocket, loadAddress);
  configutil::StatusLines lines;
  // One step per tick lets the dialog handle its events in between. The loader holds the progress
  // from tick to tick, while the channel is built anew from the socket and the address that
  // updateeLanLoadFirmware connected.
  const configutil::FirmwareLoader::Step step = loader.RunStep(*networkSeams.clock, channel, &lines);
  appendStatusLines(lines);
  if (step != configutil::FirmwareLoader::Step::kRunning) endFirmwareLoad();
}

// ----------------------------------------------------------------------------------------------
// Firmware load

void DlgTandrelConfig::updateeLanLoadFirmware() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  const QString host = selectedServiceText(configutil::kServiceReportErrors);
  if (host.isEmpty()) return;
  if (!pairing.MayLoadFirmware(host)) {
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
  const bool connected = configutil::ConnectLoadSocket(*networkSeams.hostLookup, pairing.loadHost, loadSocket,
                                                       &loadSocketState, &loadAddress, &lines);
  appendStatusLines(lines);
  if (!connected) {
    // The image is already held, so a failed connection has to drop it; no load follows that would
    // use it.
    loader.Forget();
    return;
  }
  appendStatusLog(QString::asprintf("Firmware: Checksum = 0x%08x, Size = 0x%08x", loader.imageChecksum(),
                                    unsigned(loader.imageSize())));
  // The packet key is the one the pairing state keeps for loading, and it is set before Start so
  // that the first step already works with it.
  SetPacketKey(pairing.loadKey, kPairingKeyLength);
  uint32_t sequence = 0;
  RandomBytes(reinterpret_cast<uint8_t*>(&sequence), sizeof sequence);
  loader.Start(sequence);
  enablePageWidgets(kPageNetwork, false);
  setWaitCursor();
  // An interval of 0 fires each time the event loop has no other events waiting, so steps follow
  // one another closely while the window can still repaint. endFirmwareLoad must put the interval
  // back, or the tick would go on spinning with nothing to load.
  dlgTimer->start(0);
}

void DlgTandrelConfig::endFirmwareLoad() {
  enablePageWidgets(kPageNetwork, true);
  unsetCursor();
  dlgTimer->start(1000);
}
