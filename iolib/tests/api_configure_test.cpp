// Turning a configuration record into the device record: the checks, the per-model tables and
// options, and the serial text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "api/iolib_api.h"
#include "api/model_tables.h"
#include "devaccess/tandrel_device.h"
#include "sim/bus1394.h"
#include "support/api_open_sandbox.h"

namespace {

// ConfigureTandrel gives this one code both for a configuration that does not exist and for values
// that its checks refuse, such as channel 4 or links of no known size. A test that expects it
// cannot tell the two apart by the code alone.
constexpr int kNotFound = -5;
constexpr int kNotConfigured = -22;
// Expected resolutions are written as kTwoPi divided by the counts of a turn and compared exactly.
// Another form of the same value could differ in its last bit and fail EXPECT_EQ.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The using-declarations make these members public here, so a test can run the configuration step
// or the serial text step by itself.
class ConfigurableApi : public CIOLibAPI {
 public:
  using CIOLibAPI::CIOLibAPI;
  using CIOLibAPI::ConfigureTandrel;
  using CIOLibAPI::LoadTandrelSerialNumber;
};

// A test writes a configuration through the sandbox, configures from it and reads the records
// back. ConfigureArm keeps its object in api_ for data() and info(); tests that compare several
// configurations or names build local objects instead.
class Configure : public ApiOpenSandbox {
 protected:
  // Configures `lines` as the configuration "Arm"; the configuration's result.
  int ConfigureArm(std::initializer_list<std::string> lines) {
    WriteConfig("Arm", lines);
    // A new object for each call, so no value of an earlier configuration can carry over. It also
    // ends the old object: a reference taken from data() or info() must not be used after the next
    // ConfigureArm.
    api_ = std::make_unique<ConfigurableApi>();
    return api_->ConfigureTandrel("Arm");
  }
  // Usable only after ConfigureArm, since api_ is null until then.
  const _TANDREL_DEVICE_DATA& data() const { return api_->m_DeviceData; }
  const _TANDREL_INFO_STRUCT& info() const { return api_->m_Info; }

  std::unique_ptr<ConfigurableApi> api_;
};

TEST_F(Configure, RecordChecks) {
  // The tests that expect ModelType=NULL to configure with 0 call this first.
  AllowNullDevice();
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    int result;
  };
  // The rows stand on both sides of each limit. Channels 0 and 3 pass while -1 and 4 do not, and
  // the null device passes even with channel 9. Grandis A takes three link lengths, 139.7, 209.55
  // and 457.2, and both links must agree; six-axis takes the last two. Tabla accepts any lengths,
  // and Corvo passes with none given.
  const Case cases[] = {
      {"channel 0", {"ModelType=A", "CardType=EPP", "L1=139.7", "L2=139.7", "Channel=0"}, 0},
      {"channel 3 passes here (the connection refuses it)",
       {"ModelType=A", "CardType=EPP", "L1=139.7", "L2=139.7", "Channel=3"},
       0},
      {"channel 4", {"ModelType=A", "CardType=EPP", "L1=139.7", "L2=139.7", "Channel=4"}, kNotFound},
      {"channel -1", {"ModelType=A", "CardType=EPP", "L1=139.7", "L2=139.7", "Channel=-1"}, kNotFound},
      {"no card for a real arm", {"ModelType=A", "CardType=NULL", "L1=139.7", "L2=139.7"}, kNotConfigured},
      {"null device, whatever the card", {"ModelType=NULL", "CardType=EPP", "Channel=9"}, 0},
      {"Grandis A 1.0", {"ModelType=A", "CardType=EPP", "L1=139.7", "L2=139.7"}, 0},
      {"Grandis A 1.5", {"ModelType=A", "CardType=DBLEPP", "L1=209.55", "L2=209.55"}, 0},
      {"Grandis A 3.0", {"ModelType=A", "CardType=EPP", "L1=457.2", "L2=457.2"}, 0},
      {"Grandis A of no known size", {"ModelType=A", "CardType=EPP", "L1=133.35", "L2=133.35"}, kNotFound},
      {"Grandis A with mixed links", {"ModelType=A", "CardType=EPP", "L1=139.7", "L2=209.55"}, kNotFound},
      {"six-axis 1.0 does not exist", {"ModelType=P6", "CardType=EPP", "L1=139.7", "L2=139.7"}, kNotFound},
      {"six-axis 1.5", {"ModelType=P6", "CardType=EPP", "L1=209.55", "L2=209.55"}, 0},
      {"six-axis 3.0", {"ModelType=P6", "CardType=EPP", "L1=457.2", "L2=457.2"}, 0},
      {"Tabla, any links", {"ModelType=P", "CardType=EPP", "L1=1", "L2=2"}, 0},
      {"Corvo, any links", {"ModelType=CORVO", "CardType=EPP"}, 0},
      {"Ulmar", {"ModelType=ULMAR", "CardType=EPP"}, 0},
      {"two-axis controller", {"ModelType=2DOF", "CardType=1394"}, kNotFound},  // no 1394 device
  };
  for (const Case& c : cases) {
    std::string text;
    // ConfigureArm takes an initializer_list, which cannot be made from a row's vector, so the
    // file text is joined here and written whole, replacing that of the row before.
    for (const std::string& line : c.lines) text += line + "\n";
    WriteText(configDir() / "Arm.config", text);
    ConfigurableApi api;
    EXPECT_EQ(api.ConfigureTandrel("Arm"), c.result) << c.why;
  }
}

TEST_F(Configure, AMissingConfigurationIsNotFound) {
  // Another configuration does exist, so the -5 below is about the name asked for and not about an
  // empty folder.
  WriteConfig("Arm", {"ModelType=CORVO", "CardType=EPP"});
  ConfigurableApi api;
  EXPECT_EQ(api.ConfigureTandrel("Other"), kNotFound);
  ConfigurableApi prefixed;
  EXPECT_EQ(prefixed.ConfigureTandrel("kvwdgOther"), kNotFound);
  // The prefix clears the flag before the look-up fails: a failed configuration without the prefix
  // leaves it at 1, as the upper-case case in the next test shows.
  EXPECT_EQ(prefixed.m_DeviceData.watchdogEnabled, 0);
}

TEST_F(Configure, TheWatchdogPrefixConfiguresTheRest) {
  WriteConfig("Arm1", {"ModelType=CORVO", "CardType=EPP"});
  ConfigurableApi api;
  // The prefix is cut off before the look-up: "kvwdgArm1" finds the configuration "Arm1", and the
  // device is named without the prefix.
  ASSERT_EQ(api.ConfigureTandrel("kvwdgArm1"), 0);
  EXPECT_STREQ(api.m_DeviceName, "Arm1");
  EXPECT_EQ(api.m_DeviceData.watchdogEnabled, 0);
  // In upper case the prefix stays part of the name, so a configuration called "KVWDGArm1" is
  // looked for and the watchdog flag keeps its value of 1.
  ConfigurableApi upper;
  EXPECT_EQ(upper.ConfigureTandrel("KVWDGArm1"), kNotFound) << "the prefix is lower case";
  EXPECT_EQ(upper.m_DeviceData.watchdogEnabled, 1);
}

TEST_F(Configure, GimbalAndItsFilterSize) {
  struct Case {
    std::vector<std::string> lines;
    uint8_t hasGimbal;
    uint32_t filterSize;
  };
  // Corvo, Tabla and Ulmar have a gimbal even where the file says Gimbal=0; Grandis A goes by the
  // file. The filter size is held within 1 to 200, so 0 becomes 1 and 500 becomes 200. Without a
  // gimbal it is 1 whatever was asked, as the Grandis A row with 7 shows.
  const Case cases[] = {
      {{"ModelType=CORVO", "Gimbal=0", "FilterGimbalSize=0"}, 1, 1},
      {{"ModelType=CORVO", "Gimbal=0", "FilterGimbalSize=500"}, 1, 200},
      {{"ModelType=CORVO", "FilterGimbalSize=200"}, 1, 200},
      {{"ModelType=P", "Gimbal=0", "FilterGimbalSize=7"}, 1, 7},
      {{"ModelType=ULMAR", "Gimbal=0", "FilterGimbalSize=7"}, 1, 7},
      {{"ModelType=A", "L1=139.7", "L2=139.7", "Gimbal=0", "FilterGimbalSize=7"}, 0, 1},
      {{"ModelType=A", "L1=139.7", "L2=139.7", "Gimbal=1", "FilterGimbalSize=7"}, 1, 7},
  };
  for (const Case& c : cases) {
    // The rows leave out the card, which a real arm needs: with a null card the result would be
    // -22.
    std::string text = "CardType=EPP\n";
    for (const std::string& line : c.lines) text += line + "\n";
    WriteText(configDir() / "Arm.config", text);
    ConfigurableApi api;
    ASSERT_EQ(api.ConfigureTandrel("Arm"), 0) << text;
    EXPECT_EQ(api.m_DeviceData.hasGimbal, c.hasGimbal) << text;
    // The flag is kept in two records, and both must agree with the model's rule.
    EXPECT_EQ(api.m_Info.hasGimbal, c.hasGimbal) << text;
    EXPECT_EQ(api.m_DeviceData.gimbalFilterSize, c.filterSize) << text;
  }
}

TEST_F(Configure, TheNullDeviceEndsBeforeTheCard) {
  AllowNullDevice();
  // The card and host name are given on purpose: neither may reach the record of a null device,
  // whose host name reads "N/A".
  ASSERT_EQ(ConfigureArm({"ModelType=NULL", "CardType=LAN", "HostName=ET1234567"}), 0);
  EXPECT_EQ(data().modelType, kModelNull);
  EXPECT_EQ(data().descriptor.cardType, 0) << "no card, no device search";
  EXPECT_STREQ(data().descriptor.hostName, "N/A");
}

TEST_F(Configure, RecordValuesReachTheDeviceRecord) {
  // The number in a key is not the same kind of index throughout. L3 and Reduction1 count from one
  // and land in linkLength[2] and reduction[0], while ResetAngle3 and WorkspaceOffset2 count from
  // zero and land in elements 3 and 2.
  ASSERT_EQ(ConfigureArm({"ModelType=P6", "CardType=DBLEPP", "L1=209.55", "L2=209.55", "L3=12.5", "Channel=1",
                          "EPPDevice=3", "SoftwareInterrupt=5", "Extra6DOFOption=2", "Ulmar3Button=4",
                          "Reduction1=1.5", "Reduction6=6.5", "NominalMaxStiffness=1.25",
                          "NominalMaxTorqueContinuousForce=0.75", "ResetAngle3=0.5", "WorkspaceOffset2=-35",
                          "HostName=somewhere", "SafetyKey=000102030405060708090a0b0c0d0e0f"}),
            0);
  const _TANDREL_DEVICE_DATA& d = data();
  EXPECT_EQ(d.modelType, kModelGrandis6DOF);
  EXPECT_EQ(d.sixDof, 1);
  EXPECT_EQ(d.descriptor.cardType, kCardDoubleEPP);
  EXPECT_EQ(d.descriptor.channel, 1);
  EXPECT_EQ(d.descriptor.portIndex, 3) << "the file holds the port index itself";
  // SoftwareInterrupt and Ulmar3Button are reduced to flags, so 5 and 4 both become 1.
  // Extra6DOFOption keeps its number, because its value 2 is the pinch type.
  EXPECT_EQ(d.descriptor.softwareInterrupt, 1);
  EXPECT_STREQ(d.descriptor.hostName, "somewhere");
  // The key text has two hexadecimal digits for each byte, in order, so its 32 digits fill all 16
  // bytes.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.descriptor.safetyKey[i], i);
  EXPECT_EQ(d.pinchType, 2);
  EXPECT_EQ(info().pinchType, 2);
  EXPECT_EQ(d.threeButton, 1);
  EXPECT_EQ(d.ratioElbowCoupling, 0);
  EXPECT_EQ(d.linkLength[2], 12.5);
  EXPECT_EQ(d.reduction[0], 1.5);
  EXPECT_EQ(d.reduction[5], 6.5);
  EXPECT_EQ(d.nominalMaxStiffness, 1.25);
  EXPECT_EQ(d.nominalMaxTorqueContinuousForce, 0.75);
  EXPECT_EQ(d.resetAngle[3], 0.5);
  EXPECT_EQ(d.workspaceOffset[2], -35.0);
  // A host name was given, but the card is a parallel-port one, so no serial text is taken from
  // it.
  EXPECT_STREQ(api_->m_SerialNumber, "Unavailable");
  EXPECT_EQ(d.maxVelocitySquared, 1440000.0);
  EXPECT_EQ(d.updateCount, 0);
}

TEST_F(Configure, ElbowCouplingByModel) {
  for (const char* model : {"P", "CORVO", "ULMAR"}) {
    ASSERT_EQ(ConfigureArm({std::string("ModelType=") + model, "CardType=EPP"}), 0) << model;
    EXPECT_EQ(data().ratioElbowCoupling, 1) << model;
  }
  // Grandis A needs its links here because its size selects the tables; the three models above
  // configure without them.
  ASSERT_EQ(ConfigureArm({"ModelType=A", "CardType=EPP", "L1=139.7", "L2=139.7"}), 0);
  EXPECT_EQ(data().ratioElbowCoupling, 0);
}

TEST_F(Configure, CorvoTablesAndClipLevels) {
  ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=EPP"}), 0);
  const _TANDREL_DEVICE_DATA& d = data();
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(d.motorCode[axis], 8);
    EXPECT_EQ(d.dacPerUnit[axis], 513.708);
    EXPECT_EQ(d.maxMotorCommand[axis], 63.0);
    // The clip level equals the motor's limit. MotorSaturationTable alone leaves saturation at 0
    // for this same code 8.
    EXPECT_EQ(d.saturation[axis], 63.0) << "the Corvo arm clips its motor commands";
    EXPECT_EQ(d.radiansPerCount[axis], kTwoPi / 2048);
    EXPECT_EQ(d.thermal.maxTemperature[axis], 95.0);
  }
  // The last three axes have motor code 0, and so no command to clip, but they still have an
  // encoder resolution.
  for (int axis = 3; axis < 6; ++axis) {
    EXPECT_EQ(d.motorCode[axis], 0);
    EXPECT_EQ(d.saturation[axis], 0.0);
    EXPECT_EQ(d.radiansPerCount[axis], kTwoPi / 4915);
  }
  EXPECT_EQ(d.dacBudget, 0xB000) << "not on IEEE 1394: no basic board to look at";
  EXPECT_EQ(info().isCorvo, 1);
  EXPECT_EQ(info().isParallelPort, 1);
  EXPECT_EQ(info().workspace[0], -210);
  EXPECT_EQ(info().workspace[18], -90);
}

TEST_F(Configure, TheCorvoBasicBoardHasTheSmallerBudget) {
  for (const auto& [descriptor, budget] :
       {std::pair<const char*, int32_t>{"Corvo_Basic", 0x6FFF}, {"Corvo", 0xB000}}) {
    // The bus is shared and would keep the device of the first pass. Both passes use serial 55, so
    // the old board has to go before the new one is added.
    sim::Bus1394::Instance().RemoveAllDevices();
    sim::Device1394Options options;
    options.serial = 55;
    options.descriptor = descriptor;
    ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
    ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=1394", "1394SerialNumber=55"}), 0);
    EXPECT_EQ(data().dacBudget, budget) << descriptor;
    EXPECT_EQ(info().isIeee1394, 1);
    // The serial is padded with leading zeros to eleven digits, so 55 becomes nine zeros and 55.
    EXPECT_STREQ(api_->m_SerialNumber, "00000000055");
  }
}

TEST_F(Configure, TwoAxisControllerTables) {
  sim::Device1394Options options;
  options.arm.modelType = kModel2DOF;
  ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
  // The simulated device keeps its default serial, and the serial number -1 in the configuration
  // still finds it.
  ASSERT_EQ(ConfigureArm({"ModelType=2DOF", "CardType=1394", "1394SerialNumber=-1"}), 0);
  const _TANDREL_DEVICE_DATA& d = data();
  EXPECT_EQ(d.thermal.ampsPerCount[0], 0.000048828125);
  EXPECT_EQ(d.thermal.ampsPerCount[1], 0.000048828125);
  EXPECT_EQ(d.thermal.ampsPerCount[2], 0.0001318359375) << "the third motor keeps its table value";
  EXPECT_EQ(d.radiansPerCount[0], kTwoPi / 2000);
  EXPECT_EQ(d.radiansPerCount[1], kTwoPi / 2000);
  EXPECT_EQ(d.radiansPerCount[2], 0.0);
  EXPECT_EQ(d.dacBudget, 0xB000);
  // 66.9 is the limit of motor code 7, which this model uses, and it serves as the clip level too.
  EXPECT_EQ(d.saturation[0], 66.9);
  EXPECT_EQ(info().workspace[4], 107);
}

TEST_F(Configure, SixAxisTables) {
  // The size matters to the values below: at 209.55 the arm axes would have 4000 counts a turn
  // instead of 10000.
  ASSERT_EQ(ConfigureArm({"ModelType=P6", "CardType=EPP", "L1=457.2", "L2=457.2"}), 0);
  const _TANDREL_DEVICE_DATA& d = data();
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(d.motorCode[axis], 90);
    EXPECT_EQ(d.dacPerUnit[axis], 41.61015873015873);
    EXPECT_EQ(d.maxMotorCommand[axis], 1070.0);
    EXPECT_EQ(d.radiansPerCount[axis], kTwoPi / 10000);
  }
  for (int axis = 3; axis < 6; ++axis) {
    EXPECT_EQ(d.motorCode[axis], 15);
    EXPECT_EQ(d.dacPerUnit[axis], 3193.7621832358677);
    EXPECT_EQ(d.maxMotorCommand[axis], 6.75);
    EXPECT_EQ(d.saturation[axis], 0.0) << "only the Corvo and two-axis arms clip";
    EXPECT_EQ(d.radiansPerCount[axis], kTwoPi / 2048);
    EXPECT_EQ(d.thermal.maxTemperature[axis], 100.0);
  }
  EXPECT_EQ(d.dacBudget, -1);
  EXPECT_EQ(info().isSixDof, 1);
  EXPECT_EQ(info().workspace[3], 1330);
}

TEST_F(Configure, TheVelocityFilterIsSetForAThousandHertz) {
  ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=EPP"}), 0);
  const VelocityFilterState& f = data().velocityFilter;
  // A first-order low-pass has K = tan(pi * cutoff / rate), here tan(pi * 50 / 1000) = tan(pi /
  // 20), about 0.1584. That gives b0 = b1 = 0.1367 and a1 = 0.7265. As b0 + b1 equals 1 - a1, a
  // steady velocity passes unchanged when a1 weights the previous output with a plus sign.
  const double k = std::tan(std::numbers::pi / 20.0);
  EXPECT_DOUBLE_EQ(f.K, k);
  EXPECT_DOUBLE_EQ(f.b0, k / (k + 1.0));
  EXPECT_DOUBLE_EQ(f.b1, f.b0);
  EXPECT_DOUBLE_EQ(f.a1, (1.0 - k) / (k + 1.0));
  EXPECT_EQ(f.cutoff, 50.0);
  EXPECT_EQ(data().nominalRate, 1000.0);
  EXPECT_EQ(data().instantRate, 1000.0);
  // The bounds lie 10 percent either side of the nominal 1000.
  EXPECT_EQ(data().rateUpperBound, 1100.0);
  EXPECT_EQ(data().rateLowerBound, 900.0);
}

TEST_F(Configure, InkwellOverrideByOptionOrEnvironment) {
  // The override is the bit of value 8 in ConfigOption. 8 sets it, while 7 has only the three
  // lower bits and does not.
  ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=EPP", "ConfigOption=8"}), 0);
  EXPECT_EQ(data().inkwellOverride, 1);
  ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=EPP", "ConfigOption=7"}), 0);
  EXPECT_EQ(data().inkwellOverride, 0);
  EXPECT_EQ(data().velocityFilter.flags, 0) << "the device velocity options are for network devices";
  EXPECT_EQ(data().thermal.updateType, 0);
  Environment("KVX_CORVO_OVERRIDE_INKWELL", "");
  ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=EPP"}), 0);
  EXPECT_EQ(data().inkwellOverride, 0) << "an empty value is no override";
  // This configuration has no ConfigOption, so the 1 can come only from the environment. The
  // variable stays set for later calls, which is why the ConfigOption cases run before it.
  Environment("KVX_CORVO_OVERRIDE_INKWELL", "1");
  ASSERT_EQ(ConfigureArm({"ModelType=CORVO", "CardType=EPP"}), 0);
  EXPECT_EQ(data().inkwellOverride, 1);
}

TEST_F(Configure, PinchCalibrationIsReadWithTheConfiguration) {
  // The calibration file is found by the configuration's name in parentheses, so it has to match
  // the "Arm" that ConfigureArm uses.
  WriteText(configDir() / "Pinch Calibration (Arm)", "PinchMin 120 \nPinchMax 3900 \n");
  ASSERT_EQ(ConfigureArm({"ModelType=P6", "CardType=EPP", "L1=209.55", "L2=209.55", "Extra6DOFOption=1"}), 0);
  EXPECT_EQ(data().pinchCalibrated, 1);
  EXPECT_EQ(data().pinchMin, 120);
  EXPECT_EQ(data().pinchMax, 3900);
  // With the file gone, the same configuration must fall back to uncalibrated, with a range of 0
  // to 1 that still has a width.
  std::filesystem::remove(configDir() / "Pinch Calibration (Arm)");
  ASSERT_EQ(ConfigureArm({"ModelType=P6", "CardType=EPP", "L1=209.55", "L2=209.55", "Extra6DOFOption=1"}), 0);
  EXPECT_EQ(data().pinchCalibrated, 0);
  EXPECT_EQ(data().pinchMin, 0);
  EXPECT_EQ(data().pinchMax, 1);
}

TEST_F(Configure, NetworkSerialTextFromTheHostName) {
  struct Case {
    const char* hostName;
    const char* serial;
  };
  // The rows fit one rule: drop the first two characters and the last six, and require a digit at
  // the start of what is left. "ET1234567-local" gives "1234567", and "ET1234567" has nine
  // characters and keeps one, "1". "ET12345" is too short, and "ETX234567-local" would start with
  // X. Only the first character is checked, so "9-----" passes.
  const Case cases[] = {
      {"ET1234567-local", "1234567"},     {"ET1234567", "1"},     {"ET12345", "Unavailable"},
      {"ETX234567-local", "Unavailable"}, {"N/A", "Unavailable"}, {"AB9-----------", "9-----"},
  };
  for (const Case& c : cases) {
    CTandrelDevice record;
    record.CardType = kCardLAN;
    std::strcpy(record.HostName, c.hostName);
    ConfigurableApi api;
    api.LoadTandrelSerialNumber(&record);
    EXPECT_STREQ(api.m_SerialNumber, c.serial) << c.hostName;
  }
  // The host name is that of the first row, which gave a serial; only the card type differs.
  CTandrelDevice epp;
  epp.CardType = kCardEPP;
  std::strcpy(epp.HostName, "ET1234567-local");
  ConfigurableApi api;
  api.LoadTandrelSerialNumber(&epp);
  EXPECT_STREQ(api.m_SerialNumber, "Unavailable") << "only network devices are named by their host";
}

// ---------------------------------------------------------------------------------------------
// The tables on their own.

TEST(ModelTables, WorkspaceRowsByModelAndSize) {
  struct Case {
    int32_t model;
    double l;
    int32_t first;
    int32_t last;
  };
  // Each row checks the first and last of the workspace values, indexes 0 and 18. Both ends are
  // needed: at 209.55 Grandis A and six-axis both start at -390 but end at -80 and -31. Models
  // whose size does not matter get a length of 1.0.
  const Case cases[] = {
      {kModelGrandisA, 139.7, -260, -10},    {kModelGrandisA, 209.55, -390, -80},
      {kModelGrandisA, 457.2, -870, 210},    {kModelGrandis6DOF, 209.55, -390, -31},
      {kModelGrandis6DOF, 457.2, -870, 210}, {kModelTabla, 1.0, -210, -80},
      {kModelUlmar, 1.0, -210, -80},         {kModelCorvo, 1.0, -210, -90},
      {kModel2DOF, 1.0, -30, -90},
  };
  for (const Case& c : cases) {
    _TANDREL_DEVICE_DATA data{};
    data.modelType = c.model;
    data.linkLength[0] = data.linkLength[1] = c.l;
    _TANDREL_INFO_STRUCT info{};
    ASSERT_TRUE(FillDeviceInfo(info, data)) << c.model << " " << c.l;
    EXPECT_EQ(info.workspace[0], c.first) << c.model << " " << c.l;
    EXPECT_EQ(info.workspace[18], c.last) << c.model << " " << c.l;
  }
  _TANDREL_DEVICE_DATA sixSmall{};
  sixSmall.modelType = kModelGrandis6DOF;
  // 139.7 is a valid size for Grandis A but not for six-axis, so the refusal depends on model and
  // size together.
  sixSmall.linkLength[0] = sixSmall.linkLength[1] = 139.7;
  _TANDREL_INFO_STRUCT info{};
  EXPECT_FALSE(FillDeviceInfo(info, sixSmall));
  sixSmall.modelType = kModelNull;
  EXPECT_FALSE(FillDeviceInfo(info, sixSmall));
}

TEST(ModelTables, InformationFlags) {
  _TANDREL_DEVICE_DATA data{};
  // An Ulmar counts as Tabla style in the information record. Its link lengths stay zero here,
  // since its row does not depend on size.
  data.modelType = kModelUlmar;
  data.descriptor.cardType = kCardLAN;
  data.hasGimbal = 1;
  data.pinchType = 1;
  _TANDREL_INFO_STRUCT info{};
  ASSERT_TRUE(FillDeviceInfo(info, data));
  EXPECT_EQ(info.hasGimbal, 1);
  EXPECT_EQ(info.isSixDof, 0);
  EXPECT_EQ(info.isTablaStyle, 1);
  EXPECT_EQ(info.isIeee1394, 0);
  EXPECT_EQ(info.pinchType, 1);
  EXPECT_EQ(info.isGrandisA, 0);
  EXPECT_EQ(info.isCorvo, 0);
  EXPECT_EQ(info.isNetwork, 1);
  EXPECT_EQ(info.isParallelPort, 0);
}

TEST(ModelTables, EncoderResolutions) {
  struct Case {
    int32_t model;
    double l;
    int32_t arm;
    int32_t gimbal;
    int32_t last;
  };
  // The columns are counts a turn for axes 0 to 2, for axes 3 and 4, and for axis 5. Ulmar is the
  // only row where the last axis differs from the other two gimbal axes, 5174 against 2000.
  const Case cases[] = {
      {kModelGrandisA, 139.7, 4000, 2000, 2000},     {kModelGrandisA, 209.55, 4000, 2000, 2000},
      {kModelGrandisA, 457.2, 10000, 2000, 2000},    {kModelTabla, 5.0, 4096, 4468, 4468},
      {kModelGrandis6DOF, 209.55, 4000, 2048, 2048}, {kModelGrandis6DOF, 457.2, 10000, 2048, 2048},
      {kModelCorvo, 5.0, 2048, 4915, 4915},          {kModelUlmar, 5.0, 4096, 2000, 5174},
  };
  for (const Case& c : cases) {
    _TANDREL_DEVICE_DATA data{};
    // The record is still all zero, so model and lengths are taken from the arguments and not from
    // the record.
    ASSERT_TRUE(EncoderResolutionTable(data, c.l, c.l, c.model)) << c.model;
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(data.radiansPerCount[axis], kTwoPi / c.arm) << c.model;
    EXPECT_EQ(data.radiansPerCount[3], kTwoPi / c.gimbal) << c.model;
    EXPECT_EQ(data.radiansPerCount[4], kTwoPi / c.gimbal) << c.model;
    EXPECT_EQ(data.radiansPerCount[5], kTwoPi / c.last) << c.model;
  }
  _TANDREL_DEVICE_DATA data{};
  EXPECT_FALSE(EncoderResolutionTable(data, 139.7, 139.7, kModelGrandis6DOF));
  EXPECT_FALSE(EncoderResolutionTable(data, 139.7, 139.7, kModelNull));
  EXPECT_FALSE(EncoderResolutionTable(data, 139.7, 139.7, 2)) << "code 2 is not used";
}

TEST(ModelTables, MotorRows) {
  struct Case {
    int32_t model;
    double l;
    int32_t code;
    double dacPerUnit;
    int32_t budget;
  };
  // Grandis A has the same motors at 139.7 and 209.55, and code 90 only at 457.2. Six-axis is not
  // among these rows because its last three axes have motors of their own, which the check for
  // code 0 below would refuse.
  const Case cases[] = {
      {kModelGrandisA, 139.7, 20, 114.2936867806069, -1},
      {kModelGrandisA, 209.55, 20, 114.2936867806069, -1},
      {kModelGrandisA, 457.2, 90, 41.61015873015873, -1},
      {kModelTabla, 1.0, 7, 340.0, 30340},
      {kModelUlmar, 1.0, 7, 340.0, 30340},
      {kModel2DOF, 1.0, 7, 918.3856502242153, 0xB000},
  };
  for (const Case& c : cases) {
    _TANDREL_DEVICE_DATA data{};
    ASSERT_TRUE(ModelMotorTable(data, 0, c.l, c.l, c.model)) << c.model;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(data.motorCode[axis], c.code) << c.model;
      EXPECT_EQ(data.dacPerUnit[axis], c.dacPerUnit) << c.model;
    }
    for (int axis = 3; axis < 6; ++axis) EXPECT_EQ(data.motorCode[axis], 0) << c.model;
    EXPECT_EQ(data.dacBudget, c.budget) << c.model;
  }
  _TANDREL_DEVICE_DATA data{};
  EXPECT_FALSE(ModelMotorTable(data, 0, 100.0, 100.0, kModelGrandisA));
  EXPECT_FALSE(ModelMotorTable(data, 0, 139.7, 139.7, kModelNull));
}

TEST(ModelTables, SaturationTableRefusesUnknownMotors) {
  _TANDREL_DEVICE_DATA data{};
  // Each code stands at the same index as its limit below. Code 0 is accepted and has a limit of
  // 0.0.
  const int32_t codes[6] = {7, 8, 15, 20, 90, 0};
  const double limits[6] = {66.9, 63.0, 6.75, 241.0, 1070.0, 0.0};
  std::copy(codes, codes + 6, data.motorCode);
  // Filled with a value other than zero, so that the 0.0 expected below proves the function clears
  // saturation.
  std::fill(data.saturation, data.saturation + 6, 5.0);
  ASSERT_TRUE(MotorSaturationTable(data));
  for (int axis = 0; axis < 6; ++axis) {
    EXPECT_EQ(data.maxMotorCommand[axis], limits[axis]);
    EXPECT_EQ(data.saturation[axis], 0.0);
  }
  // The unknown code is on the last axis on purpose. A function that wrote limits while it checked
  // would already have put 66.9 over the 1.0 of axis 0, so all codes have to be checked before the
  // first write.
  data.motorCode[5] = 16;
  data.maxMotorCommand[0] = 1.0;
  EXPECT_FALSE(MotorSaturationTable(data));
  EXPECT_EQ(data.maxMotorCommand[0], 1.0) << "nothing changes when a code is unknown";
}

}  // namespace
