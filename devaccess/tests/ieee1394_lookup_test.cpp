/*
 * Drives serial formatting, the 1394 device lookups and the single-byte read beneath them against
 * a simulated bus, with no hardware needed. Tests put devices on one shared bus object, queue
 * completion codes that their next reads will return, then check results, output arguments and the
 * text on stderr. Devices are numbered in the order they were added, and the fixture empties the
 * bus around each test because that state outlives it.
 */
#include "devaccess/ieee1394_lookup.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/bus1394.h"

namespace {

using ::testing::HasSubstr;

// With bit 31 clear the text is the plain decimal value padded to eleven digits, so 0x00BC614E
// gives 00012345678. With bit 31 set the value is split into fields of 1, 2, 2, 1 and 5 digits:
// 0x81E7EFFE has 3 in bits 23 to 25, 12 in bits 19 to 22, 31 in bits 14 to 18, 5 in bits 11 to 13
// and 1023 in bits 1 to 10.
TEST(FormatSerialNumber, GivesElevenCharacters) {
  struct Case {
    uint32_t serial;
    const char* text;
  };
  const Case cases[] = {
      {0x00BC614E, "00012345678"}, {0x81E7EFFE, "31231501023"},  // fields 3, 12, 31, 5, 1023
      {0, "00000000000"},          {0x7FFFFFFF, "02147483647"}, {0x80000000, "00000000000"},
      {0xFFFFFFFF, "71531701023"},  // bit 0 and bits 26 to 30 are not in the text
      {0xFC000001, "00000000000"},
  };
  for (const Case& c : cases) {
    char text[12];
    // The filler makes a missing terminator show: the twelfth byte must be written by the call
    // itself.
    std::memset(text, 'x', sizeof text);
    EXPECT_TRUE(FormatSerialNumber(c.serial, text));
    EXPECT_STREQ(text, c.text) << std::hex << c.serial;
  }
}

TEST(InterfaceGuid, IsTheOneTheSimulatedDriverListsTheDevicesUnder) {
  EXPECT_EQ(std::memcmp(&kTandrel1394InterfaceGuid, &sim::kTandrelInterfaceGuid, 16), 0);
}

class Lookup1394 : public ::testing::Test {
 protected:
  void SetUp() override { sim::Bus1394::Instance().RemoveAllDevices(); }
  void TearDown() override {
    // The flag lives in the shared bus object, so leaving it set would make the lookups of later
    // tests fail.
    sim::Bus1394::Instance().SetDeviceListFails(false);
    sim::Bus1394::Instance().RemoveAllDevices();
  }
  std::shared_ptr<sim::Device1394> Add(uint32_t serial, const char* descriptor = "") {
    sim::Device1394Options options;
    options.serial = serial;
    options.descriptor = descriptor;
    return sim::Bus1394::Instance().AddDevice(options);
  }
  // Opens the device at index 0. The list is needed only for Open and is destroyed before the
  // handle is used. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  static std::shared_ptr<CVhpd> OpenFirst() {
    auto handle = std::make_shared<CVhpd>();
    VhpdDeviceList* list = CVhpd::CreateDeviceList(kTandrel1394InterfaceGuid);
    EXPECT_EQ(handle->Open(0, list), kVhpdStatusSuccess);
    CVhpd::DestroyDeviceList(list);
    return handle;
  }
};

TEST_F(Lookup1394, ListsEachDevicesSerial) {
  Add(12345678);
  Add(0x81E7EFFE);
  Device1394SerialTable table;
  ASSERT_EQ(ListDeviceSerials(&table), 0);
  EXPECT_EQ(table.serial[0], 12345678u);
  EXPECT_EQ(table.serial[1], 0x81E7EFFEu) << "bit 31 set: an unsigned value";
  EXPECT_EQ(table.openResult[0], 0u);
  EXPECT_EQ(table.openResult[1], 0u);
  // Slots without a device must hold the two marker values, which tells them apart from a device
  // that opened but gave no serial.
  for (int i = 2; i < kMax1394Devices; ++i) {
    EXPECT_EQ(table.serial[i], kNo1394Serial);
    EXPECT_EQ(table.openResult[i], kNo1394Device);
  }
}

TEST_F(Lookup1394, NoDeviceListFailsEveryLookup) {
  // A device is present, so the failures below come from the list and not from an empty bus.
  Add(5);
  sim::Bus1394::Instance().SetDeviceListFails(true);
  Device1394SerialTable table;
  EXPECT_EQ(ListDeviceSerials(&table), -1);
  uint32_t serial = kNo1394Serial;
  // An unlikely start value shows that a failed lookup leaves the caller's index untouched.
  int index = -7;
  EXPECT_FALSE(FindDeviceBySerial(&serial, &index, true));
  EXPECT_EQ(index, -7);
  char text[255];
  EXPECT_FALSE(ReadDeviceNameText(0, text));
  EXPECT_FALSE(ReadDeviceNameText(0, nullptr));
}

TEST_F(Lookup1394, FindsBySerialOrTakesTheFirstDevice) {
  Add(100);
  Add(200);
  Add(300);
  struct Case {
    uint32_t serial;
    bool allowAny;
    bool found;
    int index;
    uint32_t serialAfter;
  };
  const Case cases[] = {
      {200, false, true, 1, 200},
      {300, true, true, 2, 300},             // its own device even when any would do
      {kNo1394Serial, false, true, 0, 100},  // -1: any device
      {999, false, false, -1, 999},
      {999, true, true, 0, 100},  // "Default TANDReL" takes the first device
  };
  for (const Case& c : cases) {
    // The lookup writes the serial of the device it took back through the pointer, so each case
    // needs its own copy. For 999 with allowAny set nothing matches, index 0 is taken and the
    // serial becomes 100; without allowAny both values stay as they were.
    uint32_t serial = c.serial;
    int index = -1;
    EXPECT_EQ(FindDeviceBySerial(&serial, &index, c.allowAny), c.found) << c.serial;
    EXPECT_EQ(index, c.index) << c.serial;
    EXPECT_EQ(serial, c.serialAfter) << c.serial;
  }
}

TEST_F(Lookup1394, WithoutDevicesNothingIsFound) {
  uint32_t serial = kNo1394Serial;
  int index = -1;
  EXPECT_FALSE(FindDeviceBySerial(&serial, &index, true));
  EXPECT_EQ(serial, kNo1394Serial);
}

TEST_F(Lookup1394, RetriesBusyAndRetryCodes) {
  auto device = Add(0x0A0B0C0D);
  auto handle = OpenFirst();
  struct Case {
    std::vector<uint32_t> codes;
    int result;
    uint8_t byte;
  };
  // Every case uses up its codes: three attempts at most, another code ends them at once.
  const Case cases[] = {
      {{kVhpdStatusBusy, kVhpdStatusBusy}, 0, 0x0A},
      {{kVhpdStatusRetry, kVhpdStatusRetry}, 0, 0x0A},
      {{kVhpdStatusBusy, kVhpdStatusRetry, kVhpdStatusBusy}, -1, 0},
      {{kVhpdStatusRetry, kVhpdStatusRetry, kVhpdStatusRetry}, -1, 0},
      {{kVhpdStatusAddressError}, -1, 0},
  };
  for (const Case& c : cases) {
    // Each transaction uses up one queued code, and once the queue is empty reads succeed again.
    // Two busy codes therefore leave the third attempt to return the byte.
    device->QueueAsyncResults(c.codes);
    uint8_t byte = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fw_read(sim::kSerialAddress, handle.get(), &byte), c.result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(byte, c.byte);
    if (c.result == 0) {
      EXPECT_EQ(err, "");
    } else {
      char expected[64];
      // Only the last code is reported, in a single line, however many attempts came before it.
      std::snprintf(expected, sizeof expected, "fw_read failed: (0x%08X)\n", c.codes.back());
      EXPECT_EQ(err, expected);
    }
    uint8_t next = 0;
    // A direct read has no retry around it, so a code left in the queue would show here. The
    // serial is stored high byte first, hence 0x0B at the second address.
    EXPECT_EQ(handle->AsyncRead(sim::kSerialAddress + 1, &next, 1, 250), kVhpdStatusSuccess)
        << "no code left over";
    EXPECT_EQ(next, 0x0B);
  }
  EXPECT_EQ(fw_read(sim::kSerialAddress, nullptr, nullptr), -1);
}

TEST_F(Lookup1394, ThreeBusyAnswersCostAboutThirtyMilliseconds) {
  auto device = Add(1);
  auto handle = OpenFirst();
  device->QueueAsyncResults({kVhpdStatusBusy, kVhpdStatusBusy, kVhpdStatusBusy});
  uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fw_read(sim::kSerialAddress, handle.get(), &byte), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fw_read failed: (0xE0000351)\n");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The pauses must add up to 30 ms although the third busy answer is also the last. The upper
  // bound is loose and only catches a hang.
  EXPECT_GE(elapsed, std::chrono::milliseconds(30));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(Lookup1394, AnUnreadableSerialByteLeavesTheDeviceWithoutASerial) {
  auto device = Add(0x01020304);
  Add(0x05060708);
  // The single code hits the first serial byte of device 0; the reads of device 1 are unaffected.
  device->QueueAsyncResults({kVhpdStatusAddressError});
  Device1394SerialTable table;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(ListDeviceSerials(&table), 0);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("fw_read failed: (0xE0000353)"));
  EXPECT_EQ(table.serial[0], kNo1394Serial);
  EXPECT_EQ(table.openResult[0], 0u) << "it opened";
  EXPECT_EQ(table.serial[1], 0x05060708u);

  // Three bytes arrive and the fourth fails, so a partly read serial must count as none. The
  // search for any device then passes over index 0 and takes index 1.
  device->QueueAsyncResults(
      {kVhpdStatusSuccess, kVhpdStatusSuccess, kVhpdStatusSuccess, kVhpdStatusAddressError});
  uint32_t serial = kNo1394Serial;
  int index = -1;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(FindDeviceBySerial(&serial, &index, false));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(index, 1) << "a device without a serial is not taken for any device";
}

// A device that does not answer costs the listing one transaction: its first serial byte times
// out and ends the reading, as any missing byte leaves it without a serial.
TEST_F(Lookup1394, ADeviceThatDoesNotAnswerCostsTheListingOneTimeOut) {
  struct Case {
    std::vector<uint32_t> codes;  // the device's next completion codes
    bool unresponsive;
    std::string stderrText;
  };
  const Case cases[] = {
      {{}, true, "fw_read failed: (0xE0000352)\n"},
      {{kVhpdStatusAddressError}, false, "fw_read failed: (0xE0000353)\n"},
      {{kVhpdStatusSuccess, kVhpdStatusSuccess, kVhpdStatusTimeout}, false, "fw_read failed: (0xE0000352)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderrText + (c.unresponsive ? " unresponsive" : ""));
    sim::Bus1394::Instance().RemoveAllDevices();
    auto device = Add(0x01020304);
    Add(0x05060708);
    device->SetUnresponsive(c.unresponsive);
    device->QueueAsyncResults(c.codes);
    Device1394SerialTable table;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ListDeviceSerials(&table), 0);
    // The exact match proves that reading stops at the first failed byte: a further failed attempt
    // would add another line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(table.serial[0], kNo1394Serial);
    EXPECT_EQ(table.serial[1], 0x05060708u);
    // The device must answer again before the direct read below can tell whether a queued code
    // remains.
    device->SetUnresponsive(false);
    uint8_t byte = 0;
    EXPECT_EQ(OpenFirst()->AsyncRead(sim::kSerialAddress, &byte, 1, 250), kVhpdStatusSuccess)
        << "no code left over";
  }
}

TEST_F(Lookup1394, ReadsTheTextDescriptor) {
  Add(1, "Corvo_Basic");
  Add(2);
  char text[255];
  ASSERT_TRUE(ReadDeviceNameText(0, text));
  EXPECT_STREQ(text, "Corvo_Basic");
  ASSERT_TRUE(ReadDeviceNameText(1, text));
  EXPECT_STREQ(text, "Corvo");
  // A null buffer is accepted: the result then tells only whether the name could be read.
  EXPECT_TRUE(ReadDeviceNameText(1, nullptr));
  EXPECT_FALSE(ReadDeviceNameText(2, text)) << "past the last device";
  EXPECT_FALSE(ReadDeviceNameText(-1, nullptr));

  // 254 characters and the terminator fill the 255-byte buffer exactly, so this is the longest
  // text that fits whole.
  const std::string longest(254, 'd');
  sim::Bus1394::Instance().RemoveAllDevices();
  Add(3, longest.c_str());
  ASSERT_TRUE(ReadDeviceNameText(0, text));
  EXPECT_EQ(std::string(text), longest);
}

}  // namespace
