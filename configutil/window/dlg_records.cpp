// The dialog's table of records and its display: the device list, showing a record in the
// widgets, and the flows that change the table (Add, Delete) or write it (Apply, OK), and
// Cancel. The table's rules are RecordTable's; here they are asked and shown.
#include <QListWidget>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "src/flag_scope.h"
#include "window/dlg_tandrel_config.h"

using configutil::FlagScope;

namespace {

constexpr const char* kNoticeTitle = "TANDReL Notice";

QString RecordName(const CTandrelDevice* record) { return configutil::DisplayName(record->name); }

// The device list's entries stand for their records by the records' name bytes: two names that
// differ in a byte only may show alike, and are still two records with two files.
QByteArray EntryName(const CTandrelDevice* record) { return QByteArray(record->name); }

// The status line's and question's opening for a record's file that another program saved or
// deleted since it was read.
QString ChangedSinceRead(const CTandrelDevice* record, bool gone) {
  return QString("The configuration file [%1.config] was %2 by another program since it was read.")
      .arg(RecordName(record), QString(gone ? "deleted" : "changed"));
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Records and their display

CTandrelDevice* DlgTandrelConfig::loadDeviceRecords(int* count) {
  CTandrelDevice* first = recordTable.Loaded(configList.EnumerateConfigs(records));
  *count = recordCount;
  return first;
}

bool DlgTandrelConfig::recordReadable(const CTandrelDevice* record) const {
  return recordTable.Readable(record);
}

void DlgTandrelConfig::fillDeviceCombo() {
  FlagScope updating(updatingGui);
  ui.combo_cfg_Name->clear();
  reportUnlistedFiles();
  // The listing the records were made from, read again to tell the file each record stands for.
  char files[kMaxConfigs][kConfigPathSize] = {};
  const int listed = FindConfigFiles(files);
  const auto listedFile = [&](int slot) {
    return slot < listed ? std::string_view(files[slot]) : std::string_view();
  };
  const auto fileOf = [&](int slot) {
    const std::string_view file = listedFile(slot);
    return file.substr(0, file.find('.')) == records[slot]->name ? configutil::DisplayName(file)
                                                                 : RecordName(records[slot]) + ".config";
  };
  for (int slot = 0; slot < kMaxConfigs; ++slot) {
    CTandrelDevice* record = records[slot];
    readable[slot] = false;
    if (record == nullptr) continue;
    // A name longer than a record holds was cut: the record would read another file (or none,
    // and show defaults) and be written under the cut name. Such a file is not usable here.
    if (configutil::NameCutFromFile(*record, listedFile(slot))) {
      const std::string_view file = listedFile(slot);
      appendStatusLog(
          QString("The configuration file [%1] has a name of %2 bytes, more than the %3 a TANDReL "
                  "name holds: it is not listed, and nothing is written for it.")
              .arg(configutil::DisplayName(file))
              .arg(file.substr(0, file.find('.')).size())
              .arg(kConfigNameSize - 1));
      // It stands for no file: without a name it is never taken for the file of its cut name
      // (which may be another configuration's, listed after it), never found and never written.
      std::memset(record->name, 0, sizeof record->name);
      continue;
    }
    // Both records would read and write the earlier one's file: the later one is left out.
    if (const int earlier = recordTable.EarlierSlotOfName(slot); earlier >= 0) {
      appendStatusLog(
          QString("The configuration files [%1] and [%2] give the same TANDReL name [%3]: [%2] is "
                  "left out.")
              .arg(fileOf(earlier), fileOf(slot), RecordName(record)));
      continue;
    }
    recordTable.Read(slot);
    if (recordTable.Listed(slot, (deviceEnableFlags_ & configutil::kEnableNullDevice) != 0))
      ui.combo_cfg_Name->addItem(RecordName(record), EntryName(record));
  }
}

void DlgTandrelConfig::reportUnlistedFiles() {
  char directory[kConfigPathSize] = {};
  if (GetConfigDirectory(directory) == 0) return;
  // The records are made from the first kMaxConfigs files of this listing.
  const platform::DirectoryListing listing = platform::ListDirectory(directory, "*.config");
  if (listing.error != 0 || listing.names.size() <= size_t(kMaxConfigs)) return;
  QStringList left;
  for (size_t i = kMaxConfigs; i < listing.names.size(); ++i)
    left << QString("[%1]").arg(configutil::DisplayName(listing.names[i]));
  appendStatusLog(QString("The configuration directory holds %1 configuration files; only the first %2 are "
                          "listed. Left out: %3")
                      .arg(listing.names.size())
                      .arg(kMaxConfigs)
                      .arg(left.join(' ')));
}

void DlgTandrelConfig::showDevice(CTandrelDevice* record, int displayFlags) {
  if (record == nullptr) return;
  using namespace configutil;
  if ((displayFlags & kShowAnglesOnly) == 0 && !showRecordWidgets(record, displayFlags)) return;
  // A reset to the model's defaults always shows them.
  const bool reset = (displayFlags & (kShowAnglesOnly | kShowResetToDefaults)) == kShowResetToDefaults;
  if ((displayFlags & kShowKeepAngles) == 0 || reset)
    std::copy(std::begin(record->ResetAngle), std::end(record->ResetAngle), displayedAngles.begin());
  showResetAngles(ui.combo_cfg_reset, true);
}

bool DlgTandrelConfig::showRecordWidgets(CTandrelDevice* record, int displayFlags) {
  using namespace configutil;
  // 1.
  if (ui.combo_cfg_Name->findData(EntryName(record)) < 0) {
    appendStatusLog("Failed to show the current TANDReL device.");
    return false;
  }
  // 2.
  switch (record->ModelType) {
    case kModelGrandisA:
      ui.combo_cfg_Model->setCurrentIndex(0);
      fillWorkspaceCombo(true, displayFlags | kShowGrandisWorkspaces);
      break;
    case kModelTabla:
      ui.combo_cfg_Model->setCurrentIndex(2);
      fillWorkspaceCombo(false, displayFlags | kShowGrandisWorkspaces);
      break;
    case kModelGrandis6DOF:
      ui.combo_cfg_Model->setCurrentIndex(1);
      fillWorkspaceCombo(true, displayFlags | kShow6DOFWorkspaces);
      break;
    case kModelCorvo:
      ui.combo_cfg_Model->setCurrentIndex(3);
      fillWorkspaceCombo(false, displayFlags | kShowGrandisWorkspaces);
      break;
    case kModelUlmar:
    case kModelNull:
    case kModel2DOF: {
      int index = -1;
      handleUpdateModelType(record->ModelType, &index, 1);
      ui.combo_cfg_Model->setCurrentIndex(index);
      fillWorkspaceCombo(false, displayFlags | kShowGrandisWorkspaces);
      break;
    }
    default:
      appendStatusLog("Invalid model detected in current TANDReL device.");
      return false;
  }
  // 3.
  ui.check_cfg_highforce->setChecked(record->HighForce != 0);
  ui.check_cfg_reversehandle->setChecked(record->ReverseHandle != 0);
  ui.check_cfg_Ulmar->setChecked(record->Ulmar3Button != 0);
  ui.check_cfg_gimbalencs->setChecked(record->Gimbal != 0);
  // 4.
  QRadioButton* radios[3] = {ui.check_cfg_no_attachments, ui.check_cfg_thumb, ui.check_cfg_scissors};
  switch (record->Extra6DOFOption) {
    case kAttachmentNone:
    case kAttachmentThumb:
    case kAttachmentScissors:
      ui.check_cfg_Pinch->setChecked(true);
      for (int i = 0; i < 3; ++i) {
        const bool chosen = i == record->Extra6DOFOption;
        radios[i]->setVisible(true);
        radios[i]->setAutoExclusive(chosen);
        radios[i]->setChecked(chosen);
      }
      break;
    case kNoPinch:
      // Not attachment capable: neither the box nor the buttons keep another record's state,
      // which the next gathering would write into this record.
      ui.check_cfg_Pinch->setChecked(false);
      for (QRadioButton* radio : radios) {
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setVisible(false);
      }
      break;
    default:
      appendStatusLog("Invalid Extra6DOFOption detected in current TANDReL device.");
      return false;
  }
  // 5.
  fillInterfaceCombo(true, displayFlags);
  // 6.
  ui.check_cfg_swinterrupt->setChecked(record->SoftwareInterrupt != 0);
  ui.check_cfg_daisychain->setChecked(record->Channel == 1);
  // 7.
  if (displayFlags & kShowResetToDefaults) {
    appendStatusLog("Manually change Mode - reset to default Reset Angles");
    setDefaultResetAngles(true);
  }
  return true;
}

void DlgTandrelConfig::selectDeviceByName() {
  if (!ready || updatingGui) return;
  CTandrelDevice* record = recordTable.Named(ui.combo_cfg_Name->currentData().toByteArray());
  if (record == nullptr) {
    appendStatusLog("Cannot find the selected TANDReL Configuration file.");
    return;
  }
  // A workspace chosen for the record shown before is not this record's: it shows its own (L1).
  workspaceChoice = -1;
  currentRecord = record;
  FlagScope updating(updatingGui);
  showDevice(record, 0);
}

void DlgTandrelConfig::enablePageWidgets(int page, bool enable) {
  std::vector<QWidget*> widgets = {ui.push_ClearErr, ui.push_OutputFile, ui.push_OK,
                                   ui.push_Cancel,   ui.push_Apply,      ui.listWidget_content};
  switch (page) {
    case configutil::kPageHardware:
      widgets.insert(widgets.end(), {ui.combo_cfg_Name,
                                     ui.combo_cfg_Model,
                                     ui.combo_cfg_Workspace,
                                     ui.combo_cfg_Interface,
                                     ui.combo_cfg_Adapter,
                                     ui.push_cfg_add,
                                     ui.push_cfg_delete,
                                     ui.push_cfg_setdefault,
                                     ui.check_cfg_currentmodel,
                                     ui.check_cfg_gimbalencs,
                                     ui.check_cfg_reversehandle,
                                     ui.check_cfg_highforce,
                                     ui.check_cfg_Ulmar,
                                     ui.check_cfg_Pinch,
                                     ui.check_cfg_thumb,
                                     ui.check_cfg_scissors,
                                     ui.check_cfg_no_attachments,
                                     ui.check_cfg_swinterrupt,
                                     ui.check_cfg_daisychain,
                                     ui.push_cfg_pair,
                                     ui.push_cfg_more,
                                     ui.combo_cfg_reset,
                                     ui.lineE_cfg_rang_0,
                                     ui.lineE_cfg_rang_1,
                                     ui.lineE_cfg_rang_2,
                                     ui.lineE_cfg_rang_3,
                                     ui.lineE_cfg_rang_4,
                                     ui.lineE_cfg_rang_5});
      break;
    case configutil::kPageReset:
      widgets.insert(widgets.end(), {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3, ui.lineE_Ang4,
                                     ui.lineE_Ang5, ui.lineE_Ang6, ui.combo_reset});
      break;
    case configutil::kPageAdvance:
      for (QLineEdit* field : ui.page_advance->findChildren<QLineEdit*>()) widgets.push_back(field);
      break;
    case configutil::kPageNetwork:
      widgets.insert(
          widgets.end(),
          {ui.push_eLAN_Pairing, ui.push_eLAN_ScanDevice, ui.push_eLAN_UpdateName, ui.combo_eLAN_IPConfig,
           ui.label_eLAN_MacAddress, ui.push_eLAN_SelectAdaptor, ui.push_eLAN_SetIPConfig,
           ui.lineEdit_eLAN_ConfigIP, ui.lineEdit_eLAN_ConfigMask, ui.lineEdit_eLAN_ConfigGateway});
      if (userMode_ < configutil::kUserModeAdministrator)
        ui.push_eLAN_Load->hide();
      else
        widgets.push_back(ui.push_eLAN_Load);
      break;
    default:
      break;
  }
  for (QWidget* widget : widgets) widget->setEnabled(enable);
}

// ----------------------------------------------------------------------------------------------
// Add, Delete, Apply, OK, Cancel

void DlgTandrelConfig::updateButtonAdd() {
  if (const std::optional<QString> refusal = recordTable.AddRefusal()) {
    appendStatusLog(*refusal);
    prompter.information(this, kNoticeTitle, *refusal);
    return;
  }
  if (recordReadable(currentRecord)) gatherDeviceFromGui(currentRecord);

  const std::optional<QString> answer =
      prompter.getText(this, "Add New TANDReL", "Name:", QLineEdit::Normal, "");
  const QByteArray name = answer ? answer->toLocal8Bit() : QByteArray();
  if (!answer || !recordTable.NameUsable(name)) {
    appendStatusLog("Failed to retrieve the newly added TANDReL name");
    return;
  }
  // A file the list does not show (beyond its 20, or made by another program since) is not
  // taken over by a new configuration.
  if (configutil::ConfigFileExists(name)) {
    const QString text =
        QString("The configuration file [%1.config] exists already. Choose another name for the new TANDReL.")
            .arg(configutil::DisplayName(std::string_view(name.constData(), size_t(name.size()))));
    appendStatusLog(text);
    prompter.information(this, kNoticeTitle, text);
    return;
  }
  CTandrelDevice* record = configList.CreateConfig(name.constData());
  if (record != nullptr && !recordTable.Place(record)) {
    // The list's count no longer matches the table: the record would land in a foreign slot.
    --configList.count;
    delete record;
    record = nullptr;
  }
  if (record == nullptr) {
    appendStatusLog("TANDReL Manager failed to add a new TANDReL");
    return;
  }
  {
    FlagScope updating(updatingGui);
    ui.combo_cfg_Name->addItem(RecordName(record), EntryName(record));
    ui.combo_cfg_Name->setCurrentIndex(ui.combo_cfg_Name->count() - 1);
  }
  currentRecord = record;
  workspaceChoice = -1;
  createTemporaryDevice(configutil::kTempTabla);
}

void DlgTandrelConfig::updateButtonDelete() {
  if (const std::optional<QString> refusal = recordTable.DeleteRefusal()) {
    appendStatusLog(*refusal);
    prompter.information(this, kNoticeTitle, *refusal);
    return;
  }
  if (currentRecord == nullptr) return;
  const QString name = RecordName(currentRecord);
  const QMessageBox::StandardButton answer = prompter.question(
      this, "TANDReL Delete Notice",
      QString("You are going to delete the selected TANDReL [%1].\nAre you sure to delete this TANDReL?")
          .arg(name),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;

  const int comboIndex = ui.combo_cfg_Name->findData(EntryName(currentRecord));
  char directory[kConfigPathSize] = {};
  bool fileExists =
      GetConfigDirectory(directory) != 0 &&
      platform::PathExists(platform::JoinPath(directory, std::string(currentRecord->name) + ".config"));
  const configutil::FileCheck check = recordTable.CheckFile(currentRecord->id);
  if (fileExists && check.noneOfOurs) {
    // No file was there when the record was read or added, and none was written here since: the
    // file is another program's, and it stays.
    appendStatusLog(QString("The configuration file [%1.config] was made by another program, not by this "
                            "dialog. It is left as it is now.")
                        .arg(name));
    fileExists = false;
  } else if (fileExists && !check.asRead) {
    // Another program saved the file since it was read: it goes only when the user agrees.
    const QString since = ChangedSinceRead(currentRecord, false);
    if (prompter.question(this, "TANDReL Delete Notice", since + "\nDelete it all the same?",
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      appendStatusLog(since +
                      QString(" It is left as it is now; the TANDReL [%1] is not deleted.").arg(name));
      return;
    }
  }
  if (fileExists) {
    if (!configList.DeleteConfig(currentRecord->name)) {
      appendStatusLog("TANDReL Manager cannot delete the device");
      return;
    }
  } else {
    // No file of this dialog's to remove: added and never applied, another program's, or gone.
    --configList.count;
  }

  // The record is released with its slot; the later records move down.
  recordTable.Remove(currentRecord->id);
  currentRecord = nullptr;

  appendStatusLog(QString("The selected TANDReL [%1] was deleted.").arg(name));
  {
    FlagScope updating(updatingGui);
    ui.combo_cfg_Name->removeItem(comboIndex);
    ui.combo_cfg_Name->setCurrentIndex(0);
  }
  currentRecord = records[0];
  selectDeviceByName();
}

QStringList DlgTandrelConfig::applyRecords() {
  QStringList failed;
  for (int slot = 0; slot < kMaxConfigs; ++slot) {
    // A record whose file could not be read is not written back over that file.
    if (!recordTable.Writable(slot)) continue;
    if (!mayWriteOverFile(slot)) continue;
    if (!recordTable.Write(slot)) failed << RecordName(records[slot]);
  }
  return failed;
}

bool DlgTandrelConfig::mayWriteOverFile(int slot) {
  const configutil::FileCheck check = recordTable.CheckFile(slot);
  if (check.asRead) return true;
  // Another program saved or deleted the file since it was read: what it did stands unless the
  // user changed this configuration here and chooses to replace it.
  const QString since = ChangedSinceRead(records[slot], check.gone);
  if (check.changedHere) {
    const QString ask = since + (check.gone ? "\nWrite it again with the settings of this dialog?"
                                            : "\nReplace it with the settings of this dialog?");
    if (prompter.question(this, "TANDReL Overwrite Notice", ask, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) == QMessageBox::Yes)
      return true;
  }
  appendStatusLog(since + " It is left as it is now.");
  return false;
}

void DlgTandrelConfig::updateButtonApply() { applySettings(); }

bool DlgTandrelConfig::applySettings() {
  setWaitCursor();
  QStringList notices;
  if (recordReadable(currentRecord) && gatherDeviceFromGui(currentRecord) != 0) {
    notices << QString("The settings of the TANDReL configuration [%1] are not valid: nothing was written.")
                   .arg(RecordName(currentRecord));
  } else {
    for (const QString& name : applyRecords())
      notices << QString("Failed to write the TANDReL configuration [%1].").arg(name);
  }
  unsetCursor();
  for (const QString& text : notices) {
    appendStatusLog(text);
    prompter.information(this, kNoticeTitle, text);
  }
  return notices.isEmpty();
}

void DlgTandrelConfig::updateButtonOk() {
  if (!applySettings()) return;
  exitFlags_ |= kExitOk;
  accept();
}

void DlgTandrelConfig::updateButtonCancel() {
  const QMessageBox::StandardButton answer =
      prompter.question(this, "Settings Cancel Notice",
                        "The TANDReL Configuration settings will not be applied.\nAre you sure to exit the "
                        "TANDReL Configuration?",
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  exitFlags_ |= kExitCancelConfirmed;
  reject();
}

void DlgTandrelConfig::reject() {
  // A program ended in the middle of a load can leave the device without firmware; a pairing is
  // waited for in the same way.
  if (loader.state() != FirmwareLoadState::kIdle) {
    appendStatusLog("The firmware load is running: the dialog cannot be closed before it has ended.");
    return;
  }
  if (pairing.pairingActive) {
    appendStatusLog("The pairing is running: the dialog cannot be closed before it has ended.");
    return;
  }
  QDialog::reject();
}
