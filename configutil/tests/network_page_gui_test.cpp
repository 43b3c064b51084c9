// The dialog's network side driven under X as a user drives it, against the simulated device on a
// loopback address of the test's own (its service at port 63955, its multicast DNS responder on a
// loopback port): the eTANDReL LAN page's scan and identity, pairing from both pages (paired, the
// button up so every reply has status 0, a wrong echo), the troubleshooting window's IP-conflict
// check over a fixed ARP table, and the firmware load into the device byte for byte.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "devaccess/firmware_image.h"
#include "devaccess/key_text.h"
#include "gui/scripted_prompter.h"
#include "gui/window_grab.h"
#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "platform/adapters.h"
#include "platform/arp.h"
#include "sim/netdevice_mdns.h"
#include "src/ip_conflict_check.h"
#include "support/dialog_under_test.h"
#include "support/own_loopback.h"
#include "testing/config_root.h"
#include "testing/file_text.h"
#include "testing/loopback_device.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using configutil::testing::OwnLoopbackAddress;
using configutil::testing::OwnLoopbackText;
using tandrel::gui::ScriptedPrompter;
using Kind = ScriptedPrompter::Kind;

constexpr int kHardwarePage = 0;
constexpr int kNetworkPage = 3;
const uint8_t kOldKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

CTandrelDevice LanCorvo(const char* name, int id, const char* host) {
  CTandrelDevice record = configutil::testing::NetworkCorvo(name, host);
  record.id = id;
  std::memcpy(record.SafetyKey, kOldKey, 16);
  return record;
}

// A stand-in device that answers every pairing request itself, status 1 with the echo flipped,
// so that only the echo is wrong; it answers multicast DNS queries on a loopback port as well.
class WrongEchoDevice {
 public:
  bool Start(std::string* error) {
    if (platform::CreateUdpSocket(&socket_) != 0 ||
        platform::Bind(socket_, platform::MakeSocketAddressV4(OwnLoopbackAddress(), 0)) != 0 ||
        platform::LocalAddress(socket_, &local_) != 0 || platform::CreateUdpSocket(&mdns_) != 0 ||
        platform::Bind(mdns_, platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), 0)) != 0 ||
        platform::LocalAddress(mdns_, &mdnsLocal_) != 0) {
      *error = "cannot open the stand-in's sockets";
      return false;
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  ~WrongEchoDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (platform::SocketHandle s : {socket_, mdns_})
      if (s != platform::kInvalidSocket) platform::CloseSocket(s);
  }
  uint16_t MdnsPort() const { return platform::NetworkToHost16(mdnsLocal_.port); }
  int answered() const { return answered_; }

 private:
  void Serve() {
    sim::MdnsIdentity identity;
    identity.hostName = "ET9000";
    identity.address.s_addr = OwnLoopbackAddress();
    identity.port = platform::NetworkToHost16(local_.port);
    uint8_t datagram[1500];
    while (!stop_) {
      bool readable = false;
      platform::WaitReadable(mdns_, 5'000, &readable);
      int32_t n = 0;
      platform::SocketAddressV4 from{};
      if (readable && platform::ReceiveFrom(mdns_, datagram, sizeof datagram, &n, &from) == 0) {
        uint16_t id = 0;
        std::vector<sim::MdnsQuestion> questions;
        if (sim::ParseQuery(datagram, size_t(n), &id, &questions)) {
          const std::vector<uint8_t> answer = sim::BuildResponse(identity, id, questions, true);
          if (!answer.empty()) platform::SendTo(mdns_, answer.data(), answer.size(), from);
        }
      }
      platform::WaitReadable(socket_, 5'000, &readable);
      if (!readable || platform::ReceiveFrom(socket_, datagram, sizeof datagram, &n, &from) != 0 || n < 46)
        continue;
      uint8_t reply[193] = {};
      reply[28] = 0x67;
      reply[30] = 1;
      std::memcpy(reply + 31, datagram + 30, 16);
      reply[31] ^= 0x80;
      reply[64] = 0;  // the button is pressed
      std::memcpy(reply + 65, "5.1.9", 5);
      platform::SendTo(socket_, reply, sizeof reply, from);
      ++answered_;
    }
  }

  platform::SocketHandle socket_ = platform::kInvalidSocket;
  platform::SocketHandle mdns_ = platform::kInvalidSocket;
  platform::SocketAddressV4 local_{};
  platform::SocketAddressV4 mdnsLocal_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
};

// An ARP request whose answer the test changes between checks.
class SwitchableArp : public platform::ArpRequester {
 public:
  uint32_t SendArp(uint32_t destination, uint32_t, uint8_t* bytes, uint32_t* length) override {
    ++requests;
    *length = 0;
    if (error != 0 || destination != OwnLoopbackAddress()) return error != 0 ? error : platform::kArpNotFound;
    std::memcpy(bytes, mac, 6);
    *length = 6;
    return 0;
  }
  uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  uint32_t error = 0;
  int requests = 0;
};

// Where the text of a button stands in a grab of its window and what colour it stands on.
struct ButtonLook {
  QRect ink;                   // bounding box of the dark pixels (the text), in button coordinates
  double backgroundShare = 0;  // of the pixels inside the border, those of `background`
};

ButtonLook LookAt(const QImage& grab, const QRect& button, const QColor& background) {
  ButtonLook look;
  const QRect inside = button.adjusted(2, 2, -2, -2);
  int matching = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor pixel = grab.pixelColor(x, y);
      if (qGray(pixel.rgb()) < 80) look.ink |= QRect(x - button.x(), y - button.y(), 1, 1);
      if (std::abs(pixel.red() - background.red()) <= 6 &&
          std::abs(pixel.green() - background.green()) <= 6 &&
          std::abs(pixel.blue() - background.blue()) <= 6)
        ++matching;
    }
  }
  look.backgroundShare = double(matching) / (inside.width() * inside.height());
  return look;
}

class NetworkPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tandrel::gui_test::EnsureApplication(); }
  void SetUp() override {
    config_.environment().Set("TANDREL_SIMULATION", std::nullopt);
    config_.environment().Set("KVX_TDP_CONFIG_DEBUG", "1");
    config_.environment().Set("KVX_MANUFACTURING", std::nullopt);
    sim::NetDeviceConfig device;
    device.hostName = "ET1000";
    device.address = OwnLoopbackText();
    device.udpPort = 63955;
    device.key = testsupport::DeviceKey{0x77};
    std::string error;
    device_ = sim::NetDevice::Start(device, testsupport::LoopbackMdnsListen(), &error);
    ASSERT_NE(device_, nullptr) << error;
  }
  void TearDown() override { dialog_.reset(); }

  void Store(CTandrelDevice record) { ASSERT_TRUE(record.WriteConfig()) << record.name; }
  std::string File(const std::string& name) {
    return testsupport::ReadText(config_.configDir() / (name + ".config"));
  }

  DlgTandrelConfigServices Services(uint16_t mdnsPort) {
    DlgTandrelConfigServices services =
        configutil::testing::LoopbackServices(prompter_, QStringList({"KorlinTwiggs"}), adapters_, mdnsPort);
    services.network.hostLookup = &lookup_;
    services.network.arp = &arp_;
    return services;
  }
  void Open(uint16_t mdnsPort, int page) {
    dialog_ = configutil::testing::ShowDialog(Services(mdnsPort));
    ASSERT_NE(dialog_, nullptr);
    ShowPage(page);
  }
  template <typename T>
  T* Child(const char* name) {
    T* w = dialog_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  template <typename T>
  T* Trouble(const char* name) {
    T* w = dialog_->troubleshootingWindow()->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Text(const char* label) { return Child<QLabel>(label)->text(); }
  QString Status() { return Child<QTextEdit>("textE_status")->toPlainText(); }
  void ShowPage(int row) {
    Child<QListWidget>("listWidget_content")->setCurrentRow(row);
    QCoreApplication::processEvents();
  }
  void Click(QAbstractButton* b) {
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }
  void Click(const char* button) { Click(Child<QAbstractButton>(button)); }
  // Picks the tree's device row of `host`, as a user clicks it.
  void SelectHost(const QString& host) {
    QTreeWidget* tree = Child<QTreeWidget>("tree_eLAN_Device");
    QTreeWidgetItem* top = tree->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    for (int i = 0; i < top->childCount(); ++i) {
      if (top->child(i)->text(0) == host) {
        tree->setCurrentItem(top->child(i));
        return;
      }
    }
    FAIL() << "no row for " << host.toStdString();
  }
  // Runs the dialog's timer ticks until a pairing has ended; the box that ended it.
  QString RunPairing() {
    for (int tick = 0; tick < 25; ++tick) {
      dialog_->processDlgTimer();
      const QStringList notices = prompter_.texts(Kind::Message);
      if (!notices.isEmpty()) return notices.front();
    }
    return QString();
  }
  const CTandrelDevice* Record(const char* name) {
    for (int slot = 0; slot < kMaxConfigs; ++slot)
      if (dialog_->record(slot) != nullptr && std::strcmp(dialog_->record(slot)->name, name) == 0)
        return dialog_->record(slot);
    ADD_FAILURE() << "no record " << name;
    static const CTandrelDevice none;
    return &none;
  }
  std::string KeyDigits() const {
    uint8_t key[16];
    std::memcpy(key, device_->requests().Key()->data(), 16);
    return FormatSafetyKeyText(key);
  }

  testsupport::ConfigRoot config_{"netpage"};
  testsupport::TempDir scratch_{"netpage"};
  platform::FixedAdapterList adapters_{{platform::MakeAdapterInfo("lo", "127.0.0.1", "255.0.0.0", "", 1)}};
  platform::FixedHostLookup lookup_{{{"ET1000.local", OwnLoopbackAddress()}}};
  SwitchableArp arp_;
  ScriptedPrompter prompter_;
  std::unique_ptr<sim::NetDevice> device_;
  std::unique_ptr<DlgTandrelConfig> dialog_;
};

TEST_F(NetworkPage, ScansPollsAndShowsTheConfiguredDevice) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kNetworkPage);
  QTreeWidgetItem* top = Child<QTreeWidget>("tree_eLAN_Device")->topLevelItem(0);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->childCount(), 1);
  QTreeWidgetItem* row = top->child(0);
  EXPECT_EQ(row->text(0), "ET1000.local");
  EXPECT_EQ(row->text(1), QString::fromStdString(OwnLoopbackText()));
  EXPECT_EQ(row->text(2), "0");
  EXPECT_TRUE(row->font(0).bold() && row->font(0).italic()) << "the configured device stands out";
  EXPECT_EQ(row->foreground(0).color(), QColor(Qt::red));
  EXPECT_TRUE(
      Status().contains(QString("Response from [ET1000.local] %1:63955").arg(OwnLoopbackText().c_str())));
  EXPECT_EQ(Text("label_eLAN_Model_2"), "SN-0001");
  EXPECT_EQ(Text("label_eLAN_Serial_2"), "SN-0002");
  EXPECT_EQ(Text("label_eLAN_Firmware_2"), "5.1.9");
  EXPECT_EQ(Text("label_eLAN_MacAddress"), "02:00:00:00:00:01");
  EXPECT_EQ(Text("label_eLAN_IPAddress_2"), QString::fromStdString(OwnLoopbackText()));
  EXPECT_EQ(Text("label_eLAN_HostName_2"), "ET1000.local");
  EXPECT_TRUE(Text("label_eLAN_CurrenKey_2").isEmpty());
  EXPECT_EQ(Child<QLineEdit>("lineEdit_eLAN_ConfigIP")->text(), "127.0.0.1");
  EXPECT_EQ(Child<QLineEdit>("lineEdit_eLAN_ConfigMask")->text(), "255.0.0.0");
  EXPECT_TRUE(Child<QLineEdit>("lineEdit_eLAN_ConfigIP")->isReadOnly());
  EXPECT_EQ(device_->requests().Stats().polls, 1u);
  EXPECT_FALSE(Child<QPushButton>("push_eLAN_Load")->isVisible()) << "Load Firmware is the administrator's";
  EXPECT_TRUE(Child<QLabel>("label_eLAN_unpaired")->isVisible());
  EXPECT_FALSE(Child<QLabel>("label_eLAN_paired")->isVisible());
  tandrel::gui::SaveWidgetGrab(dialog_.get(), "configutil_network_page.png");

  // The adapter column of a row picks the adapter for discovery.
  SelectHost("ET1000.local");
  Click("push_eLAN_SelectAdaptor");
  EXPECT_FALSE(Status().contains("Set mDNS interface"));
}

TEST_F(NetworkPage, AConfiguredDeviceNobodyAnswersForLeavesTheIdentityEmpty) {
  Store(LanCorvo("Left", 0, "ET5555.local"));
  Open(device_->MdnsPort(), kNetworkPage);
  EXPECT_TRUE(Status().contains("Cannot find eTandrel specified in the configuration file"));
  EXPECT_TRUE(Text("label_eLAN_Model_2").isEmpty());
  EXPECT_TRUE(Text("label_eLAN_MacAddress").isEmpty());
  EXPECT_EQ(Text("label_eLAN_HostName_2"), "ET5555.local");
  EXPECT_EQ(Child<QTreeWidget>("tree_eLAN_Device")->topLevelItem(0)->childCount(), 1);
}

TEST_F(NetworkPage, PairsFromTheNetworkPageAndKeysEveryRecordOfTheHost) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Store(LanCorvo("Right", 1, "ET1000.local"));
  Store(LanCorvo("Other", 2, "ET2000.local"));
  Open(device_->MdnsPort(), kNetworkPage);
  SelectHost("ET1000.local");
  device_->requests().SetButtonPressed(true);
  Click("push_eLAN_Pairing");
  EXPECT_TRUE(Child<QProgressBar>("progressBar_eLAN_pair")->isVisible());
  EXPECT_FALSE(Child<QListWidget>("listWidget_content")->isEnabled()) << "the dialog waits for the pairing";
  EXPECT_EQ(RunPairing(), "End Pairing - got paired");
  EXPECT_EQ(prompter_.asked().back().title, "Pairing Status Notice");
  EXPECT_TRUE(Child<QCheckBox>("check_eLAN_Moving_2")->isChecked()) << "the button was down";
  EXPECT_TRUE(Child<QLabel>("label_eLAN_paired")->isVisible());
  EXPECT_FALSE(Child<QLabel>("label_eLAN_unpaired")->isVisible());
  EXPECT_FALSE(Child<QProgressBar>("progressBar_eLAN_pair")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("push_eLAN_Pairing")->isEnabled());
  EXPECT_TRUE(Child<QListWidget>("listWidget_content")->isEnabled());
  EXPECT_TRUE(Text("label_eLAN_RandomKey").startsWith("Random Key: "));
  EXPECT_EQ(Text("label_eLAN_RandomKey").size(), 12 + 32);
  EXPECT_EQ(Text("label_eLAN_HostName_2"), "ET1000.local");
  const QString status = Status();
  for (const char* line :
       {"Start Pairing !!!", "Waiting for the pairing button to be pushed from [ET1000.local]...",
        "eTANDReL Host Name: ET1000.local", "eTANDReL firmware version: 5.1.9",
        "eTANDReL serial number1: SN-0001", "eTANDReL Mac address is:02:00:00:00:00:01",
        "End Pairing - got paired"})
    EXPECT_TRUE(status.contains(line)) << line;
  const std::string digits = KeyDigits();
  EXPECT_FALSE(status.contains(QString::fromStdString(digits), Qt::CaseInsensitive))
      << "the key is never shown";

  // The key is in the records of the host at once and in their files after Apply only.
  EXPECT_EQ(std::memcmp(Record("Left")->SafetyKey, device_->requests().Key()->data(), 16), 0);
  EXPECT_EQ(std::memcmp(Record("Right")->SafetyKey, device_->requests().Key()->data(), 16), 0);
  EXPECT_EQ(std::memcmp(Record("Other")->SafetyKey, kOldKey, 16), 0);
  EXPECT_EQ(File("Left").find(digits), std::string::npos);
  ShowPage(kHardwarePage);
  Click("push_Apply");
  EXPECT_NE(File("Left").find("SafetyKey=" + digits), std::string::npos) << File("Left");
  EXPECT_NE(File("Right").find("SafetyKey=" + digits), std::string::npos);
  EXPECT_NE(File("Other").find("SafetyKey=0102030405060708090a0b0c0d0e0f10"), std::string::npos);
}

// Two utilities open on one folder: the first pairs the device, deletes a configuration and is
// closed with OK; the second, untouched, is closed with OK after it. The new key and the
// deletion stand, and the second asks nothing.
TEST_F(NetworkPage, ASecondUntouchedUtilityLeavesTheFirstOnesKeyAndDeletion) {
  Store(LanCorvo("Lan", 0, "ET1000.local"));
  Store(LanCorvo("Other", 1, "ET2000.local"));
  Open(device_->MdnsPort(), kNetworkPage);
  std::unique_ptr<DlgTandrelConfig> second = configutil::testing::ShowDialog(Services(device_->MdnsPort()));
  ASSERT_NE(second, nullptr);

  SelectHost("ET1000.local");
  device_->requests().SetButtonPressed(true);
  Click("push_eLAN_Pairing");
  ASSERT_EQ(RunPairing(), "End Pairing - got paired");
  ShowPage(kHardwarePage);
  Child<QComboBox>("combo_cfg_Name")->setCurrentIndex(1);
  ASSERT_STREQ(dialog_->current()->name, "Other");
  prompter_.clear();
  prompter_.answerButton(QMessageBox::Yes);
  Click("push_cfg_delete");
  Click("push_OK");
  ASSERT_EQ(dialog_->result(), QDialog::Accepted);
  const std::string paired = File("Lan");
  ASSERT_NE(paired.find("SafetyKey=" + KeyDigits()), std::string::npos) << paired;
  ASSERT_FALSE(fs::exists(config_.configDir() / "Other.config"));

  prompter_.clear();
  QTest::mouseClick(second->findChild<QPushButton*>("push_OK"), Qt::LeftButton);
  EXPECT_EQ(second->result(), QDialog::Accepted);
  EXPECT_TRUE(prompter_.asked().empty());
  EXPECT_EQ(File("Lan"), paired) << "the device takes only the new key";
  EXPECT_FALSE(fs::exists(config_.configDir() / "Other.config"));
}

TEST_F(NetworkPage, ALanPairingWithTheButtonUpEndsAfterNineteenAttempts) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kNetworkPage);
  SelectHost("ET1000.local");
  Click("push_eLAN_Pairing");
  EXPECT_EQ(RunPairing(), "End Pairing - timeout");
  EXPECT_EQ(Status().count("Waiting for the pairing button to be pushed from [ET1000.local]..."), 19);
  const sim::RequestStats stats = device_->requests().Stats();
  EXPECT_EQ(stats.pairingRequests - stats.polls, 19u) << "every reply had status 0";
  EXPECT_EQ(stats.pairings, 0u);
  EXPECT_FALSE(Child<QCheckBox>("check_eLAN_Moving_2")->isChecked());
  EXPECT_TRUE(Child<QLabel>("label_eLAN_unpaired")->isVisible());
  EXPECT_EQ(std::memcmp(dialog_->record(0)->SafetyKey, kOldKey, 16), 0);
  EXPECT_TRUE(Child<QListWidget>("listWidget_content")->isEnabled());
}

TEST_F(NetworkPage, LeavingThePageEndsARunningPairingWithoutAMessage) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kNetworkPage);
  SelectHost("ET1000.local");
  Click("push_eLAN_Pairing");
  dialog_->processDlgTimer();
  dialog_->processDlgTimer();
  ShowPage(4);
  EXPECT_TRUE(prompter_.asked().empty());
  EXPECT_TRUE(Child<QListWidget>("listWidget_content")->isEnabled());
  device_->requests().SetButtonPressed(true);
  ShowPage(kNetworkPage);
  const uint64_t requests = device_->requests().Stats().pairingRequests;
  dialog_->processDlgTimer();
  EXPECT_EQ(device_->requests().Stats().pairingRequests, requests) << "no pairing runs any more";
  EXPECT_EQ(std::memcmp(dialog_->current()->SafetyKey, kOldKey, 16), 0);
}

TEST_F(NetworkPage, AWrongEchoPairsFromNeitherPage) {
  WrongEchoDevice stand;
  std::string error;
  ASSERT_TRUE(stand.Start(&error)) << error;
  Store(LanCorvo("Left", 0, "ET9000.local"));
  Open(stand.MdnsPort(), kNetworkPage);
  SelectHost("ET9000.local");
  Click("push_eLAN_Pairing");
  EXPECT_EQ(RunPairing(), "End Pairing - timeout");
  EXPECT_TRUE(Child<QCheckBox>("check_eLAN_Moving_2")->isChecked()) << "the replies were read";
  EXPECT_GE(stand.answered(), 19);

  prompter_.clear();
  ShowPage(kHardwarePage);
  ASSERT_EQ(Child<QComboBox>("combo_cfg_Adapter")->currentText(), "ET9000.local");
  Click("push_cfg_pair");
  EXPECT_EQ(RunPairing(), "End Pairing - timeout");
  EXPECT_EQ(std::memcmp(dialog_->record(0)->SafetyKey, kOldKey, 16), 0);
}

TEST_F(NetworkPage, PairsFromTheHardwarePage) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kHardwarePage);
  ASSERT_EQ(Child<QComboBox>("combo_cfg_Adapter")->currentText(), "ET1000.local");
  Click("push_cfg_pair");
  EXPECT_FALSE(Child<QPushButton>("push_cfg_pair")->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>("check_hw_pair_down")->isVisible());
  // Up for a few attempts, then pressed.
  for (int tick = 0; tick < 3; ++tick) dialog_->processDlgTimer();
  EXPECT_FALSE(Child<QCheckBox>("check_hw_pair_down")->isChecked());
  device_->requests().SetButtonPressed(true);
  EXPECT_EQ(RunPairing(), "End Pairing - got paired");
  EXPECT_TRUE(Child<QPushButton>("push_cfg_pair")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>("check_hw_pair_down")->isVisible());
  EXPECT_EQ(Text("label_cfgtext_hostname"), "eTANDReL name: ET1000.local");
  EXPECT_EQ(std::memcmp(dialog_->current()->SafetyKey, device_->requests().Key()->data(), 16), 0);
  EXPECT_EQ(prompter_.texts(Kind::Message).size(), 1) << "no firmware warning for 5.1.9";
  Click("push_Apply");
  EXPECT_NE(File("Left").find("SafetyKey=" + KeyDigits()), std::string::npos);

  // Without the button the pairing from this page ends after 20 attempts.
  prompter_.clear();
  device_->requests().SetButtonPressed(false);
  Click("push_cfg_pair");
  EXPECT_EQ(RunPairing(), "End Pairing - timeout");
  EXPECT_EQ(Status().count("End Pairing - timeout"), 1);
}

TEST_F(NetworkPage, TheIncompatibleFirmwareIsReportedAfterAHardwarePagePairing) {
  sim::DeviceIdentity identity;
  identity.firmwareVersion = "2012-07-10 15:34:04";
  device_->requests().SetIdentity(identity);
  device_->requests().SetButtonPressed(true);
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kHardwarePage);
  Click("push_cfg_pair");
  EXPECT_EQ(RunPairing(), "End Pairing - got paired");
  const auto& asked = prompter_.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].title, "Driver Error");
  EXPECT_TRUE(asked[1].text.startsWith("The firmware version of your Tandrel device is not compatible"));
}

TEST_F(NetworkPage, TheTroubleshootingWindowChecksForAnIpConflict) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kHardwarePage);
  Click("troubleShootButton");
  QWidget* window = dialog_->troubleshootingWindow();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "eTandrel TroubleShooting");
  EXPECT_EQ(Trouble<QLineEdit>("trbl_et_serial")->text(), "ET1000.local");
  EXPECT_EQ(Trouble<QLineEdit>("trbl_et_ip_address")->text(), QString::fromStdString(OwnLoopbackText()));
  EXPECT_EQ(Trouble<QLineEdit>("trbl_et_mac_address")->text(), "02:00:00:00:00:01");
  QPushButton* detect = Trouble<QPushButton>("conflictStatusButton");
  EXPECT_EQ(detect->text(), "DETECT");
  EXPECT_FALSE(Trouble<QPushButton>("troubleResolveButton")->isVisible());

  Click(detect);
  EXPECT_EQ(detect->text(), "No Conflict! Click to restart test.");
  EXPECT_EQ(detect->styleSheet(), "* { background-color: rgb(100,200,100) }");
  EXPECT_EQ(Trouble<QLineEdit>("trbl_ret_mac_address")->text(), "02:00:00:00:00:01");
  const QString log = Trouble<QTextBrowser>("trbl_logger")->toPlainText();
  EXPECT_TRUE(
      log.contains("Sending ARP request for IP address: " + QString::fromStdString(OwnLoopbackText())));
  EXPECT_TRUE(log.contains("No IP conflict detected."));

  arp_.mac[5] = 0x99;  // another adapter answers for the device's address
  Click(detect);
  EXPECT_EQ(detect->text(), "Conflict Detected! Click to restart test.");
  EXPECT_EQ(detect->styleSheet(), "* { background-color: rgb(200,150,150) }");
  EXPECT_EQ(Trouble<QLineEdit>("trbl_ret_mac_address")->text(), "02:00:00:00:00:99");

  arp_.mac[5] = 0x01;
  arp_.error = platform::kArpNotFound;  // after a good answer, a failed request still reports a conflict
  Click(detect);
  EXPECT_EQ(detect->text(), "Conflict Detected! Click to restart test.");
  EXPECT_TRUE(Trouble<QLineEdit>("trbl_ret_mac_address")->text().isEmpty());
  EXPECT_TRUE(Trouble<QTextBrowser>("trbl_logger")->toPlainText().contains(" (ERROR_NOT_FOUND)"));
  EXPECT_EQ(arp_.requests, 3);
  window->close();
}

// Left's device answered the last check; Right's does not answer the poll: its check has no
// address to ask for, not Left's.
TEST_F(NetworkPage, AfterAFailedPollTheCheckHasNoAddress) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Store(LanCorvo("Right", 1, "ET5555.local"));
  Open(device_->MdnsPort(), kHardwarePage);
  Click("troubleShootButton");
  ASSERT_EQ(Trouble<QLineEdit>("trbl_et_ip_address")->text(), QString::fromStdString(OwnLoopbackText()));
  QPushButton* detect = Trouble<QPushButton>("conflictStatusButton");
  Click(detect);
  ASSERT_EQ(arp_.requests, 1);
  dialog_->troubleshootingWindow()->close();

  QComboBox* names = Child<QComboBox>("combo_cfg_Name");
  names->setFocus();
  QTest::keyClick(names, Qt::Key_Down);
  ASSERT_EQ(names->currentText(), "Right");
  Click("troubleShootButton");
  EXPECT_TRUE(Status().contains("Cannot find eTandrel specified in the configuration file"));
  EXPECT_TRUE(Text("label_eLAN_IPAddress_2").isEmpty());
  EXPECT_TRUE(Trouble<QLineEdit>("trbl_et_ip_address")->text().isEmpty());
  EXPECT_EQ(Trouble<QLineEdit>("trbl_et_serial")->text(), "ET5555.local");
  // The user types the device's hardware address and asks.
  QLineEdit* mac = Trouble<QLineEdit>("trbl_et_mac_address");
  mac->setFocus();
  mac->home(false);
  QTest::keyClicks(mac, "020000000001");
  ASSERT_EQ(mac->text(), "02:00:00:00:00:01");
  Click(detect);
  EXPECT_EQ(arp_.requests, 1) << "no request for the last device's address";
  const QString log = Trouble<QTextBrowser>("trbl_logger")->toPlainText();
  EXPECT_TRUE(log.trimmed().endsWith(QString(configutil::kNoAddressText).trimmed())) << log.toStdString();
  EXPECT_FALSE(log.contains("Sending ARP request")) << log.toStdString();
  EXPECT_EQ(detect->text(), "DETECT");
  dialog_->troubleshootingWindow()->close();
}

TEST_F(NetworkPage, TheVerdictReadsWholeOnItsColour) {
  Store(LanCorvo("Left", 0, "ET1000.local"));
  Open(device_->MdnsPort(), kHardwarePage);
  Click("troubleShootButton");
  QWidget* window = dialog_->troubleshootingWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QPushButton* detect = Trouble<QPushButton>("conflictStatusButton");
  struct Case {
    uint8_t answeringMacEnd;  // the reported MAC ends in 0x01
    const char* logLine;
    const char* text;
    QColor background;
  };
  const Case cases[] = {
      {0x01, "No IP conflict detected. ", "No Conflict! Click to restart test.", QColor(100, 200, 100)},
      {0x99, "IP conflict detected. Please power cycle the Tandrel to reset the IP address.",
       "Conflict Detected! Click to restart test.", QColor(200, 150, 150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    arp_.mac[5] = c.answeringMacEnd;
    Click(detect);
    // The log and the button say the same: the same address answering is no conflict.
    EXPECT_TRUE(Trouble<QTextBrowser>("trbl_logger")->toPlainText().endsWith(c.logLine));
    ASSERT_EQ(detect->text(), c.text);
    const QImage grab = tandrel::gui::GrabWidget(window);
    ASSERT_FALSE(grab.isNull());
    const QRect button(detect->mapTo(window, QPoint(0, 0)), detect->size());
    ASSERT_TRUE(grab.rect().contains(button)) << "the button lies inside its window";
    const ButtonLook look = LookAt(grab, button, c.background);
    EXPECT_GT(look.backgroundShare, 0.6) << "the verdict's colour fills the button";
    ASSERT_FALSE(look.ink.isEmpty()) << "no text is drawn";
    // The whole text: as wide as the font makes it, with room to spare on either side.
    const int advance = detect->fontMetrics().horizontalAdvance(c.text);
    EXPECT_GE(look.ink.width(), advance - 6) << "ink " << look.ink.width() << " of " << advance;
    EXPECT_GE(look.ink.left(), 4);
    EXPECT_LE(look.ink.right(), button.width() - 5);
    // The addresses beside it are whole as well.
    for (const char* name : {"trbl_et_ip_address", "trbl_et_mac_address", "trbl_ret_mac_address"}) {
      const QLineEdit* field = Trouble<QLineEdit>(name);
      EXPECT_LT(field->fontMetrics().horizontalAdvance(field->text()), field->width() - 8) << name;
    }
    tandrel::gui::SaveWidgetGrab(window, QString("configutil_trouble_%1.png").arg(c.answeringMacEnd));
  }
  window->close();
}

// Escape and the window's close, as a user tries them while the dialog waits for the device.
void TryToClose(QDialog* dialog) {
  QTest::keyClick(dialog, Qt::Key_Escape);
  dialog->close();
  QCoreApplication::processEvents();
}

TEST_F(NetworkPage, TheDialogStaysWhileAPairingOrALoadRuns) {
  config_.environment().Set("KVX_MANUFACTURING", "4096");
  Store(LanCorvo("Left", 0, "ET1000.local"));
  std::vector<uint8_t> image(20000, 0x5A);
  std::copy(kFirmwareSignature, kFirmwareSignature + kFirmwareSignatureLength, image.begin() + 10);
  const std::string path = scratch_ / "dspapp.ais";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), long(image.size()));
  const QString pairingRefused = "The pairing is running: the dialog cannot be closed before it has ended.";
  const QString loadRefused =
      "The firmware load is running: the dialog cannot be closed before it has ended.";

  // A pairing started with `button` that the user tries to close; the device's button is pressed
  // only once the close was tried, so that no stray tick ends the pairing before.
  const auto pairRefusingClose = [&](const char* button, int refusedSoFar) {
    Click(button);
    TryToClose(dialog_.get());
    EXPECT_TRUE(dialog_->isVisible()) << button;
    EXPECT_EQ(Status().count(pairingRefused), refusedSoFar) << button;
    device_->requests().SetButtonPressed(true);
    EXPECT_EQ(RunPairing(), "End Pairing - got paired") << button;
  };
  // One from the Hardware page, then one from the network page.
  Open(device_->MdnsPort(), kHardwarePage);
  pairRefusingClose("push_cfg_pair", 2);
  prompter_.clear();
  ShowPage(kNetworkPage);
  SelectHost("ET1000.local");
  device_->requests().SetButtonPressed(false);
  pairRefusingClose("push_eLAN_Pairing", 4);

  // A load: refused at its start and between its records; it runs to its end all the same.
  prompter_.clear();
  prompter_.answerFile(QString::fromStdString(path));
  Click("push_eLAN_Load");
  TryToClose(dialog_.get());
  for (int step = 0; step < 60 && !Status().contains("Load firmware done - OK"); ++step) {
    dialog_->processDlgTimer();
    if (step == 2) TryToClose(dialog_.get());
  }
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(Status().count(loadRefused), 4);
  EXPECT_TRUE(Status().contains("Load firmware done - OK"));
  EXPECT_EQ(device_->requests().Firmware().Image(), image);
  EXPECT_EQ(prompter_.asked().size(), 1u) << "only the file was asked for";

  // Idle again: Escape closes the dialog.
  QTest::keyClick(dialog_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

TEST_F(NetworkPage, LoadsFirmwareIntoThePairedDevice) {
  config_.environment().Set("KVX_MANUFACTURING", "4096");
  Store(LanCorvo("Left", 0, "ET1000.local"));
  std::vector<uint8_t> image(2500);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
  const std::string version = std::string(kFirmwareSignature) + "R7.3";
  std::copy(version.begin(), version.end(), image.begin() + 100);
  image[100 + version.size()] = 0;
  const std::string path = scratch_ / "dspapp.ais";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), long(image.size()));

  Open(device_->MdnsPort(), kNetworkPage);
  QPushButton* load = Child<QPushButton>("push_eLAN_Load");
  ASSERT_TRUE(load->isVisible());
  SelectHost("ET1000.local");
  Click(load);
  EXPECT_TRUE(Status().endsWith("Please pair the device before loading the firmware again."));
  EXPECT_TRUE(prompter_.asked().empty()) << "no file is asked for before a pairing";

  device_->requests().SetButtonPressed(true);
  Click("push_eLAN_Pairing");
  ASSERT_EQ(RunPairing(), "End Pairing - got paired");
  prompter_.clear();
  prompter_.answerFile(QString::fromStdString(path));
  Click(load);
  ASSERT_EQ(prompter_.asked().size(), 1u);
  EXPECT_EQ(prompter_.asked()[0].title, "QFile Dialog - Get eTandrel Firmware File Name");
  EXPECT_EQ(prompter_.asked()[0].text, "dspapp.ais");
  EXPECT_EQ(prompter_.asked()[0].filter, "Config Files (*.ais);;All Files (*.*)");
  EXPECT_FALSE(load->isEnabled()) << "the dialog waits for the load";
  for (int step = 0; step < 10 && !Status().contains("Load firmware done - OK"); ++step)
    dialog_->processDlgTimer();
  const QString status = Status();
  EXPECT_TRUE(status.contains("Load firmware done - OK")) << status.toStdString();
  for (const QString& line :
       {QString("Start the firmware installation: 0ffset = 100"), QString("etandrel firmware R7.3"),
        QString("Verification of firmware signature done"),
        QString::asprintf("Firmware: Checksum = 0x%08x, Size = 0x%08x",
                          FirmwareChecksum(image.data(), image.size()), 2500u),
        QString("The erasing takes about 15 seconds..."), QString("Start trailer ...")})
    EXPECT_TRUE(status.contains(line)) << line.toStdString();
  const sim::FirmwareStore store = device_->requests().Firmware();
  EXPECT_EQ(store.Image(), image);
  EXPECT_TRUE(store.Verified());
  EXPECT_EQ(store.DataRecords(), 4u);
  EXPECT_EQ(store.Trailers(), 1u);
  EXPECT_TRUE(load->isEnabled());
  EXPECT_TRUE(Child<QListWidget>("listWidget_content")->isEnabled());

  // The cancelled file dialog, then a second load over the same connection.
  prompter_.answerFile(QString());
  Click(load);
  EXPECT_TRUE(Status().endsWith("firmware selection - cancel or no selection."));

  // A FIFO or a folder chosen as the image is named for what it is, and nothing is loaded.
  const std::string fifo = scratch_ / "fifo.ais";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& chosen : {fifo, scratch_.path().string()}) {
    prompter_.answerFile(QString::fromStdString(chosen));
    Click(load);
    EXPECT_TRUE(
        Status().endsWith("Can't read firmware: the chosen path is a folder, FIFO or device, not a file."))
        << chosen;
    EXPECT_TRUE(load->isEnabled());
  }
  EXPECT_EQ(device_->requests().Firmware().Trailers(), 1u);
}

}  // namespace
