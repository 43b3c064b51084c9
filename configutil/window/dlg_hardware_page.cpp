// The Hardware page: the model, workspace, interface and adapter lists, the option boxes, the
// model picture, the gathering of the widgets into the current record and Defaults. The model
// rules are model_defaults'; here the widgets are filled from them and read into them.
#include <QIcon>
#include <QListWidget>
#include <cstring>

#include "src/flag_scope.h"
#include "window/dlg_tandrel_config.h"

using configutil::FlagScope;

// ----------------------------------------------------------------------------------------------
// Model defaults

void DlgTandrelConfig::fillModelCombo() {
  // Clearing and filling a combo changes its current index, and the slots below would take that
  // for a choice of the user's. They return at once while updatingGui is set.
  FlagScope updating(updatingGui);
  ui.combo_cfg_Model->clear();
  // The model number is stored as the item's data, so later lookups do not depend on the item's
  // position, which shifts with the optional models added below.
  const auto add = [&](int model) {
    ui.combo_cfg_Model->addItem(configutil::kModelNames[size_t(configutil::ModelNameIndex(model))].text,
                                model);
  };
  for (const int model : {kModelGrandisA, kModelGrandis6DOF, kModelTabla, kModelCorvo}) add(model);
  if (deviceEnableFlags_ & configutil::kEnableNullDevice) add(kModelNull);
  if (deviceEnableFlags_ & configutil::kEnableUlmar) add(kModelUlmar);
  if (deviceEnableFlags_ & configutil::kEnableHalvern) add(kModel2DOF);
  ui.combo_cfg_reset->setCurrentIndex(0);
  ui.combo_reset->setCurrentIndex(0);
}

// Direction 0 reads the model from the combo's text into *value; direction 1 finds the combo index
// of modelType and puts that into *value, without selecting it. The result is 0 in direction 1
// when the model has a name, even if the combo does not list it: *value is then -1, so a caller
// must look at both. A null value is allowed.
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
      *value = ui.combo_cfg_Model->findData(modelType);
      result = 0;
    }
  } else {
    messages << "Invalid option in Model Type and invalid Combo Box update.";
    *value = -1;
  }
  for (const QString& line : messages) appendStatusLog(line);
  return result;
}

// Fills the workspace list for the model family in displayFlags, selects the entry and shows the
// boxes that go with it. Without a workspace chosen in the dialog the selection comes from
// currentRecord, which must then not be null.
void DlgTandrelConfig::fillWorkspaceCombo(bool show, int displayFlags) {
  using namespace configutil;
  const auto addWorkspaces = [&](std::initializer_list<int> workspaces) {
    for (const int workspace : workspaces)
      ui.combo_cfg_Workspace->addItem(kWorkspaceNames[size_t(workspace)], workspace);
  };
  // Hiding covers all of these at once. When the list is shown, each family's branch sets the
  // boxes itself, since those of the model shown before may still be visible.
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
    // A workspace chosen in the dialog wins over the record's L1, because choosing one does not by
    // itself change L1 and the old length would bring the old entry back.
    const bool byChoice = (displayFlags & kShowKeepAngles) != 0 || workspaceChoice >= 0;
    if (displayFlags & kShow6DOFWorkspaces) {
      addWorkspaces({1, 2});
      ui.groupbox_6dof->show();
      ui.check_cfg_Pinch->show();
      ui.check_cfg_gimbalencs->hide();
      ui.check_cfg_Ulmar->hide();
      ui.check_cfg_reversehandle->setVisible(userMode_ >= kUserModeManufacturing);
      // The comparison is exact, so L1 has to be the very constant 209.55: a record with 209.5
      // counts as the larger workspace.
      const bool small = byChoice ? workspaceChoice == 1 : currentRecord->L1 == 209.55;
      // This list starts at workspace 1, so index 0 is workspace 1 and index 1 is workspace 2.
      // Code that needs the workspace must read the item's data, as shownWorkspace does, and not
      // the index.
      ui.combo_cfg_Workspace->setCurrentIndex(small ? 0 : 1);
      ui.check_cfg_highforce->setVisible(small);
    } else if (displayFlags & kShowGrandisWorkspaces) {
      addWorkspaces({0, 1, 2});
      ui.check_cfg_gimbalencs->show();
      for (QWidget* box :
           {static_cast<QWidget*>(ui.check_cfg_reversehandle), static_cast<QWidget*>(ui.check_cfg_Pinch),
            static_cast<QWidget*>(ui.check_cfg_thumb), static_cast<QWidget*>(ui.check_cfg_scissors),
            static_cast<QWidget*>(ui.check_cfg_Ulmar), static_cast<QWidget*>(ui.groupbox_6dof)})
        box->hide();
      // The largest workspace is the fallback: an L1 of 209.55 gives index 1, 139.7 gives index 0
      // and any other length stays at 2. In this list index and workspace number are the same.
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
  // The picture depends on the selected workspace, so it is set after the list has its selection.
  setModelPicture();
}

// Puts the model's picture on the first entry of the content list, so it does nothing while that
// list is empty.
void DlgTandrelConfig::setModelPicture() {
  if (currentRecord == nullptr || ui.listWidget_content->count() == 0) return;
  const QString base = ":/DlgTandrelConfig/Resources/";
  const int workspace = shownWorkspace();
  QString picture;
  switch (currentRecord->ModelType) {
    case kModelGrandisA:
      // A workspace of -1, which an empty list gives, falls through to the largest one's picture.
      picture = workspace == 0   ? "Grandis_1_0Resize.bmp"
                : workspace == 1 ? "Grandis_1_5Resize.bmp"
                                 : "Grandis_3_0Resize.bmp";
      break;
    case kModelTabla:
      picture = "TablaResize.bmp";
      break;
    case kModelGrandis6DOF:
      picture = workspace == 1 ? "Grandis_1_5_6DOFResize.bmp" : "Grandis_3_0_6dofResize.bmp";
      break;
    case kModelCorvo:
      picture = "CorvoResize.bmp";
      break;
    // A model without a picture keeps the icon that was there.
    default:
      return;
  }
  ui.listWidget_content->item(0)->setIcon(QIcon(base + picture));
}

// Fills the adapter combo with the parallel ports. updatingGui has to be set by then, or the
// change of index would reach updateSelectedAdapter as a choice.
void DlgTandrelConfig::fillPortCombo() {
  // The ports replace any serial numbers in the combo. Forgetting the serial listing makes its
  // next showing fill the combo anew instead of taking the ports for its own entries.
  serialListing.Forget();
  ui.combo_cfg_Adapter->clear();
  // The IEEE 1394 listing may have left its "unplugged" text here.
  ui.combo_cfg_Adapter->setPlaceholderText(QString());
  ui.combo_cfg_Adapter->addItems({"LPT 1", "LPT 2", "LPT 3", "LPT 4"});
  // EPPDevice counts from 1: 1 selects LPT 1 at index 0, and 0 gives index -1, which selects
  // nothing.
  ui.combo_cfg_Adapter->setCurrentIndex(currentRecord->EPPDevice - 1);
}

// Works in two steps: the model decides which interfaces are offered, then the record's card type
// decides what the adapter combo lists. A card the model does not offer is replaced only with
// kShowResetToDefaults.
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
  // The network listing writes the adapter's address here; another card shows none.
  ui.label_cfg_interface->setText(QString());
  ui.label_cfgtext_hostname->hide();
  ui.troubleShootButton->hide();
  ui.push_cfg_pair->hide();
  ui.combo_cfg_Interface->clear();

  CTandrelDevice* record = currentRecord;
  const auto addInterfaces = [&](std::initializer_list<int> cards) {
    for (const int card : cards) ui.combo_cfg_Interface->addItem(configutil::InterfaceNameOf(card), card);
  };
  // Selects by the card number in the item's data, so the same call fits each model's list. A card
  // that is not listed gives index -1.
  auto select = [&](int card, const char* label) {
    ui.combo_cfg_Interface->setCurrentIndex(ui.combo_cfg_Interface->findData(card));
    ui.label_cfgtext_adapter->setText(label);
  };
  auto selectLan = [&] {
    ui.troubleShootButton->show();
    select(kCardLAN, "Host Name:");
    ui.combo_cfg_Adapter->show();
    ui.label_cfgtext_hostname->show();
    // The host name and key are taken from the record before the network listing at the end runs,
    // since the listing selects the host equal to selectedHostName. dialogChoices later hands both
    // to the gathering.
    selectedHostName = QString::fromLocal8Bit(record->HostName);
    std::memcpy(pairingKey, record->SafetyKey, sizeof pairingKey);
    showHostNameLabel(configutil::kHostNameLabelShow);
    ui.push_cfg_pair->show();
  };
  // Stays -1 when the record's card fits the model. Otherwise it becomes the model's fallback: for
  // a Corvo set to the parallel port, kCard1394.
  int preferred = -1;
  const char* preferredLabel = nullptr;
  switch (record->ModelType) {
    case kModelCorvo:
    case kModel2DOF:
      addInterfaces({kCard1394, kCardLAN});
      if (record->CardType == kCard1394) {
        select(kCard1394, "Serial Number:");
        ui.label_cfg_interface->setText(QString());
      } else if (record->CardType == kCardLAN) {
        selectLan();
      } else {
        preferred = kCard1394;
        preferredLabel = "Serial Number:";
      }
      break;
    case kModelNull:
      addInterfaces({kCardNull});
      if (record->CardType == kCardNull) {
        select(kCardNull, "Adapter Number:");
        ui.label_cfg_interface->setText(QString());
      } else {
        preferred = kCardNull;
        preferredLabel = "Adapter Number:";
      }
      break;
    case kModelGrandisA:
    case kModelTabla:
    case kModelGrandis6DOF:
    case kModelUlmar:
      addInterfaces({kCardEPP, kCard1394, kCardLAN});
      // The list has one entry for the parallel port, so both card types select it; the record
      // keeps the one it had.
      if (record->CardType == kCardEPP || record->CardType == kCardDoubleEPP) {
        select(kCardEPP, "Port Number:");
      } else if (record->CardType == kCard1394) {
        select(kCard1394, "Serial Number:");
        ui.troubleShootButton->hide();
      } else if (record->CardType == kCardLAN) {
        selectLan();
      } else {
        preferred = kCardEPP;
        preferredLabel = "Port Number:";
      }
      break;
    default:
      appendStatusLog("Invalid model detected in current TANDReL device.");
      return;
  }
  if (preferred >= 0) {
    // Without the flag the record is only being shown, so its card type stays and the mismatch is
    // logged. The adapter combo is not filled then.
    if ((displayFlags & configutil::kShowResetToDefaults) == 0) {
      appendStatusLog("Invalid card type detected in current TANDReL device.");
      return;
    }
    // The record is changed before the code below, which reads CardType again to choose the
    // adapter list.
    record->CardType = preferred;
    select(preferred, preferredLabel);
    if (preferred == kCard1394 || preferred == kCardNull) ui.label_cfg_interface->setText(QString());
    appendStatusLog("Manually change Mode - set to preferred interface");
  }
  // 4.
  if (record->CardType == kCard1394) {
    ui.troubleShootButton->hide();
    // The box has no effect off the parallel port.
    ui.check_cfg_swinterrupt->hide();
    refreshHardwareStatus(configutil::HardwareStatusMode::k1394);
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
    // This mode refills the combo even when the same hosts answer as last time, since the entries
    // in it may be another interface's. The timer's mode would leave them.
    refreshHardwareStatus(configutil::HardwareStatusMode::kNetworkShown);
  }
}

// Without kHostNameLabelShow in flags the label keeps its text.
void DlgTandrelConfig::showHostNameLabel(int flags) {
  if (flags & configutil::kHostNameLabelShow)
    ui.label_cfgtext_hostname->setText("eTANDReL name: " + selectedHostName);
}

void DlgTandrelConfig::setDefaultResetAngles(bool write) {
  if (write && currentRecord != nullptr) configutil::SetDefaultResetAngles(*currentRecord);
}

// Copies the widgets' state into plain values, so that the model rules can work without the
// dialog. It changes nothing, and it has to be called before the widgets are filled for another
// record.
configutil::DialogChoices DlgTandrelConfig::dialogChoices() const {
  configutil::DialogChoices choices;
  choices.deviceName = ui.combo_cfg_Name->currentData().toByteArray();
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
  // Copies as many bytes as the dialog's key has, so the array in choices must be at least as
  // long.
  std::copy(std::begin(pairingKey), std::end(pairingKey), choices.pairingKey.begin());
  choices.resetAngleTexts = {ui.lineE_Ang1->text(), ui.lineE_Ang2->text(), ui.lineE_Ang3->text(),
                             ui.lineE_Ang4->text(), ui.lineE_Ang5->text(), ui.lineE_Ang6->text()};
  // The angle texts can be read only together with the format they were written in, so it travels
  // with them.
  choices.resetAngleFormat = resetFieldsFormat;
  return choices;
}

// Reads the widgets into record through GatherDevice and logs its messages. The result is -1 for a
// null record, otherwise the outcome's own.
int DlgTandrelConfig::gatherDeviceFromGui(CTandrelDevice* record) {
  if (record == nullptr) return -1;
  QStringList messages;
  const configutil::GatherOutcome outcome =
      configutil::GatherDevice(dialogChoices(), *record, displayedAngles, &messages);
  for (const QString& line : messages) appendStatusLog(line);
  // Results -1 and 1 leave the Delete button as it is; only the others bring a state for it.
  if (outcome.result != -1 && outcome.result != 1) ui.push_cfg_delete->setEnabled(outcome.deleteEnabled);
  return outcome.result;
}

// Replaces the current record by a fresh one made from flags, the old record and the widgets. If
// none can be made, the messages are logged and the current record stays.
void DlgTandrelConfig::createTemporaryDevice(int flags) {
  if (!recordReadable(currentRecord)) return;
  QStringList messages;
  int displayFlags = 0;
  std::unique_ptr<CTandrelDevice> fresh =
      configutil::CreateTemporaryRecord(flags, *currentRecord, dialogChoices(), &displayFlags, &messages);
  for (const QString& line : messages) appendStatusLog(line);
  if (fresh == nullptr) return;
  // A choice of 0 or more overrides L1 in fillWorkspaceCombo, so the new record is shown with
  // workspace 1 whatever was chosen before.
  workspaceChoice = 1;
  // The dialog goes on with the pointer Replace returns, so currentRecord must be set before
  // showDevice uses it.
  currentRecord = recordTable.Replace(*currentRecord, std::move(fresh));
  if ((flags & configutil::kTempDoNotShow) == 0) {
    FlagScope updating(updatingGui);
    showDevice(currentRecord, displayFlags);
  }
}

// ----------------------------------------------------------------------------------------------
// Selection and editing slots

void DlgTandrelConfig::updateSelectedTandrel(int) {
  if (!ready || updatingGui) return;
  // currentRecord is still the device shown until now. Its edits are gathered before
  // selectDeviceByName changes the record, or they would be lost.
  if (recordReadable(currentRecord)) gatherDeviceFromGui(currentRecord);
  selectDeviceByName();
  updateResetAngle();
}

void DlgTandrelConfig::updateSelectedModel(int) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  const QVariant data = ui.combo_cfg_Model->currentData();
  // An entry without data, or no entry, counts as -1: the record keeps its model and is shown
  // again.
  const int model = data.isValid() ? data.toInt() : -1;
  if (model < 0) {
    appendStatusLog("The selected model is invalid.");
  } else {
    currentRecord->ModelType = model;
  }
  {
    FlagScope updating(updatingGui);
    // The flag lets fillInterfaceCombo move the record to an interface the new model has: a Tabla
    // on the parallel port that becomes a Corvo goes to IEEE 1394.
    showDevice(currentRecord, configutil::kShowResetToDefaults);
  }
  updateResetAngle();
}

void DlgTandrelConfig::updateSelectedWorkspace(int) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  const int index = shownWorkspace();
  // Set before showDevice, which may refill the workspace list and then needs the choice to select
  // the same entry again.
  workspaceChoice = index;
  if (index >= 0) {
    FlagScope updating(updatingGui);
    showDevice(currentRecord, configutil::kShowKeepAngles);
  }
  // The angles shown for the former workspace are dropped before the reset fields are written
  // again.
  displayedAngles.fill(0.0);
  FlagScope updating(updatingGui);
  showResetAngles(ui.combo_cfg_reset, true);
}

void DlgTandrelConfig::updateSelectedInterface(int) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  const int card = shownInterface();
  if (card >= 0) {
    currentRecord->CardType = card;
    FlagScope updating(updatingGui);
    showDevice(currentRecord, 0);
  }
  // Set after showDevice, because a listing made in there clears it. The next IEEE 1394 listing
  // then refills the combo even if the same devices are attached.
  hardwareListStale = true;
}

void DlgTandrelConfig::updateSelectedAdapter(int index) {
  if (!ready || updatingGui || currentRecord == nullptr) return;
  QStringList messages;
  // Serial entries carry their number as data, while ports and hosts have none. Both index and
  // data are passed so that each kind of entry can be told by what it has.
  configutil::ApplyAdapterSelection(*currentRecord, index,
                                    ui.combo_cfg_Adapter->itemData(index, Qt::UserRole), &messages);
  for (const QString& line : messages) appendStatusLog(line);
}

// Gives the workspace number and not the index, or -1 when nothing is selected. The two differ in
// the 6DOF list, where index 0 is workspace 1.
int DlgTandrelConfig::shownWorkspace() const {
  const QVariant data = ui.combo_cfg_Workspace->currentData();
  return data.isValid() ? data.toInt() : -1;
}

// Gives the selected card type, or -1 without a selection; the dialog timer uses it to decide
// which devices to look for.
int DlgTandrelConfig::shownInterface() const {
  const QVariant data = ui.combo_cfg_Interface->currentData();
  return data.isValid() ? data.toInt() : -1;
}

// The guard of the option box slots. Showing a record may set the boxes and so call these slots
// again, which updatingGui stops.
bool DlgTandrelConfig::editingAllowed() const { return ready && !updatingGui && currentRecord != nullptr; }

// Shows the record again after an edit, so that widgets depending on the changed value follow. The
// slots write the record first; in the other order the old value would be shown.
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
  // With thumb and scissors both checked the result is scissors; with "no attachments" checked as
  // well it is none. Unchecking pinch stores kNoPinch, which is distinct from having no
  // attachment.
  if (ui.check_cfg_Pinch->isChecked()) {
    // A later box overrides an earlier one; none checked is no attachment, as the gathering has it.
    currentRecord->Extra6DOFOption = kAttachmentNone;
    if (ui.check_cfg_thumb->isChecked()) currentRecord->Extra6DOFOption = kAttachmentThumb;
    if (ui.check_cfg_scissors->isChecked()) currentRecord->Extra6DOFOption = kAttachmentScissors;
    if (ui.check_cfg_no_attachments->isChecked()) currentRecord->Extra6DOFOption = kAttachmentNone;
  } else {
    currentRecord->Extra6DOFOption = kNoPinch;
  }
  showCurrentRecord();
}

void DlgTandrelConfig::updateThumb() {
  if (!editingAllowed()) return;
  // Only checking writes the option. Unchecking leaves the record's attachment as it is, here and
  // in the next two slots.
  if (ui.check_cfg_thumb->isChecked()) currentRecord->Extra6DOFOption = kAttachmentThumb;
  showCurrentRecord();
}

void DlgTandrelConfig::updateScissor() {
  if (!editingAllowed()) return;
  if (ui.check_cfg_scissors->isChecked()) currentRecord->Extra6DOFOption = kAttachmentScissors;
  showCurrentRecord();
}

void DlgTandrelConfig::updateNoAttachments() {
  if (!editingAllowed()) return;
  if (ui.check_cfg_no_attachments->isChecked()) currentRecord->Extra6DOFOption = kAttachmentNone;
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
  // The box decides what the fresh record is made from: the model selected in the list, or the
  // Tabla. The current record is replaced in either case.
  createTemporaryDevice(ui.check_cfg_currentmodel->isChecked() ? configutil::kTempFromModelList
                                                               : configutil::kTempTabla);
}
