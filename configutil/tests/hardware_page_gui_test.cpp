// The Hardware page driven as a user drives it under X: the device, model, workspace and
// interface lists, the option boxes, Add, Delete, Defaults, Apply, OK, Cancel and Escape, each
// checked against the .config files written, byte for byte, and the status lines shown.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "support/dialog_under_test.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devaccess/ieee1394_lookup.h"
#include "gui/scripted_prompter.h"
#include "gui/window_grab.h"
#include "platform/adapters.h"
#include "sim/bus1394.h"
#include "src/model_defaults.h"
#include "src/reset_angles.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/loopback_device.h"

namespace {

namespace fs = std::filesystem;
using tandrel::gui::ScriptedPrompter;
using Kind = ScriptedPrompter::Kind;

constexpr double kDeg = 0.017453293;

// What the dialog's fields hold of an angle: its "%.6f" radians text read back.
double Shown(double radians) {
  return *configutil::ParseResetAngle(configutil::FormatResetAngle(radians, configutil::AngleFormat::Radians),
                                      configutil::AngleFormat::Radians);
}

// A record as the model table makes it (the rules the gathering applies for each model).
CTandrelDevice TableRecord(const char* name, int id, int model, int column, int card) {
  CTandrelDevice record;
  std::strcpy(record.name, name);
  record.id = id;
  record.ModelType = model;
  record.CardType = card;
  configutil::CopyModelColumn(record, column);
  record.WorkspaceOffset[0] = record.WorkspaceOffset[1] = record.WorkspaceOffset[2] = 0.0;
  record.Gimbal = 1;
  for (double& angle : record.ResetAngle) angle = 0.0;
  return record;
}
CTandrelDevice Tabla(const char* name, int id) {
  CTandrelDevice record = TableRecord(name, id, kModelTabla, 5, kCardEPP);
  record.WorkspaceOffset[1] = -100.0;
  record.ResetAngle[3] = Shown(-165 * kDeg);
  record.ResetAngle[4] = Shown(165 * kDeg);
  record.ResetAngle[5] = Shown(-165 * kDeg);
  return record;
}
CTandrelDevice Corvo(const char* name, int id) {
  CTandrelDevice record = TableRecord(name, id, kModelCorvo, 6, kCard1394);
  record.WorkspaceOffset[1] = -110.0;
  record.WorkspaceOffset[2] = -35.0;
  record.ResetAngle[3] = Shown(-150 * kDeg);
  record.ResetAngle[4] = Shown(240 * kDeg);
  record.ResetAngle[5] = Shown(-150 * kDeg);
  return record;
}

class HardwarePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tandrel::gui_test::EnsureApplication(); }
  void SetUp() override {
    sim::Bus1394::Instance().RemoveAllDevices();
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    config_.environment().Set("KVX_TDP_CONFIG_DEBUG", "1");
    config_.environment().Set("KVX_MANUFACTURING", std::nullopt);
    config_.environment().Set("KVX_ALLOW_NULL_TANDREL", std::nullopt);
    config_.environment().Set("KVX_ENABLE_ORBISANT_DEVICE", std::nullopt);
    config_.environment().Set("KVX_ENABLE_HALVERN_DEVICE", std::nullopt);
  }
  void TearDown() override {
    dialog_.reset();
    sim::Bus1394::Instance().RemoveAllDevices();
  }

  // Writes a configuration file the dialog will find.
  void Store(CTandrelDevice record) { ASSERT_TRUE(record.WriteConfig()) << record.name; }
  // The bytes a record's file holds when written (through a scratch name, removed again).
  std::string Expected(CTandrelDevice record) {
    std::strcpy(record.name, "zz expected");
    EXPECT_TRUE(record.WriteConfig());
    const fs::path path = config_.configDir() / "zz expected.config";
    std::string text = testsupport::ReadText(path);
    fs::remove(path);
    return text;
  }
  std::string File(const std::string& name) {
    return testsupport::ReadText(config_.configDir() / (name + ".config"));
  }
  bool Exists(const std::string& name) { return fs::exists(config_.configDir() / (name + ".config")); }

  // Multicast DNS queries go to `device`'s loopback responder, or to a loopback port no one
  // answers: nothing leaves the machine.
  void Open(uint16_t mdnsPort = 9, platform::AdapterList* adapters = nullptr) {
    dialog_ = configutil::testing::ShowDialog(configutil::testing::LoopbackServices(
        prompter_, QStringList({"KorlinTwiggs"}), adapters != nullptr ? *adapters : adapters_, mdnsPort));
    ASSERT_NE(dialog_, nullptr);
    ShowPage(0);
  }
  template <typename T>
  T* Child(const char* name) {
    T* w = dialog_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QComboBox* Combo(const char* name) { return Child<QComboBox>(name); }
  QStringList Items(const char* name) {
    QStringList items;
    for (int i = 0; i < Combo(name)->count(); ++i) items << Combo(name)->itemText(i);
    return items;
  }
  QString Status() { return Child<QTextEdit>("textE_status")->toPlainText(); }
  void ShowPage(int row) {
    Child<QListWidget>("listWidget_content")->setCurrentRow(row);
    QCoreApplication::processEvents();
  }
  void Click(const char* button) {
    QAbstractButton* b = Child<QAbstractButton>(button);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << button;
    // Boxes and radio buttons take clicks on their indicator and text only.
    const QPoint at =
        qobject_cast<QPushButton*>(b) != nullptr ? b->rect().center() : QPoint(8, b->height() / 2);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
  }
  // Chooses an entry of a list with the arrow keys, as a user does.
  void Choose(const char* name, const QString& text) {
    QComboBox* combo = Combo(name);
    ASSERT_TRUE(combo->isVisible() && combo->isEnabled()) << name;
    const int target = combo->findText(text);
    ASSERT_GE(target, 0) << name << ": " << text.toStdString();
    combo->setFocus();
    while (combo->currentIndex() != target) {
      const int before = combo->currentIndex();
      QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
      QCoreApplication::processEvents();
      ASSERT_NE(combo->currentIndex(), before) << name;
    }
  }
  // Chooses the list's entry `target` with the arrow keys: entries may show alike.
  void ChooseEntry(const char* name, int target) {
    QComboBox* combo = Combo(name);
    ASSERT_TRUE(combo->isVisible() && combo->isEnabled()) << name;
    ASSERT_LT(target, combo->count()) << name;
    combo->setFocus();
    while (combo->currentIndex() != target) {
      const int before = combo->currentIndex();
      QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
      QCoreApplication::processEvents();
      ASSERT_NE(combo->currentIndex(), before) << name;
    }
  }
  // The files of the configuration directory and their bytes.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(config_.configDir()))
      files[entry.path().filename().string()] = testsupport::ReadText(entry.path());
    return files;
  }
  void Grab(const char* name) {
    tandrel::gui::SaveWidgetGrab(dialog_.get(), QString("configutil_hardware_%1.png").arg(name));
  }

  testsupport::ConfigRoot config_{"hwpage"};
  platform::FixedAdapterList adapters_{{platform::MakeAdapterInfo("lo", "127.0.0.1", "255.0.0.0", "", 1)}};
  ScriptedPrompter prompter_;
  std::unique_ptr<DlgTandrelConfig> dialog_;
};

TEST_F(HardwarePage, EmptyDirectoryShowsTheDefaultCorvoAndApplyWritesIt) {
  Open();
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Default TANDReL"}));
  EXPECT_EQ(Items("combo_cfg_Model"), QStringList({"Grandis", "Grandis 6 DOF", "Tabla", "Corvo"}));
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
  EXPECT_EQ(Items("combo_cfg_Interface"), QStringList({"1394 port", "LAN port"}));
  EXPECT_EQ(Combo("combo_cfg_Interface")->currentText(), "1394 port");
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "No devices available");
  EXPECT_FALSE(Combo("combo_cfg_Adapter")->isVisible());
  EXPECT_FALSE(Child<QPushButton>("push_cfg_delete")->isEnabled());
  Grab("default");
  Click("push_Apply");
  EXPECT_EQ(File("Default TANDReL"), Expected(Corvo("Default TANDReL", 0)));
  EXPECT_FALSE(Child<QPushButton>("push_cfg_delete")->isEnabled());
  EXPECT_TRUE(prompter_.asked().empty());
}

TEST_F(HardwarePage, AddThenApplyWritesATablaOnTheParallelPort) {
  Store(Corvo("Left", 0));
  Open();
  prompter_.answerText(QString("Right"));
  Click("push_cfg_add");
  ASSERT_EQ(prompter_.texts(Kind::Text), QStringList({"Name:"}));
  EXPECT_EQ(prompter_.asked()[0].title, "Add New TANDReL");
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Left", "Right"}));
  EXPECT_EQ(Combo("combo_cfg_Name")->currentText(), "Right");
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Tabla");
  EXPECT_EQ(Combo("combo_cfg_Interface")->currentText(), "Parallel port");
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), "LPT 1");
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "Port Number:");
  EXPECT_TRUE(Status().contains("Manually change Mode - reset to default Reset Angles"));
  EXPECT_EQ(Child<QLineEdit>("lineE_Ang4")->text(), "-2.879793");
  EXPECT_FALSE(Exists("Right"));
  Grab("added");
  Click("push_Apply");
  EXPECT_EQ(File("Right"), Expected(Tabla("Right", 1)));
  EXPECT_EQ(File("Left"), Expected(Corvo("Left", 0)));
  EXPECT_EQ(dialog_->configCount(), 2);
}

TEST_F(HardwarePage, AddRefusesNamesThatCannotBeAFileOfTheirOwn) {
  Store(Corvo("Left", 0));
  Open();
  const std::optional<QString> refused[] = {std::nullopt,
                                            QString(""),
                                            QString(128, 'a'),
                                            QString(64, QChar(0xE9)),  // 64 characters, 128 bytes
                                            QString("a/b"),
                                            QString("a:b"),
                                            QString("a.b"),
                                            QString("a\tb"),
                                            QString("Left"),
                                            QString(" Right"),  // the test application trims names
                                            QString("Right\u00a0")};
  for (const auto& name : refused) {
    SCOPED_TRACE(name.value_or("<cancelled>").toStdString());
    prompter_.answerText(name);
    Click("push_cfg_add");
    EXPECT_TRUE(Status().endsWith("Failed to retrieve the newly added TANDReL name"));
    EXPECT_EQ(dialog_->configCount(), 1);
    EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Left"}));
  }
  // 127 characters is the longest name.
  prompter_.answerText(QString(127, 'b'));
  Click("push_cfg_add");
  EXPECT_EQ(dialog_->configCount(), 2);
  Click("push_Apply");
  EXPECT_TRUE(Exists(std::string(127, 'b')));
}

// Add's workspace choice (1.5) is the new record's: the Grandis arms shown after it show and keep
// their own workspace, byte for byte, while the new record's model change still takes it.
TEST_F(HardwarePage, AWorkspaceChoiceStaysWithTheRecordItWasMadeFor) {
  const CTandrelDevice grandis = TableRecord("GA30", 0, kModelGrandisA, 2, kCardEPP);
  CTandrelDevice sixAxis = TableRecord("S30", 1, kModelGrandis6DOF, 4, kCardDoubleEPP);
  sixAxis.Extra6DOFOption = 0;
  Store(grandis);
  Store(sixAxis);
  ASSERT_NE(File("GA30").find("L1=457.200000"), std::string::npos);
  Open();
  EXPECT_EQ(Combo("combo_cfg_Workspace")->currentText(), "3.0");
  prompter_.answerText(QString("New1"));
  Click("push_cfg_add");
  ASSERT_EQ(Combo("combo_cfg_Name")->currentText(), "New1");
  Choose("combo_cfg_Name", "GA30");
  EXPECT_EQ(Combo("combo_cfg_Workspace")->currentText(), "3.0");
  EXPECT_FALSE(Child<QCheckBox>("check_cfg_highforce")->isVisible());
  Click("push_Apply");
  EXPECT_EQ(File("GA30"), Expected(grandis));
  Choose("combo_cfg_Name", "S30");
  EXPECT_EQ(Combo("combo_cfg_Workspace")->currentText(), "3.0");
  Click("push_OK");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(File("GA30"), Expected(grandis));
  EXPECT_EQ(File("S30"), Expected(sixAxis));
  EXPECT_EQ(File("New1"), Expected(Tabla("New1", 2)));

  // The choice Add made for New1 still holds for New1.
  Open();
  prompter_.answerText(QString("New2"));
  Click("push_cfg_add");
  Choose("combo_cfg_Model", "Grandis");
  EXPECT_EQ(Combo("combo_cfg_Workspace")->currentText(), "1.5");
  Click("push_Apply");
  EXPECT_EQ(File("New2"), Expected(TableRecord("New2", 3, kModelGrandisA, 1, kCardEPP)));
  EXPECT_EQ(File("GA30"), Expected(grandis));
}

// A six-axis arm that is not attachment capable keeps that when shown after one that is.
TEST_F(HardwarePage, AttachmentBoxesStayWithTheirRecord) {
  CTandrelDevice thumb = TableRecord("P1", 0, kModelGrandis6DOF, 3, kCardDoubleEPP);
  thumb.Extra6DOFOption = 1;
  CTandrelDevice plain = TableRecord("P2", 1, kModelGrandis6DOF, 3, kCardDoubleEPP);
  plain.Extra6DOFOption = 3;
  Store(thumb);
  Store(plain);
  Open();
  EXPECT_TRUE(Child<QCheckBox>("check_cfg_Pinch")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>("check_cfg_thumb")->isChecked());
  Choose("combo_cfg_Name", "P2");
  EXPECT_FALSE(Child<QCheckBox>("check_cfg_Pinch")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>("check_cfg_thumb")->isVisible());
  Click("push_Apply");
  EXPECT_EQ(File("P2"), Expected(plain));
  EXPECT_EQ(File("P1"), Expected(thumb));
  // Made attachment capable, it starts with no attachment (not P1's thumb).
  Click("check_cfg_Pinch");
  EXPECT_TRUE(Child<QRadioButton>("check_cfg_no_attachments")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>("check_cfg_thumb")->isChecked());
  Click("push_Apply");
  plain.Extra6DOFOption = 0;
  EXPECT_EQ(File("P2"), Expected(plain));
}

TEST_F(HardwarePage, AddAtTwentyConfigurationsShowsTheLimit) {
  for (int i = 0; i < 20; ++i) Store(Tabla(("T" + std::to_string(10 + i)).c_str(), i));
  Open();
  Click("push_cfg_add");
  const QString text = "TANDReL device count has exceeded. Cannot add any more TANDReLS !";
  ASSERT_EQ(prompter_.texts(Kind::Message), QStringList({text}));
  EXPECT_EQ(prompter_.asked()[0].title, "TANDReL Notice");
  EXPECT_TRUE(Status().endsWith(text));
  EXPECT_EQ(dialog_->configCount(), 20);
}

// With 21 files only 20 are listed: the status line names the one left out, and Add does not
// take its name (nor that of a file another program made since), so the file stays as it is.
TEST_F(HardwarePage, AddRefusesTheNameOfAFileTheListDoesNotShow) {
  // Each file of its own (the name is not in it): a record shifted onto another's slot would be
  // judged by that one's file.
  const auto numbered = [](int i) {
    CTandrelDevice record = Tabla(((i < 10 ? "c0" : "c") + std::to_string(i)).c_str(), i - 1);
    record.SerialNumber1394 = 100 + i;
    return record;
  };
  for (int i = 1; i <= 20; ++i) Store(numbered(i));
  CTandrelDevice grandis = TableRecord("c21", 20, kModelGrandisA, 0, kCard1394);
  grandis.SerialNumber1394 = 4242;
  Store(grandis);
  const std::string c21 = File("c21");
  Open();
  EXPECT_EQ(dialog_->configCount(), 20);
  EXPECT_EQ(Status().count("The configuration directory holds 21 configuration files; only the first 20 are "
                           "listed. Left out: [c21.config]"),
            1)
      << Status().toStdString();

  Choose("combo_cfg_Name", "c05");
  prompter_.answerButton(QMessageBox::Yes);
  Click("push_cfg_delete");
  ASSERT_EQ(dialog_->configCount(), 19);
  Store(Tabla("Fresh", 30));  // another program's, made while the dialog is open
  for (const char* name : {"c21", "Fresh"}) {
    SCOPED_TRACE(name);
    prompter_.clear();
    prompter_.answerText(QString(name));
    Click("push_cfg_add");
    const QString text =
        QString("The configuration file [%1.config] exists already. Choose another name for the new TANDReL.")
            .arg(name);
    EXPECT_EQ(prompter_.texts(Kind::Message), QStringList({text}));
    EXPECT_EQ(prompter_.asked().back().title, "TANDReL Notice");
    EXPECT_TRUE(Status().endsWith(text));
    EXPECT_EQ(dialog_->configCount(), 19);
  }
  Click("push_Apply");
  EXPECT_EQ(File("c21"), c21);
  EXPECT_EQ(File("Fresh"), Expected(Tabla("Fresh", 30)));

  // The records after c05 moved down a slot with what their files held: a change to one of them
  // is written without a question, and none is taken for another program's.
  Choose("combo_cfg_Name", "c06");
  Choose("combo_cfg_Model", "Corvo");
  prompter_.clear();
  Click("push_Apply");
  EXPECT_TRUE(prompter_.asked().empty());
  EXPECT_FALSE(Status().contains("by another program")) << Status().toStdString();
  CTandrelDevice corvo = Corvo("c06", 4);
  corvo.SerialNumber1394 = 106;  // an arm not plugged in keeps its serial
  EXPECT_EQ(File("c06"), Expected(corvo));
  EXPECT_EQ(File("c20"), Expected(numbered(20)));
  EXPECT_FALSE(Exists("c05"));
}

// Another program saves one configuration and deletes another while the dialog is open: Apply
// leaves both as that program left them, unless the user changed that configuration here, and
// then only when the user agrees.
TEST_F(HardwarePage, ApplyKeepsAnotherProgramsChangeUnlessTheUserReplacesIt) {
  Store(Tabla("Left", 0));
  Store(Tabla("Right", 1));
  Store(Tabla("Gone", 2));
  Open();
  CTandrelDevice theirs = Tabla("Right", 1);
  theirs.SerialNumber1394 = 77;
  Store(theirs);
  const std::string saved = File("Right");
  fs::remove(config_.configDir() / "Gone.config");

  Click("push_Apply");
  EXPECT_TRUE(prompter_.asked().empty()) << "nothing of theirs was changed here";
  EXPECT_EQ(File("Right"), saved);
  EXPECT_FALSE(Exists("Gone"));
  EXPECT_EQ(File("Left"), Expected(Tabla("Left", 0)));
  EXPECT_TRUE(
      Status().contains("The configuration file [Right.config] was changed by another program since it "
                        "was read. It is left as it is now."));
  EXPECT_TRUE(
      Status().contains("The configuration file [Gone.config] was deleted by another program since it "
                        "was read. It is left as it is now."));

  // Changed here as well: the user is asked for each (in the list's order), and No keeps theirs.
  for (const char* name : {"Right", "Gone"}) {
    Choose("combo_cfg_Name", name);
    Choose("combo_cfg_Model", "Corvo");
  }
  prompter_.answerButton(QMessageBox::No);
  prompter_.answerButton(QMessageBox::No);
  Click("push_Apply");
  ASSERT_EQ(prompter_.texts(Kind::Message),
            QStringList({"The configuration file [Gone.config] was deleted by another program since it was "
                         "read.\nWrite it again with the settings of this dialog?",
                         "The configuration file [Right.config] was changed by another program since it was "
                         "read.\nReplace it with the settings of this dialog?"}));
  EXPECT_EQ(prompter_.asked()[0].title, "TANDReL Overwrite Notice");
  EXPECT_EQ(File("Right"), saved);
  EXPECT_FALSE(Exists("Gone"));

  prompter_.clear();
  prompter_.answerButton(QMessageBox::Yes);
  prompter_.answerButton(QMessageBox::Yes);
  Click("push_OK");
  EXPECT_EQ(prompter_.asked().size(), 2u);
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(File("Right"), Expected(Corvo("Right", 1)));
  EXPECT_EQ(File("Gone"), Expected(Corvo("Gone", 2)));
}

TEST_F(HardwarePage, DeleteAsksThenRemovesTheFileAndMovesTheRecordsDown) {
  Store(Corvo("A", 0));
  Store(Tabla("B", 1));
  Store(Tabla("C", 2));
  Open();
  Choose("combo_cfg_Name", "B");
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Tabla");
  prompter_.answerButton(QMessageBox::No);
  Click("push_cfg_delete");
  ASSERT_EQ(prompter_.texts(Kind::Message),
            QStringList(
                {"You are going to delete the selected TANDReL [B].\nAre you sure to delete this TANDReL?"}));
  EXPECT_EQ(prompter_.asked()[0].title, "TANDReL Delete Notice");
  EXPECT_TRUE(Exists("B"));
  EXPECT_EQ(dialog_->configCount(), 3);

  prompter_.answerButton(QMessageBox::Yes);
  Click("push_cfg_delete");
  EXPECT_FALSE(Exists("B"));
  EXPECT_TRUE(Status().contains("The selected TANDReL [B] was deleted."));
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"A", "C"}));
  EXPECT_EQ(Combo("combo_cfg_Name")->currentText(), "A");
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
  EXPECT_EQ(dialog_->configCount(), 2);
  EXPECT_STREQ(dialog_->record(1)->name, "C");
  EXPECT_EQ(dialog_->record(1)->id, 1);
  EXPECT_EQ(dialog_->record(2), nullptr);
  Click("push_Apply");
  EXPECT_FALSE(Exists("B"));
  EXPECT_EQ(File("C"), Expected(Tabla("C", 1)));
}

// Delete removes a configuration's file only when it holds what the dialog read or wrote: the
// file another program made for a configuration added here stays, and one it saved since it was
// read goes only when the user agrees (No being the default).
TEST_F(HardwarePage, DeleteRemovesNoFileOfAnotherProgramUnasked) {
  struct Case {
    const char* what;
    bool added;           // "X" added here and never applied; else read from its file
    bool savedMeanwhile;  // another program saves X.config after that
    std::optional<QMessageBox::StandardButton> answer;  // to the question about that program's file
    bool deleted;                                       // X leaves the list
    bool fileStays;
    const char* status;  // a line the status box holds after it
  };
  const Case cases[] = {
      {"read, unchanged", false, false, std::nullopt, true, false, "The selected TANDReL [X] was deleted."},
      {"read, saved meanwhile, kept", false, true, QMessageBox::No, false, true,
       "The configuration file [X.config] was changed by another program since it was read. It is left as "
       "it is now; the TANDReL [X] is not deleted."},
      {"read, saved meanwhile, deleted", false, true, QMessageBox::Yes, true, false,
       "The selected TANDReL [X] was deleted."},
      {"added, saved meanwhile", true, true, std::nullopt, true, true,
       "The configuration file [X.config] was made by another program, not by this dialog. It is left as it "
       "is now."},
      {"added, no file", true, false, std::nullopt, true, false, "The selected TANDReL [X] was deleted."},
  };
  CTandrelDevice theirs = Corvo("X", 1);
  theirs.SerialNumber1394 = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::directory_entry& entry : fs::directory_iterator(config_.configDir()))
      if (entry.path().extension() == ".config") fs::remove(entry.path());
    prompter_.clear();
    Store(Tabla("Left", 0));
    if (!c.added) Store(Tabla("X", 1));
    Open();
    if (c.added) {
      prompter_.answerText(QString("X"));
      Click("push_cfg_add");
    }
    if (c.savedMeanwhile) Store(theirs);
    const std::string before = Exists("X") ? File("X") : std::string();
    Choose("combo_cfg_Name", "X");
    prompter_.clear();
    prompter_.answerButton(QMessageBox::Yes);
    if (c.answer) prompter_.answerButton(*c.answer);
    Click("push_cfg_delete");
    QStringList asked = {
        "You are going to delete the selected TANDReL [X].\nAre you sure to delete this TANDReL?"};
    if (c.answer)
      asked
          << "The configuration file [X.config] was changed by another program since it was read.\nDelete it "
             "all the same?";
    ASSERT_EQ(prompter_.texts(Kind::Message), asked);
    EXPECT_EQ(prompter_.asked().back().title, "TANDReL Delete Notice");
    EXPECT_TRUE(Status().contains(c.status)) << Status().toStdString();
    EXPECT_EQ(Items("combo_cfg_Name"), c.deleted ? QStringList({"Left"}) : QStringList({"Left", "X"}));
    EXPECT_EQ(dialog_->configCount(), c.deleted ? 1 : 2);
    // Apply writes no deleted configuration again and leaves the other program's file as it is.
    Click("push_Apply");
    if (c.fileStays) {
      EXPECT_EQ(File("X"), before);
    } else {
      EXPECT_FALSE(Exists("X"));
    }
    EXPECT_EQ(File("Left"), Expected(Tabla("Left", 0)));
  }
}

TEST_F(HardwarePage, TheLastConfigurationIsNotDeleted) {
  Store(Tabla("Only", 0));
  Open();
  Click("push_Apply");  // the first gathering enables Delete
  Click("push_cfg_delete");
  const QString text = "Cannot delete the last added TANDReL !";
  ASSERT_EQ(prompter_.texts(Kind::Message), QStringList({text}));
  EXPECT_EQ(prompter_.asked()[0].title, "TANDReL Notice");
  EXPECT_TRUE(Exists("Only"));
}

TEST_F(HardwarePage, AConfigurationNeverAppliedIsDeletedWithoutAFile) {
  Store(Tabla("Left", 0));
  Open();
  prompter_.answerText(QString("Fresh"));
  Click("push_cfg_add");
  ASSERT_EQ(dialog_->configCount(), 2);
  prompter_.answerButton(QMessageBox::Yes);
  Click("push_cfg_delete");
  EXPECT_EQ(dialog_->configCount(), 1);
  EXPECT_FALSE(Status().contains("cannot delete")) << Status().toStdString();
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Left"}));
  // The list's count came down with it: the next one takes slot 1 again.
  prompter_.answerText(QString("Again"));
  Click("push_cfg_add");
  ASSERT_EQ(dialog_->configCount(), 2);
  EXPECT_STREQ(dialog_->record(1)->name, "Again");
  Click("push_Apply");
  EXPECT_FALSE(Exists("Fresh"));
  EXPECT_EQ(File("Again"), Expected(Tabla("Again", 1)));
}

TEST_F(HardwarePage, CancelAsksAndEscapeRejectsWithoutAsking) {
  Store(Tabla("Left", 0));
  const std::string before = File("Left");
  Open();
  Choose("combo_cfg_Model", "Corvo");
  prompter_.answerButton(QMessageBox::No);
  Click("push_Cancel");
  ASSERT_EQ(prompter_.texts(Kind::Message),
            QStringList({"The TANDReL Configuration settings will not be applied.\nAre you sure to exit the "
                         "TANDReL Configuration?"}));
  EXPECT_EQ(prompter_.asked()[0].title, "Settings Cancel Notice");
  EXPECT_TRUE(dialog_->isVisible());
  prompter_.answerButton(QMessageBox::Yes);
  Click("push_Cancel");
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_EQ(dialog_->exitFlags(), DlgTandrelConfig::kExitCancelConfirmed);
  EXPECT_EQ(File("Left"), before);

  prompter_.clear();
  Open();
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_EQ(dialog_->exitFlags(), 0);
  EXPECT_TRUE(prompter_.asked().empty());
  EXPECT_EQ(File("Left"), before);
}

TEST_F(HardwarePage, OkWritesAndClosesOnlyWhenEverythingWasWritten) {
  Store(Tabla("Left", 0));
  Open();
  prompter_.answerText(QString("Right"));
  Click("push_cfg_add");
  // Something in the way of the new file: the write fails and is reported.
  fs::create_directory(config_.configDir() / "Right.config");
  Click("push_OK");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(dialog_->exitFlags(), 0);
  ASSERT_EQ(prompter_.texts(Kind::Message),
            QStringList({"Failed to write the TANDReL configuration [Right]."}));
  EXPECT_EQ(prompter_.asked()[1].title, "TANDReL Notice");
  EXPECT_TRUE(Status().endsWith("Failed to write the TANDReL configuration [Right]."));
  fs::remove(config_.configDir() / "Right.config");
  Click("push_OK");
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->exitFlags(), DlgTandrelConfig::kExitOk);
  EXPECT_EQ(File("Right"), Expected(Tabla("Right", 1)));
}

TEST_F(HardwarePage, AFailedGatheringWritesNothingAndKeepsTheDialogOpen) {
  Store(Tabla("Left", 0));
  const std::string before = File("Left");
  Open();
  Child<QLineEdit>("lineE_Ang2")->setText("north");
  Click("push_OK");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(Status().contains("Failed to get the Reset Angles from GUI, reverting to default values."));
  ASSERT_EQ(prompter_.texts(Kind::Message).size(), 1u);
  EXPECT_TRUE(prompter_.texts(Kind::Message)[0].contains("[Left]"));
  EXPECT_EQ(File("Left"), before);
}

TEST_F(HardwarePage, DefaultsMakeATablaOrKeepTheModel) {
  CTandrelDevice corvo = Corvo("Left", 0);
  corvo.EPPDevice = 3;
  Store(corvo);
  Open();
  Click("push_cfg_setdefault");
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Tabla");
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), "LPT 3");
  Click("push_Apply");
  CTandrelDevice tabla = Tabla("Left", 0);
  tabla.EPPDevice = 3;
  EXPECT_EQ(File("Left"), Expected(tabla));

  // "Keep current Model": the model stays and so do the reset angles shown.
  Choose("combo_cfg_Model", "Corvo");
  Child<QLineEdit>("lineE_Ang4")->setText("0.500000");
  Click("push_Apply");
  Click("check_cfg_currentmodel");
  Click("push_cfg_setdefault");
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
  EXPECT_EQ(Child<QLineEdit>("lineE_Ang4")->text(), "0.500000");
  Click("push_Apply");
  CTandrelDevice corvoDefaults = Corvo("Left", 0);
  corvoDefaults.EPPDevice = 3;
  corvoDefaults.ResetAngle[3] = 0.5;
  EXPECT_EQ(File("Left"), Expected(corvoDefaults));
}

TEST_F(HardwarePage, ModelChangeResetsTheAnglesAndReplacesAMissingInterface) {
  CTandrelDevice grandis = TableRecord("Left", 0, kModelGrandisA, 0, kCardEPP);
  Store(grandis);
  Open();
  EXPECT_EQ(Combo("combo_cfg_Workspace")->currentText(), "1.0");
  Choose("combo_cfg_Model", "Corvo");
  EXPECT_TRUE(Status().contains("Manually change Mode - set to preferred interface"));
  EXPECT_TRUE(Status().contains("Manually change Mode - reset to default Reset Angles"));
  EXPECT_EQ(Items("combo_cfg_Interface"), QStringList({"1394 port", "LAN port"}));
  EXPECT_EQ(Combo("combo_cfg_Interface")->currentText(), "1394 port");
  EXPECT_EQ(Child<QLineEdit>("lineE_Ang5")->text(), "4.188790");
  EXPECT_FALSE(Combo("combo_cfg_Workspace")->isVisible());
  Click("push_Apply");
  EXPECT_EQ(File("Left"), Expected(Corvo("Left", 0)));
}

TEST_F(HardwarePage, AConfiguredCardTheModelLacksIsAnErrorWhenShown) {
  CTandrelDevice corvo = Corvo("Left", 0);
  corvo.CardType = kCardEPP;
  Store(corvo);
  Open();
  EXPECT_TRUE(Status().contains("Invalid card type detected in current TANDReL device."));
  EXPECT_FALSE(Status().contains("set to preferred interface"));
}

TEST_F(HardwarePage, InterfaceChangeSetsTheTablaStiffness) {
  Store(Tabla("Left", 0));
  sim::Device1394Options options;
  options.serial = 4242;
  ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
  Open();
  Choose("combo_cfg_Interface", "1394 port");
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "Serial Number:");
  ASSERT_EQ(Combo("combo_cfg_Adapter")->count(), 1);
  char serial[16];
  FormatSerialNumber(4242, serial);
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), serial);
  EXPECT_FALSE(Child<QCheckBox>("check_cfg_swinterrupt")->isVisible());
  Click("push_Apply");
  CTandrelDevice expected = Tabla("Left", 0);
  expected.CardType = kCard1394;
  expected.SerialNumber1394 = 4242;
  expected.NominalMaxStiffness = 0.77775;
  EXPECT_EQ(File("Left"), Expected(expected));

  Choose("combo_cfg_Interface", "Parallel port");
  Click("check_cfg_daisychain");
  Click("push_Apply");
  expected.CardType = kCardEPP;
  expected.NominalMaxStiffness = 1.0;
  expected.Channel = 1;
  EXPECT_EQ(File("Left"), Expected(expected));
}

TEST_F(HardwarePage, SixAxisWorkspaceChangeZeroesTheResetAngles) {
  // Stored as a single parallel port: the six-axis arm is written with the double port.
  CTandrelDevice sixAxis = TableRecord("Left", 0, kModelGrandis6DOF, 3, kCardEPP);
  sixAxis.ResetAngle[3] = 1.25;
  sixAxis.ResetAngle[5] = -0.5;
  Store(sixAxis);
  Open();
  EXPECT_EQ(Items("combo_cfg_Workspace"), QStringList({"1.5", "3.0"}));
  EXPECT_EQ(Combo("combo_cfg_Workspace")->currentText(), "1.5");
  EXPECT_EQ(Child<QLineEdit>("lineE_Ang4")->text(), "1.250000");
  EXPECT_TRUE(Child<QCheckBox>("check_cfg_highforce")->isVisible());
  Choose("combo_cfg_Workspace", "3.0");
  for (const char* field :
       {"lineE_Ang1", "lineE_Ang2", "lineE_Ang3", "lineE_Ang4", "lineE_Ang5", "lineE_Ang6"})
    EXPECT_EQ(Child<QLineEdit>(field)->text(), "0.000000") << field;
  EXPECT_FALSE(Child<QCheckBox>("check_cfg_highforce")->isVisible());
  Grab("sixaxis");
  Click("push_Apply");
  CTandrelDevice expected = TableRecord("Left", 0, kModelGrandis6DOF, 4, kCardDoubleEPP);
  expected.Extra6DOFOption = 0;
  EXPECT_EQ(File("Left"), Expected(expected));

  // Not attachment capable: the handle buttons go and the record says so.
  EXPECT_TRUE(Child<QRadioButton>("check_cfg_thumb")->isVisible());
  EXPECT_FALSE(Child<QCheckBox>("check_cfg_reversehandle")->isVisible());  // general mode
  Click("check_cfg_Pinch");
  EXPECT_FALSE(Child<QRadioButton>("check_cfg_thumb")->isVisible());
  Click("push_Apply");
  expected.Extra6DOFOption = 3;
  EXPECT_EQ(File("Left"), Expected(expected));
  Click("check_cfg_Pinch");
  EXPECT_EQ(dialog_->current()->Extra6DOFOption, 0);
  EXPECT_TRUE(Child<QRadioButton>("check_cfg_no_attachments")->isChecked());
  Click("check_cfg_scissors");
  EXPECT_EQ(dialog_->current()->Extra6DOFOption, 2);
  EXPECT_TRUE(Child<QRadioButton>("check_cfg_scissors")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>("check_cfg_no_attachments")->isChecked());
  Click("push_Apply");
  expected.Extra6DOFOption = 2;
  EXPECT_EQ(File("Left"), Expected(expected));
}

TEST_F(HardwarePage, ResetAnglesAreReadInTheFormatTheyWereShownIn) {
  Store(Corvo("Left", 0));
  Open();
  ShowPage(1);
  Choose("combo_reset", "Degrees");
  EXPECT_EQ(Child<QLineEdit>("lineE_Ang5")->text(), "239.999988");  // 4.188790 rad
  Child<QLineEdit>("lineE_Ang1")->setText("10.000000");
  // OK straight from the Reset Angle page: the Hardware page's list still says radians.
  Click("push_OK");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  CTandrelDevice expected = Corvo("Left", 0);
  expected.ResetAngle[0] = 10 * kDeg;
  for (int i = 3; i < 6; ++i)
    expected.ResetAngle[i] = *configutil::ParseResetAngle(
        configutil::FormatResetAngle(expected.ResetAngle[i], configutil::AngleFormat::Degrees),
        configutil::AngleFormat::Degrees);
  EXPECT_EQ(File("Left"), Expected(expected));
}

TEST_F(HardwarePage, HighForceOnlyAtTheMiddleWorkspace) {
  Store(TableRecord("Left", 0, kModelGrandisA, 1, kCardEPP));
  Open();
  Click("check_cfg_highforce");
  Click("push_Apply");
  CTandrelDevice expected = TableRecord("Left", 0, kModelGrandisA, 1, kCardEPP);
  expected.HighForce = 1;
  for (int i = 0; i < 3; ++i) expected.Reduction[i] /= 4.4;
  expected.NominalMaxForce = 8.5 * 4.4;
  expected.NominalMaxContinuousForce = 1.4 * 4.4;
  expected.NominalMaxDamping = 0.002 * 4.4;
  expected.NominalMaxStiffness = 1.0;
  EXPECT_EQ(File("Left"), Expected(expected));
  EXPECT_EQ(Child<QCheckBox>("check_cfg_gimbalencs")->isChecked(), true);
  Choose("combo_cfg_Workspace", "3.0");
  EXPECT_FALSE(Child<QCheckBox>("check_cfg_highforce")->isVisible());
  Click("push_Apply");
  EXPECT_EQ(File("Left"), Expected(TableRecord("Left", 0, kModelGrandisA, 2, kCardEPP)));
}

TEST_F(HardwarePage, ExtraModelsByTheirSwitches) {
  config_.environment().Set("KVX_ENABLE_HALVERN_DEVICE", "1");
  config_.environment().Set("KVX_ALLOW_NULL_TANDREL", "1");
  CTandrelDevice null = TableRecord("Nothing", 1, kModelNull, 5, kCardNull);
  Store(Tabla("Left", 0));
  Store(null);
  Open();
  EXPECT_EQ(dialog_->deviceEnableFlags(), 5);
  EXPECT_TRUE(Status().contains("NULL device detected."));
  EXPECT_TRUE(Status().contains("2DOF device detected."));
  EXPECT_EQ(Items("combo_cfg_Model"),
            QStringList({"Grandis", "Grandis 6 DOF", "Tabla", "Corvo", "NULL", "Halvern Controller"}));
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Left", "Nothing"}));
  // The arrow keys pass the Corvo, whose reset angles the controller (having none) keeps.
  Choose("combo_cfg_Model", "Halvern Controller");
  Click("push_Apply");
  CTandrelDevice halvern = TableRecord("Left", 0, kModel2DOF, 8, kCard1394);
  halvern.Gimbal = 0;
  const CTandrelDevice corvo = Corvo("", 0);
  std::copy(std::begin(corvo.ResetAngle), std::end(corvo.ResetAngle), halvern.ResetAngle);
  EXPECT_EQ(File("Left"), Expected(halvern));
  Choose("combo_cfg_Name", "Nothing");
  EXPECT_EQ(Items("combo_cfg_Interface"), QStringList({"NULL port"}));
  Click("push_Apply");
  EXPECT_EQ(File("Nothing"), Expected(null));
}

TEST_F(HardwarePage, UnreadableConfigurationIsNeitherShownNorWrittenBack) {
  // A null device read without KVX_ALLOW_NULL_TANDREL is refused.
  Store(TableRecord("Alpha", 0, kModelNull, 5, kCardNull));
  Store(Tabla("Beta", 1));
  const std::string alpha = File("Alpha");
  Open();
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Beta"}));
  EXPECT_STREQ(dialog_->current()->name, "Beta");
  EXPECT_FALSE(Status().contains("Failed to show")) << Status().toStdString();
  Choose("combo_cfg_Model", "Corvo");
  Click("push_OK");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(File("Alpha"), alpha);
  EXPECT_EQ(File("Beta"), Expected(Corvo("Beta", 1)));
}

TEST_F(HardwarePage, ASecondFileOfOneNameIsLeftOutSoTheEditReachesTheFile) {
  // "Left.arm.config" gives the name "Left" as well, whose file is "Left.config".
  Store(Tabla("Left", 0));
  fs::rename(config_.configDir() / "Left.config", config_.configDir() / "Left.arm.config");
  Store(TableRecord("Left", 1, kModelGrandisA, 0, kCardEPP));
  const std::string arm = testsupport::ReadText(config_.configDir() / "Left.arm.config");
  Open();
  EXPECT_EQ(Items("combo_cfg_Name"), QStringList({"Left"}));
  EXPECT_EQ(Status().count("The configuration files [Left.arm.config] and [Left.config] give the same "
                           "TANDReL name [Left]: [Left.config] is left out."),
            1)
      << Status().toStdString();
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Grandis") << "the record reads Left.config";
  Choose("combo_cfg_Model", "Corvo");
  Click("push_Apply");
  EXPECT_EQ(File("Left"), Expected(Corvo("Left", 0)));
  EXPECT_EQ(testsupport::ReadText(config_.configDir() / "Left.arm.config"), arm);
  EXPECT_TRUE(prompter_.asked().empty());
}

// Names are bytes. Two files whose names are no UTF-8 text, or are the same letters once as
// UTF-8 and once as one Latin-1 byte, are two configurations: each entry shows its own record,
// Apply writes each to its own file, and Delete removes the chosen one's file only.
TEST_F(HardwarePage, TwoNamesThatDifferInABytePastUtf8AreTwoConfigurations) {
  struct Case {
    const char* first;   // sorts first: a Corvo
    const char* second;  // a Tabla
    const char* firstShown;
    const char* secondShown;
  };
  for (const Case& c : {Case{"Arm\xE4", "Arm\xF6", "Arm\xC3\xA4", "Arm\xC3\xB6"},
                        Case{"Arm\xC3\xA4", "Arm\xE4", "Arm\xC3\xA4", "Arm\xC3\xA4"}}) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    fs::remove_all(config_.configDir());
    fs::create_directories(config_.configDir());
    prompter_.clear();
    Store(Corvo(c.first, 0));
    Store(Tabla(c.second, 1));
    Open();
    EXPECT_EQ(Items("combo_cfg_Name"),
              QStringList({QString::fromUtf8(c.firstShown), QString::fromUtf8(c.secondShown)}));
    EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
    ChooseEntry("combo_cfg_Name", 1);
    EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Tabla");
    EXPECT_STREQ(dialog_->current()->name, c.second);
    EXPECT_FALSE(Status().contains("Cannot find")) << Status().toStdString();
    Choose("combo_cfg_Model", "Corvo");
    ChooseEntry("combo_cfg_Name", 0);
    EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
    EXPECT_STREQ(dialog_->current()->name, c.first);
    Click("push_Apply");
    EXPECT_EQ(File(c.first), Expected(Corvo(c.first, 0)));
    EXPECT_EQ(File(c.second), Expected(Corvo(c.second, 1)));

    // Delete the second: its file goes, the first one's stays.
    ChooseEntry("combo_cfg_Name", 1);
    prompter_.answerButton(QMessageBox::Yes);
    Click("push_cfg_delete");
    ASSERT_EQ(
        prompter_.texts(Kind::Message),
        QStringList({QString("You are going to delete the selected TANDReL [%1].\nAre you sure to delete "
                             "this TANDReL?")
                         .arg(QString::fromUtf8(c.secondShown))}));
    EXPECT_FALSE(Exists(c.second));
    EXPECT_EQ(File(c.first), Expected(Corvo(c.first, 0)));
    EXPECT_TRUE(Status().contains(
        QString("The selected TANDReL [%1] was deleted.").arg(QString::fromUtf8(c.secondShown))));
    EXPECT_EQ(Items("combo_cfg_Name"), QStringList({QString::fromUtf8(c.firstShown)}));
    EXPECT_STREQ(dialog_->current()->name, c.first);
    Click("push_OK");
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(File(c.first), Expected(Corvo(c.first, 0)));
    EXPECT_FALSE(Exists(c.second));
  }
}

// A record holds 127 bytes of name. A file whose name is longer is not listed, with a status
// line that names it whole: it is never shown as defaults, never written under the cut name,
// and the bytes of every file stay as they were through Apply and OK. 127 bytes are a name. A
// file of the cut name beside it (listed after it: '-' sorts before '.') is a configuration of
// its own, shown, edited and written as any other.
TEST_F(HardwarePage, AFileNameLongerThanARecordHoldsIsNotUsable) {
  struct Case {
    std::string name;
    bool usable;
    bool cutNameFile = false;  // a Corvo in the file of the name cut to 127 bytes
  };
  std::string japanese;
  for (int i = 0; i < 43; ++i) japanese += "\xE6\x97\xA5";  // 129 bytes, the 43rd letter cut at 127
  const std::string cut(127, 'n');
  for (const Case& c :
       {Case{japanese, false}, Case{std::string(130, 'a'), false}, Case{std::string(128, 'b'), false},
        Case{std::string(127, 'c'), true}, Case{cut + "-x", false, true}}) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes" +
                 (c.cutNameFile ? ", the cut name's file beside" : ""));
    fs::remove_all(config_.configDir());
    fs::create_directories(config_.configDir());
    prompter_.clear();
    CTandrelDevice tabla = Tabla("Long", 0);
    tabla.CardType = kCard1394;
    tabla.SerialNumber1394 = 12345678;
    const std::string text = Expected(tabla);
    ASSERT_TRUE(testsupport::WriteText(config_.configDir() / (c.name + ".config"), text));
    if (c.cutNameFile) Store(Corvo(cut.c_str(), 1));
    Store(Corvo("Right", c.cutNameFile ? 2 : 1));
    const std::string right = File("Right");
    Open();
    const QString shown = QString::fromUtf8(c.name.c_str());
    if (c.usable) {
      EXPECT_EQ(Items("combo_cfg_Name"), QStringList({shown, "Right"}));
      EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Tabla");
      Click("push_Apply");
      EXPECT_EQ(Files().size(), 2u);
      EXPECT_TRUE(Exists(c.name));
      continue;
    }
    const QString first = c.cutNameFile ? QString::fromStdString(cut) : QString("Right");
    EXPECT_EQ(Items("combo_cfg_Name"),
              c.cutNameFile ? QStringList({first, "Right"}) : QStringList({"Right"}));
    EXPECT_EQ(dialog_->current()->name, first.toStdString());
    EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
    EXPECT_EQ(Status().count(
                  QString("The configuration file [%1.config] has a name of %2 bytes, more than the 127 a "
                          "TANDReL name holds: it is not listed, and nothing is written for it.")
                      .arg(shown)
                      .arg(c.name.size())),
              1)
        << Status().toStdString();
    EXPECT_FALSE(Status().contains("give the same TANDReL name")) << Status().toStdString();
    const std::map<std::string, std::string> before = Files();
    ASSERT_EQ(before.size(), c.cutNameFile ? 3u : 2u);
    Choose("combo_cfg_Model", "Tabla");
    if (c.cutNameFile) {
      // The cut name's entry shows its own file, chosen again after another one.
      ChooseEntry("combo_cfg_Name", 1);
      ChooseEntry("combo_cfg_Name", 0);
      EXPECT_EQ(dialog_->current()->name, cut);
      EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Tabla");
    }
    Click("push_Apply");
    Click("push_OK");
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    std::map<std::string, std::string> after = Files();
    EXPECT_EQ(after.size(), before.size()) << "a file under a cut name";
    EXPECT_EQ(after[c.name + ".config"], text);
    if (c.cutNameFile) {
      EXPECT_NE(after[cut + ".config"].find("ModelType=P\n"), std::string::npos) << after[cut + ".config"];
      EXPECT_EQ(after["Right.config"], right);
    } else {
      EXPECT_NE(after["Right.config"], right);
    }
    EXPECT_TRUE(prompter_.asked().empty());
  }
}

// A Corvo stored on a parallel port, which the model does not offer: the page shows "1394 port",
// and its timer lists the IEEE 1394 devices in the adapter list. Neither an empty list nor one
// of serial numbers is a port: the file keeps its port index.
TEST_F(HardwarePage, TheTimersIeee1394ListingKeepsTheStoredPort) {
  for (const bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "one device attached" : "no device");
    sim::Bus1394::Instance().RemoveAllDevices();
    if (attached) {
      sim::Device1394Options options;
      options.serial = 4242;
      ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
    }
    CTandrelDevice stored = Corvo("Left", 0);
    stored.CardType = kCardEPP;
    stored.EPPDevice = 3;
    Store(stored);
    ASSERT_NE(File("Left").find("EPPDevice=2"), std::string::npos);
    Open();
    // The page's timer for about four seconds.
    for (int tick = 0; tick < 4; ++tick) dialog_->processDlgTimer();
    Click("push_Apply");
    CTandrelDevice expected = Corvo("Left", 0);
    expected.EPPDevice = 3;
    if (attached) expected.SerialNumber1394 = 4242;
    EXPECT_EQ(File("Left"), Expected(expected));
  }
}

TEST_F(HardwarePage, AnUnpluggedArmKeepsItsSerial) {
  CTandrelDevice corvo = Corvo("Left", 0);
  corvo.SerialNumber1394 = 4242;
  Store(corvo);
  Open();
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "No devices available");
  Click("push_OK");
  EXPECT_EQ(File("Left"), Expected(corvo));
}

// ArmA's device is attached, ArmB's is not: looking at ArmB, timer ticks, its device plugged in
// and pulled out again, and OK leave ArmB's serial as it is, and the list says when its device is
// not attached; only the user's pick of an entry changes it.
TEST_F(HardwarePage, AnUnpluggedArmKeepsItsSerialWhileAnotherIsAttached) {
  sim::Device1394Options options;
  options.serial = 12345678;
  ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
  CTandrelDevice armA = Corvo("ArmA", 0);
  armA.SerialNumber1394 = 12345678;
  CTandrelDevice armB = Corvo("ArmB", 1);
  armB.SerialNumber1394 = 33333333;
  Store(armA);
  Store(armB);
  char textA[16], textB[16];
  FormatSerialNumber(12345678, textA);
  FormatSerialNumber(33333333, textB);
  const QString notAttached = QString("%1 unplugged").arg(textB);
  Open();
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), textA);
  Choose("combo_cfg_Name", "ArmB");
  QComboBox* adapter = Combo("combo_cfg_Adapter");
  EXPECT_TRUE(adapter->isVisible());
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList({textA}));
  EXPECT_EQ(adapter->currentIndex(), -1);
  EXPECT_EQ(adapter->placeholderText(), notAttached);
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "Serial Number:");
  // The list shows that text whole where it shows its entries.
  QStyleOptionComboBox field;
  field.initFrom(adapter);
  const QRect room =
      adapter->style()->subControlRect(QStyle::CC_ComboBox, &field, QStyle::SC_ComboBoxEditField, adapter);
  EXPECT_LE(adapter->fontMetrics().horizontalAdvance(notAttached), room.width());
  Grab("unplugged");
  dialog_->processDlgTimer();
  EXPECT_EQ(adapter->currentIndex(), -1);
  // ArmB's device plugged in, then pulled out while ArmB is shown.
  options.serial = 33333333;
  const auto deviceB = sim::Bus1394::Instance().AddDevice(options);
  ASSERT_NE(deviceB, nullptr);
  dialog_->processDlgTimer();
  EXPECT_EQ(adapter->currentText(), textB);
  EXPECT_TRUE(adapter->placeholderText().isEmpty());
  ASSERT_TRUE(sim::Bus1394::Instance().RemoveDevice(deviceB));
  dialog_->processDlgTimer();
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList({textA}));
  EXPECT_EQ(adapter->currentIndex(), -1);
  EXPECT_EQ(adapter->placeholderText(), notAttached);
  EXPECT_EQ(dialog_->current()->SerialNumber1394, 33333333);
  Choose("combo_cfg_Name", "ArmA");
  EXPECT_EQ(adapter->currentText(), textA);
  Click("push_Apply");
  EXPECT_EQ(File("ArmA"), Expected(armA));
  EXPECT_EQ(File("ArmB"), Expected(armB));
  Choose("combo_cfg_Name", "ArmB");
  Click("push_OK");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(File("ArmB"), Expected(armB));

  // Opened with ArmB shown first (ArmA moved away), OK keeps it too; the user's pick binds it.
  fs::rename(config_.configDir() / "ArmA.config", config_.root() / "ArmA.config");
  Open();
  ASSERT_EQ(Combo("combo_cfg_Name")->currentText(), "ArmB");
  EXPECT_EQ(Combo("combo_cfg_Adapter")->placeholderText(), notAttached);
  Click("push_OK");
  EXPECT_EQ(File("ArmB"), Expected(armB));
  Open();
  Choose("combo_cfg_Adapter", textA);
  Click("push_Apply");
  armB.SerialNumber1394 = 12345678;
  EXPECT_EQ(File("ArmB"), Expected(armB));
}

namespace {

// Attaches an arm that does not answer for each serial number, and arm 4242 that does; gives the
// silent ones, or fewer when the bus refused one (the caller checks the size).
std::vector<std::shared_ptr<sim::Device1394>> AttachSilentArmsBesideArm4242(
    const std::vector<uint32_t>& serials) {
  std::vector<std::shared_ptr<sim::Device1394>> silent;
  sim::Device1394Options options;
  for (const uint32_t serial : serials) {
    options.serial = serial;
    auto device = sim::Bus1394::Instance().AddDevice(options);
    if (device == nullptr) return silent;
    device->SetUnresponsive(true);
    silent.push_back(std::move(device));
  }
  options.serial = 4242;
  if (sim::Bus1394::Instance().AddDevice(options) == nullptr) silent.clear();
  return silent;
}

}  // namespace

// Three attached arms that do not answer, beside one that does: the page's timer ticks do not
// wait out their time-outs (each a quarter of a second per arm), and an arm plugged in meanwhile
// is still listed within a few ticks.
TEST_F(HardwarePage, ArmsThatDoNotAnswerDoNotHoldTheWindow) {
  const std::vector<std::shared_ptr<sim::Device1394>> hung = AttachSilentArmsBesideArm4242({111, 222, 333});
  ASSERT_EQ(hung.size(), 3u);
  CTandrelDevice corvo = Corvo("Left", 0);
  corvo.SerialNumber1394 = 4242;
  Store(corvo);
  Open();
  char text[16], added[16];
  FormatSerialNumber(4242, text);
  FormatSerialNumber(5151, added);
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList({text}));
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), text);

  // A listing costs a time-out for each arm that does not answer: the ticks do not wait for it.
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; tick < 5; ++tick) dialog_->processDlgTimer();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), text);

  sim::Device1394Options plugged;
  plugged.serial = 5151;
  ASSERT_NE(sim::Bus1394::Instance().AddDevice(plugged), nullptr);
  for (int tick = 0; tick < 100 && Items("combo_cfg_Adapter").size() < 2; ++tick) {
    QTest::qWait(100);
    dialog_->processDlgTimer();
  }
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList({text, added}));
  EXPECT_EQ(Combo("combo_cfg_Adapter")->currentText(), text);
  Click("push_OK");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(File("Left"), Expected(corvo));
  for (const auto& device : hung) device->SetUnresponsive(false);
}

// Until the first IEEE 1394 listing is made (arms that do not answer make it slow), a record on
// that interface shows no devices: never the parallel ports the record shown before left in the
// list, as serial numbers to choose. The listing, once made, fills the list.
TEST_F(HardwarePage, NoListingYetShowsNoDevicesNotTheLastRecordsPorts) {
  // Twelve time-outs: the first listing takes 3 s, far past the second a tick waits for it.
  std::vector<uint32_t> silent;
  for (uint32_t serial = 101; serial <= 112; ++serial) silent.push_back(serial);
  const std::vector<std::shared_ptr<sim::Device1394>> hung = AttachSilentArmsBesideArm4242(silent);
  ASSERT_EQ(hung.size(), silent.size());
  Store(Tabla("A ports", 0));
  CTandrelDevice arm = Corvo("B arm", 1);
  arm.SerialNumber1394 = -1;
  Store(arm);
  Open();
  ASSERT_EQ(Items("combo_cfg_Adapter"), QStringList({"LPT 1", "LPT 2", "LPT 3", "LPT 4"}));
  Choose("combo_cfg_Name", "B arm");
  EXPECT_EQ(Combo("combo_cfg_Interface")->currentText(), "1394 port");
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList());
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "No devices available");
  EXPECT_FALSE(Status().contains("Failed to obtain 1394 Serial Number")) << Status().toStdString();
  // Answering again, every arm is listed.
  for (const auto& device : hung) device->SetUnresponsive(false);
  QStringList serials;
  for (const uint32_t serial :
       {101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u, 112u, 4242u}) {
    char text[16];
    FormatSerialNumber(serial, text);
    serials << text;
  }
  for (int tick = 0; tick < 300 && Items("combo_cfg_Adapter") != serials; ++tick) {
    QTest::qWait(100);
    dialog_->processDlgTimer();
  }
  EXPECT_EQ(Items("combo_cfg_Adapter"), serials);
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "Serial Number:");
}

TEST_F(HardwarePage, ACorvoBasicByItsDescriptor) {
  sim::Device1394Options options;
  options.serial = 777;
  options.descriptor = "Corvo_Basic";
  ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
  Store(Corvo("Left", 0));
  Open();
  char serial[16];
  FormatSerialNumber(777, serial);
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList({serial}));
  Click("push_Apply");
  CTandrelDevice expected = Corvo("Left", 0);
  expected.SerialNumber1394 = 777;
  expected.NominalMaxForce = 3.0;
  EXPECT_EQ(File("Left"), Expected(expected));
}

// A basic Corvo's rating stays in its file when its arm does not tell otherwise at Apply: not
// attached, only another Corvo attached, the basic arm attached but not answering, or the record
// only shown before another was chosen. An arm that answers tells by its descriptor.
TEST_F(HardwarePage, ABasicCorvoKeepsItsRatingUnlessItsArmAnswersOtherwise) {
  struct Case {
    const char* what;
    std::optional<uint32_t> attached;  // the serial of the one device attached
    const char* descriptor;            // its descriptor
    bool unresponsive;
    bool showOther;  // the Tabla is chosen before Apply
    double force;    // the rating written
  };
  const Case cases[] = {
      {"not attached", std::nullopt, "", false, false, 3.0},
      {"not attached, another record shown", std::nullopt, "", false, true, 3.0},
      {"another Corvo attached", 888, "Corvo", false, false, 3.0},
      {"the basic arm not answering", 777, "Corvo_Basic", true, false, 3.0},
      {"the basic arm not answering, another record shown", 777, "Corvo_Basic", true, true, 3.0},
      {"the basic arm answering", 777, "Corvo_Basic", false, false, 3.0},
      {"a full arm on the record's serial", 777, "Corvo", false, true, 3.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Bus1394::Instance().RemoveAllDevices();
    fs::remove_all(config_.configDir());
    fs::create_directories(config_.configDir());
    std::shared_ptr<sim::Device1394> device;
    if (c.attached) {
      sim::Device1394Options options;
      options.serial = *c.attached;
      options.descriptor = c.descriptor;
      device = sim::Bus1394::Instance().AddDevice(options);
      ASSERT_NE(device, nullptr);
      device->SetUnresponsive(c.unresponsive);
    }
    CTandrelDevice basic = Corvo("Basic", 0);
    basic.SerialNumber1394 = 777;
    basic.NominalMaxForce = 3.0;
    Store(basic);
    // On a serial of its own: a record without one takes the first device attached.
    CTandrelDevice other = Tabla("Other", 1);
    other.SerialNumber1394 = 999;
    Store(other);
    ASSERT_NE(File("Basic").find("NominalMaxForce=3.000000\n"), std::string::npos);
    Open();
    ASSERT_EQ(Combo("combo_cfg_Name")->currentText(), "Basic");
    if (c.showOther) Choose("combo_cfg_Name", "Other");
    Click("push_Apply");
    basic.NominalMaxForce = c.force;
    EXPECT_EQ(File("Basic"), Expected(basic));
    EXPECT_EQ(File("Other"), Expected(other));
    Click("push_OK");
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(File("Basic"), Expected(basic));
    dialog_.reset();
    if (device) device->SetUnresponsive(false);
  }
}

// Defaults keeping the model on a basic Corvo give a basic Corvo's defaults.
TEST_F(HardwarePage, DefaultsOfABasicCorvoKeepItsRating) {
  CTandrelDevice basic = Corvo("Basic", 0);
  basic.NominalMaxForce = 3.0;
  basic.WorkspaceOffset[0] = 12.0;
  Store(basic);
  Open();
  Click("check_cfg_currentmodel");
  Click("push_cfg_setdefault");
  EXPECT_EQ(Combo("combo_cfg_Model")->currentText(), "Corvo");
  Click("push_Apply");
  basic.WorkspaceOffset[0] = 0.0;
  EXPECT_EQ(File("Basic"), Expected(basic));
}

TEST_F(HardwarePage, ANetworkDeviceIsListedByItsHostName) {
  std::string error;
  auto device = testsupport::StartLoopbackDevice(kModelCorvo, std::nullopt, &error, "ET1000");
  ASSERT_NE(device, nullptr) << error;
  CTandrelDevice corvo = Corvo("Left", 0);
  corvo.CardType = kCardLAN;
  std::strcpy(corvo.HostName, "ET1000.local");
  for (int i = 0; i < 16; ++i) corvo.SafetyKey[i] = uint8_t(i + 1);
  Store(corvo);
  Store(Tabla("Right", 1));
  Open(device->MdnsPort());
  EXPECT_EQ(Combo("combo_cfg_Interface")->currentText(), "LAN port");
  EXPECT_EQ(Items("combo_cfg_Adapter"), QStringList({"ET1000.local"}));
  EXPECT_EQ(Child<QLabel>("label_cfgtext_adapter")->text(), "Host Name:");
  EXPECT_EQ(Child<QLabel>("label_cfgtext_hostname")->text(), "eTANDReL name: ET1000.local");
  // The adapter's address shows from the first timer tick (the adapters are listed after the
  // record is first shown).
  QTRY_COMPARE_WITH_TIMEOUT(Child<QLabel>("label_cfg_interface")->text(), QString("127.0.0.1"), 10000);
  EXPECT_TRUE(Child<QPushButton>("push_cfg_pair")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("troubleShootButton")->isVisible());
  EXPECT_TRUE(
      Status().contains(QString("Response from [ET1000.local] 127.0.0.1:%1").arg(device->ServicePort())))
      << Status().toStdString();
  EXPECT_EQ(Items("combo_eLAN_IPConfig"), QStringList({"DHCP 1"}));
  Grab("network");
  Click("push_Apply");
  EXPECT_EQ(File("Left"), Expected(corvo));
  // The parallel-port record shown next has no adapter address.
  Choose("combo_cfg_Name", "Right");
  EXPECT_EQ(Combo("combo_cfg_Interface")->currentText(), "Parallel port");
  EXPECT_TRUE(Child<QLabel>("label_cfg_interface")->text().isEmpty());
}

TEST_F(HardwarePage, ModeSwitches) {
  struct {
    const char* value;
    int mode;
    const char* line;
  } cases[] = {{"4096", 2, "Administrator Mode detected."},
               {"1", 1, "Manufacturing Mode detected."},
               {"abc", -1, "Failed to convert Mode settings to valid integer."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    config_.environment().Set("KVX_MANUFACTURING", c.value);
    Open();
    EXPECT_EQ(dialog_->userMode(), c.mode);
    EXPECT_TRUE(Status().contains(c.line));
  }
  config_.environment().Set("KVX_MANUFACTURING", std::nullopt);
  Open();
  EXPECT_EQ(dialog_->userMode(), 0);
  EXPECT_EQ(dialog_->configDirectory(), QByteArray::fromStdString(config_.configDir().string()));
  EXPECT_EQ(dialog_->deviceEnableFlags(), 0);
}

TEST_F(HardwarePage, SwitchesMatchAnywhereInAnEntryAndABadDirectoryFallsBack) {
  // The name inside another variable's value, in other letters, counts as well.
  config_.environment().Set("TANDREL_TEST_NOTE", "see kvx_allow_null_tandrel and Kvx_Enable_Orbisant_Device");
  const fs::path file = config_.root() / "not-a-folder";
  ASSERT_TRUE(testsupport::WriteText(file, "x"));
  config_.environment().Set("TANDREL_CONFIG_DIRECTORY", file.string());
  Open();
  EXPECT_EQ(dialog_->deviceEnableFlags(), 3);
  EXPECT_TRUE(Status().contains("Ulmar device detected."));
  EXPECT_EQ(Items("combo_cfg_Model"),
            QStringList({"Grandis", "Grandis 6 DOF", "Tabla", "Corvo", "NULL", "Ulmar"}));
  const fs::path fallback = config_.documents() / "Veltrane";
  EXPECT_EQ(dialog_->configDirectory(), QByteArray::fromStdString(fallback.string()));
  EXPECT_TRUE(fs::is_directory(fallback));
}

TEST_F(HardwarePage, NetworkAdaptersAreListedByKind) {
  using platform::MakeAdapterInfo;
  platform::FixedAdapterList three(
      {MakeAdapterInfo("eth0", "192.168.1.5", "255.255.255.0", "255.255.255.255", 2),
       MakeAdapterInfo("eth1", "10.1.2.3", "255.255.0.0", "10.1.2.1", 3),
       MakeAdapterInfo("eth2", "169.254.3.4", "255.255.0.0", "", 4)});
  Open(9, &three);
  EXPECT_EQ(Items("combo_eLAN_IPConfig"), QStringList({"DHCP 1", "LLA 1"}));

  std::vector<platform::AdapterInfo> many;
  for (int i = 0; i < 11; ++i)
    many.push_back(MakeAdapterInfo(("eth" + std::to_string(i)).c_str(),
                                   ("10.0.0." + std::to_string(i + 1)).c_str(), "255.0.0.0", "10.0.0.254",
                                   uint32_t(i + 2)));
  // 10.0.0.x addresses hold "0.0.0." but are usable ones.
  platform::FixedAdapterList eleven(many);
  Open(9, &eleven);
  EXPECT_EQ(Combo("combo_eLAN_IPConfig")->count(), 10);
  EXPECT_TRUE(Status().contains("The number of Adapters is larger than software expected values - 10"));

  platform::FixedAdapterList broken({}, 5);
  Open(9, &broken);
  EXPECT_TRUE(Status().contains("GetAdaptersInfo failed with error: 5"));
  EXPECT_EQ(Combo("combo_eLAN_IPConfig")->count(), 0);
}

}  // namespace
