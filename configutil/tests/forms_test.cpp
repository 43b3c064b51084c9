// The two designer forms: every widget's name, class and text or items, the dialog's fixed
// size and first page, and the connections the dialog form makes (driven through the widgets).
#include "gui_test/application.h"
#include "gui_test/qt_values.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <vector>

#include "ui_dlg_tandrel_config.h"
#include "ui_trouble_widget.h"

// A window with the dialog's slots, each recording its name, to drive the form's connections.
class SlotRecorder : public QDialog {
  Q_OBJECT
 public:
  // The slots append here in the order they run. The list therefore shows a missing, doubled or
  // stray call as well as the expected one. It grows until a test clears it, so a test clears it
  // before the action it wants to judge.
  QStringList calls;

 public slots:
  // The item pointers stay unnamed and are not followed. The call is recorded even when the list
  // had no current item before.
  void updatePage(QListWidgetItem*, QListWidgetItem*) { calls << "updatePage"; }
  // Recording is all that happens: the dialog is neither accepted nor closed, so the OK and Cancel
  // rows can be driven first and the rest still use the same dialog.
  void updateButtonOk() { calls << "updateButtonOk"; }
  void updateButtonCancel() { calls << "updateButtonCancel"; }
  void updateButtonApply() { calls << "updateButtonApply"; }
  void updateButtonAdd() { calls << "updateButtonAdd"; }
  void updateButtonDelete() { calls << "updateButtonDelete"; }
  void updateExtendItems() { calls << "updateExtendItems"; }
  // No row of kConnections expects this name. If driving a sender ever ran it, the extra entry
  // would make that row's comparison fail.
  void processDlgTimer() { calls << "processDlgTimer"; }
  // The index is dropped, so the tests show that the slot was reached, not which entry it was told
  // about.
  void updateSelectedTandrel(int) { calls << "updateSelectedTandrel"; }
  void updateSelectedModel(int) { calls << "updateSelectedModel"; }
  void updateSelectedWorkspace(int) { calls << "updateSelectedWorkspace"; }
  void updateSelectedInterface(int) { calls << "updateSelectedInterface"; }
  void updateSelectedAdapter(int) { calls << "updateSelectedAdapter"; }
  void updateGimbalEnc() { calls << "updateGimbalEnc"; }
  void updateReverseHandle() { calls << "updateReverseHandle"; }
  void updateHighForce() { calls << "updateHighForce"; }
  void updateUlmar3Button() { calls << "updateUlmar3Button"; }
  void updatePinch() { calls << "updatePinch"; }
  void updateThumb() { calls << "updateThumb"; }
  void updateScissor() { calls << "updateScissor"; }
  void updateNoAttachments() { calls << "updateNoAttachments"; }
  void updateSWInterrupt() { calls << "updateSWInterrupt"; }
  void updateDaisyChain() { calls << "updateDaisyChain"; }
  void updateResetAngle() { calls << "updateResetAngle"; }
  void updateDefaultSettings() { calls << "updateDefaultSettings"; }
  // Two lists hold the same angle formats but lead to different slots: combo_reset comes here,
  // while combo_cfg_reset goes to updateResetAngle. The recorded names tell a swapped pair apart.
  void showResetAnglePage() { calls << "showResetAnglePage"; }
  // Reached from the "Output File" button. The "Clear Box" button beside it in the table acts on
  // the status box directly and records nothing.
  void updateWriteStatusBox() { calls << "updateWriteStatusBox"; }
  // Two buttons read "Pairing": push_cfg_pair arrives here and push_eLAN_Pairing at
  // updateLANPairing.
  void updateButtonPairing() { calls << "updateButtonPairing"; }
  void updateLANPairing() { calls << "updateLANPairing"; }
  // The spelling is part of the check: the string must equal the slot name in kConnections letter
  // for letter, so a rename has to be made in the slot, its string and that row together.
  void updateeLANScaneTandrel() { calls << "updateeLANScaneTandrel"; }
  void updateeLANConfigCombo() { calls << "updateeLANConfigCombo"; }
  void updateeLANUserNameIP() { calls << "updateeLANUserNameIP"; }
  void updateeLanLoadFirmware() { calls << "updateeLanLoadFirmware"; }
  void updateeLANSetIP() { calls << "updateeLANSetIP"; }
  void updateeLANSelectAdaptor() { calls << "updateeLANSelectAdaptor"; }
  void updateShowTroubleShootWidget() { calls << "updateShowTroubleShootWidget"; }
  void detectIPConflict() { calls << "detectIPConflict"; }
};

namespace {

// One expected widget of a form. CheckRows finds it by name and then compares the other two
// fields.
struct WidgetRow {
  const char* name;
  // The exact class, not a base class: trbl_logger is listed as QTextBrowser, and "QTextEdit"
  // would fail although a QTextBrowser is one.
  const char* className;
  QStringList texts;  // the text (one entry), a combo box's items, or nothing for an empty text
};

// Qt keeps the visible text under a different getter in each class, so the class is tried first.
// Push buttons, check boxes and radio buttons all pass through QAbstractButton. Anything else,
// such as a list, a tree, a text box or a progress bar, gives an empty string, so the row of such
// a widget checks only its name and class.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  // With an input mask, text() drops the blanks but keeps the separators: six empty pairs in
  // HH:HH:HH:HH:HH:HH leave five colons.
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return QString();
}

// Compares each row with the widget of that name under the form. The ASSERT inside needs a void
// function and returns from this function only: a missing widget skips the remaining rows, yet the
// calling test goes on with its own checks.
void CheckRows(QWidget* form, const std::vector<WidgetRow>& rows) {
  for (const WidgetRow& row : rows) {
    // Adds the widget's name to any failure below, which would otherwise point to the same line
    // for every row.
    SCOPED_TRACE(row.name);
    // The search goes through all levels of children, so widgets on stacked pages that are not
    // showing are found too.
    auto* w = form->findChild<QWidget*>(row.name);
    ASSERT_NE(w, nullptr) << "no widget named " << row.name;
    // Compares the characters; a plain equality check on two C strings would compare their
    // addresses.
    EXPECT_STREQ(w->metaObject()->className(), row.className);
    // Combo boxes need their own branch because TextOf knows no combo box and would give an empty
    // string whatever the items are.
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QStringList items;
      // The items are gathered in index order and compared as a whole, so a swapped, missing or
      // additional entry fails. For combo_cfg_Workspace the list must be exactly 1.0, 1.5, 3.0.
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      EXPECT_EQ(items, row.texts);
    } else {
      // value(0) gives an empty string when the row has no texts, where indexing an empty list
      // would be out of range. So {"OK"} expects "OK", and {} expects a widget without text.
      EXPECT_EQ(TextOf(w), row.texts.value(0));
    }
  }
}

// Shared by combo_cfg_reset and combo_reset, which must offer the same entries in the same order.
// It has to stay above kDialogRows: objects in one source file are initialized from top to bottom,
// and the table copies this list while it is being built.
const QStringList kAngleFormats{"Radians", "Degrees", "Registry Format"};

// The state right after setupUi, before any dialog code has run. The running dialog fills some
// lists anew: combo_cfg_Model starts with "Grandis A" here, while the Hardware page tests expect
// "Grandis". A row's position matters only for which failure is reported first.
const std::vector<WidgetRow> kDialogRows = {
    {"listWidget_content", "QListWidget", {}},
    {"stackedWidget", "QStackedWidget", {}},
    {"push_OK", "QPushButton", {"OK"}},
    {"push_Cancel", "QPushButton", {"Cancel"}},
    {"push_Apply", "QPushButton", {"Apply"}},
    {"push_ClearErr", "QPushButton", {"Clear Box"}},
    {"textE_status", "QTextEdit", {}},
    {"push_OutputFile", "QPushButton", {"Output File"}},
    // Hardware
    {"combo_cfg_Name", "QComboBox", {}},
    {"label_cfgtext_name", "QLabel", {"TANDReL Name:"}},
    {"label_cfgtext_model", "QLabel", {"TANDReL Model:"}},
    {"push_cfg_add", "QPushButton", {"Add..."}},
    {"push_cfg_delete", "QPushButton", {"Delete"}},
    {"combo_cfg_Model", "QComboBox", {"Grandis A", "Grandis 6DOF", "Tabla", "Corvo"}},
    {"push_cfg_setdefault", "QPushButton", {"Defaults"}},
    {"label_cfgtext_workspace", "QLabel", {"Workspace:"}},
    {"combo_cfg_Workspace", "QComboBox", {"1.0", "1.5", "3.0"}},
    {"check_cfg_gimbalencs", "QCheckBox", {"Gimbal Encoders"}},
    {"check_cfg_Ulmar", "QCheckBox", {"Ulmar with 3 Buttons"}},
    {"check_cfg_highforce", "QCheckBox", {"High Force Model?"}},
    {"check_cfg_swinterrupt", "QCheckBox", {"Software Interrupt"}},
    {"check_cfg_daisychain", "QCheckBox", {"Connected via Daisy Chain"}},
    {"label_cfgtext_interface", "QLabel", {"Interface:"}},
    {"combo_cfg_Interface", "QComboBox", {"Parallel port", "1394 port", "Null port"}},
    {"label_cfg_interface", "QLabel", {}},
    {"label_cfgtext_adapter", "QLabel", {"Adapter Number:"}},
    {"combo_cfg_Adapter", "QComboBox", {"LPT 1", "LPT 2", "LPT 3", "LPT 4"}},
    {"label_cfgtext_extformat", "QLabel", {"Reset Angles Format:"}},
    {"combo_cfg_reset", "QComboBox", kAngleFormats},
    {"label_cfgtext_rang0", "QLabel", {"Reset Angle 0"}},
    {"label_cfgtext_rang1", "QLabel", {"Reset Angle 1"}},
    {"label_cfgtext_rang2", "QLabel", {"Reset Angle 2"}},
    {"label_cfgtext_rang3", "QLabel", {"Reset Angle 3"}},
    {"label_cfgtext_rang4", "QLabel", {"Reset Angle 4"}},
    {"label_cfgtext_rang5", "QLabel", {"Reset Angle 5"}},
    {"lineE_cfg_rang_0", "QLineEdit", {}},
    {"lineE_cfg_rang_1", "QLineEdit", {}},
    {"lineE_cfg_rang_2", "QLineEdit", {}},
    {"lineE_cfg_rang_3", "QLineEdit", {}},
    {"lineE_cfg_rang_4", "QLineEdit", {}},
    {"lineE_cfg_rang_5", "QLineEdit", {}},
    {"push_cfg_more", "QPushButton", {"Show >>>"}},
    {"check_cfg_reversehandle", "QCheckBox", {"Reverse Handle"}},
    {"check_cfg_currentmodel", "QCheckBox", {"Keep current Model"}},
    {"label_cfgtext_hostname", "QLabel", {}},
    {"push_cfg_pair", "QPushButton", {"Pairing"}},
    {"progressBar_cfg_pairing", "QProgressBar", {}},
    {"check_hw_pair_down", "QCheckBox", {"Button Down"}},
    {"troubleShootButton", "QPushButton", {"Troubleshoot"}},
    {"groupbox_6dof", "QGroupBox", {"6DOF Handle type"}},
    {"check_cfg_no_attachments", "QRadioButton", {"No Attachments"}},
    {"check_cfg_scissors", "QRadioButton", {"Scissors"}},
    {"check_cfg_Pinch", "QCheckBox", {"Attachment Capable"}},
    {"check_cfg_thumb", "QRadioButton", {"Thumb Pad"}},
    // Reset Angle
    {"lineE_Ang1", "QLineEdit", {}},
    {"lineE_Ang2", "QLineEdit", {}},
    {"lineE_Ang3", "QLineEdit", {}},
    {"lineE_Ang4", "QLineEdit", {}},
    {"lineE_Ang5", "QLineEdit", {}},
    {"lineE_Ang6", "QLineEdit", {}},
    {"label_Ang_0", "QLabel", {"Reset Angle 0"}},
    {"label_Ang_1", "QLabel", {"Reset Angle 1"}},
    {"label_Ang_2", "QLabel", {"Reset Angle 2"}},
    {"label_Ang_3", "QLabel", {"Reset Angle 3"}},
    {"label_Ang_4", "QLabel", {"Reset Angle 4"}},
    {"label_Ang_5", "QLabel", {"Reset Angle 5"}},
    {"combo_reset", "QComboBox", kAngleFormats},
    {"label_text_r01", "QLabel", {"Format"}},
    {"label_text_description",
     "QLabel",
     {"Use the fields below to modify the reset angles used for calibrating each joint of the TANDREL. The "
      "most likely reason to modify these values are for use with a calibration jig."}},
    // Advance
    {"label_adv_LinkLength", "QLabel", {"Link Length (mm)"}},
    {"label_adv_WorkSpaceOffset", "QLabel", {"Workspace Offset (mm)"}},
    {"label_adv_ReductionRatio", "QLabel", {"Reduction Ratio"}},
    {"label_adv_ForceProperty", "QLabel", {"Force Property at Nominal Position"}},
    {"label_adv_Link_1", "QLabel", {"L 1"}},
    {"label_adv_Link_2", "QLabel", {"L 2"}},
    {"label_adv_Link_3", "QLabel", {"L 3"}},
    {"lineE_adv_Link_1", "QLineEdit", {}},
    {"lineE_adv_Link_2", "QLineEdit", {}},
    {"lineE_adv_Link_3", "QLineEdit", {}},
    {"label_adv_Offset_1", "QLabel", {"X"}},
    {"label_adv_Offset_2", "QLabel", {"Y"}},
    {"label_adv_Offset_3", "QLabel", {"Z"}},
    {"lineE_adv_Offset_1", "QLineEdit", {}},
    {"lineE_adv_Offset_2", "QLineEdit", {}},
    {"lineE_adv_Offset_3", "QLineEdit", {}},
    {"label_adv_Reduct_1", "QLabel", {"1"}},
    {"label_adv_Reduct_2", "QLabel", {"2"}},
    {"label_adv_Reduct_3", "QLabel", {"3"}},
    {"label_adv_Reduct_4", "QLabel", {"4"}},
    {"label_adv_Reduct_5", "QLabel", {"5"}},
    {"label_adv_Reduct_6", "QLabel", {"6"}},
    {"lineE_adv_Reduct_1", "QLineEdit", {}},
    {"lineE_adv_Reduct_2", "QLineEdit", {}},
    {"lineE_adv_Reduct_3", "QLineEdit", {}},
    {"lineE_adv_Reduct_4", "QLineEdit", {}},
    {"lineE_adv_Reduct_5", "QLineEdit", {}},
    {"lineE_adv_Reduct_6", "QLineEdit", {}},
    {"label_adv_Force_1", "QLabel", {"Max Stiffness"}},
    {"label_adv_Force_2", "QLabel", {"Max Damping"}},
    {"label_adv_Force_3", "QLabel", {"Max Force (N)"}},
    {"label_adv_Force_4", "QLabel", {"Max Continuous Force (N)"}},
    {"label_adv_Force_5", "QLabel", {"Max Torque Stiffness"}},
    {"label_adv_Force_6", "QLabel", {"Max Torque Damping"}},
    {"label_adv_Force_7", "QLabel", {"Max Torque Force (mNm)"}},
    {"label_adv_Force_8", "QLabel", {"Max Torque Continuous Force (mNm)"}},
    {"lineE_adv_Force_1", "QLineEdit", {}},
    {"lineE_adv_Force_2", "QLineEdit", {}},
    {"lineE_adv_Force_3", "QLineEdit", {}},
    {"lineE_adv_Force_4", "QLineEdit", {}},
    {"lineE_adv_Force_5", "QLineEdit", {}},
    {"lineE_adv_Force_6", "QLineEdit", {}},
    {"lineE_adv_Force_7", "QLineEdit", {}},
    {"lineE_adv_Force_8", "QLineEdit", {}},
    {"label_adv_usermode", "QLabel", {"User Mode"}},
    {"label_adv_options", "QLabel", {"Options"}},
    {"check_adv_nulldevice", "QCheckBox", {"Null device"}},
    {"check_adv_ulmardevice", "QCheckBox", {"Ulmar device"}},
    {"check_adv_2dofdevice", "QCheckBox", {"2DOF device"}},
    {"combo_adv_mode", "QComboBox", {"General", "Manufacturing", "Administrator"}},
    // eTANDReL LAN
    {"label_eLAN_Model", "QLabel", {"Serial Number (device)"}},
    {"label_eLAN_Serial", "QLabel", {"Serial Number (board)"}},
    {"label_eLAN_Firmware", "QLabel", {"Firmware Version"}},
    {"label_eLAN_IPAddress", "QLabel", {"IP Address"}},
    {"label_eLAN_DefinedName", "QLabel", {"Mac Address"}},
    {"label_eLAN_HostName", "QLabel", {"Config: Host Name"}},
    {"push_eLAN_UpdateName", "QPushButton", {"Update"}},
    {"push_eLAN_ScanDevice", "QPushButton", {"Scan Device"}},
    {"push_eLAN_Pairing", "QPushButton", {"Pairing"}},
    {"label_eLAN_CurrenKey", "QLabel", {"Config: Current Key"}},
    {"label_eLAN_RandomKey", "QLabel", {"Random Key: 3f9c1e7a5d20b84c6e1f93a07d5c2b86"}},
    {"label_eLAN_CfgIPAddress", "QLabel", {"Host IP Address"}},
    {"label_eLAN_CfgSubnetMask", "QLabel", {"Host Subnet Mask"}},
    {"label_eLAN_CfgDefaultGateway", "QLabel", {"Host DHCP Server Address"}},
    {"push_eLAN_SetIPConfig", "QPushButton", {"Set Config"}},
    {"label_eLAN_CfgIPConfig", "QLabel", {"Host Adaptor Interface"}},
    {"combo_eLAN_IPConfig", "QComboBox", {"DHCP", "LLA"}},
    {"tree_eLAN_Device", "QTreeWidget", {}},
    {"label_eLAN_paired", "QLabel", {}},
    {"label_eLAN_unpaired", "QLabel", {}},
    {"lineEdit_eLAN_ConfigIP", "QLineEdit", {}},
    {"lineEdit_eLAN_ConfigMask", "QLineEdit", {}},
    {"lineEdit_eLAN_ConfigGateway", "QLineEdit", {}},
    {"label_eLAN_Model_2", "QLabel", {}},
    {"label_eLAN_Serial_2", "QLabel", {}},
    {"label_eLAN_Firmware_2", "QLabel", {}},
    {"label_eLAN_HostName_2", "QLabel", {}},
    {"label_eLAN_IPAddress_2", "QLabel", {}},
    {"label_eLAN_CurrenKey_2", "QLabel", {}},
    {"progressBar_eLAN_pair", "QProgressBar", {}},
    {"push_eLAN_Load", "QPushButton", {"Load Firmware"}},
    {"push_eLAN_SelectAdaptor", "QPushButton", {"Select Adaptor"}},
    {"check_eLAN_Moving_2", "QCheckBox", {"PressDown"}},
    {"label_eLAN_MacAddress", "QLabel", {}},
    // About
    {"label_utility",
     "QLabel",
     {"TANDReL Configuration Utility for Windows Version 5.1.x\nTANDReL Device Driver Version 5.1.y"}},
    {"label_logo", "QLabel", {}},
};

// Short names such as label and label_2 are unambiguous because the search starts at the
// troubleshooting window, which holds this form alone.
const std::vector<WidgetRow> kTroubleRows = {
    {"trbl_logger", "QTextBrowser", {}},
    {"troubleResolveButton", "QPushButton", {"RESOLVE"}},
    {"conflictStatusButton", "QPushButton", {"DETECT"}},
    {"layoutWidget", "QWidget", {}},
    {"label", "QLabel", {"eTandrel Serial"}},
    {"trbl_et_serial", "QLineEdit", {}},
    {"label_2", "QLabel", {"eTandrel ip address"}},
    {"trbl_et_ip_address", "QLineEdit", {}},
    {"label_3", "QLabel", {"eTandrel Mac add"}},
    {"trbl_et_mac_address", "QLineEdit", {":::::"}},  // the mask's separators show in an empty field
    {"label_4", "QLabel", {"Detected Mac add"}},
    {"trbl_ret_mac_address", "QLineEdit", {}},
};

// The fixture keeps no state: each test builds its own window and form, so what one test clicks or
// fills cannot reach another.
class FormsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Qt aborts the program when a widget is
  // constructed without an application object, so this cannot move into a test after its window.
  static void SetUpTestSuite() { tandrel::gui_test::EnsureApplication(); }
};

// Works in two passes: the table covers name, class and text, then the ui members reach the
// properties that the table has no column for, such as sizes, item flags, tool tips and text
// formats.
TEST_F(FormsTest, DialogFormHoldsEveryWidgetWithItsTextAndItems) {
  // The window is declared before the form object because it owns the widgets as their parent; ui
  // only holds pointers to them and deletes nothing.
  SlotRecorder dialog;
  Ui::DlgTandrelConfigClass ui;
  ui.setupUi(&dialog);
  CheckRows(&dialog, kDialogRows);

  EXPECT_EQ(dialog.objectName(), "DlgTandrelConfigClass");
  EXPECT_EQ(dialog.windowTitle(), "TANDReL Configuration Dialog");
  // An equal minimum and maximum leave no other size to choose, which is what makes the dialog
  // fixed.
  EXPECT_EQ(dialog.minimumSize(), QSize(595, 718));
  EXPECT_EQ(dialog.maximumSize(), QSize(595, 718));
  EXPECT_FALSE(dialog.isSizeGripEnabled());

  QStringList pages;
  // Rows of this list and pages of the stack are expected in the same order: row 0 is Hardware and
  // page 0 is page_hardware, row 4 is About and page 4 is page_about. A page inserted in one needs
  // its partner at the same place in the other.
  for (int i = 0; i < ui.listWidget_content->count(); ++i) {
    QListWidgetItem* item = ui.listWidget_content->item(i);
    pages << item->text();
    // An exact comparison, not a test for two bits: a new list item in Qt can also be dragged and
    // checked by default, and those flags must be gone.
    EXPECT_EQ(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled) << item->text().toStdString();
  }
  EXPECT_EQ(pages, QStringList({"Hardware", "Reset Angle", "Advance", "eTANDReL LAN", "About"}));
  QStringList stack;
  for (int i = 0; i < ui.stackedWidget->count(); ++i) stack << ui.stackedWidget->widget(i)->objectName();
  EXPECT_EQ(stack,
            QStringList({"page_hardware", "page_reset", "page_advance", "page_etandrellan", "page_about"}));
  // No row is current: the About page is what a user sees first.
  EXPECT_EQ(ui.listWidget_content->currentRow(), -1);
  EXPECT_EQ(ui.stackedWidget->currentIndex(), 4);
  // The pictures built into the program.
  EXPECT_FALSE(ui.listWidget_content->item(0)->icon().isNull());

  EXPECT_TRUE(ui.textE_status->isReadOnly());
  // testFlags with two flags is true only when both are set, so the read-only log can still be
  // selected, and thereby copied, with the mouse and with the keyboard.
  EXPECT_TRUE(ui.textE_status->textInteractionFlags().testFlags(Qt::TextSelectableByMouse |
                                                                Qt::TextSelectableByKeyboard));
  // The bars' table rows say nothing about their values, because TextOf has no case for a progress
  // bar; value, direction and text visibility are checked here instead.
  EXPECT_EQ(ui.progressBar_cfg_pairing->value(), 100);
  EXPECT_EQ(ui.progressBar_cfg_pairing->orientation(), Qt::Vertical);
  EXPECT_EQ(ui.progressBar_eLAN_pair->value(), 100);
  EXPECT_FALSE(ui.progressBar_eLAN_pair->isTextVisible());
  EXPECT_EQ(ui.push_eLAN_Pairing->toolTip(),
            "The pairing process has a timeout 10 seconds. Within 10 seconds, "
            "user has to push the pairing button");
  for (QLineEdit* field :
       {ui.lineEdit_eLAN_ConfigIP, ui.lineEdit_eLAN_ConfigMask, ui.lineEdit_eLAN_ConfigGateway})
    EXPECT_TRUE(field->isReadOnly()) << field->objectName().toStdString();

  ASSERT_EQ(ui.tree_eLAN_Device->columnCount(), 3);
  QTreeWidgetItem* header = ui.tree_eLAN_Device->headerItem();
  EXPECT_EQ(QStringList({header->text(0), header->text(1), header->text(2)}),
            QStringList({"Service", "Description", "Adaptor"}));
  // ASSERT rather than EXPECT: topLevelItem(0) is null for an empty tree, and the lines below read
  // through that pointer.
  ASSERT_EQ(ui.tree_eLAN_Device->topLevelItemCount(), 1);
  QTreeWidgetItem* top = ui.tree_eLAN_Device->topLevelItem(0);
  EXPECT_EQ(QStringList({top->text(0), top->text(1), top->text(2)}),
            QStringList({"eTandrel", "_etandrel._udp", "Index"}));

  // The label's two lines are parted by a newline, which breaks the line in plain text but would
  // count as mere white space in rich text.
  EXPECT_EQ(ui.label_utility->textFormat(), Qt::PlainText);
  // Texts from devices and files are never read as markup: every text label is plain text but the
  // two link labels (the two picture labels hold no text).
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    // The exceptions are matched by pointer. label_logo is not among them, so it must be plain
    // text too although it shows a picture.
    if (label == ui.label_website || label == ui.label_website_2 || label == ui.label_eLAN_paired ||
        label == ui.label_eLAN_unpaired)
      continue;
    // A QLabel starts as Qt::AutoText, which renders text that looks like markup. A label added to
    // the form without the plain text property therefore fails here, and the message names it.
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  }
  // Only the style string is compared; the check does not load the picture the resource path
  // points to.
  EXPECT_EQ(ui.label_logo->styleSheet(),
            "border-image: url(:/DlgTandrelConfig/Resources/VeltraneCorpLogo-Resized.png);");
  // Without this property a click on a link only emits linkActivated and opens nothing.
  EXPECT_TRUE(ui.label_website->openExternalLinks());
  EXPECT_TRUE(ui.label_website_2->openExternalLinks());
}

// The window is a plain QWidget on purpose, having none of the slots the form asks for. The
// closing clicks have no expectation after them: the test passes when they return normally.
TEST_F(FormsTest, TroubleshootingFormHoldsEveryWidgetAndMakesNoConnection) {
  QWidget window;
  Ui::troubleWidget ui;
  ui.setupUi(&window);
  CheckRows(&window, kTroubleRows);
  EXPECT_EQ(window.windowTitle(), "Form");
  EXPECT_TRUE(ui.conflictStatusButton->isDefault());
  EXPECT_TRUE(ui.conflictStatusButton->isFlat());
  // Qt leaves the blank character off when it is the space the form names.
  EXPECT_EQ(ui.trbl_et_mac_address->inputMask(), "HH:HH:HH:HH:HH:HH");
  EXPECT_TRUE(ui.trbl_et_serial->isReadOnly());
  EXPECT_TRUE(ui.trbl_et_ip_address->isReadOnly());
  // One row for each label and field pair of the table: serial, IP address, Mac address and
  // detected Mac address.
  EXPECT_EQ(ui.formLayout->rowCount(), 4);
  // The form's own connections to slots a plain window lacks are left out: clicking does nothing.
  ui.conflictStatusButton->click();
  ui.troubleResolveButton->click();
}

}  // namespace

namespace {

// Pairs the object name of a widget with the one slot that driving it must reach.
struct ConnectionRow {
  const char* sender;
  // Written as SlotRecorder records it, without parentheses or parameter types.
  const char* slot;
};

// Every connection of the form, in the form's order; each sender is driven once.
const std::vector<ConnectionRow> kConnections = {
    {"push_OK", "updateButtonOk"},
    {"push_Cancel", "updateButtonCancel"},
    {"push_Apply", "updateButtonApply"},
    {"listWidget_content", "updatePage"},
    {"push_cfg_more", "updateExtendItems"},
    {"combo_cfg_Name", "updateSelectedTandrel"},
    {"combo_cfg_Model", "updateSelectedModel"},
    {"combo_cfg_Workspace", "updateSelectedWorkspace"},
    {"combo_cfg_Interface", "updateSelectedInterface"},
    {"check_cfg_gimbalencs", "updateGimbalEnc"},
    {"check_cfg_reversehandle", "updateReverseHandle"},
    {"check_cfg_highforce", "updateHighForce"},
    {"check_cfg_Ulmar", "updateUlmar3Button"},
    {"check_cfg_Pinch", "updatePinch"},
    {"check_cfg_swinterrupt", "updateSWInterrupt"},
    {"check_cfg_daisychain", "updateDaisyChain"},
    {"combo_cfg_Adapter", "updateSelectedAdapter"},
    {"combo_cfg_reset", "updateResetAngle"},
    {"combo_reset", "showResetAnglePage"},
    {"push_cfg_setdefault", "updateDefaultSettings"},
    {"push_cfg_add", "updateButtonAdd"},
    {"push_cfg_delete", "updateButtonDelete"},
    {"push_OutputFile", "updateWriteStatusBox"},
    {"push_cfg_pair", "updateButtonPairing"},
    {"push_eLAN_Pairing", "updateLANPairing"},
    {"push_eLAN_ScanDevice", "updateeLANScaneTandrel"},
    {"combo_eLAN_IPConfig", "updateeLANConfigCombo"},
    {"push_eLAN_UpdateName", "updateeLANUserNameIP"},
    {"push_eLAN_Load", "updateeLanLoadFirmware"},
    {"push_eLAN_SetIPConfig", "updateeLANSetIP"},
    {"push_eLAN_SelectAdaptor", "updateeLANSelectAdaptor"},
    {"troubleShootButton", "updateShowTroubleShootWidget"},
    {"check_cfg_thumb", "updateThumb"},
    {"check_cfg_scissors", "updateScissor"},
    {"check_cfg_no_attachments", "updateNoAttachments"},
};

// All rows run on one dialog, so each leaves its effect behind: boxes stay checked and lists keep
// their new entry. A row therefore has to work from whatever state the earlier ones left, and only
// the record of calls starts afresh.
TEST_F(FormsTest, EachSenderReachesExactlyItsSlot) {
  SlotRecorder dialog;
  Ui::DlgTandrelConfigClass ui;
  ui.setupUi(&dialog);
  for (const ConnectionRow& row : kConnections) {
    SCOPED_TRACE(row.sender);
    // Removes what setupUi or the row before recorded; otherwise the comparison below would see
    // old names.
    dialog.calls.clear();
    QWidget* sender = dialog.findChild<QWidget*>(row.sender);
    // This stands in the test body itself, so a missing sender ends the whole test, including the
    // "Clear Box" check.
    ASSERT_NE(sender, nullptr);
    // The sender's class decides how it is driven. A sender that is no button, combo box or list
    // would not be driven at all, and its row would fail with an empty record.
    if (auto* button = qobject_cast<QAbstractButton*>(sender)) {
      // click() works on a window that was never shown, but it does nothing on a disabled button,
      // so a sender disabled in the form fails its row.
      button->click();
    } else if (auto* combo = qobject_cast<QComboBox*>(sender)) {
      while (combo->count() < 2) combo->addItem("entry");
      // Filling an empty combo box moves its index from -1 to 0, which already counts as a change.
      // That call is dropped here so that only the deliberate one below is judged.
      dialog.calls.clear();
      // Setting the index a combo box already has emits no change signal, so the target must
      // differ: from 1 it goes to 0, from anything else to 1. The loop above has made sure that
      // both entries exist.
      combo->setCurrentIndex(combo->currentIndex() == 1 ? 0 : 1);
    } else if (auto* list = qobject_cast<QListWidget*>(sender)) {
      // The list starts without a current row, at -1, so row 2 is a real change.
      list->setCurrentRow(2);
    }
    // Equality with a list of one entry covers three failures at once: no call, a second call of
    // the same slot, and a call of a different slot.
    EXPECT_EQ(dialog.calls, QStringList({row.slot}));
  }

  // "Clear Box" clears the status box itself.
  ui.textE_status->setPlainText("1 - 1,2,3.004: line");
  // The last row of the loop has left its slot name in the record, and the check for an empty
  // record below would trip over it.
  dialog.calls.clear();
  ui.push_ClearErr->click();
  EXPECT_TRUE(ui.textE_status->toPlainText().isEmpty());
  // An empty record shows that the button works on the status box without passing through any slot
  // of the dialog.
  EXPECT_TRUE(dialog.calls.isEmpty());
}

}  // namespace

#include "forms_test.moc"
