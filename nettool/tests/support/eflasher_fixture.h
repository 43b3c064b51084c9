#pragma once
// The eFlasher window under X against the simulated device "ET1234567" on loopback: a fixed
// adapter list with one loopback row, a fixed host lookup, the scripted prompter and a temporary
// folder. The window is shown after the start-up scan; a test adjusts the device in Configure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextEdit>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <string_view>

#include "gui/scripted_prompter.h"
#include "gui_test/window_test.h"
#include "platform/adapters.h"
#include "platform/host_lookup.h"
#include "sim/netdevice.h"
#include "testing/loopback_device.h"
#include "testing/temp_dir.h"
#include "ui_eflasher_load.h"
#include "window/eflasher_load.h"

namespace testsupport {

class EFlasherFixture : public ::testing::Test {
 protected:
  explicit EFlasherFixture(std::string_view folderPrefix) : dir_(folderPrefix) {}

  // What the device holds besides its name, address and free port.
  virtual void Configure(sim::NetDeviceConfig& config) = 0;

  void SetUp() override {
    // The QApplication is the one the gui test main made on the test run's X server.
    if (QApplication::instance() == nullptr) GTEST_SKIP() << "no X display";
    sim::NetDeviceConfig config;
    config.hostName = "ET1234567";
    config.address = "127.0.0.1";
    config.udpPort = 0;
    Configure(config);
    std::string error;
    device_ = sim::NetDevice::Start(config, LoopbackMdnsListen(), &error);
    ASSERT_NE(device_, nullptr) << error;
    EnumerateAdapters(adapters_, table_);
    eFlasherServices services;
    services.adapters = &adapters_;
    services.prompter = &prompter_;
    services.hosts = &hosts_;
    services.discoveryDestination =
        platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device_->MdnsPort());
    window_ = std::make_unique<eFlasherLoad>(table_, services);
    ASSERT_TRUE(tandrel::gui_test::ShowExposed(*window_));
  }

  QString Status() const { return window_->form().textEdit->toPlainText(); }
  QTreeWidgetItem* DeviceRow() const { return window_->form().tree_eTandrel->topLevelItem(0)->child(0); }

  platform::FixedAdapterList adapters_{
      {platform::MakeAdapterInfo("lo-fake", "127.0.0.1", "255.0.0.0", "", 1)}};
  AdapterTable table_{};
  tandrel::gui::ScriptedPrompter prompter_;
  // ET7654321 is a device of a .config file that no scan finds (nothing listens at its address).
  platform::FixedHostLookup hosts_{{{"ET1234567.local", platform::Ipv4Address(127, 0, 0, 1)},
                                    {"ET7654321.local", platform::Ipv4Address(127, 0, 0, 2)}}};
  std::unique_ptr<sim::NetDevice> device_;
  std::unique_ptr<eFlasherLoad> window_;
  TempDir dir_;
};

}  // namespace testsupport
