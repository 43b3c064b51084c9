// The Hardware page of the configuration dialog: the device, model, workspace, interface and
// adapter lists, the option boxes, the records' flows (Add, Delete, Defaults, Apply, OK,
// Cancel), the start-up switches and the network adapters the page's listing uses.
#include <QDir>
#include <QIcon>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "devaccess/ieee1394_lookup.h"
#include "devaccess/mdns_discovery.h"
#include "platform/paths.h"
#include "src/flag_scope.h"
#include "window/dlg_tandrel_config.h"

using configutil::FlagScope;

namespace {

constexpr int kPageHardware = 0;
constexpr int kPageNetwork = 3;
constexpr const char* kNoticeTitle = "TANDReL Notice";
constexpr int kMaxNameBytes = kConfigNameSize - 1;

QString RecordName(const CTandrelDevice* record) { return QString::fromLocal8Bit(record->name); }

// The environment entry that holds `name` in any letter case, matched over the whole entry.
const QString* FindEnvironmentEntry(const QStringList& environment, const char* name) {
  for (const QString& entry : environment) {
    if (entry.contains(QLatin1String(name), Qt::CaseInsensitive)) return &entry;
  }
  return nullptr;
}

// A name that can stand as a .config file's name and comes back as the same record name.
bool UsableConfigName(const QByteArray& name) {
  if (name.isEmpty() || name.size() > kMaxNameBytes) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The list cuts a file's name at its first '.'.
    if (byte < 0x20 || byte == 0x7F || std::strchr("\\/:*?\"<>|.", c) != nullptr) return false;
  }
  return true;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Start-up switches

void DlgTandrelConfig::readManufacturingMode() {
  const QString* entry = FindEnvironmentEntry(environmentList, "KVX_MANUFACTURING");
  if (entry == nullptr) {
    userMode_ = 0;
    return;
  }
  bool ok = false;
  const int mode = entry->section('=', 1, 1).toInt(&ok, 10);
  if (!ok) {
    appendStatusLog("Failed to convert Mode settings to valid integer.");
    return;
  }
  if (mode & 0x1000) {
    userMode_ = 2;
    appendStatusLog("Administrator Mode detected.");
  } else {
    userMode_ = 1;
    appendStatusLog("Manufacturing Mode detected.");
  }
}

void DlgTandrelConfig::readDeviceEnableFlags() {
  struct Switch {
    const char* name;
    int bit;
    const char* line;
  };
  static constexpr Switch kSwitches[] = {{"KVX_ALLOW_NULL_TANDREL", 1, "NULL device detected."},
                                         {"KVX_ENABLE_ORBISANT_DEVICE", 2, "Ulmar device detected."},
                                         {"KVX_ENABLE_HALVERN_DEVICE", 4, "2DOF device detected."}};
  deviceEnableFlags_ = 0;
  for (const QString& entry : environmentList) {
    for (const Switch& option : kSwitches) {
      if ((deviceEnableFlags_ & option.bit) == 0 &&
          entry.contains(QLatin1String(option.name), Qt::CaseInsensitive)) {
        deviceEnableFlags_ |= option.bit;
        appendStatusLog(option.line);
      }
    }
    if (deviceEnableFlags_ == 7) break;
  }
}

bool DlgTandrelConfig::resolveConfigDirectory(QString* out) {
  if (const QString* entry = FindEnvironmentEntry(environmentList, "TANDREL_CONFIG_DIRECTORY")) {
    const QString value = entry->section('=', 1);
    if (!value.isEmpty() && platform::IsUsableDirectory(value.toStdString())) {
      *out = value;
      return true;
    }
  }
  const auto documents = platform::CommonDocumentsFolder();
  if (!documents || documents->empty()) {
    appendStatusLog("Failed to get CSIDL_COMMON_DOCUMENTS path.");
    return false;
  }
  const std::string path = platform::JoinPath(*documents, "Veltrane");
  if (!platform::IsDirectory(path) && !QDir().mkpath(QString::fromStdString(path))) {
    appendStatusLog(
        QString("Failed to create TANDReL Configuration directory [%1].").arg(QString::fromStdString(path)));
    return false;
  }
  *out = QString::fromStdString(path);
  return true;
}

// ----------------------------------------------------------------------------------------------
// Records and their display

bool DlgTandrelConfig::recordReadable(const CTandrelDevice* record) const {
  return record != nullptr && record->id >= 0 && record->id < kMaxConfigs && records[record->id] == record &&
         readable[record->id];
}

void DlgTandrelConfig::fillDeviceCombo() {
  FlagScope updating(updatingGui);
  ui.combo_cfg_Name->clear();
  for (int slot = 0; slot < kMaxConfigs; ++slot) {
    CTandrelDevice* record = records[slot];
    readable[slot] = false;
    if (record == nullptr) continue;
    readable[slot] = record->ReadConfig();
    if (readable[slot] && (record->ModelType != kModelNull || (deviceEnableFlags_ & 1) != 0))
      ui.combo_cfg_Name->addItem(RecordName(record));
  }
}

bool DlgTandrelConfig::showRecordWidgets(CTandrelDevice* record, int displayFlags) {
  using namespace configutil;
  // 1.
  if (ui.combo_cfg_Name->findText(RecordName(record), Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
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
    case 0:
    case 1:
    case 2:
      ui.check_cfg_Pinch->setChecked(true);
      for (int i = 0; i < 3; ++i) {
        const bool chosen = i == record->Extra6DOFOption;
        radios[i]->setVisible(true);
        radios[i]->setAutoExclusive(chosen);
        radios[i]->setChecked(chosen);
      }
      break;
    case 3:
      for (QRadioButton* radio : radios) radio->setVisible(ui.check_cfg_Pinch->isChecked());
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
  const QString name = ui.combo_cfg_Name->currentText();
  for (CTandrelDevice* record : records) {
    if (record != nullptr && RecordName(record) == name) {
      currentRecord = record;
      FlagScope updating(updatingGui);
      showDevice(record, 0);
      return;
    }
  }
  appendStatusLog("Cannot find the selected TANDReL Configuration file.");
}

void DlgTandrelConfig::enablePageWidgets(int page, bool enable) {
  std::vector<QWidget*> widgets = {ui.push_ClearErr, ui.push_OutputFile, ui.push_OK,
                                   ui.push_Cancel,   ui.push_Apply,      ui.listWidget_content};
  switch (page) {
    case 0:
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
    case 1:
      widgets.insert(widgets.end(), {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3, ui.lineE_Ang4,
                                     ui.lineE_Ang5, ui.lineE_Ang6, ui.combo_reset});
      break;
    case 2:
      for (QLineEdit* field : ui.page_advance->findChildren<QLineEdit*>()) widgets.push_back(field);
      break;
    case 3:
      widgets.insert(
          widgets.end(),
          {ui.push_eLAN_Pairing, ui.push_eLAN_ScanDevice, ui.push_eLAN_UpdateName, ui.combo_eLAN_IPConfig,
           ui.label_eLAN_MacAddress, ui.push_eLAN_SelectAdaptor, ui.push_eLAN_SetIPConfig,
           ui.lineEdit_eLAN_ConfigIP, ui.lineEdit_eLAN_ConfigMask, ui.lineEdit_eLAN_ConfigGateway});
      if (userMode_ < 2)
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
// Model defaults

void DlgTandrelConfig::fillModelCombo() {
  FlagScope updating(updatingGui);
  ui.combo_cfg_Model->clear();
  for (int i = 0; i < 4; ++i) ui.combo_cfg_Model->addItem(configutil::kModelNames[size_t(i)].text);
  if (deviceEnableFlags_ & 1) ui.combo_cfg_Model->addItem("NULL");
  if (deviceEnableFlags_ & 2) ui.combo_cfg_Model->addItem("Ulmar");
  if (deviceEnableFlags_ & 4) ui.combo_cfg_Model->addItem("Halvern Controller");
  ui.combo_cfg_reset->setCurrentIndex(0);
  ui.combo_reset->setCurrentIndex(0);
}

int DlgTandrelConfig::handleUpdateModelType(int modelType, int* value, int direction) {
  int ignored = -1;
  if (value == nullptr) value = &ignored;
  QStringList messages;
  int result = -1;
  if (direction == 0) {
    result = configutil::ModelTypeFromText(ui.combo_cfg_Model->currentText(), value, &messages);
  } else if (direction == 1) {
    const int index = configutil::ModelNameIndex(modelType);
    if (index < 0) {
      messages << "The model type is invalid.";
      *value = -1;
    } else {
      *value = ui.combo_cfg_Model->findText(configutil::kModelNames[size_t(index)].text,
                                            Qt::MatchExactly | Qt::MatchCaseSensitive);
      result = 0;
    }
  } else {
    messages << "Invalid option in Model Type and invalid Combo Box update.";
    *value = -1;
  }
  for (const QString& line : messages) appendStatusLog(line);
  return result;
}

void DlgTandrelConfig::fillWorkspaceCombo(bool show, int displayFlags) {
  using namespace configutil;
  QWidget* modelBoxes[] = {
      ui.check_cfg_gimbalencs, ui.check_cfg_reversehandle, ui.check_cfg_highforce, ui.check_cfg_Pinch,
      ui.check_cfg_thumb,      ui.check_cfg_scissors,      ui.check_cfg_Ulmar,     ui.groupbox_6dof};
  if (!show) {
    ui.combo_cfg_Workspace->hide();
    ui.label_cfgtext_workspace->hide();
    for (QWidget* box : modelBoxes) box->hide();
  } else {
    ui.combo_cfg_Workspace->show();
    ui.label_cfgtext_workspace->show();
    ui.combo_cfg_Workspace->clear();
    const bool byChoice = (displayFlags & kShowKeepAngles) != 0 || workspaceChoice >= 0;
    if (displayFlags & kShow6DOFWorkspaces) {
      ui.combo_cfg_Workspace->addItems({"1.5", "3.0"});
      ui.groupbox_6dof->show();
      ui.check_cfg_Pinch->show();
      ui.check_cfg_gimbalencs->hide();
      ui.check_cfg_Ulmar->hide();
      ui.check_cfg_reversehandle->setVisible(userMode_ >= 1);
      const bool small = byChoice ? workspaceChoice == 1 : currentRecord->L1 == 209.55;
      ui.combo_cfg_Workspace->setCurrentIndex(small ? 0 : 1);
      ui.check_cfg_highforce->setVisible(small);
    } else if (displayFlags & kShowGrandisWorkspaces) {
      ui.combo_cfg_Workspace->addItems({"1.0", "1.5", "3.0"});
      ui.check_cfg_gimbalencs->show();
      for (QWidget* box :
           {static_cast<QWidget*>(ui.check_cfg_reversehandle), static_cast<QWidget*>(ui.check_cfg_Pinch),
            static_cast<QWidget*>(ui.check_cfg_thumb), static_cast<QWidget*>(ui.check_cfg_scissors),
            static_cast<QWidget*>(ui.check_cfg_Ulmar), static_cast<QWidget*>(ui.groupbox_6dof)})
        box->hide();
      int index = 2;
      if (byChoice) {
        if (workspaceChoice == 1) index = 1;
        if (workspaceChoice == 0) index = 0;
      } else {
        if (currentRecord->L1 == 209.55) index = 1;
        if (currentRecord->L1 == 139.7) index = 0;
      }
      ui.combo_cfg_Workspace->setCurrentIndex(index);
      ui.check_cfg_highforce->setVisible(index == 1);
    }
  }
  ui.check_cfg_Ulmar->hide();
  setModelPicture();
}

void DlgTandrelConfig::setModelPicture() {
  if (currentRecord == nullptr || ui.listWidget_content->count() == 0) return;
  const QString base = ":/DlgTandrelConfig/Resources/";
  const QString workspace = ui.combo_cfg_Workspace->currentText();
  QString picture;
  switch (currentRecord->ModelType) {
    case kModelGrandisA:
      picture = workspace == "1.0"   ? "Grandis_1_0Resize.bmp"
                : workspace == "1.5" ? "Grandis_1_5Resize.bmp"
                                     : "Grandis_3_0Resize.bmp";
      break;
    case kModelTabla:
      picture = "TablaResize.bmp";
      break;
    case kModelGrandis6DOF:
      picture = workspace == "1.5" ? "Grandis_1_5_6DOFResize.bmp" : "Grandis_3_0_6dofResize.bmp";
      break;
    case kModelCorvo:
      picture = "CorvoResize.bmp";
      break;
    default:
      return;
  }
  ui.listWidget_content->item(0)->setIcon(QIcon(base + picture));
}

void DlgTandrelConfig::fillPortCombo() {
  adapterListHolds1394 = false;
  ui.combo_cfg_Adapter->clear();
  ui.combo_cfg_Adapter->addItems({"LPT 1", "LPT 2", "LPT 3", "LPT 4"});
  ui.combo_cfg_Adapter->setCurrentIndex(currentRecord->EPPDevice - 1);
}

void DlgTandrelConfig::fillInterfaceCombo(bool show, int displayFlags) {
  QWidget* lists[] = {ui.combo_cfg_Interface, ui.combo_cfg_Adapter, ui.label_cfgtext_adapter,
                      ui.label_cfgtext_interface, ui.label_cfg_interface};
  if (!show) {
    for (QWidget* widget : lists) widget->hide();
    ui.label_cfgtext_hostname->hide();
    ui.label_cfgtext_adapter->setText("Adapter Number:");
    ui.label_cfg_interface->setText(QString());
    ui.push_cfg_pair->hide();
    ui.troubleShootButton->hide();
    return;
  }
  for (QWidget* widget : lists) widget->show();
  ui.label_cfgtext_hostname->hide();
  ui.troubleShootButton->hide();
  ui.push_cfg_pair->hide();
  ui.combo_cfg_Interface->clear();

  CTandrelDevice* record = currentRecord;
  auto select = [&](const char* item, const char* label) {
    ui.combo_cfg_Interface->setCurrentIndex(ui.combo_cfg_Interface->findText(item));
    ui.label_cfgtext_adapter->setText(label);
  };
  auto selectLan = [&] {
    ui.troubleShootButton->show();
    select("LAN port", "Host Name:");
    ui.combo_cfg_Adapter->show();
    ui.label_cfgtext_hostname->show();
    selectedHostName = QString::fromLocal8Bit(record->HostName);
    std::memcpy(pairingKey, record->SafetyKey, sizeof pairingKey);
    showHostNameLabel(1);
    ui.push_cfg_pair->show();
  };
  int preferred = 0;
  const char* preferredItem = nullptr;
  const char* preferredLabel = nullptr;
  switch (record->ModelType) {
    case kModelCorvo:
    case kModel2DOF:
      ui.combo_cfg_Interface->addItems({"1394 port", "LAN port"});
      if (record->CardType == kCard1394) {
        select("1394 port", "Serial Number:");
        ui.label_cfg_interface->setText(QString());
      } else if (record->CardType == kCardLAN) {
        selectLan();
      } else {
        preferred = kCard1394;
        preferredItem = "1394 port";
        preferredLabel = "Serial Number:";
      }
      break;
    case kModelNull:
      ui.combo_cfg_Interface->addItem("NULL port");
      if (record->CardType == kCardNull) {
        select("NULL port", "Adapter Number:");
        ui.label_cfg_interface->setText(QString());
      } else {
        preferred = kCardNull;
        preferredItem = "NULL port";
        preferredLabel = "Adapter Number:";
      }
      break;
    case kModelGrandisA:
    case kModelTabla:
    case kModelGrandis6DOF:
    case kModelUlmar:
      ui.combo_cfg_Interface->addItems({"Parallel port", "1394 port", "LAN port"});
      if (record->CardType == kCardEPP || record->CardType == kCardDoubleEPP) {
        select("Parallel port", "Port Number:");
      } else if (record->CardType == kCard1394) {
        select("1394 port", "Serial Number:");
        ui.troubleShootButton->hide();
      } else if (record->CardType == kCardLAN) {
        selectLan();
      } else {
        preferred = kCardEPP;
        preferredItem = "Parallel port";
        preferredLabel = "Port Number:";
      }
      break;
    default:
      appendStatusLog("Invalid model detected in current TANDReL device.");
      return;
  }
  if (preferredItem != nullptr) {
    if ((displayFlags & configutil::kShowResetToDefaults) == 0) {
      appendStatusLog("Invalid card type detected in current TANDReL device.");
      return;
    }
    record->CardType = preferred;
    select(preferredItem, preferredLabel);
    if (preferred == kCard1394 || preferred == kCardNull) ui.label_cfg_interface->setText(QString());
    appendStatusLog("Manually change Mode - set to preferred interface");
  }
  // 4.
  if (record->CardType == kCard1394) {
    ui.troubleShootButton->hide();
    // The box has no effect off the parallel port.
    ui.check_cfg_swinterrupt->hide();
    refreshHardwareStatus(0);
  } else if (record->CardType == kCardEPP || record->CardType == kCardDoubleEPP) {
    ui.troubleShootButton->hide();
    fillPortCombo();
    ui.check_cfg_swinterrupt->show();
  } else {
    ui.check_cfg_swinterrupt->hide();
  }
  ui.check_cfg_daisychain->setVisible(record->ModelType == kModelTabla);
  if (record->CardType == kCardLAN) {
    ui.troubleShootButton->show();
    refreshHardwareStatus(2);
  }
}

void DlgTandrelConfig::showHostNameLabel(int flags) {
  if (flags & 1) ui.label_cfgtext_hostname->setText("eTANDReL name: " + selectedHostName);
}

void DlgTandrelConfig::setDefaultResetAngles(bool write) {
  if (write && currentRecord != nullptr) configutil::SetDefaultResetAngles(*currentRecord);
}

configutil::DialogChoices DlgTandrelConfig::dialogChoices() const {
  configutil::DialogChoices choices;
  choices.deviceText = ui.combo_cfg_Name->currentText();
  choices.modelText = ui.combo_cfg_Model->currentText();
  choices.workspaceText = ui.combo_cfg_Workspace->currentText();
  choices.interfaceText = ui.combo_cfg_Interface->currentText();
  choices.gimbal = ui.check_cfg_gimbalencs->isChecked();
  choices.highForce = ui.check_cfg_highforce->isChecked();
  choices.reverseHandle = ui.check_cfg_reversehandle->isChecked();
  choices.ulmar3Button = ui.check_cfg_Ulmar->isChecked();
  choices.pinch = ui.check_cfg_Pinch->isChecked();
  choices.thumb = ui.check_cfg_thumb->isChecked();
  choices.scissors = ui.check_cfg_scissors->isChecked();
  choices.noAttachments = ui.check_cfg_no_attachments->isChecked();
  choices.swInterrupt = ui.check_cfg_swinterrupt->isChecked();
  choices.daisyChain = ui.check_cfg_daisychain->isChecked();
  choices.adapterIndex = ui.combo_cfg_Adapter->currentIndex();
  choices.adapterData = ui.combo_cfg_Adapter->currentData(Qt::UserRole);
  choices.selectedHostName = selectedHostName;
  std::copy(std::begin(pairingKey), std::end(pairingKey), choices.pairingKey.begin());
  choices.resetAngleTexts = {ui.lineE_Ang1->text(), ui.lineE_Ang2->text(), ui.lineE_Ang3->text(),
                             ui.lineE_Ang4->text(), ui.lineE_Ang5->text(), ui.lineE_Ang6->text()};
  choices.resetAngleFormat = resetFieldsFormat;
  return choices;
}

int DlgTandrelConfig::gatherDeviceFromGui(CTandrelDevice* record) {
  if (record == nullptr) return -1;
  QStringList messages;
  const configutil::GatherOutcome outcome =
      configutil::GatherDevice(dialogChoices(), *record, displayedAngles, &messages);
  for (const QString& line : messages) appendStatusLog(line);
  if (outcome.result != -1 && outcome.result != 1) ui.push_cfg_delete->setEnabled(outcome.deleteEnabled);
  return outcome.result;
}

void DlgTandrelConfig::createTemporaryDevice(int flags) {
  if (!recordReadable(currentRecord)) return;
  QStringList messages;
  int displayFlags = 0;
  std::unique_ptr<CTandrelDevice> fresh =
      configutil::CreateTemporaryRecord(flags, *currentRecord, dialogChoices(), &displayFlags, &messages);
  for (const QString& line : messages) appendStatusLog(line);
  if (fresh == nullptr) return;
  workspaceChoice = 1;
  const int slot = currentRecord->id;
  fresh->id = slot;
  delete records[slot];
  records[slot] = fresh.release();
  currentRecord = records[slot];
  if ((flags & configutil::kTempDoNotShow) == 0) {
    FlagScope updating(updatingGui);
    showDevice(currentRecord, displayFlags);
  }
}

// ----------------------------------------------------------------------------------------------
// Selection and editing slots

void DlgTandrelConfig::updateSelectedTandrel(int) {
  if (!ready || updatingGui) return;
  if (recordReadable(currentRecord)) gatherDeviceFromGui(currentRecord);
  selectDeviceByName();
  updateResetAngle();
}

void DlgTandrelConfig::updateSelectedModel(int) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  int model = -1;
  if (configutil::ModelTypeFromText(ui.combo_cfg_Model->currentText(), &model, nullptr) != 0 || model < 0) {
    appendStatusLog("The selected model is invalid.");
  } else {
    currentRecord->ModelType = model;
  }
  {
    FlagScope updating(updatingGui);
    showDevice(currentRecord, configutil::kShowResetToDefaults);
  }
  updateResetAngle();
}

void DlgTandrelConfig::updateSelectedWorkspace(int) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  const QString text = ui.combo_cfg_Workspace->currentText();
  const int index = text == "1.0" ? 0 : text == "1.5" ? 1 : text == "3.0" ? 2 : -1;
  workspaceChoice = index;
  if (index >= 0) {
    FlagScope updating(updatingGui);
    showDevice(currentRecord, configutil::kShowKeepAngles);
  }
  displayedAngles.fill(0.0);
  FlagScope updating(updatingGui);
  showResetAngles(ui.combo_cfg_reset, true);
}

void DlgTandrelConfig::updateSelectedInterface(int) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  const QString text = ui.combo_cfg_Interface->currentText();
  int card = -1;
  if (text == "Parallel port") card = kCardEPP;
  if (text == "1394 port") card = kCard1394;
  if (text == "NULL port") card = kCardNull;
  if (text == "LAN port") card = kCardLAN;
  if (card >= 0) {
    currentRecord->CardType = card;
    FlagScope updating(updatingGui);
    showDevice(currentRecord, 0);
  }
  hardwareListStale = true;
}

void DlgTandrelConfig::updateSelectedAdapter(int index) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  QStringList messages;
  configutil::ApplyAdapterSelection(*currentRecord, index,
                                    ui.combo_cfg_Adapter->itemData(index, Qt::UserRole), &messages);
  for (const QString& line : messages) appendStatusLog(line);
}

bool DlgTandrelConfig::editingAllowed() const { return ready && !updatingGui && currentRecord != nullptr; }

void DlgTandrelConfig::showCurrentRecord() {
  FlagScope updating(updatingGui);
  showDevice(currentRecord, 0);
}

void DlgTandrelConfig::updateGimbalEnc() {
  if (!editingAllowed()) return;
  currentRecord->Gimbal = ui.check_cfg_gimbalencs->isChecked() ? 1 : 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updateReverseHandle() {
  if (!editingAllowed()) return;
  currentRecord->ReverseHandle = ui.check_cfg_reversehandle->isChecked() ? 1 : 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updateHighForce() {
  if (!editingAllowed()) return;
  currentRecord->HighForce = ui.check_cfg_highforce->isChecked() ? 1 : 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updateUlmar3Button() {
  if (!editingAllowed()) return;
  currentRecord->Ulmar3Button = ui.check_cfg_Ulmar->isChecked() ? 1 : 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updatePinch() {
  if (!editingAllowed()) return;
  if (ui.check_cfg_Pinch->isChecked()) {
    // A later box overrides an earlier one.
    if (ui.check_cfg_thumb->isChecked()) currentRecord->Extra6DOFOption = 1;
    if (ui.check_cfg_scissors->isChecked()) currentRecord->Extra6DOFOption = 2;
    if (ui.check_cfg_no_attachments->isChecked()) currentRecord->Extra6DOFOption = 0;
  } else {
    currentRecord->Extra6DOFOption = 3;
  }
  showCurrentRecord();
}

void DlgTandrelConfig::updateThumb() {
  if (!editingAllowed()) return;
  if (ui.check_cfg_thumb->isChecked()) currentRecord->Extra6DOFOption = 1;
  showCurrentRecord();
}

void DlgTandrelConfig::updateScissor() {
  if (!editingAllowed()) return;
  if (ui.check_cfg_scissors->isChecked()) currentRecord->Extra6DOFOption = 2;
  showCurrentRecord();
}

void DlgTandrelConfig::updateNoAttachments() {
  if (!editingAllowed()) return;
  if (ui.check_cfg_no_attachments->isChecked()) currentRecord->Extra6DOFOption = 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updateSWInterrupt() {
  if (!editingAllowed()) return;
  currentRecord->SoftwareInterrupt = ui.check_cfg_swinterrupt->isChecked() ? 1 : 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updateDaisyChain() {
  if (!editingAllowed()) return;
  currentRecord->Channel = ui.check_cfg_daisychain->isChecked() ? 1 : 0;
  showCurrentRecord();
}

void DlgTandrelConfig::updateDefaultSettings() {
  createTemporaryDevice(ui.check_cfg_currentmodel->isChecked() ? configutil::kTempFromModelList
                                                               : configutil::kTempTabla);
}

// ----------------------------------------------------------------------------------------------
// Add, Delete, Apply, OK, Cancel

void DlgTandrelConfig::updateButtonAdd() {
  if (recordCount >= kMaxConfigs) {
    const QString text = "TANDReL device count has exceeded. Cannot add any more TANDReLS !";
    appendStatusLog(text);
    prompter.information(this, kNoticeTitle, text);
    return;
  }
  if (recordReadable(currentRecord)) gatherDeviceFromGui(currentRecord);

  const std::optional<QString> answer =
      prompter.getText(this, "Add New TANDReL", "Name:", QLineEdit::Normal, "");
  const QByteArray name = answer ? answer->toLocal8Bit() : QByteArray();
  bool usable = answer.has_value() && UsableConfigName(name);
  for (const CTandrelDevice* record : records) {
    if (usable && record != nullptr && name == QByteArray(record->name)) usable = false;
  }
  if (!usable) {
    appendStatusLog("Failed to retrieve the newly added TANDReL name");
    return;
  }
  CTandrelDevice* record = configList.CreateConfig(name.constData());
  if (record != nullptr && (record->id != recordCount || record->id >= kMaxConfigs)) {
    // The list's count no longer matches the table: the record would land in a foreign slot.
    --configList.count;
    delete record;
    record = nullptr;
  }
  if (record == nullptr) {
    appendStatusLog("TANDReL Manager failed to add a new TANDReL");
    return;
  }
  records[record->id] = record;
  readable[record->id] = true;
  ++recordCount;
  {
    FlagScope updating(updatingGui);
    ui.combo_cfg_Name->addItem(RecordName(record));
    ui.combo_cfg_Name->setCurrentIndex(ui.combo_cfg_Name->count() - 1);
  }
  currentRecord = record;
  createTemporaryDevice(configutil::kTempTabla);
}

void DlgTandrelConfig::updateButtonDelete() {
  if (recordCount <= 1) {
    const QString text = "Cannot delete the last added TANDReL !";
    appendStatusLog(text);
    prompter.information(this, kNoticeTitle, text);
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

  const int comboIndex = ui.combo_cfg_Name->currentIndex();
  char directory[kConfigPathSize] = {};
  const bool fileExists =
      GetConfigDirectory(directory) != 0 &&
      platform::PathExists(platform::JoinPath(directory, std::string(currentRecord->name) + ".config"));
  if (fileExists) {
    if (!configList.DeleteConfig(currentRecord->name)) {
      appendStatusLog("TANDReL Manager cannot delete the device");
      return;
    }
  } else {
    // Added but never applied: there is no file to remove.
    --configList.count;
  }

  const int slot = currentRecord->id;
  CTandrelDevice* removed = records[slot];
  --recordCount;
  for (int i = slot; i + 1 < kMaxConfigs; ++i) {
    records[i] = records[i + 1];
    readable[i] = readable[i + 1];
    if (records[i] != nullptr) records[i]->id = i;
  }
  records[kMaxConfigs - 1] = nullptr;
  readable[kMaxConfigs - 1] = false;
  currentRecord = nullptr;
  delete removed;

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
    CTandrelDevice* record = records[slot];
    // A record whose file could not be read is not written back over that file.
    if (record == nullptr || !readable[slot] || record->name[0] == '\0') continue;
    if (!record->WriteConfig()) failed << RecordName(record);
  }
  return failed;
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
  if (pairingActive) {
    appendStatusLog("The pairing is running: the dialog cannot be closed before it has ended.");
    return;
  }
  QDialog::reject();
}

// ----------------------------------------------------------------------------------------------
// Timer and the Hardware page's device listing

void DlgTandrelConfig::processDlgTimer() {
  if (!dlgTimer->isActive()) return;
  if (ui.stackedWidget->currentIndex() == kPageHardware) {
    const QString text = ui.combo_cfg_Interface->currentText();
    if (text == "1394 port")
      refreshHardwareStatus(0);
    else if (text == "LAN port")
      refreshHardwareStatus(1);
  } else if (ui.stackedWidget->currentIndex() == kPageNetwork) {
    processNetworkTick();
  }
}

int DlgTandrelConfig::refreshHardwareStatus(int mode) {
  QComboBox* list = ui.combo_cfg_Adapter;
  if (mode == 0) {
    int result = 0;
    Device1394SerialTable table;
    if (ListDeviceSerials(&table) != 0) {
      list->clear();
      adapterListHolds1394 = false;
    } else if (hardwareListStale || !adapterListHolds1394 ||
               std::memcmp(table.serial, previousSerialList, sizeof previousSerialList) != 0) {
      list->clear();
      for (const uint32_t serial : table.serial) {
        if (serial == kNo1394Serial) continue;
        char text[16] = {};
        FormatSerialNumber(serial, text);
        list->addItem(QString::fromLatin1(text), QVariant(uint(serial)));
      }
      std::memcpy(previousSerialList, table.serial, sizeof previousSerialList);
      hardwareListStale = false;
      adapterListHolds1394 = true;
      result |= 0x100;
    }
    if (list->count() > 0) {
      list->show();
      ui.label_cfgtext_adapter->setText("Serial Number:");
      char text[16] = {};
      int index = 0;
      if (currentRecord != nullptr && FormatSerialNumber(uint32_t(currentRecord->SerialNumber1394), text)) {
        const int found =
            list->findText(QString::fromLatin1(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0) index = found;
      }
      list->setCurrentIndex(index);
    } else {
      list->hide();
      ui.label_cfgtext_adapter->setText("No devices available");
    }
    return list->count() | result;
  }

  // The network devices.
  const QString remembered = list->currentText();
  adapterListHolds1394 = false;
  ui.label_cfg_interface->show();
  ui.label_cfg_interface->setText(
      selectedAdapter >= 0 ? QString::fromLatin1(adapters[selectedAdapter].info.ipAddress) : QString());
  DiscoveredDevice* found = configList.DiscoverDevices(0.25);
  QStringList hosts;
  for (const DiscoveredDevice* device = found; device != nullptr; device = device->next)
    hosts << QString::fromLocal8Bit(device->hostName);
  bool same = mode == 1 && hosts.size() == lastHostList.size();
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
  if (pairingActive) hardwarePairingTick(configutil::FoundDevicesOf(found));
  const int count = list->count();
  FreeDiscoveredDevices(found);
  return count;
}

// ----------------------------------------------------------------------------------------------
// Network sockets and adapters

void DlgTandrelConfig::initNetworkSockets() {
  networkStatus = 0;
  if (platform::CreateUdpSocket(&pairingSocket) != 0) {
    pairingSocket = platform::kInvalidSocket;
    networkStatus |= 2;
  } else if (platform::SetNonBlocking(pairingSocket) != 0) {
    networkStatus |= 4;
  }
  selectedHostName = "N/A";
  pairingHost = "N/A";
  std::memset(pairingKey, 0, sizeof pairingKey);
  loadSocketState = config_load_socket::kCreating;
  if (platform::CreateUdpSocket(&loadSocket) != 0 || platform::SetNonBlocking(loadSocket) != 0) {
    // Reported once the status box exists.
    loadSocketState = config_load_socket::kNonBlockFailed;
  } else {
    loadSocketState = config_load_socket::kCreated;
  }
  for (NetworkAdapter& adapter : adapters) adapter = NetworkAdapter();
  adapterCount = 0;
  selectedAdapter = -1;
  std::fill(std::begin(adapterListMap), std::end(adapterListMap), -1);
  // Zero is no listing: the first one always fills the list.
  std::fill(std::begin(previousSerialList), std::end(previousSerialList), 0u);
}

int DlgTandrelConfig::listNetworkAdapters() {
  adapterCount = 0;
  for (NetworkAdapter& adapter : adapters) adapter = NetworkAdapter();
  std::vector<platform::AdapterInfo> listed;
  if (const int error = adapterList.List(listed); error != 0) {
    appendStatusLog(QString("GetAdaptersInfo failed with error: %1").arg(error));
    fillAdapterConfigList();
    return 1;
  }
  for (const platform::AdapterInfo& info : listed) {
    if (adapterCount == 10) {
      appendStatusLog("The number of Adapters is larger than software expected values - 10");
      break;
    }
    NetworkAdapter& entry = adapters[adapterCount];
    entry.info = info;
    entry.index = adapterCount;
    // The texts are matched at their start: "10.0.0.7" holds "0.0.0." and is a usable address.
    if (StartsWith(info.ipAddress, "169.254."))
      entry.kind = 2;
    else if (!StartsWith(info.dhcpServer, "0.0.0.") && !StartsWith(info.dhcpServer, "255.255.255.") &&
             !StartsWith(info.ipAddress, "0.0.0."))
      entry.kind = 1;
    if (entry.kind != 0 && selectedAdapter < 0) selectedAdapter = adapterCount;
    ++adapterCount;
  }
  fillAdapterConfigList();
  return 0;
}

void DlgTandrelConfig::fillAdapterConfigList() {
  ui.combo_eLAN_IPConfig->clear();
  std::fill(std::begin(adapterListMap), std::end(adapterListMap), -1);
  int dhcp = 0;
  int lla = 0;
  int item = 0;
  for (int entry = 0; entry < 10; ++entry) {
    if (adapters[entry].kind == 1)
      ui.combo_eLAN_IPConfig->addItem(QString("DHCP %1").arg(++dhcp));
    else if (adapters[entry].kind == 2)
      ui.combo_eLAN_IPConfig->addItem(QString("LLA %1").arg(++lla));
    else
      continue;
    adapterListMap[item++] = entry;
  }
  ui.combo_eLAN_IPConfig->setCurrentIndex(0);
}

void DlgTandrelConfig::setMulticastInterface() {
  if (selectedAdapter < 0) return;
  const char* address = adapters[selectedAdapter].info.ipAddress;
  uint32_t interfaceAddress = 0;
  int error = platform::ParseIpv4Address(address, &interfaceAddress) ? 0 : EINVAL;
  if (error == 0) error = platform::SetMulticastInterface(configList.GetDiscoverySocket(), interfaceAddress);
  if (error != 0)
    appendStatusLog(QString("Set mDNS interface %1 error %2").arg(QString::fromLatin1(address)).arg(error));
}
