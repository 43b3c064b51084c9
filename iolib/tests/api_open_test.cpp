// Opening devices by configuration name, the registry of open devices, disabling and resetting.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/iolib_api.h"
#include "common/log_file.h"
#include "connections/connection_factory.h"
#include "devaccess/ieee1394_lookup.h"
#include "devaccess/tandrel_device.h"
#include "devices/haptic_device.h"
#include "devices/thermal_file.h"
#include "devices/thermal_forces_log.h"
#include "iolib/tandrel.h"
#include "sim/bus1394.h"
#include "sim/eppcard.h"
#include "support/api_open_sandbox.h"
#include "support/pushing_application.h"

namespace {

// Opens, copies, resets and closes device objects on fake connections and simulated arms, and
// checks that the registry, the object and the arm agree after each step. An open looks up a
// configuration by name, makes the device and its connection, and returns the object's slot in a
// static table as its handle; a negative result is a failure. Disabling switches the arm off,
// gives the slot back and closes the device once no other object holds it. The table is shared by
// the whole process, so an expected handle depends on which objects are open at that moment.
constexpr int kNotConfigured = -22;
constexpr int kNotFound = -5;
constexpr int kNoDevice = -8;
constexpr int kNoConnection = -10;

// Looks for the address of the object in the table rather than trusting m_Handle or the name, so
// it also exposes an object whose handle and slot disagree.
bool Registered(const CIOLibAPI& api) {
  for (CIOLibAPI* p : CIOLibAPI::m_TandrelArray) {
    if (p == &api) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The registry on its own.

class Registry : public ApiOpenSandbox {};

// AddTandrel returns the slot and also stores it in m_Handle. With a full table it returns -1, and
// the object keeps the handle -1.
TEST_F(Registry, SlotsAreTakenLowestFirstAndReused) {
  std::vector<CIOLibAPI*> objects;
  for (int i = 0; i < kMaxTandrels; ++i) {
    objects.push_back(&NewApi());
    EXPECT_EQ(CIOLibAPI::AddTandrel(objects.back()), i);
    EXPECT_EQ(objects.back()->m_Handle, i);
  }
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, kMaxTandrels);
  CIOLibAPI& extra = NewApi();
  EXPECT_EQ(CIOLibAPI::AddTandrel(&extra), -1) << "the 21st object finds no slot";
  EXPECT_EQ(extra.m_Handle, -1);

  // Slot 7 is freed before slot 3, yet the next object gets 3: the choice goes by index and not by
  // the order of release.
  EXPECT_EQ(CIOLibAPI::RemoveTandrel(objects[7]), 7);
  EXPECT_EQ(CIOLibAPI::RemoveTandrel(objects[3]), 3);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, kMaxTandrels - 2);
  EXPECT_EQ(CIOLibAPI::AddTandrel(&extra), 3) << "the lowest free slot";
  EXPECT_EQ(CIOLibAPI::AddTandrel(objects[7]), 7);

  // objects[3] is in this list although it was removed before and its slot went to `extra`.
  // Removing an unregistered object changes nothing, so the count still ends at exactly 0.
  for (CIOLibAPI* p : objects) CIOLibAPI::RemoveTandrel(p);
  CIOLibAPI::RemoveTandrel(&extra);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
}

// AddTandrel has to look for the object itself before it looks for a free slot. Taking the first
// free slot at once would list b in slots 0 and 1, and one removal would leave a stale pointer
// behind.
TEST_F(Registry, ARegisteredObjectKeepsItsOneSlot) {
  CIOLibAPI& a = NewApi();
  CIOLibAPI& b = NewApi();
  ASSERT_EQ(CIOLibAPI::AddTandrel(&a), 0);
  ASSERT_EQ(CIOLibAPI::AddTandrel(&b), 1);
  ASSERT_EQ(CIOLibAPI::RemoveTandrel(&a), 0);
  // Slot 0 is free, but b is registered in slot 1 and must not appear twice.
  EXPECT_EQ(CIOLibAPI::AddTandrel(&b), 1);
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[0], nullptr);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
  EXPECT_EQ(CIOLibAPI::RemoveTandrel(&b), 1);
  EXPECT_EQ(CIOLibAPI::RemoveTandrel(&b), -1) << "not registered any more";
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
}

// The names are written straight into the objects because no open takes place. The search goes up
// from slot 0, so of the two objects named "Right" it returns b in slot 1 and not c in slot 2. A
// null name finds nothing.
TEST_F(Registry, FindTandrelComparesNamesExactly) {
  CIOLibAPI& a = NewApi();
  CIOLibAPI& b = NewApi();
  CIOLibAPI& c = NewApi();
  std::strcpy(a.m_DeviceName, "Left");
  std::strcpy(b.m_DeviceName, "Right");
  std::strcpy(c.m_DeviceName, "Right");
  CIOLibAPI::AddTandrel(&a);
  CIOLibAPI::AddTandrel(&b);
  CIOLibAPI::AddTandrel(&c);
  EXPECT_EQ(CIOLibAPI::FindTandrel("Right"), &b) << "the lowest slot with the name";
  EXPECT_EQ(CIOLibAPI::FindTandrel("left"), nullptr) << "letter case counts";
  EXPECT_EQ(CIOLibAPI::FindTandrel("Lef"), nullptr);
  EXPECT_EQ(CIOLibAPI::FindTandrel(nullptr), nullptr);
  CIOLibAPI::RemoveTandrel(&a);
  CIOLibAPI::RemoveTandrel(&b);
  CIOLibAPI::RemoveTandrel(&c);
}

TEST_F(Registry, DestroyingAnObjectFreesItsSlot) {
  {
    // The unique_ptr covers an early return from the assertion below. It then releases the object,
    // because DeleteApiObject takes over the deletion.
    auto owned = std::make_unique<CIOLibAPI>();
    ASSERT_EQ(CIOLibAPI::AddTandrel(owned.get()), 0);
    DeleteApiObject(owned.release());
  }
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[0], nullptr);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
}

// ---------------------------------------------------------------------------------------------
// Opening by name.

class Open : public ApiOpenSandbox {};

// A successful open can leave m_Connection null, so a null connection does not mean that the
// object is closed. For this model the device object is there, but it has no connection either.
TEST_F(Open, TheNullDeviceOpensWithoutAnyConnection) {
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  CIOLibAPI& api = NewApi();
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  EXPECT_EQ(api.m_Handle, 0);
  EXPECT_TRUE(Registered(api));
  EXPECT_STREQ(api.m_DeviceName, "Arm");
  EXPECT_EQ(api.m_DeviceData.modelType, kModelNull);
  ASSERT_NE(api.m_Device, nullptr);
  EXPECT_EQ(api.m_Connection, nullptr);
  EXPECT_EQ(api.m_Device->connection, nullptr);
}

// A refused null device gives the same -22 as a name without a configuration, and it fails before
// a device object is made. The other tests with ModelType=NULL therefore call AllowNullDevice
// first.
TEST_F(Open, TheNullDeviceNeedsPermission) {
  WriteConfig("Arm", {"ModelType=NULL"});
  CIOLibAPI& api = NewApi();
  EXPECT_EQ(api.InitTandrel("Arm"), kNotConfigured);
  EXPECT_FALSE(Registered(api));
  EXPECT_EQ(api.m_Device, nullptr);
}

// Neither attempt takes a slot, so the failed opens do not use up the table.
TEST_F(Open, AnUnknownNameIsNotConfigured) {
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  CIOLibAPI& api = NewApi();
  EXPECT_EQ(api.InitTandrel("Other"), kNotConfigured);
  EXPECT_EQ(api.InitTandrel("arm"), kNotConfigured) << "names compare with letter case";
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
}

// "Alpha" is written second but is listed first. The first object still holds slot 0 when the
// second one opens, which makes its handle 1. Both are open on the same name, which the null
// device permits while a real arm refuses it.
TEST_F(Open, AnEmptyNameOpensTheFirstConfigurationListed) {
  WriteConfig("beta", {"ModelType=NULL"});
  WriteConfig("Alpha", {"ModelType=NULL"});
  AllowNullDevice();
  CIOLibAPI& empty = NewApi();
  ASSERT_EQ(empty.InitTandrel(""), 0);
  EXPECT_STREQ(empty.m_DeviceName, "Alpha") << "listings are sorted without letter case";
  CIOLibAPI& null = NewApi();
  ASSERT_EQ(null.InitTandrel(nullptr), 1);
  EXPECT_STREQ(null.m_DeviceName, "Alpha");
}

// The name is looked up as given, then again without "kvwdg", and each lookup has its own failure:
// kvwdgArm alone gives -5, Arm alone gives -22. When both exist, the object takes the plain name
// and the prefix turns the watchdog off.
TEST_F(Open, TheWatchdogPrefixNeedsBothConfigurations) {
  AllowNullDevice();
  WriteConfig("kvwdgArm", {"ModelType=NULL"});
  CIOLibAPI& onlyPrefixed = NewApi();
  EXPECT_EQ(onlyPrefixed.InitTandrel("kvwdgArm"), kNotFound)
      << "the configuration after the prefix is missing";
  EXPECT_FALSE(Registered(onlyPrefixed));

  WriteConfig("Arm", {"ModelType=NULL"});
  CIOLibAPI& both = NewApi();
  ASSERT_EQ(both.InitTandrel("kvwdgArm"), 0);
  EXPECT_STREQ(both.m_DeviceName, "Arm");
  EXPECT_EQ(both.m_DeviceData.watchdogEnabled, 0);

  std::filesystem::remove(configDir() / "kvwdgArm.config");
  CIOLibAPI& onlyPlain = NewApi();
  EXPECT_EQ(onlyPlain.InitTandrel("kvwdgArm"), kNotConfigured) << "the name is looked up unchanged first";
  CIOLibAPI& plain = NewApi();
  // The handle is not 0 here, since the object opened through the prefix still holds that slot.
  ASSERT_GE(plain.InitTandrel("Arm"), 0);
  EXPECT_EQ(plain.m_DeviceData.watchdogEnabled, 1);
}

// The forces log belongs to the process and not to an object. An object that failed to open must
// therefore neither close it nor disturb the table when it is destroyed.
TEST_F(Open, The21stOpenFindsNoSlotAndHandlesAreReused) {
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  Environment("KVX_LOG_FORCES", "1");
  std::vector<CIOLibAPI*> open;
  for (int i = 0; i < kMaxTandrels; ++i) {
    open.push_back(&NewApi());
    ASSERT_EQ(open.back()->InitTandrel("Arm"), i);
  }
  // Made outside NewApi so that the test itself chooses the moment of its destruction.
  auto extra = std::make_unique<CIOLibAPI>();
  EXPECT_EQ(extra->InitTandrel("Arm"), -1);
  EXPECT_FALSE(Registered(*extra));
  EXPECT_TRUE(IsForcesLogOpen());
  // Its destruction leaves the process-wide logs to the 20 open devices, which stay registered.
  DeleteApiObject(extra.release());
  EXPECT_TRUE(IsForcesLogOpen());
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, kMaxTandrels);
  for (int i = 0; i < kMaxTandrels; ++i) EXPECT_EQ(CIOLibAPI::m_TandrelArray[i], open[i]);

  EXPECT_EQ(open[5]->DisableTandrel(), 0);
  EXPECT_EQ(open[12]->DisableTandrel(), 0);
  CIOLibAPI& next = NewApi();
  // Of the two free slots, 5 and 12, the lower is handed out first.
  EXPECT_EQ(next.InitTandrel("Arm"), 5);
  CIOLibAPI& after = NewApi();
  EXPECT_EQ(after.InitTandrel("Arm"), 12);
}

// Closing runs from the object through the device to the connection: the device frees the
// connection, and then both pointers in the object have to be null, or a later call would use
// freed memory.
TEST_F(Open, DisableTandrelFreesTheSlotAndTheDevice) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55", "Gimbal=0"});
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  FakeConnection* fake = LastFakeConnection();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(api.m_Connection, static_cast<CHapticConnection*>(fake));
  bool destroyed = false;
  // The fake sets this flag from its own destruction, as the pointer `fake` must not be read after
  // the disable.
  fake->destroyedFlag = &destroyed;
  // Set by hand, so that the 0 found afterwards can come only from the disabling.
  api.m_DeviceData.forcesEnabled = 1;

  EXPECT_EQ(api.DisableTandrel(), 0);
  EXPECT_TRUE(destroyed) << "the device closes and frees its connection";
  EXPECT_EQ(api.m_Device, nullptr);
  EXPECT_EQ(api.m_Connection, nullptr);
  EXPECT_EQ(api.m_DeviceData.forcesEnabled, 0);
  EXPECT_FALSE(Registered(api));
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[0], nullptr);
  EXPECT_TRUE(std::filesystem::exists(TemperatureFilePath("Arm"))) << "the thermal estimate is kept";
}

// The order matters for the arm: the motor words must be back at the middle value when the
// connection goes, and the last frame must have the amplifier bit cleared.
TEST_F(Open, DisablingSwitchesTheAmplifiersOffWithTheMotorsAtRest) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"});
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  ASSERT_EQ(api.m_Device->EnableAmplifiers(true), 0);
  // The words lie on both sides of 0x8000, the value without torque: 0x9000 and 0x8800 above it,
  // 0x7000 below. All three motors are thus being driven when the close begins.
  const uint16_t pushing[3] = {0x9000, 0x7000, 0x8800};
  api.m_Device->WriteDACWords(pushing);
  ASSERT_TRUE(LastFakeConnection()->frame.control & kControlAmplifiers);

  EXPECT_EQ(api.DisableTandrel(), 0);
  // The live fake is gone by now, so its final motor values and frames are read from the record
  // kept at its close.
  const ClosedFakeConnection& closed = LastClosedFakeConnection();
  ASSERT_TRUE(closed.closed);
  for (uint16_t value : closed.motorValues) EXPECT_EQ(value, 0x8000) << "no torque";
  ASSERT_FALSE(closed.frames.empty());
  // The last frame is what the arm is left with. It must carry the idle words as well as the
  // cleared bit.
  EXPECT_FALSE(closed.frames.back().control & kControlAmplifiers);
  for (uint16_t word : closed.frames.back().dac) EXPECT_EQ(word, kIdleDacWord);
}

// The configuration accepts channel 2, and the connection then refuses it with -3. Afterwards
// m_Device is set although the object has no slot, so a non-null device pointer alone does not
// prove an open object.
TEST_F(Open, AChannelAboveOnePassesConfigurationButNotTheConnection) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55", "Channel=2"});
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  EXPECT_EQ(api.InitTandrel("Arm"), -3);
  EXPECT_FALSE(Registered(api));
  EXPECT_NE(api.m_Device, nullptr) << "the device whose connection failed stays until the object goes";
}

// The connection fails before the file is read, so the temperatures in the object do not come from
// it. Writing them at the disable would replace a warm motor's estimate with values that were
// never measured or loaded.
TEST_F(Open, AFailedOpenKeepsTheTemperatureFileAsItWas) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55", "Channel=2"});
  // The last line is a time on the temperature file's clock. The 1 lies far in the past, so a
  // rewrite with the current time would show in the comparison.
  const std::string before =
      "90.00 80.00 70.00\n60.00 50.00 40.00\n30.00 30.00 30.00\n30.00 30.00 30.00\n1\n";
  WriteText(TemperatureFilePath("Arm"), before);
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_LT(api.InitTandrel("Arm"), 0);
  EXPECT_EQ(api.DisableTandrel(), 0);
  EXPECT_EQ(ReadText(TemperatureFilePath("Arm")), before) << "an estimate that was never read is not written";
}

// The second copper value and the rest follow the order of the file: its first line holds the
// copper and its second the iron temperatures, so ironTemp[2] is the third number of line two,
// 43.00.
TEST_F(Open, TheTemperatureFileIsReadAfterTheDeviceIsMade) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"});
  // Stamping the file with the current time keeps the cooling that is applied for the elapsed time
  // small enough for the tolerance of 2 degrees below.
  const int64_t now = TemperatureFileClockNow();
  WriteText(TemperatureFilePath("Arm"),
            "61.50 62.50 63.50\n41.00 42.00 43.00\n26.00 26.00 26.00\n26.00 26.00 26.00\n" +
                std::to_string(now) + "\n");
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  // Cooled for at most a second or two: still near the stored values, well above ambient.
  EXPECT_NEAR(api.m_DeviceData.thermal.copperTemp[0], 61.5, 2.0);
  EXPECT_NEAR(api.m_DeviceData.thermal.ironTemp[2], 43.0, 2.0);
  EXPECT_EQ(api.m_DeviceData.rampActive, 1);
  EXPECT_EQ(api.m_DeviceData.updateCount, 0);
}

// The old device has to be closed before the new one is opened. Otherwise the object's own
// connection would count as an open arm, or it would be lost when the pointer is replaced. The
// handle stays 0, and one slot is in use.
TEST_F(Open, ReopeningAnOpenObjectClosesItsDeviceFirst) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"});
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  bool destroyed = false;
  LastFakeConnection()->destroyedFlag = &destroyed;
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
  EXPECT_EQ(api.m_Connection, static_cast<CHapticConnection*>(LastFakeConnection()));
}

// ---------------------------------------------------------------------------------------------
// The built-in configuration and the simulated IEEE 1394 bus.

class OpenDefault : public ApiOpenSandbox {
 protected:
  // The bus is a process-wide instance that keeps the device, so a caller may drop the returned
  // pointer. The order of the calls sets the port index: the first device added has index 0, the
  // second index 1.
  static std::shared_ptr<sim::Device1394> Add(uint32_t serial, int model = kModelCorvo) {
    sim::Device1394Options options;
    options.serial = serial;
    options.arm.modelType = model;
    return sim::Bus1394::Instance().AddDevice(options);
  }
  // Until the IEEE 1394 transport is built into the library, the open reaches the connection
  // factory and stops there.
  static int ExpectedOpen(int handle) { return BuiltInTransports().ieee1394 != nullptr ? handle : kNoDevice; }
};

// Serial 4242 is added first and is taken although 777 is the smaller number, so the order on the
// bus decides. An empty name and the built-in name reach the same record when the directory has no
// configuration.
TEST_F(OpenDefault, AnEmptyDirectoryOpensTheFirst1394Device) {
  ASSERT_NE(Add(4242), nullptr);
  ASSERT_NE(Add(777), nullptr);
  for (const char* name : {"", "Default TANDReL"}) {
    CIOLibAPI& api = NewApi();
    EXPECT_EQ(api.InitTandrel(name), ExpectedOpen(0)) << '"' << name << '"';
    EXPECT_STREQ(api.m_DeviceName, "Default TANDReL");
    EXPECT_EQ(api.m_DeviceData.modelType, kModelCorvo);
    EXPECT_EQ(api.m_DeviceData.descriptor.cardType, kCard1394);
    EXPECT_EQ(api.m_DeviceData.descriptor.portIndex, 0);
    // Room for eleven digits and the terminator; shorter serial numbers are filled up with leading
    // zeros, as 00012345678 in a test below.
    char serial[12];
    ASSERT_TRUE(FormatSerialNumber(4242, serial));
    EXPECT_STREQ(api.m_SerialNumber, serial) << "the serial of the device it took";
    // Frees the arm for the second name, since a second opening of an open arm is refused.
    api.DisableTandrel();
  }
}

// The built-in record is a valid configuration, so the failure is -5 for a missing device and not
// -22 for an unknown name.
TEST_F(OpenDefault, WithoutAnyDeviceTheDefaultIsNotFound) {
  CIOLibAPI& api = NewApi();
  EXPECT_EQ(api.InitTandrel(""), kNotFound);
}

// The number in the file picks the second device on the bus, index 1. The fake transports replace
// the connection alone; the lookup still goes through the simulated bus.
TEST_F(OpenDefault, AConfigured1394DeviceIsFoundByItsSerial) {
  Add(100);
  Add(12345678);
  WriteConfig("Arm", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=12345678"});
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  EXPECT_EQ(api.m_DeviceData.descriptor.portIndex, 1);
  EXPECT_STREQ(api.m_SerialNumber, "00012345678");

  // Two devices are present and neither has serial 999, so a fallback to the first one would turn
  // this result into a success.
  WriteConfig("Missing", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=999"});
  CIOLibAPI& missing = NewApi(FakeTransportSystem());
  EXPECT_EQ(missing.InitTandrel("Missing"), kNotFound) << "only the built-in record takes any device";
}

// A configuration file that exists but is empty or cut short (every line the writer writes ends
// with a line end) opens no device: the keys it lost would take their defaults, the serial
// number -1 ("any device") among them, and another arm would be driven under its name.
TEST_F(OpenDefault, AnEmptyOrCutShortConfigurationOpensNoDevice) {
  // Arm 111 is first on the bus and is the one a lost serial number would select, so its packets
  // and its stream are the ones watched.
  const std::shared_ptr<sim::Device1394> left = Add(111);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(Add(222), nullptr);
  WriteConfig("Left", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=111"});
  // The library's own writer makes the file, so the cuts below are made in its real layout and not
  // in a hand-written one.
  CTandrelDevice record;
  std::strcpy(record.name, "Right");
  record.SerialNumber1394 = 222;
  ASSERT_TRUE(record.WriteConfig());
  const std::string whole = ReadText(configDir() / "Right.config");
  const size_t serialLine = whole.find("1394SerialNumber=");
  ASSERT_NE(serialLine, std::string::npos);
  // Finds the start of the line before the serial number. The search begins two characters back,
  // to step over the line end that closes that line. Without an earlier line end, npos + 1 wraps
  // to 0, the start of the file.
  const size_t lineBefore = whole.rfind('\n', serialLine - 2) + 1;
  Environment("KVX_HVT_TDP_DEBUG", "1");

  struct Case {
    const char* what;
    std::string text;
  };
  // The second case cuts halfway between the start of that line and the serial number: with starts
  // at 20 and 34 the text would end at 27, in the middle of the line. The last case ends in a
  // carriage return, which by itself does not count as a line end.
  const Case cases[] = {
      {"empty", ""},
      {"cut in the line before the serial number", whole.substr(0, (lineBefore + serialLine) / 2)},
      {"its last line without a line end", whole.substr(0, whole.size() - 1)},
      {"cut between CR and LF", "ModelType=CORVO\r\nCardType=1394\r\n1394SerialNumber=222\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(configDir() / "Right.config", c.text);
    CIOLibAPI& api = NewApi();
    EXPECT_EQ(api.InitTandrel("Right"), kNotFound);
    EXPECT_FALSE(Registered(api));
    // The result alone would not show whether arm 111 had been touched before the open gave up, so
    // its packets are counted too.
    EXPECT_EQ(left->CommandPackets(), 0u);
    EXPECT_FALSE(left->Streaming()) << "no stream was set up for arm 111";
  }
  bool logged = false;
  for (const auto& entry : std::filesystem::directory_iterator(configDir())) {
    // More text follows the configuration name in the log's file name, so the file is found by its
    // beginning.
    if (entry.path().filename().string().starts_with("TANDReL Log (Right)"))
      logged = ReadText(entry.path()).find("Right.config is empty or cut short") != std::string::npos;
  }
  EXPECT_TRUE(logged) << "the debug log says why";

  // Whole lines, fewer than the writer writes, are a configuration as the record's defaults fill
  // it; -1 written out still means the first device.
  const struct {
    std::vector<std::string> lines;
    int portIndex;
  } wholeLines[] = {{{"ModelType=CORVO", "CardType=1394", "1394SerialNumber=222"}, 1},
                    {{"ModelType=CORVO", "1394SerialNumber=-1"}, 0},
                    {{"ModelType=CORVO"}, 0}};
  // Serial 222 is second on the bus, index 1. A serial of -1, and a file without one, both give
  // index 0, and a missing card type falls back to IEEE 1394.
  for (const auto& c : wholeLines) {
    std::string text;
    for (const std::string& line : c.lines) text += line + "\n";
    WriteText(configDir() / "Right.config", text);
    CIOLibAPI& api = NewApi(FakeTransportSystem());
    ASSERT_GE(api.InitTandrel("Right"), 0) << text;
    EXPECT_EQ(api.m_DeviceData.descriptor.portIndex, c.portIndex) << text;
    // The last two cases take the same arm; left open by one, it would be refused to the other.
    api.DisableTandrel();
  }
}

// A second configuration of an open IEEE 1394 arm (its serial number), or a second object on
// its name, is refused before anything reaches the device: its channels, stream and commands
// stay the first object's.
TEST_F(OpenDefault, ASecondOpeningOfAnOpen1394ArmIsRefused) {
  const std::shared_ptr<sim::Device1394> arm = Add(4242);
  ASSERT_NE(Add(777), nullptr);
  WriteConfig("Arm", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=4242"});
  // The model differs from that of "Arm", so the refusal has to come from the serial number.
  WriteConfig("Same", {"ModelType=P", "CardType=1394", "1394SerialNumber=4242"});
  WriteConfig("Other", {"ModelType=CORVO", "CardType=1394", "1394SerialNumber=777"});
  CIOLibAPI& first = NewApi();
  ASSERT_EQ(first.InitTandrel("Arm"), ExpectedOpen(0));
  if (first.m_Connection == nullptr) return;  // no IEEE 1394 transport in this build
  // Takes a copy of every register of the arm, so that a write by a refused open shows wherever it
  // lands.
  const auto registers = [&] {
    std::vector<uint8_t> values;
    for (uint32_t reg = 0; reg < sim::kRegisterCount; ++reg)
      values.push_back(arm->Register(static_cast<uint8_t>(reg)));
    return values;
  };
  const std::vector<uint8_t> before = registers();
  const uint64_t commands = arm->CommandPackets();
  const bool streaming = arm->Streaming();

  // Refused through the library function here and through the method in the next line; both return
  // the same -5.
  EXPECT_EQ(init_tandrel("Same"), kNotFound) << "another configuration of serial 4242";
  EXPECT_EQ(NewApi().InitTandrel("Arm"), kNotFound) << "a second object on the name";
  // Compared together with the registers, the packet count and the stream state: a refused open
  // must leave neither a slot nor a trace on the device.
  EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
  EXPECT_EQ(registers(), before);
  EXPECT_EQ(arm->CommandPackets(), commands);
  EXPECT_EQ(arm->Streaming(), streaming);
  EXPECT_NE(first.m_Connection, nullptr);

  CIOLibAPI& other = NewApi();
  // Slot 0 still belongs to the first object, so the handle is 1. It also shows that the refusal
  // concerns the one arm and not the whole bus.
  EXPECT_EQ(other.InitTandrel("Other"), 1) << "serial 777 is another arm";
  other.DisableTandrel();
  first.DisableTandrel();
}

// A parallel-port Tabla's file cut right after its model does not open the IEEE 1394 Corvo (the
// default card) as a Tabla; with its line end the same line is a whole configuration.
TEST_F(OpenDefault, AFileCutAfterItsModelOpensNothing) {
  ASSERT_NE(Add(4242), nullptr);
  WriteText(configDir() / "Tabla.config", "ModelType=P");
  CIOLibAPI& cut = NewApi();
  EXPECT_EQ(cut.InitTandrel("Tabla"), kNotFound);
  EXPECT_FALSE(Registered(cut));
  // Adds nothing but the line end, and that alone turns the refusal into an open.
  WriteText(configDir() / "Tabla.config", "ModelType=P\n");
  CIOLibAPI& whole = NewApi(FakeTransportSystem());
  ASSERT_GE(whole.InitTandrel("Tabla"), 0);
  EXPECT_EQ(whole.m_DeviceData.modelType, kModelTabla);
  whole.DisableTandrel();
}

// A listed configuration whose own file is not there would open with the defaults (any IEEE 1394
// device): "Right.v2.config" lists as "Right", a name longer than a record holds lists cut short.
TEST_F(OpenDefault, AListedConfigurationWithoutItsOwnFileOpensNothing) {
  const std::shared_ptr<sim::Device1394> arm = Add(111);
  ASSERT_NE(arm, nullptr);
  WriteText(configDir() / "Right.v2.config", "ModelType=CORVO\nCardType=1394\n1394SerialNumber=222\n");
  // Longer than the 127 characters a record's name holds. The file is listed under its first 127
  // characters, and no file has that shorter name.
  const std::string longName(140, 'n');
  WriteText(configDir() / (longName + ".config"), "ModelType=CORVO\nCardType=1394\n1394SerialNumber=333\n");
  // The three names are the shortened form of each file and the empty name, which takes the first
  // configuration listed and so meets one of the same two.
  for (const std::string& name : {std::string("Right"), std::string(127, 'n'), std::string()}) {
    SCOPED_TRACE(name.substr(0, 10));
    CIOLibAPI& api = NewApi();
    EXPECT_EQ(api.InitTandrel(name.c_str()), kNotFound);
    EXPECT_FALSE(Registered(api));
  }
  EXPECT_EQ(arm->CommandPackets(), 0u);
  EXPECT_FALSE(arm->Streaming()) << "no stream was set up for arm 111";
}

// ---------------------------------------------------------------------------------------------
// Reset, copies, and what the environment switches at an open.

class Lifecycle : public ApiOpenSandbox {};

// The fields are filled by hand with values other than those expected, so the zeros and ones found
// later come from the reset. `d` refers to the record inside the object and stays valid through
// the call.
TEST_F(Lifecycle, ResetClearsTheArmStateAndMarksTheArmReset) {
  WriteConfig("Arm", {"ModelType=A", "CardType=EPP", "L1=209.55", "L2=209.55"});
  CIOLibAPI& api = NewApi(FakeTransportSystem());
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  _TANDREL_DEVICE_DATA& d = api.m_DeviceData;
  d.jointAngle[1] = 0.5;
  d.encoderCount[0] = 1234;
  d.lastRawEncoder[2] = -7;
  d.velocityFilter.filtered[0] = 3.0;
  d.motorCommand[2] = 9.0;
  d.dacValue[1] = 500;
  d.updateCount = 77;
  // The reset must turn the ramp on again, so it is switched off first.
  d.rampActive = 0;

  EXPECT_EQ(api.ResetTandrel(), 0);
  EXPECT_EQ(d.resetDone, 1);
  EXPECT_EQ(d.jointAngle[1], 0.0);
  EXPECT_EQ(d.encoderCount[0], 0);
  EXPECT_EQ(d.lastRawEncoder[2], 0);
  EXPECT_EQ(d.velocityFilter.filtered[0], 0.0);
  EXPECT_EQ(d.motorCommand[2], 0.0);
  EXPECT_EQ(d.dacValue[1], 0);
  EXPECT_EQ(d.rampActive, 1);
}

// The mark stays 0 when the reset fails, so resetDone = 1 means that a reset really went through.
TEST_F(Lifecycle, ResetWithoutADeviceFails) {
  CIOLibAPI& api = NewApi();
  EXPECT_EQ(api.ResetTandrel(), kNoConnection);
  EXPECT_EQ(api.m_DeviceData.resetDone, 0);
}

// Both answers depend on the model number alone, which is why one object without a device serves
// for the whole table. Reset is supported for the two Grandis models, and the inkwell calibration
// for the Corvo only.
TEST_F(Lifecycle, ResetAndInkwellSupportByModel) {
  struct Case {
    int32_t model;
    int reset;
    int inkwell;
  };
  const Case cases[] = {{kModelGrandisA, 1, 0}, {kModelTabla, 0, 0}, {kModelGrandis6DOF, 1, 0},
                        {kModelCorvo, 0, 1},    {kModelUlmar, 0, 0}, {kModelNull, 0, 0},
                        {kModel2DOF, 0, 0}};
  CIOLibAPI& api = NewApi();
  for (const Case& c : cases) {
    api.m_DeviceData.modelType = c.model;
    EXPECT_EQ(api.IsTandrelResetSupported(), c.reset) << "model " << c.model;
    EXPECT_EQ(api.IsTandrelInkwellCalibrationSupported(), c.inkwell) << "model " << c.model;
  }
}

// A copy shares the device and has the same handle, but the slot keeps pointing at the original.
// The inner block ends the copy first, so that the checks after it show what its destruction left
// alone.
TEST_F(Lifecycle, ACopyRefersToTheSameDevice) {
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  CIOLibAPI& api = NewApi();
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  {
    CIOLibAPI copy(api);
    EXPECT_EQ(copy.m_Device, api.m_Device);
    EXPECT_EQ(copy.m_Handle, 0);
    EXPECT_STREQ(copy.m_DeviceName, "Arm");
    // Compares the whole record byte by byte, so a field that a copy forgets fails here without
    // being named.
    EXPECT_EQ(std::memcmp(&copy.m_DeviceData, &api.m_DeviceData, sizeof api.m_DeviceData), 0);
  }
  EXPECT_EQ(CIOLibAPI::m_TandrelArray[0], &api) << "a copy going away leaves the original registered";
  EXPECT_NE(api.m_Device, nullptr) << "and its device";
  // The pointer alone could be stale; a successful update shows that the shared device still
  // works.
  EXPECT_EQ(api.UpdateTandrel(), 0);
}

// The comparisons are exact because these values are stored as constants and not calculated. The
// handle -1 stands for "no slot".
TEST_F(Lifecycle, FreshObjectsHoldTheRecordDefaults) {
  CIOLibAPI& api = NewApi();
  const _TANDREL_DEVICE_DATA& d = api.m_DeviceData;
  EXPECT_EQ(api.m_Handle, -1);
  EXPECT_EQ(api.m_Device, nullptr);
  EXPECT_EQ(d.watchdogEnabled, 1);
  EXPECT_EQ(d.gimbalFilterSize, 1u);
  EXPECT_STREQ(d.descriptor.hostName, "N/A");
  EXPECT_EQ(d.linkLength[0], 139.7);
  // Elements 0 and 15 lie on the diagonal of the 4 by 4 matrix and element 12 does not, so the
  // three checks sample an identity transform.
  EXPECT_EQ(d.endpointTransform[0], 1.0);
  EXPECT_EQ(d.endpointTransform[15], 1.0);
  EXPECT_EQ(d.endpointTransform[12], 0.0);
  EXPECT_EQ(d.pinchMax, 1);
  EXPECT_EQ(d.dacBudget, -1);
  EXPECT_EQ(d.velocityFilter.b0, 1.0);
  EXPECT_EQ(d.jointTrig[0], 1.0);
  EXPECT_EQ(d.jointTrig[7], 0.0);
  EXPECT_EQ(d.rampRate, 0.5);
  EXPECT_EQ(d.kickLimit, 4.0);
  EXPECT_EQ(d.tempCheckEnabled, 1);
  EXPECT_EQ(d.maxVelocitySquared, 1440000.0);
  EXPECT_EQ(d.thermal.ambient, 26.0);
  EXPECT_EQ(api.m_RateTimer.frequency, 1.0);
}

// The switches differ in how they are read. The temperature check goes off as soon as its variable
// is set, even to an empty value, while the debug variable is read as a number that becomes the
// log level, and "yes" is enough to open the forces log.
TEST_F(Lifecycle, EnvironmentSwitchesReadAtOpen) {
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  Environment("KVX_DISABLE_TEMP_CHECK", "");
  Environment("KVX_HVT_TDP_DEBUG", "2");
  Environment("KVX_LOG_FORCES", "yes");
  CIOLibAPI& api = NewApi();
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  EXPECT_EQ(api.m_DeviceData.tempCheckEnabled, 0);
  EXPECT_TRUE(logEnabled.load());
  EXPECT_EQ(logLevel.load(), 2);
  EXPECT_TRUE(IsForcesLogOpen());
  EXPECT_TRUE(std::filesystem::exists(root() / "Forces (Arm).txt")) << "in the current directory";
  bool logFile = false;
  for (const auto& entry : std::filesystem::directory_iterator(configDir())) {
    // The `||` keeps an earlier hit when files with other names follow in the directory.
    logFile = logFile || entry.path().filename().string().starts_with("TANDReL Log (Arm) ");
  }
  EXPECT_TRUE(logFile);
}

// A zero, a text that does not begin with a number and a negative number leave the debug log off,
// and "0" keeps the forces log closed. A new object is opened for each value because the variables
// are read at an open.
TEST_F(Lifecycle, SwitchesThatStayOff) {
  WriteConfig("Arm", {"ModelType=NULL"});
  AllowNullDevice();
  for (const char* debug : {"0", "x2", "-3"}) {
    Environment("KVX_HVT_TDP_DEBUG", debug);
    Environment("KVX_LOG_FORCES", "0");
    CIOLibAPI& api = NewApi();
    ASSERT_GE(api.InitTandrel("Arm"), 0);
    EXPECT_FALSE(logEnabled.load()) << debug;
    EXPECT_FALSE(IsForcesLogOpen());
    api.DisableTandrel();
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "Forces (Arm).txt"));
}

// ---------------------------------------------------------------------------------------------
// Objects on simulated arms: copies, moves and assignments, names, a second opening of one arm.
// Each arm is a Tabla on a parallel-port card of its own, whose transfers reach the arm at once.

class OnArms : public ApiOpenSandbox {
 protected:
  // The cards are held by a process-wide instance, so one left behind would still occupy its port
  // in the next test. The destructor also runs after an assertion has ended a test early.
  ~OnArms() override {
    for (const auto& card : cards_) sim::EppCards::Instance().RemoveCard(card);
  }

  // A Tabla on the card of port `port` (0..3), configured as `name`.
  sim::EppCard& AddArm(const std::string& name, int port) {
    // The same port number goes into the card's options and into the EPPDevice line, and this ties
    // the name to the card. The returned reference stays valid when cards_ grows, because the
    // vector holds shared pointers and not the cards.
    sim::EppCardOptions options;
    options.port = port;
    options.arm.modelType = kModelTabla;
    std::string error;
    cards_.push_back(sim::EppCards::Instance().AddCard(options, &error));
    EXPECT_NE(cards_.back(), nullptr) << error;
    WriteConfig(name, {"ModelType=P", "CardType=EPP", "EPPDevice=" + std::to_string(port)});
    return *cards_.back();
  }

  // A few ticks of `api` pushing with forces on (switched on, without the ramp, when they are
  // off); true when every one reaches `arm` with the amplifiers on and the force in its words.
  static bool Drives(CIOLibAPI& api, sim::ArmPlant& arm) {
    if (api.IsTandrelForcesEnabled() != 1) {
      // The ramp goes off before the forces go on, because the very first tick already has to show
      // its full torque.
      EXPECT_EQ(api.EnableTandrelRampForces(0), 0);
      EXPECT_EQ(api.EnableTandrelForces(1), 0);
    }
    const double force[3] = {0.6, 0.4, 0.3};
    for (int tick = 0; tick < 5; ++tick) {
      // Taken before the tick, so that CommandsSince returns just the commands this tick caused.
      const uint64_t before = arm.CommandsReceived();
      if (api.UpdateTandrel() != 0 || api.SendTandrelForce(force) != 0) return false;
      const std::vector<sim::ReceivedCommand> received = arm.CommandsSince(0, before);
      // Calls that succeed without a command reaching the arm count as not driving.
      if (received.empty()) return false;
      for (const sim::ReceivedCommand& command : received) {
        if (!Amplifiers(command.frame)) return false;
      }
      // Amplifiers are demanded of each command, torque of the last one alone: it is the command
      // in force when the tick ends.
      if (Torque(received.back().frame) <= 20) return false;
    }
    return true;
  }

  // The arm of the card is off, and nothing holds the card open any more.
  static void ExpectClosedAndOff(sim::EppCard& card) {
    EXPECT_TRUE(IsOffCommand(card.Arm().LastCommand(0)));
    EXPECT_FALSE(card.Arm().AmplifiersActive(0));
    EXPECT_EQ(card.OpenHandles(), 0);
  }

  // Keeps the cards for removal in the destructor and keeps the references returned by AddArm
  // valid.
  std::vector<std::shared_ptr<sim::EppCard>> cards_;
};

// However an open object is copied, moved or assigned, no object is left on a freed device and
// no open device is lost: the object that goes on drives its arm, an arm whose object was
// assigned over is switched off and closed, and each arm is off and closed once its last
// object is disabled.
TEST_F(OnArms, CopiesMovesAndAssignmentsKeepEveryDeviceReachable) {
  // Holds the objects by pointer, so that a case can destroy one at the moment it needs. What a
  // case leaves behind is destroyed at the end of its loop turn.
  struct Objects {
    std::unique_ptr<CIOLibAPI> left;   // open on "Left", driving
    std::unique_ptr<CIOLibAPI> right;  // open on "Right", driving
    std::vector<CIOLibAPI> vector;
    std::unique_ptr<CIOLibAPI> other;
  };
  struct Case {
    const char* what;
    // Returns the object that drives Left afterwards.
    std::function<CIOLibAPI*(Objects&)> act;
    // Set where Right's object receives Left's device. Right's arm then has no object left, so it
    // must be off and its slot 1 empty without a disable call.
    bool rightAssignedOver = false;
  };
  // An object that was moved from must look like a fresh one; with the old handle or device it
  // would still act on what it gave away.
  const auto notOpen = [](const CIOLibAPI& api) {
    EXPECT_EQ(api.m_Device, nullptr);
    EXPECT_EQ(api.m_Handle, -1);
  };
  const Case cases[] = {
      {"a copy outlives its original",
       [](Objects& o) {
         // The original goes while the copy still needs the device, so slot 0 has to pass to the
         // copy and the device must stay open.
         o.other = std::make_unique<CIOLibAPI>(*o.left);
         o.left.reset();
         return o.other.get();
       }},
      {"a destroyed copy",
       [](Objects& o) {
         { CIOLibAPI copy(*o.left); }
         return o.left.get();
       }},
      {"copies destroyed in either order",
       [](Objects& o) {
         // A copy of a copy: the registered original goes first and the middle one next, so the
         // last object has to end up with both the slot and the device.
         auto first = std::make_unique<CIOLibAPI>(*o.left);
         o.other = std::make_unique<CIOLibAPI>(*first);
         o.left.reset();
         first.reset();
         return o.other.get();
       }},
      {"a move",
       [&](Objects& o) {
         o.other = std::make_unique<CIOLibAPI>(std::move(*o.left));
         notOpen(*o.left);
         // Calls on the emptied object fail with -10 instead of reaching the arm, and its
         // destruction in the next line must not close the device that now belongs to `other`.
         EXPECT_EQ(o.left->UpdateTandrel(), kNoConnection);
         o.left.reset();
         return o.other.get();
       }},
      {"a vector that grows",
       [](Objects& o) {
         o.vector.push_back(std::move(*o.left));
         o.left.reset();
         // Forty more elements make the vector reallocate, which hands the open object on to new
         // storage, possibly several times. The slot has to follow its address each time.
         for (int i = 0; i < 40; ++i) o.vector.emplace_back();
         // Taken after the growth, since a reallocation invalidates pointers to the elements.
         return &o.vector.front();
       }},
      {"a vector of a copy that grows",
       [](Objects& o) {
         // Here the registered original lives through the growth, so the copies that come and go
         // must not take its slot. It is destroyed afterwards, and the slot then passes to the
         // element in the vector.
         o.vector.push_back(*o.left);
         for (int i = 0; i < 40; ++i) o.vector.emplace_back();
         o.left.reset();
         return &o.vector.front();
       }},
      {"assignment over a closed object",
       [](Objects& o) {
         // The target has no device of its own, so nothing is closed. It shares Left's device and
         // takes over the slot when the original goes.
         o.other = std::make_unique<CIOLibAPI>();
         *o.other = *o.left;
         o.left.reset();
         return o.other.get();
       }},
      {"assignment over an open object",
       [](Objects& o) {
         *o.right = *o.left;
         // The assignment has already closed Right's arm. With the original gone, the object that
         // was opened on "Right" is the one that holds Left's device and slot 0.
         o.left.reset();
         return o.right.get();
       },
       true},
      {"move assignment over an open object",
       [&](Objects& o) {
         *o.right = std::move(*o.left);
         // No reset is needed in this case: the move has emptied the source, which stays alive as
         // a closed object.
         notOpen(*o.left);
         return o.right.get();
       },
       true},
      {"assignment of an object to itself",
       [](Objects& o) {
         // An assignment that first lets go of its own device would close the arm and then copy
         // from a closed object.
         CIOLibAPI& self = *o.left;
         *o.left = self;
         return o.left.get();
       }},
  };
  // The two cards serve all cases in turn, so each case has to end with both closed; an arm left
  // open would be refused to the next one.
  sim::EppCard& left = AddArm("Left", 2);
  sim::EppCard& right = AddArm("Right", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Objects o;
    o.left = std::make_unique<CIOLibAPI>();
    o.right = std::make_unique<CIOLibAPI>();
    ASSERT_EQ(o.left->InitTandrel("Left"), 0);
    ASSERT_EQ(o.right->InitTandrel("Right"), 1);
    ASSERT_TRUE(Drives(*o.left, left.Arm()));
    ASSERT_TRUE(Drives(*o.right, right.Arm()));

    // The pointer comes from the case because the object that goes on may be an old one, a new one
    // or an element of the vector.
    CIOLibAPI* const survivor = c.act(o);
    ASSERT_NE(survivor, nullptr);
    EXPECT_EQ(CIOLibAPI::m_TandrelArray[0], survivor) << "the handle reaches the object that goes on";
    EXPECT_EQ(survivor->m_Handle, 0);
    EXPECT_TRUE(Drives(*survivor, left.Arm())) << "Left through the object that goes on";
    // Sharing must not open the card a second time, whatever number of objects refer to the
    // device.
    EXPECT_EQ(left.OpenHandles(), 1) << "one connection to Left";
    if (c.rightAssignedOver) {
      ExpectClosedAndOff(right);
      EXPECT_EQ(CIOLibAPI::m_TandrelArray[1], nullptr);
    } else {
      EXPECT_TRUE(Drives(*o.right, right.Arm()));
      // Right was not involved in these cases, so it must still drive and must close on its own
      // while Left stays open.
      EXPECT_EQ(o.right->DisableTandrel(), 0);
      ExpectClosedAndOff(right);
    }
    EXPECT_EQ(survivor->DisableTandrel(), 0);
    ExpectClosedAndOff(left);
    EXPECT_EQ(CIOLibAPI::m_NumTandrels, 0);
  }
}

// Disabling one of two objects on a device switches the arm off; the other still holds the
// device open and can drive it again.
TEST_F(OnArms, DisablingACopySwitchesTheArmOffAndLeavesTheDeviceToTheOther) {
  sim::EppCard& left = AddArm("Left", 2);
  CIOLibAPI& api = NewApi();
  ASSERT_EQ(api.InitTandrel("Left"), 0);
  ASSERT_TRUE(Drives(api, left.Arm()));
  {
    CIOLibAPI copy(api);
    // The device is shared, and so is the state of its forces: disabling the copy sends the off
    // command to the arm, and the original then reports its forces as off too.
    EXPECT_EQ(copy.DisableTandrel(), 0);
    EXPECT_TRUE(IsOffCommand(left.Arm().LastCommand(0)));
    EXPECT_EQ(copy.m_Device, nullptr);
    EXPECT_EQ(api.IsTandrelForcesEnabled(), 0);
    // The copy has let go, and the single remaining handle is the one held through the original.
    EXPECT_EQ(left.OpenHandles(), 1);
  }
  // Drives finds the forces off and switches them on again, which works because the device was
  // never closed.
  EXPECT_TRUE(Drives(api, left.Arm()));
  EXPECT_EQ(api.DisableTandrel(), 0);
  ExpectClosedAndOff(left);
}

// Another configuration's state files: a warm arm and a user's angle corrections.
constexpr char kWarmTemperatures[] =
    "61.50 58.25 40.00\n45.00 44.00 35.00\n26.00 26.00 26.00\n26.00 26.00 26.00\n1\n";
// The test compares the file with this text byte by byte, so the blank before each line end is
// part of the value.
constexpr char kUserCorrections[] =
    "Angle1 12.500000 \nAngle2 -5.000000 \nAngle3 5.000000 \nAngle4 0.000000 \nAngle5 0.000000 \n"
    "Angle6 0.000000 \nVelocity1 0 \nVelocity2 0 \nVelocity3 0 \nVelocity4 0 \nVelocity5 0 \n"
    "Velocity6 0 \nUserCorrectionsSet 1 \n";

// Reading the pinch limits of another name leaves an open object the device it is: the name
// still finds it, and closing it writes its own state files, never the other name's.
TEST_F(OnArms, ReadingAnotherNamesPinchLimitsKeepsTheObjectsNameAndFiles) {
  AddArm("Arm", 2);
  sim::EppCard& other = AddArm("Other", 3);
  const std::filesystem::path otherTemperature = TemperatureFilePath("Other");
  const std::filesystem::path otherCalibration = configDir() / "TANDReL Calibration (Other)";
  WriteText(otherTemperature, kWarmTemperatures);
  WriteText(otherCalibration, kUserCorrections);
  WriteText(configDir() / "Pinch Calibration (Other)", "PinchMin 10 \nPinchMax 900 \n");

  CIOLibAPI* api = CIOLibAPI::m_TandrelArray[init_tandrel("Arm")];
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->ReadPinchParameters("Other"));
  EXPECT_EQ(api->m_DeviceData.pinchMax, 900) << "the limits are read";
  EXPECT_STREQ(api->m_DeviceName, "Arm");
  // Asking for a name that is already open returns the handle of the existing object, so the
  // object can still be found under "Arm".
  EXPECT_EQ(init_tandrel("Arm"), api->m_Handle);
  const int otherHandle = init_tandrel("Other");
  EXPECT_EQ(otherHandle, 1) << "Other is its own device";
  EXPECT_EQ(other.OpenHandles(), 1);
  EXPECT_EQ(disable_tandrel(otherHandle), 0);
  // Closing Other may have rewritten its own files. Both are put back to known text, so that a
  // later difference can come only from closing Arm.
  WriteText(otherTemperature, kWarmTemperatures);
  WriteText(otherCalibration, kUserCorrections);

  // Removed first, so that a file found at the end must have been written by the close.
  std::filesystem::remove(TemperatureFilePath("Arm"));
  EXPECT_EQ(disable_tandrel(0), 0);
  EXPECT_EQ(ReadText(otherTemperature), kWarmTemperatures);
  EXPECT_EQ(ReadText(otherCalibration), kUserCorrections);
  EXPECT_TRUE(std::filesystem::exists(TemperatureFilePath("Arm"))) << "Arm's own estimate is kept";
}

// InitTandrel given the object's own m_DeviceName opens the configuration of that name.
TEST_F(OnArms, AnObjectOpenedByItsOwnNameOpensThatName) {
  AllowNullDevice();
  WriteConfig("Alpha", {"ModelType=NULL"});  // listed first
  sim::EppCard& arm = AddArm("Arm", 2);
  sim::EppCard& other = AddArm("Other", 3);
  struct Case {
    const char* what;
    std::function<void(CIOLibAPI&)> before;
    const char* opens;
    sim::EppCard* card;
  };
  // The third object was never opened: without a device of its own it takes the name "Other" from
  // the pinch file it reads, whereas an open object keeps its name, as the test above shows.
  const Case cases[] = {
      {"an open object", [](CIOLibAPI& api) { ASSERT_EQ(api.InitTandrel("Arm"), 0); }, "Arm", &arm},
      {"a closed object",
       [](CIOLibAPI& api) {
         ASSERT_EQ(api.InitTandrel("Arm"), 0);
         ASSERT_EQ(api.DisableTandrel(), 0);
       },
       "Arm", &arm},
      {"an object named by the pinch file it read", [](CIOLibAPI& api) { api.ReadPinchParameters("Other"); },
       "Other", &other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIOLibAPI& api = NewApi();
    c.before(api);
    ASSERT_EQ(api.InitTandrel(api.m_DeviceName), 0);
    EXPECT_STREQ(api.m_DeviceName, c.opens);
    EXPECT_EQ(api.m_DeviceData.modelType, kModelTabla);
    EXPECT_EQ(c.card->OpenHandles(), 1) << "the connection is to that arm";
    // Exactly one of the two cards is open, so the other arm was not opened on the way.
    EXPECT_EQ(arm.OpenHandles() + other.OpenHandles(), 1);
    EXPECT_TRUE(Drives(api, c.card->Arm()));
    EXPECT_EQ(api.DisableTandrel(), 0);
  }
}

// A second configuration of an open arm, or a second object on its name, is refused, and the
// first object drives on with every command reaching the arm with its amplifiers on.
TEST_F(OnArms, ASecondOpeningOfAnOpenArmIsRefused) {
  sim::EppCard& left = AddArm("Left", 2);
  // These three configurations differ from "Left" in name, in channel and in card type, but share
  // EPPDevice=2. The refusal therefore has to go by the card and not by equal settings.
  WriteConfig("LeftAgain", {"ModelType=P", "CardType=EPP", "EPPDevice=2"});
  WriteConfig("LeftSlot1", {"ModelType=P", "CardType=EPP", "EPPDevice=2", "Channel=1"});
  WriteConfig("LeftSix", {"ModelType=P6", "CardType=DBLEPP", "EPPDevice=2"});
  AddArm("Right", 3);
  CIOLibAPI& first = NewApi();
  ASSERT_EQ(first.InitTandrel("Left"), 0);
  ASSERT_TRUE(Drives(first, left.Arm()));

  struct Case {
    const char* what;
    std::function<int()> open;
  };
  const Case cases[] = {
      {"another configuration of the card and slot", [] { return init_tandrel("LeftAgain"); }},
      {"another slot of the card", [] { return init_tandrel("LeftSlot1"); }},
      {"the two-arm card type on the card", [] { return init_tandrel("LeftSix"); }},
      {"a second object on the name", [this] { return NewApi().InitTandrel("Left"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the attempt, so the loop at the end of the case also covers a command that the
    // refused open itself might have sent.
    const uint64_t before = left.Arm().CommandsReceived();
    EXPECT_EQ(c.open(), kNotFound);
    EXPECT_EQ(CIOLibAPI::m_NumTandrels, 1);
    EXPECT_EQ(left.OpenHandles(), 1) << "no second connection to the card";
    // The first object must go on without a new enable; an arm that had been switched off in
    // between would show in the commands checked next.
    ASSERT_TRUE(Drives(first, left.Arm()));
    for (const sim::ReceivedCommand& command : left.Arm().CommandsSince(0, before)) {
      EXPECT_TRUE(Amplifiers(command.frame)) << "a command with the amplifiers off";
    }
  }
  // The library function looks for an object open under the name and returns its handle.
  // InitTandrel on a new object asks for a second opening of the arm, and the case above shows it
  // refused.
  EXPECT_EQ(init_tandrel("Left"), 0) << "the name itself gives the open handle";
  CIOLibAPI& right = NewApi();
  EXPECT_EQ(right.InitTandrel("Right"), 1) << "another card is another arm";
  EXPECT_EQ(right.DisableTandrel(), 0);
  EXPECT_EQ(first.DisableTandrel(), 0);
  CIOLibAPI& again = NewApi();
  // The same configuration that was refused above opens with handle 0, so the refusal lasted just
  // as long as the arm was open.
  EXPECT_EQ(again.InitTandrel("LeftAgain"), 0) << "once the first is closed";
  EXPECT_EQ(again.DisableTandrel(), 0);
}

// The forces log stays open while a device is open, whatever other objects come and go.
TEST_F(OnArms, TheForcesLogClosesWithTheLastOpenDevice) {
  Environment("KVX_LOG_FORCES", "1");
  sim::EppCard& arm = AddArm("Arm", 2);
  // Writes Arm's configuration again with a force limit of 0.1. Drives sends (0.6, 0.4, 0.3),
  // about 0.78 in size, which is far above the limit and so leaves a row in the log.
  WriteConfig("Arm", {"ModelType=P", "CardType=EPP", "EPPDevice=2", "NominalMaxContinuousForce=0.1"});
  CIOLibAPI& api = NewApi();
  ASSERT_EQ(api.InitTandrel("Arm"), 0);
  { CIOLibAPI temporary; }
  // A copy of the open object is destroyed here, after an object that was never opened. Neither is
  // the last holder of the device, so the log must remain open.
  DeleteApiObject(new CIOLibAPI(api));
  EXPECT_TRUE(IsForcesLogOpen());
  ASSERT_TRUE(Drives(api, arm.Arm()));
  EXPECT_EQ(api.DisableTandrel(), 0);
  EXPECT_FALSE(IsForcesLogOpen());
  // Read after the disable has closed the log, when its rows are in the file.
  const std::string log = ReadText(root() / "Forces (Arm).txt");
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 2) << "the header and a row of the large force:\n"
                                                         << log;
}

}  // namespace
