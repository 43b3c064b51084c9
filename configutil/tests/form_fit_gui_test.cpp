// The configuration dialog under X with the font it gets here: on every page the user can reach,
// with every model on the Hardware page, while a pairing runs from either page and after it, and
// in the troubleshooting window after a check, each label (word-wrapped ones too), button, box,
// progress bar text and picture shows whole and no two texts overlap. The grabs are saved beside
// the test (form_grabs/) for a person to look at.
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "gui_test/window_test.h"
#include "support/dialog_under_test.h"
#include "support/own_loopback.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "gui/scripted_prompter.h"
#include "gui/text_fit.h"
#include "gui/window_grab.h"
#include "platform/adapters.h"
#include "platform/arp.h"
#include "sim/netdevice.h"
#include "testing/config_root.h"
#include "testing/loopback_device.h"

namespace {

using configutil::testing::OwnLoopbackText;

constexpr int kHardwarePage = 0;
constexpr int kNetworkPage = 3;

class ConfigurationForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tandrel::gui_test::EnsureApplication(); }
  void SetUp() override {
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    config_.environment().Set("KVX_TDP_CONFIG_DEBUG", std::nullopt);
    QDir().mkpath(folder_);
  }
  void TearDown() override {
    dialog_.reset();
    EXPECT_TRUE(cut_.isEmpty()) << cut_.join('\n').toStdString();
  }

  // Multicast DNS queries go to `mdnsPort` on loopback (9: no one answers), so that nothing
  // leaves the machine; the IP-conflict check asks a fixed table.
  void Open(uint16_t mdnsPort = 9) {
    DlgTandrelConfigServices services =
        configutil::testing::LoopbackServices(prompter_, QStringList({"KorlinTwiggs"}), adapters_, mdnsPort);
    services.network.arp = &arp_;
    dialog_ = configutil::testing::ShowDialog(services);
    ASSERT_NE(dialog_, nullptr);
  }
  template <typename T>
  T* Child(const char* name) {
    T* w = dialog_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void ShowPage(int row) {
    if (row == 2) prompter_.answerText(QString("KorlinTwiggs"));  // the Advance page shows its fields
    Child<QListWidget>("listWidget_content")->setCurrentRow(row);
    QCoreApplication::processEvents();
  }
  // Saves the grab of `root` as `where` and notes the texts it cuts.
  void Check(QWidget* root, const QString& where) {
    QCoreApplication::processEvents();
    tandrel::gui::SaveWidgetGrab(root, folder_ + QLatin1Char('/') + where + QStringLiteral(".png"));
    for (const QString& line : tandrel::gui::CutTexts(root)) cut_ << where + ": " + line;
  }
  void Check(const QString& where) { Check(dialog_.get(), where); }

  testsupport::ConfigRoot config_{"configfit"};
  platform::FixedAdapterList adapters_{{platform::MakeAdapterInfo("lo", "127.0.0.1", "255.0.0.0", "", 1)}};
  // Another card answers for the device's address: the check finds a conflict.
  platform::FixedArpTable arp_{{{configutil::testing::OwnLoopbackAddress(), {2, 0, 0, 0, 0, 2}}}};
  tandrel::gui::ScriptedPrompter prompter_;
  std::unique_ptr<DlgTandrelConfig> dialog_;
  const QString folder_ = QStringLiteral(QT_TESTCASE_BUILDDIR "/form_grabs");
  QStringList cut_;
};

TEST_F(ConfigurationForms, EveryPageShowsItsTextsWhole) {
  Open();
  auto* stack = Child<QStackedWidget>("stackedWidget");
  auto* pages = Child<QListWidget>("listWidget_content");
  Check("start-" + stack->currentWidget()->objectName());
  for (int row = 0; row < pages->count(); ++row) {
    ShowPage(row);
    Check(stack->currentWidget()->objectName());
  }
  ASSERT_TRUE(tandrel::gui_test::ShowExposed(*dialog_->troubleshootingWindow()));
  Check(dialog_->troubleshootingWindow(), "troubleshooting");
  dialog_->troubleshootingWindow()->hide();
}

// Each model with each of its interfaces, as a manufacturing user sees them (the reversed
// handle too).
TEST_F(ConfigurationForms, EveryModelOnTheHardwarePageShowsItsTextsWhole) {
  config_.environment().Set("KVX_MANUFACTURING", "1");
  Open();
  ShowPage(kHardwarePage);
  QComboBox* models = Child<QComboBox>("combo_cfg_Model");
  QComboBox* interfaces = Child<QComboBox>("combo_cfg_Interface");
  for (int model = 0; model < models->count(); ++model) {
    models->setCurrentIndex(model);
    for (int card = 0; card < interfaces->count(); ++card) {
      interfaces->setCurrentIndex(card);
      Check(QStringList({"hardware", models->itemText(model), interfaces->itemText(card)})
                .join('-')
                .replace(' ', '_'));
    }
  }
}

// A network Corvo paired from the Hardware page and from the network page against the simulated
// device, and checked for an IP conflict.
TEST_F(ConfigurationForms, APairingAndItsEndShowTheirTextsWhole) {
  sim::NetDeviceConfig device;
  device.hostName = "ET1000";
  device.address = OwnLoopbackText();
  device.udpPort = 63955;
  std::string error;
  const std::unique_ptr<sim::NetDevice> net =
      sim::NetDevice::Start(device, testsupport::LoopbackMdnsListen(), &error);
  ASSERT_NE(net, nullptr) << error;
  ASSERT_TRUE(configutil::testing::NetworkCorvo("Left", "ET1000.local").WriteConfig());
  Open(net->MdnsPort());

  ShowPage(kHardwarePage);
  ASSERT_EQ(Child<QComboBox>("combo_cfg_Adapter")->currentText(), "ET1000.local");
  Child<QPushButton>("push_cfg_pair")->click();
  // The first attempt shows 100 %, the second 95 %.
  dialog_->processDlgTimer();
  dialog_->processDlgTimer();
  auto* bar = Child<QProgressBar>("progressBar_cfg_pairing");
  ASSERT_TRUE(bar->isVisible());
  ASSERT_EQ(bar->text(), "95%");
  Check("hardware-pairing");
  EXPECT_TRUE(bar->isVisible()) << "the dialog's own timer may add an attempt, not end the pairing";
  net->requests().SetButtonPressed(true);
  for (int tick = 0; tick < 25 && prompter_.asked().empty(); ++tick) dialog_->processDlgTimer();
  ASSERT_EQ(prompter_.texts(tandrel::gui::ScriptedPrompter::Kind::Message),
            QStringList({"End Pairing - got paired"}));
  Check("hardware-paired");

  prompter_.clear();
  ShowPage(kNetworkPage);
  QTreeWidget* tree = Child<QTreeWidget>("tree_eLAN_Device");
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  net->requests().SetButtonPressed(false);
  Child<QPushButton>("push_eLAN_Pairing")->click();
  dialog_->processDlgTimer();
  ASSERT_TRUE(Child<QProgressBar>("progressBar_eLAN_pair")->isVisible());
  Check("network-pairing");
  net->requests().SetButtonPressed(true);
  for (int tick = 0; tick < 25 && prompter_.asked().empty(); ++tick) dialog_->processDlgTimer();
  ASSERT_EQ(prompter_.texts(tandrel::gui::ScriptedPrompter::Kind::Message),
            QStringList({"End Pairing - got paired"}));
  ASSERT_TRUE(Child<QLabel>("label_eLAN_paired")->isVisible());
  Check("network-paired");

  ShowPage(kHardwarePage);
  Child<QPushButton>("troubleShootButton")->click();
  ASSERT_TRUE(tandrel::gui_test::ShowExposed(*dialog_->troubleshootingWindow()));
  dialog_->troubleshootingWindow()->findChild<QPushButton*>("conflictStatusButton")->click();
  Check(dialog_->troubleshootingWindow(), "troubleshooting-checked");
  dialog_->troubleshootingWindow()->hide();
}

}  // namespace
