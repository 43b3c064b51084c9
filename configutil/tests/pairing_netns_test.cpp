// Pairing end to end in the namespace rig: the dialog runs under X with its thread in the PC
// namespace, lists the PC's real adapter there, finds the simulated device by real multicast DNS
// on the veth and pairs with it from the eTANDReL LAN page and from the Hardware page while the
// device's button is pressed; the keys reach the .config file on Apply. With a device on each of
// two adapters, the first adapter's device pairs right after a scan and takes a firmware load
// signed with the key of its latest pairing; a device whose adapter lost its address after the
// scan is not paired on another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devaccess/firmware_image.h"
#include "devaccess/key_text.h"
#include "gui/scripted_prompter.h"
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "platform/clock.h"
#include "platform/host_lookup.h"
#include "support/dialog_under_test.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/netns_rig.h"
#include "testing/scripted_mdns_responder.h"
#include "testing/temp_dir.h"

namespace {

using tandrel::gui::ScriptedPrompter;
using testsupport::NetnsRig;

// The calling thread in another network namespace for the object's life.
class NamespaceScope {
 public:
  explicit NamespaceScope(const std::string& ns) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~NamespaceScope() {
    if (entered_) {
      EXPECT_EQ(::setns(original_, CLONE_NEWNET), 0) << "back to the test's namespace";
    }
    if (original_ >= 0) ::close(original_);
  }
  bool entered() const { return entered_; }

 private:
  int original_ = -1;
  bool entered_ = false;
};

// Ten milliseconds of the firmware records' deadline to each real one: a record the device does
// not answer ends in 3 s instead of 30.
class FastTickClock : public platform::Clock {
 public:
  uint32_t TickCountMs() override { return platform::TickCountMs() * 10u; }
};

class PairingNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = testsupport::NetnsRigForTest();
    if (!rig_) return;
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"))
        << "GUI test: no X display (DISPLAY is not set): this test shows the dialog on an X server";
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The application's X connection is made here, in the test's own namespace.
    tandrel::gui_test::EnsureApplication();
    config_.environment().Set("KVX_TDP_CONFIG_DEBUG", "1");
    config_.environment().Set("KVX_MANUFACTURING", std::nullopt);
  }

  template <typename T>
  T* Child(const char* name) {
    T* w = dialog_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Status() { return Child<QTextEdit>("textE_status")->toPlainText(); }
  void ShowPage(int row) {
    Child<QListWidget>("listWidget_content")->setCurrentRow(row);
    QCoreApplication::processEvents();
  }
  // Scans (a few times: the answers come by multicast) until the LAN page's tree lists `count`
  // devices; its adapter entry, which lists them.
  QTreeWidgetItem* ScanUntil(int count) {
    QTreeWidgetItem* top = Child<QTreeWidget>("tree_eLAN_Device")->topLevelItem(0);
    for (int scan = 0; scan < 10 && top != nullptr && top->childCount() < count; ++scan) {
      QTest::mouseClick(Child<QPushButton>("push_eLAN_ScanDevice"), Qt::LeftButton);
      top = Child<QTreeWidget>("tree_eLAN_Device")->topLevelItem(0);
    }
    return top;
  }
  // Runs timer ticks until the pairing's box; its text.
  QString RunPairing(const std::function<void()>& afterFirstTick) {
    for (int tick = 0; tick < 25; ++tick) {
      dialog_->processDlgTimer();
      if (tick == 0) afterFirstTick();
      const QStringList notices = prompter_.texts(ScriptedPrompter::Kind::Message);
      if (!notices.isEmpty()) return notices.front();
    }
    return QString();
  }

  std::unique_ptr<NetnsRig> rig_;
  testsupport::ConfigRoot config_{"cfg-netns"};
  ScriptedPrompter prompter_;
  std::unique_ptr<DlgTandrelConfig> dialog_;
};

TEST_F(PairingNetns, PairsFromBothPagesOverRealMulticastDns) {
  if (!rig_) return;
  std::string error;
  std::unique_ptr<sim::NetDevice> device = rig_->StartDevice("ET1234567", 63955, &error);
  ASSERT_NE(device, nullptr) << error;
  ASSERT_TRUE(configutil::testing::NetworkCorvo("Left", "ET1234567.local").WriteConfig());

  NamespaceScope pc(rig_->pcNamespace());
  ASSERT_TRUE(pc.entered());
  dialog_ = configutil::testing::ShowDialog(configutil::testing::DialogServices(prompter_, QStringList()));
  ASSERT_NE(dialog_, nullptr);
  EXPECT_EQ(Child<QComboBox>("combo_eLAN_IPConfig")->itemText(0), "LLA 1") << "the veth's link-local address";

  ShowPage(3);
  QTreeWidgetItem* top = ScanUntil(1);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->childCount(), 1) << Status().toStdString();
  EXPECT_EQ(top->child(0)->text(0), "ET1234567.local");
  EXPECT_EQ(top->child(0)->text(1), NetnsRig::kDeviceAddress);
  Child<QTreeWidget>("tree_eLAN_Device")->setCurrentItem(top->child(0));

  QTest::mouseClick(Child<QPushButton>("push_eLAN_Pairing"), Qt::LeftButton);
  EXPECT_EQ(RunPairing([&] { device->requests().SetButtonPressed(true); }), "End Pairing - got paired")
      << Status().toStdString();
  ASSERT_TRUE(device->requests().Key());
  EXPECT_EQ(std::memcmp(dialog_->current()->SafetyKey, device->requests().Key()->data(), 16), 0);
  EXPECT_TRUE(Status().contains("eTANDReL Mac address is:02:00:00:00:00:01"));

  // Again from the Hardware page: a new challenge, a new key.
  uint8_t first[16];
  std::memcpy(first, device->requests().Key()->data(), 16);
  device->requests().SetButtonPressed(false);
  prompter_.clear();
  ShowPage(0);
  // The page's list of hosts comes with its timer ticks.
  for (int tick = 0; tick < 10 && Child<QComboBox>("combo_cfg_Adapter")->count() == 0; ++tick)
    dialog_->processDlgTimer();
  ASSERT_EQ(Child<QComboBox>("combo_cfg_Adapter")->currentText(), "ET1234567.local");
  QTest::mouseClick(Child<QPushButton>("push_cfg_pair"), Qt::LeftButton);
  EXPECT_EQ(RunPairing([&] { device->requests().SetButtonPressed(true); }), "End Pairing - got paired");
  EXPECT_NE(std::memcmp(device->requests().Key()->data(), first, 16), 0);
  EXPECT_EQ(std::memcmp(dialog_->current()->SafetyKey, device->requests().Key()->data(), 16), 0);
  QTest::mouseClick(Child<QPushButton>("push_Apply"), Qt::LeftButton);
  uint8_t key[16];
  std::memcpy(key, device->requests().Key()->data(), 16);
  EXPECT_NE(testsupport::ReadText(config_.configDir() / "Left.config")
                .find("SafetyKey=" + FormatSafetyKeyText(key)),
            std::string::npos);
  EXPECT_GE(device->QueriesAnswered(), 2u);
  dialog_.reset();
}

// The selected device's adapter lost its address after the scan: the pairing is not started, as
// it would look for the device on another adapter until its timeout.
TEST_F(PairingNetns, APairingWhoseAdapterCannotBeUsedDoesNotStart) {
  if (!rig_) return;
  std::string error;
  std::unique_ptr<sim::NetDevice> device = rig_->StartDevice("ET1234567", 63955, &error);
  ASSERT_NE(device, nullptr) << error;
  ASSERT_TRUE(configutil::testing::NetworkCorvo("Left", "ET1234567.local").WriteConfig());

  NamespaceScope pc(rig_->pcNamespace());
  ASSERT_TRUE(pc.entered());
  dialog_ = configutil::testing::ShowDialog(configutil::testing::DialogServices(prompter_, QStringList()));
  ASSERT_NE(dialog_, nullptr);
  ShowPage(3);
  QTreeWidgetItem* top = ScanUntil(1);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->childCount(), 1) << Status().toStdString();
  Child<QTreeWidget>("tree_eLAN_Device")->setCurrentItem(top->child(0));
  // A child of this thread runs in the PC namespace.
  ASSERT_EQ(std::system((std::string("ip address flush dev ") + NetnsRig::kPcInterface).c_str()), 0);

  device->requests().SetButtonPressed(true);
  QTest::mouseClick(Child<QPushButton>("push_eLAN_Pairing"), Qt::LeftButton);
  EXPECT_TRUE(Status().contains(QString("Set mDNS interface %1 error").arg(NetnsRig::kPcAddress)))
      << Status().toStdString();
  EXPECT_TRUE(
      Status().endsWith("Error: The adapter of the selected eTandrel service cannot be used. Pairing "
                        "is not started."));
  EXPECT_FALSE(Status().contains("Start Pairing !!!"));
  EXPECT_TRUE(Child<QPushButton>("push_eLAN_Pairing")->isEnabled());
  EXPECT_TRUE(prompter_.asked().empty());
  EXPECT_EQ(device->requests().Stats().pairings, 0u);
  dialog_.reset();
}

TEST_F(PairingNetns, TheFirstAdaptersDevicePairsAfterTheScanAndLoadsWithItsLatestKey) {
  if (!rig_) return;
  std::string error;
  ASSERT_TRUE(rig_->AddSecondAdapter(&error)) << error;
  std::unique_ptr<sim::NetDevice> first = rig_->StartDevice("ETA", 63955, &error);
  ASSERT_NE(first, nullptr) << error;
  std::unique_ptr<sim::NetDevice> second = rig_->StartSecondDevice("ETB", 63955, &error);
  ASSERT_NE(second, nullptr) << error;
  config_.environment().Set("KVX_MANUFACTURING", "4096");
  ASSERT_TRUE(configutil::testing::NetworkCorvo("Left", "ETA.local").WriteConfig());
  testsupport::TempDir scratch("netns-load");
  std::vector<uint8_t> image(3000, 0x3C);
  std::copy(kFirmwareSignature, kFirmwareSignature + kFirmwareSignatureLength, image.begin() + 40);
  const std::string path = scratch / "dspapp.ais";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), long(image.size()));

  NamespaceScope pc(rig_->pcNamespace());
  ASSERT_TRUE(pc.entered());
  DlgTandrelConfigServices services = configutil::testing::DialogServices(prompter_, QStringList());
  platform::FixedHostLookup lookup({{"ETA.local", testsupport::RigAddress(NetnsRig::kDeviceAddress)}});
  FastTickClock clock;
  services.network.hostLookup = &lookup;
  services.network.clock = &clock;
  dialog_ = configutil::testing::ShowDialog(services);
  ASSERT_NE(dialog_, nullptr);
  QComboBox* adapters = Child<QComboBox>("combo_eLAN_IPConfig");
  ASSERT_EQ(adapters->count(), 2);
  EXPECT_EQ(adapters->itemText(0), "LLA 1") << "the first adapter, of the device to pair";

  // The scan asks the first adapter, then the second; the pairing must look on the first.
  const auto scanUntilBoth = [&] {
    QTreeWidgetItem* top = ScanUntil(2);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->childCount(), 2) << Status().toStdString();
    for (int i = 0; i < top->childCount(); ++i)
      if (top->child(i)->text(0) == "ETA.local")
        Child<QTreeWidget>("tree_eLAN_Device")->setCurrentItem(top->child(i));
    ASSERT_EQ(Child<QTreeWidget>("tree_eLAN_Device")->currentItem()->text(0), "ETA.local");
  };
  ShowPage(3);
  scanUntilBoth();
  first->requests().SetButtonPressed(true);
  QTest::mouseClick(Child<QPushButton>("push_eLAN_Pairing"), Qt::LeftButton);
  ASSERT_EQ(RunPairing([] {}), "End Pairing - got paired") << Status().toStdString();
  ASSERT_TRUE(first->requests().Key());
  EXPECT_EQ(second->requests().Stats().pairings, 0u);
  uint8_t lanKey[16];
  std::memcpy(lanKey, first->requests().Key()->data(), 16);

  // Paired again from the Hardware page: the device now takes only this key.
  prompter_.clear();
  ShowPage(0);
  for (int tick = 0; tick < 10 && Child<QComboBox>("combo_cfg_Adapter")->count() == 0; ++tick)
    dialog_->processDlgTimer();
  ASSERT_EQ(Child<QComboBox>("combo_cfg_Adapter")->currentText(), "ETA.local");
  QTest::mouseClick(Child<QPushButton>("push_cfg_pair"), Qt::LeftButton);
  ASSERT_EQ(RunPairing([] {}), "End Pairing - got paired");
  ASSERT_NE(std::memcmp(first->requests().Key()->data(), lanKey, 16), 0);

  prompter_.clear();
  ShowPage(3);
  scanUntilBoth();
  prompter_.answerFile(QString::fromStdString(path));
  QTest::mouseClick(Child<QPushButton>("push_eLAN_Load"), Qt::LeftButton);
  for (int step = 0; step < 60 && !Status().contains("Load firmware done - OK"); ++step)
    dialog_->processDlgTimer();
  EXPECT_TRUE(Status().contains("Load firmware done - OK")) << Status().toStdString();
  EXPECT_EQ(first->requests().Firmware().Image(), image);
  EXPECT_EQ(second->requests().Firmware().DataRecords(), 0u);
  dialog_.reset();
}

// The first adapter's device answers 0.3 s after each query, while the scan asks the second
// adapter or after it: its row names the first adapter, and the pairing from that row looks
// there and pairs it; the device on the second adapter takes no pairing.
TEST_F(PairingNetns, ADeviceThatAnswersLateIsListedAndPairedOnItsOwnAdapter) {
  if (!rig_) return;
  std::string error;
  ASSERT_TRUE(rig_->AddSecondAdapter(&error)) << error;
  testsupport::LateAnsweringDevice first = testsupport::StartLateAnsweringDevice(
      *rig_, false, "ETA", 63955, std::chrono::milliseconds(300), &error);
  ASSERT_NE(first.responder, nullptr) << error;
  std::unique_ptr<sim::NetDevice> second = rig_->StartSecondDevice("ETB", 63955, &error);
  ASSERT_NE(second, nullptr) << error;
  ASSERT_TRUE(configutil::testing::NetworkCorvo("Left", "ETA.local").WriteConfig());

  NamespaceScope pc(rig_->pcNamespace());
  ASSERT_TRUE(pc.entered());
  dialog_ = configutil::testing::ShowDialog(configutil::testing::DialogServices(prompter_, QStringList()));
  ASSERT_NE(dialog_, nullptr);
  ASSERT_EQ(Child<QComboBox>("combo_eLAN_IPConfig")->count(), 2);
  ShowPage(3);
  QTreeWidgetItem* top = ScanUntil(2);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->childCount(), 2) << Status().toStdString();
  QTreeWidgetItem* eta = nullptr;
  for (int i = 0; i < top->childCount(); ++i) {
    QTreeWidgetItem* row = top->child(i);
    if (row->text(0) == "ETA.local") {
      eta = row;
      EXPECT_EQ(row->text(1), NetnsRig::kDeviceAddress);
      EXPECT_EQ(row->text(2), "0") << "the adapter the answer arrived through";
    } else {
      EXPECT_EQ(row->text(0), "ETB.local");
      EXPECT_EQ(row->text(1), NetnsRig::kSecondDeviceAddress);
      EXPECT_EQ(row->text(2), "1");
    }
  }
  ASSERT_NE(eta, nullptr);
  Child<QTreeWidget>("tree_eLAN_Device")->setCurrentItem(eta);
  first.device->requests().SetButtonPressed(true);
  QTest::mouseClick(Child<QPushButton>("push_eLAN_Pairing"), Qt::LeftButton);
  ASSERT_EQ(RunPairing([] {}), "End Pairing - got paired") << Status().toStdString();
  ASSERT_TRUE(first.device->requests().Key());
  EXPECT_EQ(std::memcmp(dialog_->current()->SafetyKey, first.device->requests().Key()->data(), 16), 0);
  EXPECT_EQ(second->requests().Stats().pairings, 0u);
  dialog_.reset();
}

}  // namespace
