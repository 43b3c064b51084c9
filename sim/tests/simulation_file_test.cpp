/*
 * Checks how the text of a simulation file becomes device specs or error messages, and how the
 * 1394 bus picks up its devices from it. Most tests hand a string to ParseSimulationText and look
 * at the result, which in these cases holds either devices or errors: one bad entry empties the
 * whole device list. Bad entries come from a table, each with the line and message it must
 * produce. The last group goes through the TANDREL_SIMULATION variable and Bus1394::Instance() in
 * child processes, which report back by exit code and stderr.
 */
#include "sim/simulation_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/bus1394.h"
#include "testing/comma_locale.h"
#include "testing/temp_dir.h"

namespace sim {
namespace {

using ::testing::HasSubstr;

// One text mixes both comment signs, a CRLF line end, a blank line and different letter cases in
// sections and keys. Each device leaves out other keys, so the defaults are checked next to the
// values that were given.
TEST(SimulationFile, ReadsEveryBusWithItsDefaults) {
  const char* text =
      "; the devices of a test\r\n"
      "# another comment\n"
      "[device]\n"
      "bus = 1394               ; required\n"
      "model = CORVO\n"
      "serial = 0x00BC614E\n"
      "descriptor = Corvo_Basic\n"
      "pose = 0, 0.2, -0.3\n"
      "revision = 7\n"
      "\n"
      "[Device]\n"
      "BUS = 1394\n"
      "model = A\n"
      "firmware = 189\n"
      "[device]\n"
      "bus = epp\n"
      "model = P\n"
      "port = 2\n"
      "hand = free\n"
      "[device]\n"
      "bus = lan\n"
      "model = P6\n"
      "workspace = 3.0\n"
      "host = ET1234567\n"
      "address = 169.254.77.2\n"
      "key = 000102030405060708090a0b0c0d0e0F\n"
      "[device]\n"
      "bus = 1394\n"
      "model = 2DOF\n";
  const SimulationFile file = ParseSimulationText(text, "sim.txt");
  // The message is only evaluated on failure, so front() is not called on the empty error list of
  // a good file.
  ASSERT_TRUE(file.ok()) << file.errors.front();
  ASSERT_EQ(file.devices.size(), 5u);

  const DeviceSpec& corvo = file.devices[0];
  // The line of the [device] header, counted from 1; the two comment lines above it count too.
  EXPECT_EQ(corvo.line, 3);
  EXPECT_EQ(corvo.bus, BusKind::k1394);
  EXPECT_EQ(corvo.modelType, 5);
  // 0x00BC614E in decimal; serials may be written either way.
  EXPECT_EQ(corvo.serial, 12345678u);
  EXPECT_EQ(corvo.descriptor, "Corvo_Basic");
  EXPECT_EQ(corvo.pose, (std::vector<double>{0, 0.2, -0.3}));
  EXPECT_EQ(corvo.revision, 7);
  // The default, as this device gives no firmware key.
  EXPECT_EQ(corvo.firmware, 190);
  EXPECT_TRUE(corvo.handHolding) << "the hand holds unless the file says free";
  // A model that comes in one size has no workspace at all, rather than a default one.
  EXPECT_FALSE(corvo.workspace);

  const DeviceSpec& grandis = file.devices[1];
  EXPECT_EQ(grandis.modelType, 1);
  EXPECT_EQ(grandis.position, 1);
  EXPECT_EQ(grandis.serial, 1001u) << "1000 + its position on the bus";
  EXPECT_EQ(grandis.descriptor, "Grandis");
  EXPECT_EQ(grandis.firmware, 189);
  EXPECT_EQ(grandis.workspace, 1.5);

  const DeviceSpec& epp = file.devices[2];
  EXPECT_EQ(epp.bus, BusKind::kEpp);
  // Positions are counted per bus, so the third device in the file is still the first on EPP.
  EXPECT_EQ(epp.position, 0);
  EXPECT_EQ(epp.port, 2);
  EXPECT_FALSE(epp.handHolding);

  const DeviceSpec& lan = file.devices[3];
  EXPECT_EQ(lan.bus, BusKind::kLan);
  EXPECT_EQ(lan.modelType, 4);
  EXPECT_EQ(lan.workspace, 3.0);
  EXPECT_EQ(lan.host, "ET1234567");
  EXPECT_EQ(lan.address, "169.254.77.2");
  EXPECT_EQ(lan.udpPort, 63955);
  ASSERT_TRUE(lan.key);
  EXPECT_EQ((*lan.key)[1], 0x01);
  EXPECT_EQ((*lan.key)[15], 0x0F);

  // The third 1394 device has position 2, hence 1000 + 2; the EPP and LAN devices before it do not
  // move the number.
  EXPECT_EQ(file.devices[4].serial, 1002u);
  EXPECT_EQ(file.OnBus(BusKind::k1394).size(), 3u);
}

// One bad device entry with the line and part of the message it must give. The line counts the
// four lines the test puts in front of the text.
struct BadCase {
  const char* text;
  int line;
  const char* message;
};

class BadEntry : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadEntry, IsRefusedWithItsLineAndGivesNoDevices) {
  const BadCase& c = GetParam();
  const std::string text = std::string("[device]\nbus = 1394\nmodel = CORVO\n[device]\n") + c.text;
  const SimulationFile file = ParseSimulationText(text, "bad.sim");
  EXPECT_TRUE(file.devices.empty());
  ASSERT_EQ(file.errors.size(), 1u) << ::testing::PrintToString(file.errors);
  EXPECT_THAT(file.errors[0], HasSubstr("bad.sim:" + std::to_string(c.line) + ": "));
  EXPECT_THAT(file.errors[0], HasSubstr(c.message));
}

const BadCase kBadCases[] = {
    {"bus = 1394\nmodel = CORVO\ncolour = red\n", 7, "unknown key 'colour'"},
    {"model = CORVO\n", 4, "required key 'bus'"},
    {"bus = 1394\n", 4, "required key 'model'"},
    {"bus = usb\nmodel = CORVO\n", 5, "bad bus 'usb'"},
    {"bus = 1394\nmodel = corvo\n", 6, "unknown model 'corvo'"},
    {"bus = 1394\nmodel = CORVO\nserial = -5\n", 7, "key 'serial'"},
    {"bus = 1394\nmodel = CORVO\nserial = 4294967296\n", 7, "key 'serial'"},
    {"bus = 1394\nmodel = CORVO\nserial = 12ab\n", 7, "key 'serial'"},
    {"bus = 1394\nmodel = CORVO\nserial = 1000\n", 4, "already the serial of the device on line 1"},
    {"bus = 1394\nmodel = CORVO\nfirmware = 70000\n", 7, "key 'firmware'"},
    {"bus = 1394\nmodel = CORVO\nrevision = 16\n", 7, "key 'revision'"},
    {"bus = 1394\nmodel = CORVO\nhand = Free\n", 7, "key 'hand' (hold or free)"},
    {"bus = 1394\nmodel = CORVO\nworkspace = 1.5\n", 7, "comes in one size"},
    {"bus = 1394\nmodel = A\nworkspace = 2.0\n", 7, "1.0, 1.5 or 3.0"},
    {"bus = 1394\nmodel = 2DOF\npose = 0, 0, 0\n", 7, "has 2 joints"},
    {"bus = 1394\nmodel = CORVO\npose = 0, x\n", 7, "key 'pose'"},
    {"bus = 1394\nmodel = CORVO\nport = 1\n", 7, "belongs to bus = epp"},
    {"bus = epp\nmodel = P\n", 4, "required key 'port'"},
    {"bus = epp\nmodel = P\nport = 4\n", 7, "key 'port'"},
    {"bus = epp\nmodel = P\nport = 1\nserial = 5\n", 8, "belongs to bus = 1394"},
    {"bus = lan\nmodel = P\naddress = 10.0.0.1\n", 4, "required key 'host'"},
    {"bus = lan\nmodel = P\nhost = ET1\n", 4, "required key 'address'"},
    {"bus = lan\nmodel = P\nhost = ET1.local\naddress = 10.0.0.1\n", 7, "key 'host'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.256\n", 8, "key 'address'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0\n", 8, "key 'address'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nudpport = 0\n", 9, "key 'udpport'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nkey = 00010203\n", 9, "key 'key'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nbutton = down\n", 9, "key 'button'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nmac = 0123456789abcdef0123456789abcdef0\n", 9,
     "key 'mac'"},
    {"bus = 1394\nmodel = CORVO\nbutton = pressed\n", 7, "belongs to bus = lan"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nackstatus = 1,,2\n", 9, "key 'ackstatus'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nackdelay = 10001\n", 9, "key 'ackdelay'"},
    {"bus = lan\nmodel = P\nhost = ET1\naddress = 10.0.0.1\nvariablestatus = 256\n", 9,
     "key 'variablestatus'"},
    {"bus = 1394\nmodel = CORVO\nserial1 = SN1\n", 7, "belongs to bus = lan"},
    {"bus = 1394\nbus = epp\nmodel = P\n", 6, "given twice"},
    {"bus = 1394\nmodel = CORVO\nserial\n", 7, "expected 'key = value'"},
    {"bus = 1394\nmodel = CORVO\nserial =\n", 7, "has no value"},
    {"bus = 1394\nmodel = CORVO\n[devices]\n", 7, "unknown section"},
    {"bus = 1394\nmodel = CORVO\n[device\n", 7, "must end with ']'"},
};

// Each row becomes a test of its own, so a failing entry does not hide the ones after it.
INSTANTIATE_TEST_SUITE_P(SimulationFile, BadEntry, ::testing::ValuesIn(kBadCases));

// The parser goes on after an error and lists the messages in the order of their lines. Exactly
// three also means that a model with an unknown name is not reported a second time as missing.
TEST(SimulationFile, EveryBadEntryGetsItsOwnMessage) {
  const SimulationFile file =
      ParseSimulationText("bus = 1394\n[device]\nbus = 1394\nmodel = X\nfoo = 1\n", "f");
  EXPECT_TRUE(file.devices.empty());
  ASSERT_EQ(file.errors.size(), 3u);
  EXPECT_THAT(file.errors[0], HasSubstr("f:1: 'bus' stands outside"));
  EXPECT_THAT(file.errors[1], HasSubstr("f:4: unknown model"));
  EXPECT_THAT(file.errors[2], HasSubstr("f:5: unknown key 'foo'"));
}

// The first device sets the optional network keys and the second sets none, so a value carried
// over from one section to the next would show in the second.
TEST(SimulationFile, NetworkDeviceButtonAndIdentityTexts) {
  const SimulationFile file = ParseSimulationText(
      "[device]\nbus = lan\nmodel = CORVO\nhost = ET1\naddress = 10.0.0.1\nbutton = pressed\n"
      "firmwareversion = 6.0.2\nserial1 = A-1\nserial2 = B-2\nmac = 02:00:00:00:00:09\n"
      "ackstatus = 99, 0, 1\nacksilence = 2\nackdelay = 250\nvariablestatus = 5\n"
      "[device]\nbus = lan\nmodel = CORVO\nhost = ET2\naddress = 10.0.0.2\n",
      "f");
  ASSERT_TRUE(file.ok()) << ::testing::PrintToString(file.errors);
  const DeviceSpec& a = file.devices[0];
  EXPECT_TRUE(a.buttonPressed);
  EXPECT_EQ(a.firmwareVersion, "6.0.2");
  EXPECT_EQ(a.serialNumber1, "A-1");
  EXPECT_EQ(a.serialNumber2, "B-2");
  EXPECT_EQ(a.macAddress, "02:00:00:00:00:09");
  // The list keeps its order and accepts blanks after the commas.
  EXPECT_EQ(a.ackStatuses, (std::vector<uint32_t>{99, 0, 1}));
  EXPECT_EQ(a.ackSilence, 2u);
  EXPECT_EQ(a.ackDelayMs, 250u);
  EXPECT_EQ(a.variableStatus, 5);
  const DeviceSpec& b = file.devices[1];
  EXPECT_FALSE(b.buttonPressed);
  // A text that was not given is absent, which differs from an empty one.
  EXPECT_FALSE(b.firmwareVersion);
  EXPECT_FALSE(b.macAddress);
  EXPECT_TRUE(b.ackStatuses.empty());
  EXPECT_EQ(b.ackDelayMs, 0u);
}

// Keys and section names are compared without ASCII letter case only: a Turkish locale, whose
// lower case of 'I' is a dotless i, must not turn "SERIAL" into an unknown key.
TEST(SimulationFile, KeysFoldTheirLetterCaseTheSameUnderEveryLocale) {
  // The upper-case keys contain the letter I, as in DEVICE, SERIAL and DESCRIPTOR, which is where
  // Turkish case rules differ.
  const char* text =
      "[DEVICE]\nBUS = 1394\nMODEL = CORVO\nSERIAL = 0x10\nDESCRIPTOR = Corvo_Basic\n"
      "[Device]\nBus = LAN\nModel = P\nHOST = ETI1\nADDRESS = 169.254.77.2\n";
  // The empty name stands for a first pass that leaves the locale alone; the second pass must read
  // the same devices under tr_TR.
  for (const char* source : {"", "tr_TR"}) {
    SCOPED_TRACE(*source != 0 ? source : "C");
    // Optional, so that the first pass creates no locale object, and declared inside the loop so
    // that it ends with its pass.
    std::optional<testsupport::ScopedLocale> locale;
    if (*source != 0) {
      locale.emplace(source);
      // The skip leaves the test on systems that lack the locale, after the first pass has already
      // been checked.
      if (!locale->Active()) GTEST_SKIP() << locale->Reason();
    }
    const SimulationFile file = ParseSimulationText(text, "upper.sim");
    ASSERT_TRUE(file.ok()) << file.errors.front();
    ASSERT_EQ(file.devices.size(), 2u);
    EXPECT_EQ(file.devices[0].serial, 16u);
    EXPECT_EQ(file.devices[0].descriptor, "Corvo_Basic");
    // The bus name is compared without letter case as well, since "LAN" is accepted. Model names
    // are not: the table above has 'corvo' refused.
    EXPECT_EQ(file.devices[1].bus, BusKind::kLan);
    EXPECT_EQ(file.devices[1].host, "ETI1");
  }
}

// A file without devices is valid, so callers tell it from a bad one by ok() and not by the empty
// list.
TEST(SimulationFile, AnEmptyFileHasNoDevicesAndNoErrors) {
  const SimulationFile file = ParseSimulationText("; nothing\n\n", "f");
  EXPECT_TRUE(file.ok());
  EXPECT_TRUE(file.devices.empty());
}

// In "A#1 # note" the first hash touches the text before it and stays; the second follows a blank
// and starts a comment, and that blank is trimmed off.
TEST(SimulationFile, ValuesKeepAHashThatIsNotAComment) {
  const SimulationFile file =
      ParseSimulationText("[device]\nbus=1394\nmodel=CORVO\ndescriptor=A#1 # note\n", "f");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.devices[0].descriptor, "A#1");
}

TEST(SimulationFile, AFileThatCannotBeReadIsNamed) {
  const SimulationFile missing = ReadSimulationFile("/nonexistent/tandrel.sim");
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_THAT(missing.errors[0], HasSubstr("/nonexistent/tandrel.sim"));
  // On Linux a directory can be opened for reading and only the read itself fails, so a check of
  // the open alone would miss this case.
  const SimulationFile directory = ReadSimulationFile("/tmp");
  ASSERT_EQ(directory.errors.size(), 1u);
  EXPECT_THAT(directory.errors[0], HasSubstr("/tmp: cannot be read"));
}

// The process's simulation is read once, so each case runs in a fresh child process.
class ProcessSimulationTest : public ::testing::Test {
 protected:
  // This style starts the test program anew for the child instead of only forking, so nothing the
  // parent has already loaded is inherited. The child runs the test body again from its start,
  // including the call to Write, and therefore uses a file of its own.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // A file in a folder of this process's own; a static one, so that the folder also goes when
  // a death test's child process ends with std::exit.
  std::string Write(const std::string& text) {
    static const testsupport::TempDir dir("sim");
    // The test's name serves as the file name, so tests that share the folder do not overwrite
    // each other's file.
    const std::string path = dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
};

// The EPP device between the two must be left out and must not use up a position: the P6 is second
// on the bus and gets serial 1001. The size is compared first, so the indexing after it is only
// reached with two devices.
TEST_F(ProcessSimulationTest, TheBusHoldsTheFilesDevicesInOrder) {
  const std::string path = Write(
      "[device]\nbus = 1394\nmodel = CORVO\nserial = 77\n"
      "[device]\nbus = epp\nmodel = P\nport = 0\n"
      "[device]\nbus = 1394\nmodel = P6\nfirmware = 189\n");
  EXPECT_EXIT(
      {
        setenv("TANDREL_SIMULATION", path.c_str(), 1);
        const auto devices = Bus1394::Instance().Devices();
        const bool good = devices.size() == 2 && devices[0]->Serial() == 77 &&
                          devices[0]->Arm().Model().modelType == 5 && devices[1]->Serial() == 1001 &&
                          devices[1]->Firmware() == 189 && devices[1]->Arm().Arms() == 2;
        std::exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessSimulationTest, ABadFileGivesAMessageAndNoDevices) {
  const std::string path = Write("[device]\nbus = 1394\nmodel = CORVO\n[device]\nbus = 1394\nmodel = Q\n");
  EXPECT_EXIT(
      {
        setenv("TANDREL_SIMULATION", path.c_str(), 1);
        std::exit(Bus1394::Instance().Devices().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ":6: unknown model 'Q'.*\n.*no simulated devices");
}

// The variable is removed in the child, as it may be set in the environment the tests run in.
// Having no simulation is not an error, so ok() must hold as well.
TEST_F(ProcessSimulationTest, WithoutTheVariableThereAreNoDevices) {
  EXPECT_EXIT(
      {
        unsetenv("TANDREL_SIMULATION");
        std::exit(Bus1394::Instance().Devices().empty() && ProcessSimulation().ok() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sim
