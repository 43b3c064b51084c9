/*
 * Runs the configuration dialog: builds its widgets and shared state, moves device settings
 * between page fields and the current record, and shows version texts. Page changes drive the
 * traffic: leaving a page reads its fields into currentRecord, and entering one fills fields from
 * that record. Reset angles pass through displayedAngles, while resetFieldsFormat remembers the
 * format their text was written in. Messages end up in the status box, which exists once setupUi
 * has run. The ready and updatingGui flags stop the angle fields from being rewritten while code,
 * not the user, is changing the widgets.
 */
#include "window/dlg_tandrel_config.h"

#include <QLineEdit>
#include <QSignalMapper>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "devaccess/mdns_discovery.h"
#include "gui/text_fit.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "src/about_page.h"
#include "src/environment_entries.h"
#include "src/flag_scope.h"
#include "src/reset_angles.h"

using configutil::kPageAbout;
using configutil::kPageAdvance;
using configutil::kPageHardware;
using configutil::kPageNetwork;
using configutil::kPageReset;

// The pictures are built into the static library: its resource initialiser is called by name.
static void InitResources() { Q_INIT_RESOURCE(QtTandrelConfig); }

DlgTandrelConfig::DlgTandrelConfig(const DlgTandrelConfigServices& services, QWidget* parent,
                                   Qt::WindowFlags flags)
    : QDialog(parent, flags),
      statusLog([this](const QString& paragraph) {
        // Status texts come from devices and files: plain text, one paragraph each.
        QTextDocument* document = ui.textE_status->document();
        // A cursor of its own on the document lets the text go in at the end without moving the
        // user's cursor or selection.
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        // An empty document already has one block, so the first message uses it; starting a new
        // block there would leave a blank line on top.
        if (!document->isEmpty()) cursor.insertBlock();
        cursor.insertText(paragraph);
        ui.textE_status->ensureCursorVisible();
      }),
      adapterList(*services.adapters),
      networkSeams(services.network),
      advancePassword(services.advancedPasswords),
      prompter(*services.prompter) {
  InitResources();
  environmentList = configutil::ReadEnvironmentEntries();
  // The existing discovery object is replaced when the services name a destination. A failed
  // allocation leaves the pointer null instead of throwing.
  if (services.discoveryDestination) {
    delete configList.discovery;
    configList.discovery = new (std::nothrow) CMdnsDiscovery(*services.discoveryDestination);
  }

  dlgTimer = new QTimer(this);
  connect(dlgTimer, SIGNAL(timeout()), this, SLOT(processDlgTimer()));
  dlgTimer->stop();

  initNetworkSockets();

  currentRecord = loadDeviceRecords(&recordCount);

  // The widget pointers in ui are valid from here on. The status log's writer uses
  // ui.textE_status, so whatever may log has to wait for this call.
  ui.setupUi(this);
  troubleUi.setupUi(&troubleWindow);
  troubleWindow.setWindowTitle("eTandrel TroubleShooting");
  // The sockets were made before the status box existed.
  if (loadSocketState == config_load_socket::kNonBlockFailed)
    appendStatusLog("Cannot set firmware loading socket as non-block.");

  // A click carries no text, so the mapper turns it into mappedString with "DETECT"; the slot
  // takes no argument and the text is dropped.
  conflictMapper = new QSignalMapper(this);
  conflictMapper->setMapping(troubleUi.conflictStatusButton, QStringLiteral("DETECT"));
  connect(troubleUi.conflictStatusButton, SIGNAL(clicked()), conflictMapper, SLOT(map()));
  connect(conflictMapper, SIGNAL(mappedString(QString)), this, SLOT(detectIPConflict()));

  // Both readers log what they find, so they follow setupUi. A mode value that is no integer
  // leaves userMode_ as it was.
  readManufacturingMode();
  readDeviceEnableFlags();
  QByteArray directory;
  // The local is needed because resolveConfigDirectory can fill its output and still return false,
  // when the path is too long; configDirectory_ then keeps its former value.
  if (resolveConfigDirectory(&directory)) configDirectory_ = directory;

  // No row is current yet: the About page stays in front and the timer stopped.
  if (ui.listWidget_content->currentItem() != nullptr)
    updatePage(ui.listWidget_content->currentItem(), nullptr);
  ui.check_eLAN_Moving_2->setEnabled(false);
  ui.check_hw_pair_down->setEnabled(false);

  // Set before the call, which reads the flag for both the button text and the visibility.
  extendedItemsShown = false;
  setExtendedItemsVisible();
  setAdvanceVisible(false);

  fillModelCombo();
  fillDeviceCombo();
  ui.push_cfg_delete->setEnabled(false);
  // The first listed record is the one shown; an unlisted one (its file unreadable) is never
  // edited.
  if (ui.combo_cfg_Name->count() > 0) {
    // The lookup goes by the bytes in the item's data, not by the displayed text. If it finds
    // nothing, the record from loadDeviceRecords stays current.
    if (CTandrelDevice* first = recordTable.ReadableNamed(ui.combo_cfg_Name->itemData(0).toByteArray()))
      currentRecord = first;
  }

  // Until this point updateResetAngle returns at once, so filling the combo boxes above cannot
  // rewrite the angle fields from half-prepared state.
  ready = true;
  showVersions();

  {
    // Showing a record changes widgets whose signals look like user edits; the flag marks them as
    // the program's own for the length of this block.
    configutil::FlagScope updating(updatingGui);
    showDevice(currentRecord, 0);
  }

  std::srand(unsigned(std::time(nullptr)));
  listNetworkAdapters();

  ui.push_cfg_more->hide();

  // A hidden box still collects messages, because they are written to its document, so they can be
  // saved later. A variable that is set but empty counts as unset.
  const auto debug = platform::GetEnvironment("KVX_TDP_CONFIG_DEBUG");
  ui.textE_status->setVisible(debug && !debug->empty());
  // Fitting comes last, after the labels and fields have received their texts.
  tandrel::gui::FitTextsToFont(this);
  tandrel::gui::FitTextsToFont(&troubleWindow);
}

// The timer stops first so that no tick meets a closed socket. currentRecord can point into
// recordTable and is not owned here, so it is nulled before the table is cleared.
DlgTandrelConfig::~DlgTandrelConfig() {
  dlgTimer->stop();
  if (pairingSocket != platform::kInvalidSocket) platform::CloseSocket(pairingSocket);
  if (loadSocket != platform::kInvalidSocket) platform::CloseSocket(loadSocket);
  currentRecord = nullptr;
  recordTable.Clear();
}

int DlgTandrelConfig::interfaceUseMask() const { return recordTable.InterfaceUseMask(); }

void DlgTandrelConfig::appendStatusLog(const QString& message, int mode) { statusLog.append(message, mode); }

void DlgTandrelConfig::setWaitCursor() { setCursor(Qt::WaitCursor); }

// ----------------------------------------------------------------------------------------------
// Page switch

void DlgTandrelConfig::updatePage(QListWidgetItem* current, QListWidgetItem* previous) {
  QListWidget* list = ui.listWidget_content;
  // With no current item the previous row is used for both steps: if Network was selected and the
  // selection is cleared, that page is left and entered again.
  const int newPage = list->row(current != nullptr ? current : previous);
  const int oldPage = previous != nullptr ? list->row(previous) : -1;
  // Leaving has to come before entering: it stores the old page's edits in the record from which
  // the new page may be filled.
  leavePage(oldPage);
  // The list row serves directly as the stacked page index, so the list, the stack and the kPage
  // constants must keep the same order.
  if (newPage >= kPageHardware && newPage <= kPageAbout) ui.stackedWidget->setCurrentIndex(newPage);
  enterPage(newPage);
}

// Stores what the page holds and stops its activity. A page of -1, meaning nothing was selected
// before, matches no case and does nothing.
void DlgTandrelConfig::leavePage(int page) {
  switch (page) {
    case kPageHardware:
    case kPageReset: {
      if (page == kPageHardware) dlgTimer->stop();
      QComboBox* formatList = page == kPageHardware ? ui.combo_cfg_reset : ui.combo_reset;
      // The six angles reach the record together or not at all: a single unreadable field gives a
      // non-zero count and the record keeps its old values.
      if (readResetAngles(formatList) == 0 && currentRecord != nullptr)
        std::copy(displayedAngles.begin(), displayedAngles.end(), std::begin(currentRecord->ResetAngle));
      // One index serves both pages, so a format chosen on the Hardware page is also selected when
      // the Reset page opens.
      savedAngleFormat = formatList->currentIndex();
      break;
    }
    case kPageAdvance:
      // The fields are filled from the record after an accepted password; reading them while
      // locked would put unfilled texts into the record.
      if (advancePassword.unlocked()) readAdvancePage();
      setAdvanceVisible(false);
      break;
    case kPageNetwork:
      leaveNetworkPage();
      dlgTimer->stop();
      break;
    default:
      break;
  }
}

void DlgTandrelConfig::enterPage(int page) {
  switch (page) {
    case kPageHardware: {
      setMulticastInterface();
      // Ticks once a second. A running timer is left alone, since starting it again would restart
      // the current interval.
      if (!dlgTimer->isActive()) dlgTimer->start(1000);
      ui.combo_cfg_reset->setCurrentIndex(savedAngleFormat);
      ui.progressBar_cfg_pairing->hide();
      {
        configutil::FlagScope updating(updatingGui);
        showHostNameLabel(0);
        showDevice(currentRecord, configutil::kShowAnglesOnly);
      }
      ui.check_hw_pair_down->hide();
      break;
    }
    case kPageReset:
      // The index goes first because showResetAngles takes its format from this list.
      ui.combo_reset->setCurrentIndex(savedAngleFormat);
      showResetAnglePage();
      break;
    case kPageAdvance:
      askAdvancePassword();
      break;
    case kPageNetwork:
      enterNetworkPage();
      break;
    case kPageAbout:
      break;
    default:
      appendStatusLog("Invalid stacked Widget is detected.");
      break;
  }
}

// ----------------------------------------------------------------------------------------------
// Reset angles

void DlgTandrelConfig::showResetAngles(QComboBox* formatList, bool bothSets) {
  const configutil::AngleFormat format = configutil::AngleFormatFromIndex(formatList->currentIndex());
  // This set is written on each call, whichever page is shown, because readResetAngles takes its
  // texts from these fields.
  QLineEdit* resetPage[6] = {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3,
                             ui.lineE_Ang4, ui.lineE_Ang5, ui.lineE_Ang6};
  QLineEdit* hardwarePage[6] = {ui.lineE_cfg_rang_0, ui.lineE_cfg_rang_1, ui.lineE_cfg_rang_2,
                                ui.lineE_cfg_rang_3, ui.lineE_cfg_rang_4, ui.lineE_cfg_rang_5};
  for (int i = 0; i < 6; ++i) {
    const QString text = configutil::FormatResetAngle(displayedAngles[size_t(i)], format);
    resetPage[i]->setText(text);
    if (bothSets) hardwarePage[i]->setText(text);
  }
  resetFieldsFormat = format;
}

// Parses the six fields into displayedAngles, logs the messages and returns the number of
// failures; 0 is what lets leavePage update the record.
int DlgTandrelConfig::readResetAngles(QComboBox* formatList) {
  const std::array<QString, 6> texts = {ui.lineE_Ang1->text(), ui.lineE_Ang2->text(), ui.lineE_Ang3->text(),
                                        ui.lineE_Ang4->text(), ui.lineE_Ang5->text(), ui.lineE_Ang6->text()};
  QStringList messages;
  // The fields are read in the format they were written in, whatever the list shows since.
  (void)formatList;
  const int failures = configutil::ReadResetAngles(texts, resetFieldsFormat, displayedAngles, &messages);
  for (const QString& message : messages) appendStatusLog(message);
  return failures;
}

void DlgTandrelConfig::showResetAnglePage() {
  if (currentRecord == nullptr) return;
  // Copies as many angles as the record holds, so displayedAngles must be at least as long as
  // ResetAngle.
  std::copy(std::begin(currentRecord->ResetAngle), std::end(currentRecord->ResetAngle),
            displayedAngles.begin());
  showResetAngles(ui.combo_reset, false);
}

void DlgTandrelConfig::updateResetAngle() {
  if (!ready || updatingGui) return;
  // The new format is applied to the numbers in displayedAngles, not to the displayed text, so
  // repeated switching adds no rounding error.
  showResetAngles(ui.combo_cfg_reset, true);
}

void DlgTandrelConfig::updateExtendItems() {
  extendedItemsShown = !extendedItemsShown;
  setExtendedItemsVisible();
}

void DlgTandrelConfig::setExtendedItemsVisible() {
  ui.push_cfg_more->setText(extendedItemsShown ? "Hide <<<" : "Show >>>");
  // A widget added to this collapsible section must be listed here too, or it stays visible when
  // the section is hidden.
  QWidget* section[] = {ui.combo_cfg_reset,     ui.label_cfgtext_extformat, ui.label_cfgtext_rang0,
                        ui.label_cfgtext_rang1, ui.label_cfgtext_rang2,     ui.label_cfgtext_rang3,
                        ui.label_cfgtext_rang4, ui.label_cfgtext_rang5,     ui.lineE_cfg_rang_0,
                        ui.lineE_cfg_rang_1,    ui.lineE_cfg_rang_2,        ui.lineE_cfg_rang_3,
                        ui.lineE_cfg_rang_4,    ui.lineE_cfg_rang_5};
  for (QWidget* widget : section) widget->setVisible(extendedItemsShown);
}

// ----------------------------------------------------------------------------------------------
// Advance page

void DlgTandrelConfig::setAdvanceVisible(bool visible) {
  // The search is recursive, so nested widgets are covered too; the page itself is not touched and
  // appears blank when locked.
  for (QWidget* widget : ui.page_advance->findChildren<QWidget*>()) widget->setVisible(visible);
}

void DlgTandrelConfig::askAdvancePassword() {
  const std::optional<QString> answer =
      prompter.getText(this, configutil::AdvancePassword::kTitle, configutil::AdvancePassword::kLabel,
                       QLineEdit::Password, advancePassword.remembered());
  // The optional is passed on as it is, so AdvancePassword also decides what a missing answer
  // means.
  if (advancePassword.answer(answer)) {
    setAdvanceVisible(true);
    showAdvancePage();
  } else {
    setAdvanceVisible(false);
  }
}

void DlgTandrelConfig::showAdvancePage() {
  if (currentRecord == nullptr) return;
  const auto texts = configutil::ShowAdvanceFields(*currentRecord);
  // Texts and fields pair up by index, and the widget is found by its object name; a name with no
  // widget is skipped.
  for (size_t i = 0; i < texts.size(); ++i) {
    if (auto* field = ui.page_advance->findChild<QLineEdit*>(configutil::kAdvanceFields[i].objectName))
      field->setText(texts[i]);
  }
  ui.check_adv_nulldevice->setChecked((deviceEnableFlags_ & configutil::kEnableNullDevice) != 0);
  ui.check_adv_ulmardevice->setChecked((deviceEnableFlags_ & configutil::kEnableUlmar) != 0);
  ui.check_adv_2dofdevice->setChecked((deviceEnableFlags_ & configutil::kEnableHalvern) != 0);
  // A mode outside the list selects nothing: with three entries, mode 2 picks the last one and
  // mode 3 gives -1.
  ui.combo_adv_mode->setCurrentIndex(userMode_ >= 0 && userMode_ < ui.combo_adv_mode->count() ? userMode_
                                                                                              : -1);
  // These four show start-up switches taken from the environment, so they are display only.
  for (QWidget* shown : std::initializer_list<QWidget*>{ui.check_adv_nulldevice, ui.check_adv_ulmardevice,
                                                        ui.check_adv_2dofdevice, ui.combo_adv_mode})
    shown->setEnabled(false);
}

int DlgTandrelConfig::readAdvancePage() {
  // Without a record there is nowhere to store the values, and the result is 0, the same as for a
  // read without failures.
  if (currentRecord == nullptr) return 0;
  std::array<QString, configutil::kAdvanceFieldCount> texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (auto* field = ui.page_advance->findChild<QLineEdit*>(configutil::kAdvanceFields[i].objectName))
      texts[i] = field->text();
  }
  QStringList messages;
  // Writes straight into the current record; a field whose widget was not found arrives as an
  // empty text.
  const int failures = configutil::ReadAdvanceFields(texts, *currentRecord, &messages);
  for (const QString& message : messages) appendStatusLog(message);
  return failures;
}

// ----------------------------------------------------------------------------------------------
// Status box

void DlgTandrelConfig::updateWriteStatusBox() {
  // The file prompt runs its own event loop, in which the timer would go on ticking. It is
  // restarted only if it was running before.
  const bool timerRan = dlgTimer->isActive();
  if (timerRan) dlgTimer->stop();
  QString selectedFilter = configutil::kSaveDialogSelectedFilter;
  const QString name =
      prompter.getSaveFileName(this, configutil::kSaveDialogTitle, configutil::kSaveDialogName,
                               configutil::kSaveDialogFilters, &selectedFilter);
  // Taken before the result lines are appended, so the saved text does not include the report of
  // its own saving.
  const QString text = ui.textE_status->toPlainText();
  for (const QString& line : configutil::SaveStatusBox(text, name)) appendStatusLog(line);
  if (timerRan) dlgTimer->start(1000);
}

// ----------------------------------------------------------------------------------------------
// About page

bool DlgTandrelConfig::readWindowsDirectory(std::string* out) {
  if (const auto directory = configutil::ReadWindowsDirectory(environmentList)) {
    *out = *directory;
    return true;
  }
  // Without one: the package's library folder, from which this program loaded the platform
  // library and where the I/O library is installed beside it, wherever the prefix lies.
  *out = platform::PackageLibraryDirectory();
  // False means that neither source gave a folder, and the output is then empty.
  return !out->empty();
}

void DlgTandrelConfig::showVersions() {
  std::string directory;
  std::optional<std::string> libraryDirectory;
  // With no folder the optional stays unset, which keeps that case distinct from an empty path.
  if (readWindowsDirectory(&directory)) libraryDirectory = directory;
  // The label's present text is the input and is replaced by the result, so a second call would
  // start from the finished text.
  const configutil::AboutTexts about =
      configutil::BuildAboutTexts(ui.label_utility->text(), std::string(), libraryDirectory);
  ui.label_utility->setText(about.label);
  driverVersion = about.driverVersion;
  for (const QString& line : about.statusLines) appendStatusLog(line);
}
