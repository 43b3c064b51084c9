// The ARP request against real neighbour entries in the namespace rig: the device's veth
// answers for its address, a permanent entry of the PC namespace is read as it stands, an
// address nobody holds is not found, and each thread reads the table of its own namespace.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/arp.h"
#include "platform/socket.h"
#include "testing/netns_rig.h"

namespace {

using testsupport::NetnsRig;

struct ArpAnswer {
  uint32_t result = 0;
  uint32_t length = 0;
  std::array<uint8_t, 8> bytes{};
};

ArpAnswer Ask(const char* destination) {
  ArpAnswer answer;
  answer.length = uint32_t(answer.bytes.size());
  answer.result =
      platform::SendArp(testsupport::RigAddress(destination), 0, answer.bytes.data(), &answer.length);
  return answer;
}

class ArpNetns : public ::testing::Test {
 protected:
  void SetUp() override { rig_ = testsupport::NetnsRigForTest(); }
  std::unique_ptr<NetnsRig> rig_;
};

TEST_F(ArpNetns, ReadsTheNeighbourTableOfTheCallingThreadsNamespace) {
  if (!rig_) return;
  std::string error;
  // The device end's hardware address, as its own namespace lists it.
  std::vector<uint8_t> deviceMac;
  ASSERT_TRUE(rig_->RunIn(
      rig_->deviceNamespace(),
      [&] {
        std::vector<platform::AdapterInfo> adapters;
        ASSERT_EQ(platform::SystemAdapterList().List(adapters), 0);
        ASSERT_EQ(adapters.size(), 1u);
        ASSERT_EQ(adapters[0].hardwareAddressLength, 6u);
        deviceMac.assign(adapters[0].hardwareAddress, adapters[0].hardwareAddress + 6);
      },
      &error))
      << error;
  std::string output;
  ASSERT_EQ(
      testsupport::RunProgram({"ip", "-n", rig_->pcNamespace(), "neigh", "add", "169.254.77.5", "lladdr",
                               "02:11:22:33:44:55", "dev", NetnsRig::kPcInterface, "nud", "permanent"},
                              &output),
      0)
      << output;

  ASSERT_TRUE(rig_->RunIn(
      rig_->pcNamespace(),
      [&] {
        const ArpAnswer device = Ask(NetnsRig::kDeviceAddress);
        ASSERT_EQ(device.result, 0u) << "the device's veth answers the resolution";
        ASSERT_EQ(device.length, 6u);
        EXPECT_EQ(std::vector<uint8_t>(device.bytes.begin(), device.bytes.begin() + 6), deviceMac);

        const ArpAnswer fixed = Ask("169.254.77.5");
        ASSERT_EQ(fixed.result, 0u);
        ASSERT_EQ(fixed.length, 6u);
        EXPECT_EQ(std::vector<uint8_t>(fixed.bytes.begin(), fixed.bytes.begin() + 6),
                  (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));

        const ArpAnswer nobody = Ask("169.254.77.9");
        EXPECT_EQ(nobody.result, platform::kArpNotFound);
        EXPECT_EQ(nobody.length, 0u);
      },
      &error))
      << error;

  // The permanent entry belongs to the PC namespace only: the device namespace's thread asks its
  // own table, where nobody answers for that address.
  ASSERT_TRUE(rig_->RunIn(
      rig_->deviceNamespace(),
      [&] {
        const ArpAnswer other = Ask("169.254.77.5");
        EXPECT_EQ(other.result, platform::kArpNotFound);
        const ArpAnswer pc = Ask(NetnsRig::kPcAddress);
        EXPECT_EQ(pc.result, 0u) << "the PC's veth answers from the device side";
      },
      &error))
      << error;
}

}  // namespace
