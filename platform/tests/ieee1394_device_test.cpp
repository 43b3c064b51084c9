/*
 * Drives device handles against a simulated 1394 bus, from listing and opening to register access,
 * text descriptors and the allocation of bandwidth and channels. A list is made for one interface
 * GUID, a handle opens by its index in that list, and the list may then be destroyed while the
 * handle stays in use. The bus is one shared object, so devices and settings outlive a test unless
 * the fixture clears them.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/ieee1394.h"
#include "sim/bus1394.h"

namespace {

// The interface of the devices' driver; the device-access module names the same value.
constexpr platform::Guid kInterface = {
    0x6F2C8A41, 0x93B5, 0x4E2D, {0xA7, 0xC1, 0x5D, 0x08, 0xE3, 0xB9, 0xF2, 0x14}};
// No device in these tests is added with this GUID, so a list made for it is empty.
constexpr platform::Guid kOtherInterface = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
// Register offsets such as 0x83 are added to this base to form the bus address.
constexpr uint64_t kRegisters = 0x0001'0000'1000;

class Ieee1394Device : public ::testing::Test {
 protected:
  void SetUp() override { sim::Bus1394::Instance().RemoveAllDevices(); }
  void TearDown() override {
    // The switch lives in the shared bus, so it is reset here even if the test that set it stopped
    // early; otherwise later tests would get no list.
    sim::Bus1394::Instance().SetDeviceListFails(false);
    sim::Bus1394::Instance().RemoveAllDevices();
  }
  std::shared_ptr<sim::Device1394> Add(uint32_t serial, const std::string& descriptor = "",
                                       const sim::InterfaceGuid& guid = sim::kTandrelInterfaceGuid) {
    sim::Device1394Options options;
    options.serial = serial;
    options.descriptor = descriptor;
    options.interfaceGuid = guid;
    return sim::Bus1394::Instance().AddDevice(options);
  }
};

TEST_F(Ieee1394Device, TheGuidsOfDriverAndBusAgree) {
  // The two GUID types are declared separately. Equal sizes are needed for the memcmp below, which
  // reads the size of one from both.
  static_assert(sizeof(sim::InterfaceGuid) == sizeof(platform::Guid));
  EXPECT_EQ(std::memcmp(&kInterface, &sim::kTandrelInterfaceGuid, sizeof kInterface), 0);
}

TEST_F(Ieee1394Device, ListsTheDevicesOfTheInterfaceInBusOrder) {
  Add(10);
  // The device in the middle has another interface, so list indexes and bus positions part: serial
  // 30 is third on the bus but has index 1.
  Add(20, "", {1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0}});
  Add(30);
  VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
  ASSERT_NE(list, nullptr);
  uint32_t serials[2] = {};
  for (int i = 0; i < 2; ++i) {
    CVhpd device;
    ASSERT_EQ(device.Open(i, list), kVhpdStatusSuccess);
    uint8_t bytes[4];
    ASSERT_EQ(device.AsyncRead(0xFFFF'F000'0410, bytes, 4, 250), kVhpdStatusSuccess);
    // The bytes arrive most significant first, so 0, 0, 0, 10 gives 10. The first byte is widened
    // to unsigned before the shift by 24, which could otherwise reach the sign bit of int.
    serials[i] = (uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  }
  EXPECT_EQ(serials[0], 10u);
  EXPECT_EQ(serials[1], 30u) << "the device of another interface is not listed";
  CVhpd past;
  // Two devices match, so 0 and 1 are the valid indexes, and 2 and -1 lie just outside on either
  // side.
  EXPECT_EQ(past.Open(2, list), kVhpdStatusNoMoreDevices);
  EXPECT_EQ(past.Open(-1, list), kVhpdStatusNoMoreDevices);
  EXPECT_FALSE(past.IsOpen());
  CVhpd::DestroyDeviceList(list);

  // No matching device still gives a list, though an empty one; a null pointer is kept for the
  // case that the listing itself fails.
  list = CVhpd::CreateDeviceList(kOtherInterface);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(past.Open(0, list), kVhpdStatusNoMoreDevices) << "an empty list, as without hardware";
  CVhpd::DestroyDeviceList(list);

  sim::Bus1394::Instance().SetDeviceListFails(true);
  EXPECT_EQ(CVhpd::CreateDeviceList(kInterface), nullptr);
}

TEST_F(Ieee1394Device, HandlesCheckTheirStateAndPassTheDevicesCodesOn) {
  auto sim = Add(10);
  VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
  CVhpd device;
  uint8_t byte = 0;
  EXPECT_EQ(device.AsyncRead(kRegisters + 0x83, &byte, 1, 250), kVhpdStatusNotOpen);
  EXPECT_EQ(device.Open(0, nullptr), kVhpdStatusInvalidParameter);
  ASSERT_EQ(device.Open(0, list), kVhpdStatusSuccess);
  // An open handle must be closed before it can be opened again, even for the same device.
  EXPECT_EQ(device.Open(0, list), kVhpdStatusInvalidState);
  CVhpd::DestroyDeviceList(list);  // an open handle outlives its list

  uint32_t read = 0;
  ASSERT_EQ(device.AsyncRead(kRegisters + 0x83, &byte, 1, 250, &read), kVhpdStatusSuccess);
  EXPECT_EQ(byte, 190);
  EXPECT_EQ(read, 1u);
  // Each queued result answers one request, read or write alike: the read takes Busy, the first
  // write takes Retry, and the second write goes through.
  sim->QueueAsyncResults({kVhpdStatusBusy, kVhpdStatusRetry});
  EXPECT_EQ(device.AsyncRead(kRegisters + 0x83, &byte, 1, 250), kVhpdStatusBusy);
  const uint8_t channel = 4;
  EXPECT_EQ(device.AsyncWrite(kRegisters + 0x00, &channel, 1, 250), kVhpdStatusRetry);
  EXPECT_EQ(device.AsyncWrite(kRegisters + 0x00, &channel, 1, 250), kVhpdStatusSuccess);
  EXPECT_EQ(sim->Register(0x00), 4);
  // The address is 2^48, the first value that no longer fits the 48 bits of a bus address.
  EXPECT_EQ(device.AsyncRead(0x1'0000'0000'0000, &byte, 1, 250), kVhpdStatusInvalidParameter) << "49 bits";
  EXPECT_EQ(device.AsyncWrite(kRegisters + 0x04, &channel, 1, 250), kVhpdStatusAddressError);

  sim::Bus1394::Instance().RemoveDevice(sim);
  // The handle stays open after its device has gone; requests then report the removal, and Close
  // is still needed.
  EXPECT_EQ(device.AsyncRead(kRegisters + 0x83, &byte, 1, 250), kVhpdStatusDeviceRemoved);
  device.Close();
  EXPECT_FALSE(device.IsOpen());
}

// The list is a snapshot: it still has an index 0 after the removal, and only opening that entry
// finds out that the device has left.
TEST_F(Ieee1394Device, ADeviceThatLeftAfterTheListWasMadeDoesNotOpen) {
  auto sim = Add(10);
  VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
  sim::Bus1394::Instance().RemoveDevice(sim);
  CVhpd device;
  EXPECT_EQ(device.Open(0, list), kVhpdStatusDeviceRemoved);
  CVhpd::DestroyDeviceList(list);
}

TEST_F(Ieee1394Device, TextDescriptorComesFromTheConfigurationRom) {
  Add(10, "Corvo_Basic");
  Add(11);
  VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
  CVhpd basic;
  CVhpd plain;
  ASSERT_EQ(basic.Open(0, list), kVhpdStatusSuccess);
  ASSERT_EQ(plain.Open(1, list), kVhpdStatusSuccess);
  CVhpd::DestroyDeviceList(list);
  char text[255];
  uint32_t length = 0;
  ASSERT_EQ(basic.GetTextDescriptor(text, sizeof text, &length), kVhpdStatusSuccess);
  EXPECT_STREQ(text, "Corvo_Basic");
  EXPECT_EQ(length, 11u);
  ASSERT_EQ(plain.GetTextDescriptor(text, sizeof text, &length), kVhpdStatusSuccess);
  EXPECT_STREQ(text, "Corvo") << "the model's own";
  // Six bytes hold five characters and the terminating zero, so the text is shortened and the call
  // still succeeds.
  ASSERT_EQ(basic.GetTextDescriptor(text, 6, &length), kVhpdStatusSuccess);
  EXPECT_STREQ(text, "Corvo") << "cut to the buffer";
  EXPECT_EQ(basic.GetTextDescriptor(nullptr, 6, &length), kVhpdStatusInvalidParameter);
}

TEST_F(Ieee1394Device, BandwidthAndChannelsAreAllocatedAndGivenBack) {
  Add(10);
  VhpdDeviceList* list = CVhpd::CreateDeviceList(kInterface);
  CVhpd device;
  ASSERT_EQ(device.Open(0, list), kVhpdStatusSuccess);
  CVhpd::DestroyDeviceList(list);
  sim::Bus1394& bus = sim::Bus1394::Instance();
  // The starting amount is kept so that the last check can show that every allocation was returned
  // in full.
  const uint32_t available = bus.BandwidthAvailable();

  VhpdBandwidth bandwidth = 0;
  ASSERT_EQ(device.IsochAllocateBandwidth(84, 1024, &bandwidth), kVhpdStatusSuccess);
  EXPECT_NE(bandwidth, 0u);
  EXPECT_LT(bus.BandwidthAvailable(), available);
  VhpdBandwidth more = 0;
  EXPECT_EQ(device.IsochAllocateBandwidth(84, 1000, &more), kVhpdStatusInvalidParameter);
  EXPECT_EQ(device.IsochAllocateBandwidth(2000, 1024, &more), kVhpdStatusInvalidParameter);
  // Large shares are taken until the bus refuses, and each handle is kept because bandwidth is
  // given back by handle, one allocation at a time.
  std::vector<VhpdBandwidth> held;
  while (device.IsochAllocateBandwidth(1024, 1024, &more) == kVhpdStatusSuccess) held.push_back(more);
  EXPECT_EQ(device.IsochAllocateBandwidth(1024, 1024, &more), kVhpdStatusNoResources);
  for (VhpdBandwidth h : held) EXPECT_EQ(device.IsochFreeBandwidth(h), kVhpdStatusSuccess);

  uint32_t a = 0;
  uint32_t b = 0;
  ASSERT_EQ(device.IsochAllocateChannel(kVhpdAnyChannel, &a), kVhpdStatusSuccess);
  ASSERT_EQ(device.IsochAllocateChannel(kVhpdAnyChannel, &b), kVhpdStatusSuccess);
  EXPECT_NE(a, b);
  // Asking for a channel by number fails while somebody holds it, whereas the any-channel request
  // looks for a free one.
  EXPECT_EQ(device.IsochAllocateChannel(a, &b), kVhpdStatusNoResources);
  EXPECT_EQ(device.IsochAllocateChannel(63, &b), kVhpdStatusInvalidParameter);
  EXPECT_EQ(device.IsochFreeChannel(a), kVhpdStatusSuccess);
  // A channel that is no longer allocated cannot be freed again, the same rule as for bandwidth
  // below.
  EXPECT_EQ(device.IsochFreeChannel(a), kVhpdStatusInvalidParameter);
  device.IsochFreeChannel(b);

  EXPECT_EQ(device.IsochFreeBandwidth(bandwidth), kVhpdStatusSuccess);
  EXPECT_EQ(device.IsochFreeBandwidth(bandwidth), kVhpdStatusInvalidParameter) << "given back once";
  EXPECT_EQ(bus.BandwidthAvailable(), available);
}

}  // namespace
