// Two simulated devices behind two adapters of the PC namespace (the rig's second adapter on a
// subnet of its own): the scan finds each on its adapter, and the load socket, connected to the
// first device and then to the second, gets every answer, with the second device's requests
// coming from the PC's address on the second adapter.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "devaccess/packet_codec.h"
#include "devaccess/request_exchange.h"
#include "platform/adapters.h"
#include "platform/socket.h"
#include "sim/netdevice.h"
#include "src/adapter_table.h"
#include "src/device_requests.h"
#include "src/device_scan.h"
#include "testing/netns_rig.h"
#include "testing/scripted_mdns_responder.h"

namespace {

using testsupport::NetnsRig;

// Runs system adapter enumeration, mDNS discovery and a single load socket inside the PC
// namespace, against devices on two subnets. The adapter table feeds ScanDevices, whose addresses
// go to LoadSocket::Connect, and the exchanges then run over that socket's handle. The packet key
// is shared state outside the socket, so it has to be switched together with the device. The
// second test needs no key, as it only scans, and checks which adapter a slow answer is credited
// to.
constexpr std::array<uint8_t, 16> kKeyA = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Differs from the first key, so an exchange with the second device cannot pass by accident on a
// key left from the first.
constexpr std::array<uint8_t, 16> kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                           0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};

class TwoAdaptersNetns : public ::testing::Test {
 protected:
  // The second adapter has to exist before a device can be started behind it. Without a rig both
  // device pointers stay null, and the test body returns early on them.
  void SetUp() override {
    rig_ = testsupport::NetnsRigForTest();
    if (!rig_) return;
    std::string error;
    ASSERT_TRUE(rig_->AddSecondAdapter(&error)) << error;
    first_ = rig_->StartDevice("ETA", sim::kDeviceUdpPort, &error, std::nullopt, kKeyA);
    ASSERT_NE(first_, nullptr) << error;
    second_ = rig_->StartSecondDevice("ETB", sim::kDeviceUdpPort, &error, std::nullopt, kKeyB);
    ASSERT_NE(second_, nullptr) << error;
  }
  // Runs even when an assertion ended the test early, so no key is left for the tests that follow.
  void TearDown() override { SetPacketKey(nullptr, 0); }

  std::unique_ptr<NetnsRig> rig_;
  // Declared after rig_ and so destroyed before it: the devices go away while their namespaces
  // still exist.
  std::unique_ptr<sim::NetDevice> first_, second_;
};

TEST_F(TwoAdaptersNetns, TheLoadSocketReachesTheDeviceOnEachAdapterInTurn) {
  if (!rig_ || !second_) return;
  std::string error;
  // A failed ASSERT inside the lambda leaves only the lambda, not the test, so the checks after
  // RunIn still run.
  ASSERT_TRUE(rig_->RunIn(
      rig_->pcNamespace(),
      [&] {
        AdapterTable table;
        ASSERT_EQ(EnumerateAdapters(platform::SystemAdapterList(), table), 2);
        CMdnsDiscovery discovery;
        ASSERT_EQ(discovery.status, 0);
        MdnsDeviceDiscoverer discoverer(discovery);
        ScanResult scan;
        // Each attempt replaces the previous result, so both devices must turn up in one and the
        // same scan, within twenty tries.
        for (int attempt = 0; attempt < 20 && scan.rows.size() < 2; ++attempt)
          scan = ScanDevices(discoverer, table, -1);
        ASSERT_EQ(scan.rows.size(), 2u);
        // Zeroed so that a device that was not found shows: if both rows named ETA, deviceB would
        // stay 0 and fail the address check below.
        platform::SocketAddressV4 deviceA{}, deviceB{};
        // Row i and address i belong together. The row order is not assumed; devices are told
        // apart by host name.
        for (size_t i = 0; i < scan.rows.size(); ++i) {
          if (scan.rows[i].hostName == "ETA.local") {
            EXPECT_EQ(scan.rows[i].address, NetnsRig::kDeviceAddress);
            deviceA = scan.addresses[i];
          } else {
            EXPECT_EQ(scan.rows[i].hostName, "ETB.local");
            EXPECT_EQ(scan.rows[i].address, NetnsRig::kSecondDeviceAddress);
            deviceB = scan.addresses[i];
          }
        }
        ASSERT_EQ(deviceA.address, testsupport::RigAddress(NetnsRig::kDeviceAddress));
        ASSERT_EQ(deviceB.address, testsupport::RigAddress(NetnsRig::kSecondDeviceAddress));

        LoadSocket load;
        ASSERT_EQ(load.Init(), 0);
        RequestIds ids;
        CommandTextRecord reply{};
        SetPacketKey(kKeyA.data(), 16);
        ASSERT_TRUE(load.Connect(deviceA));
        // The channel holds the socket's handle and is used again after two more Connect calls, so
        // Connect has to keep the same handle.
        SocketChannel toA(load.handle());
        ASSERT_EQ(ExchangeCommand(platform::SystemClock(), toA, ids.Next(), "version", &reply), 0);
        EXPECT_STREQ(reply.text, "ok version");

        // Then the device on the other adapter, as after a pairing with it: each exchange is
        // answered (the command first, so a lost one ends within its 30 s).
        SetPacketKey(kKeyB.data(), 16);
        // The same socket is connected again rather than replaced, which is the case under test:
        // answers from the second device must get through a socket that was tied to the first.
        ASSERT_TRUE(load.Connect(deviceB));
        SocketChannel toB(load.handle()), writesToB(load.handle(), deviceB);
        // Cleared so that the previous answer cannot satisfy the next text check.
        reply = {};
        ASSERT_EQ(ExchangeCommand(platform::SystemClock(), toB, ids.Next(), "status", &reply), 0);
        EXPECT_STREQ(reply.text, "ok status");
        char text[kConfigVariableTextCapacity];
        // A read passes no value, hence the null pointer and length 0; 9 is the length of
        // "ServoRate" without its terminating null.
        ASSERT_EQ(BuildVariableText("ServoRate", 9, nullptr, 0, kVariableRead, text), 0);
        ConfigVariableRecord variable{};
        EXPECT_EQ(ExchangeVariable(platform::SystemClock(), toB, ids.Next(), text, &variable), 0);
        EXPECT_EQ(variable.status, 0);
        const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(ExchangeFirmwareWrite(platform::SystemClock(), writesToB, 1, 0, 2, 0, data, 8), 0);

        // And back to the first.
        SetPacketKey(kKeyA.data(), 16);
        ASSERT_TRUE(load.Connect(deviceA));
        reply = {};
        // Uses toA, made before the switch, to show that the old channel works again once the
        // socket and the key are back on the first device.
        EXPECT_EQ(ExchangeCommand(platform::SystemClock(), toA, ids.Next(), "again", &reply), 0);
        EXPECT_STREQ(reply.text, "ok again");
      },
      &error))
      << error;

  // Each device remembers who sent its last request. If the socket kept the source address of its
  // first connection, the second device would report kPcAddress here too.
  EXPECT_EQ(first_->requests().Stats().lastSender.s_addr, testsupport::RigAddress(NetnsRig::kPcAddress));
  EXPECT_EQ(second_->requests().Stats().lastSender.s_addr,
            testsupport::RigAddress(NetnsRig::kSecondPcAddress))
      << "the second device hears the PC on its own adapter's address";
}

// The first adapter's device answers 0.3 s after each query, when the scan asks the second
// adapter or after the scan: every row of it names the first adapter, whatever scan heard it.
TEST(TwoAdaptersLateNetns, ALateAnswerIsListedUnderTheAdapterItArrivedThrough) {
  std::unique_ptr<NetnsRig> rig = testsupport::NetnsRigForTest();
  if (!rig) return;
  std::string error;
  ASSERT_TRUE(rig->AddSecondAdapter(&error)) << error;
  // The scan gives an adapter 0.25 s to answer, so a reply after 300 ms misses its own wait and
  // arrives during a later one.
  testsupport::LateAnsweringDevice late = testsupport::StartLateAnsweringDevice(
      *rig, false, "ETA", sim::kDeviceUdpPort, std::chrono::milliseconds(300), &error);
  ASSERT_NE(late.responder, nullptr) << error;
  std::unique_ptr<sim::NetDevice> second = rig->StartSecondDevice("ETB", sim::kDeviceUdpPort, &error);
  ASSERT_NE(second, nullptr) << error;
  // Expected adapter texts in the scan's form, the PC's address followed by the table index.
  const std::string first = std::string(NetnsRig::kPcAddress) + "(0)";
  const std::string other = std::string(NetnsRig::kSecondPcAddress) + "(1)";
  ASSERT_TRUE(rig->RunIn(
      rig->pcNamespace(),
      [&] {
        AdapterTable table;
        ASSERT_EQ(EnumerateAdapters(platform::SystemAdapterList(), table), 2);
        // The expected texts put index 0 on the first adapter, so that order is checked before
        // anything relies on it.
        ASSERT_STREQ(table.rows[0].address, NetnsRig::kPcAddress);
        CMdnsDiscovery discovery;
        ASSERT_EQ(discovery.status, 0);
        // One discovery serves all the scans, so an answer that comes after one scan has ended can
        // still be heard by the next.
        MdnsDeviceDiscoverer discoverer(discovery);
        int eta = 0, etb = 0;
        // Stops once each device has been listed twice or after twenty scans; the counts add up
        // over scans because a late answer may be missing from any single one.
        for (int scan = 0; scan < 20 && (eta < 2 || etb < 2); ++scan) {
          const ScanResult result = ScanDevices(discoverer, table, -1);
          for (size_t i = 0; i < result.rows.size(); ++i) {
            const DeviceRow& row = result.rows[i];
            // Row numbers start again at 0 with each scan.
            EXPECT_EQ(row.index, std::to_string(i));
            if (row.hostName == "ETA.local") {
              ++eta;
              EXPECT_EQ(row.address, NetnsRig::kDeviceAddress);
              EXPECT_EQ(row.adapter, first) << "scan " << scan;
            } else {
              ++etb;
              EXPECT_EQ(row.hostName, "ETB.local");
              EXPECT_EQ(row.adapter, other);
            }
          }
        }
        // Without these minimum counts the loop would also pass if no device had ever been listed.
        EXPECT_GE(eta, 2) << "the late device was listed";
        EXPECT_GE(etb, 2);
      },
      &error))
      << error;
}

}  // namespace
