// Pairing from the Hardware page and from the network page, driven by the dialog timer, and the
// troubleshooting window's IP-conflict check. The exchange of one attempt is pairing_step's,
// the ticks and their end pairing_state's.
#include <QTimer>
#include <cstring>

#include "devaccess/mdns_discovery.h"
#include "devaccess/packet_codec.h"
#include "gui/text_box.h"
#include "src/ip_conflict_check.h"
#include "window/dlg_tandrel_config.h"

using configutil::kPageHardware;
using configutil::kPageNetwork;

namespace {

// Runs a pairing as a series of timer ticks: a button handler keeps the host to look for, disables
// its page and calls startPairing, and later ticks make one attempt at a time with the devices
// found. Both pages share the challenge, the pairing state and pairDeviceStep, which on success
// carries the new key into the record table and the shown record. The conflict check stands apart:
// opening its window scans and polls, and the check then works from the texts in its fields.
constexpr const char* kNotLan = "The current device does not use LAN communication.";
constexpr const char* kPairingNotice = "Pairing Status Notice";
// Compared as a whole with the firmware text that a pairing on the hardware page brought; any
// other text, earlier or later, raises no message.
constexpr const char* kIncompatibleFirmware = "2012-07-10 15:34:04";
constexpr const char* kDriverErrorText =
    "The firmware version of your Tandrel device is not compatible with this TDP \n version. Please run "
    "the firmware update tool \n(Start->Programs->Veltrane->eFlasherLoad) to update to the latest "
    "version,\n Or revert back to the previous version of TDP you were using.\n"
    "For help, please contact Veltrane technical support.";

}  // namespace

// The challenge is drawn once per pairing, and the attempts made on later ticks all use it. The
// timer goes to half a second for the pairing, and the end of either page's pairing sets it to one
// second.
void DlgTandrelConfig::startPairing() {
  pairing.Start();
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

// All refusals come before the first change to the page, so a return leaves its widgets and
// pairingHost as they were.
void DlgTandrelConfig::updateLANPairing() {
  if (currentRecord == nullptr || currentRecord->CardType != kCardLAN) {
    appendStatusLog(kNotLan);
    return;
  }
  const QString host = selectedServiceText(configutil::kServiceReportErrors);
  if (host.isEmpty()) return;
  // The pairing's discovery looks for the device on the adapter it answered on: a scan leaves
  // the socket on the last adapter it asked. On any other it would find no device.
  const int entry = adapterTable.EntryOfText(selectedServiceText(configutil::kServiceAdapterColumn));
  const configutil::NetworkAdapter* adapter = adapterTable.Usable(entry);
  if (adapter == nullptr || !pointDiscoveryAt(*adapter)) {
    appendStatusLog(
        "Error: The adapter of the selected eTandrel service cannot be used. Pairing is not started.");
    return;
  }
  pairingHost = host;
  setWaitCursor();
  enablePageWidgets(kPageNetwork, false);
  ui.label_eLAN_unpaired->show();
  ui.label_eLAN_paired->hide();
  ui.progressBar_eLAN_pair->setValue(100);
  ui.progressBar_eLAN_pair->show();
  startPairing();
}

// Makes one attempt for either page and returns 0 once the device is paired. What the attempt
// learned is shown even if it failed; parts it did not learn leave their widgets as they were.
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
  pairing.Paired(selectedHostName, step.key);
  // The cut counts bytes of the local encoding, not characters, and leaves one for the closing
  // zero: a field of 8 bytes would take 7. sizeof does not evaluate its operand, so this line is
  // valid even when currentRecord is null.
  const QByteArray host = selectedHostName.toLocal8Bit().left(int(sizeof currentRecord->HostName) - 1);
  recordTable.ShareKey(selectedHostName, step.key);
  // The shown record takes the pairing at once: showing it again must not bring back the old key.
  if (currentRecord != nullptr) {
    // Cleared in full first, since the copy below brings no closing zero and a shorter name would
    // keep the tail of the old one.
    std::memset(currentRecord->HostName, 0, sizeof currentRecord->HostName);
    std::memcpy(currentRecord->HostName, host.constData(), size_t(host.size()));
    std::memcpy(currentRecord->SafetyKey, step.key, sizeof currentRecord->SafetyKey);
  }
  ui.label_eLAN_HostName_2->setText(selectedHostName);
  return 0;
}

void DlgTandrelConfig::hardwarePairingTick(const std::vector<configutil::FoundDevice>& found) {
  // While another page is shown, attempts are neither made nor counted here, so the pairing waits
  // instead of running into its timeout.
  if (!pairing.pairingActive || ui.stackedWidget->currentIndex() != kPageHardware) return;
  if (pairDeviceStep(found, pairingChallenge, configutil::PairingPage::kHardware) == 0) {
    showHostNameLabel(configutil::kHostNameLabelShow | configutil::kHostNameLabelPaired);
    ui.push_cfg_pair->setEnabled(true);
    pairing.HardwarePaired();
    enablePageWidgets(kPageHardware, true);
    appendStatusLog("End Pairing - got paired");
    ui.progressBar_cfg_pairing->setValue(100);
    ui.progressBar_cfg_pairing->hide();
    ui.check_hw_pair_down->hide();
    unsetCursor();
    // Stopped while the messages are open: a message box that waits for the user runs its own
    // event loop, in which further ticks would be delivered.
    dlgTimer->stop();
    prompter.information(this, kPairingNotice, "End Pairing - got paired");
    if (boardFirmwareText == kIncompatibleFirmware)
      prompter.information(this, "Driver Error", kDriverErrorText);
    dlgTimer->start(1000);
    return;
  }
  const configutil::PairingState::HardwareStep step = pairing.HardwareAttemptFailed();
  ui.progressBar_cfg_pairing->setValue(step.progress);
  if (step.timedOut) {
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
  const configutil::PairingState::LanStep step = pairing.LanTick();
  if (step.attempt) {
    ui.progressBar_eLAN_pair->setValue(step.progress);
    if (pairDeviceStep(found, pairingChallenge, configutil::PairingPage::kNetwork) == 0) endLanPairing(true);
    return;
  }
  endLanPairing(false);
}

void DlgTandrelConfig::endLanPairing(bool paired) {
  // Called for both outcomes, with paired telling them apart. On a timeout pairingKey still holds
  // what was there before, as pairDeviceStep writes it only on success.
  pairing.EndLan(paired, pairingHost, pairingKey);
  enablePageWidgets(kPageNetwork, true);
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
  // The order matters: the scan finds the address, the poll fills the labels from it, and the
  // fields below copy those labels. The scan also leaves the discovery socket on the last adapter
  // it asked, so the selected one is set again afterwards.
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
  // The log lines are shown in any case, but without a completed check the button and the returned
  // address keep what they showed before.
  if (!check.checked) return;
  troubleUi.trbl_ret_mac_address->setText(check.returnedMac);
  troubleUi.conflictStatusButton->setText(check.buttonText);
  troubleUi.conflictStatusButton->setStyleSheet(check.buttonStyle);
}
