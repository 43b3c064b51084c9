// The dialog timer's tick and the Hardware page's adapter list: the IEEE 1394 devices attached
// or the network devices found, refreshed on every tick while the page shows them.
#include <QTimer>
#include <cstring>

#include "devaccess/ieee1394_lookup.h"
#include "devaccess/mdns_discovery.h"
#include "src/flag_scope.h"
#include "window/dlg_tandrel_config.h"

using configutil::HardwareStatusMode;

namespace {

// refreshHardwareStatus's result bit: the IEEE 1394 list was filled anew.
constexpr int kListRebuilt = 0x100;

}  // namespace

void DlgTandrelConfig::processDlgTimer() {
  if (!dlgTimer->isActive()) return;
  if (ui.stackedWidget->currentIndex() == configutil::kPageHardware) {
    const int card = shownInterface();
    if (card == kCard1394)
      refreshHardwareStatus(HardwareStatusMode::k1394);
    else if (card == kCardLAN)
      refreshHardwareStatus(HardwareStatusMode::kNetworkTick);
  } else if (ui.stackedWidget->currentIndex() == configutil::kPageNetwork) {
    processNetworkTick();
  }
}

int DlgTandrelConfig::refreshHardwareStatus(int mode) {
  QComboBox* list = ui.combo_cfg_Adapter;
  if (HardwareStatusMode(mode) == HardwareStatusMode::k1394) {
    int result = 0;
    // A device that does not answer makes a listing slow: the tick then shows the newest one.
    const std::optional<configutil::SerialTableListing> listing = serialLister.Take();
    if (!listing) {
      // None made yet: a list of the devices stays as it is, but the ports or hosts another
      // interface or record left in it are no devices of this one.
      if (!serialListing.Shown()) list->clear();
    } else if (listing->result != 0) {
      list->clear();
      serialListing.Forget();
    } else if (serialListing.NeedsRefill(listing->table, hardwareListStale)) {
      // The first item added becomes the current one by itself: that is no choice of the user's,
      // so the record learns only the selection made below.
      configutil::FlagScope updating(updatingGui);
      list->clear();
      for (const uint32_t serial : serialListing.Show(listing->table)) {
        char text[16] = {};
        FormatSerialNumber(serial, text);
        list->addItem(QString::fromLatin1(text), QVariant(uint(serial)));
      }
      list->setCurrentIndex(-1);
      hardwareListStale = false;
      result |= kListRebuilt;
    }
    if (list->count() > 0) {
      list->show();
      ui.label_cfgtext_adapter->setText("Serial Number:");
      char text[16] = {};
      int index = -1;
      // The items' serial numbers are their data; a serial without its text stands for no device.
      const uint32_t serial = currentRecord != nullptr ? uint32_t(currentRecord->SerialNumber1394) : 0;
      const bool hasText = currentRecord != nullptr && FormatSerialNumber(serial, text);
      if (hasText) index = list->findData(QVariant(uint(serial)));
      // Only a record without a device of its own takes the first one attached (as the gathering
      // does); an unplugged arm keeps its serial until the user picks another entry, and the
      // list says that its device is not attached.
      const bool takesAny = currentRecord == nullptr || currentRecord->SerialNumber1394 == -1 ||
                            std::strcmp(currentRecord->name, configutil::kDefaultRecordName) == 0 || !hasText;
      if (index < 0 && takesAny) index = 0;
      list->setPlaceholderText(index < 0 ? QString("%1 unplugged").arg(QString::fromLatin1(text))
                                         : QString());
      list->setCurrentIndex(index);
    } else {
      list->setPlaceholderText(QString());
      list->hide();
      ui.label_cfgtext_adapter->setText("No devices available");
    }
    return list->count() | result;
  }

  // The network devices.
  const QString remembered = list->currentText();
  serialListing.Forget();
  list->setPlaceholderText(QString());
  ui.label_cfg_interface->show();
  const configutil::NetworkAdapter* adapter = adapterTable.Selected();
  ui.label_cfg_interface->setText(adapter != nullptr ? QString::fromLatin1(adapter->info.ipAddress)
                                                     : QString());
  // The devices behind the chosen adapter: an answer to an earlier query on another adapter that
  // comes now is that adapter's device.
  DiscoveredDevice* found = keepAskedAdaptersAnswers(configList.DiscoverDevices(0.25));
  QStringList hosts;
  for (const DiscoveredDevice* device = found; device != nullptr; device = device->next)
    hosts << QString::fromLocal8Bit(device->hostName);
  bool same =
      HardwareStatusMode(mode) == HardwareStatusMode::kNetworkTick && hosts.size() == lastHostList.size();
  for (const QString& host : hosts) same = same && lastHostList.contains(host);
  if (!same) {
    list->clear();
    list->show();
    lastHostList.clear();
    int selection = 0;
    bool matched = false;
    int index = 0;
    for (const DiscoveredDevice* device = found; device != nullptr; device = device->next, ++index) {
      const QString host = QString::fromLocal8Bit(device->hostName);
      if (!matched && host == selectedHostName) {
        selection = index;
        matched = true;
      } else if (!matched && host == remembered && remembered.startsWith("et")) {
        selection = index;
      }
      lastHostList << host;
      list->addItem(host);
      char address[16];
      platform::FormatIpv4Address(device->address.address, address);
      appendStatusLog(QString("Response from [%1] %2:%3")
                          .arg(host, QString::fromLatin1(address))
                          .arg(platform::NetworkToHost16(device->address.port)));
    }
    list->setCurrentIndex(selection);
  }
  if (hosts.isEmpty()) {
    list->clear();
    list->hide();
    ui.label_cfgtext_adapter->setText("No devices available");
    lastHostList.clear();
  } else {
    ui.label_cfgtext_adapter->setText("Host Name:");
  }
  if (const int error = configList.GetDiscoveryError(0); error != 0)
    appendStatusLog(QString("mDNS status error, err = %1").arg(error));
  // A failed discovery counts as a pairing tick too, so that a pairing always ends.
  if (pairing.pairingActive) hardwarePairingTick(configutil::FoundDevicesOf(found));
  const int count = list->count();
  FreeDiscoveredDevices(found);
  return count;
}
