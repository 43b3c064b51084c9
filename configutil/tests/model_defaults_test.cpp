// The model rules without widgets: the gathering of the dialog's choices into a record, the
// high-force rule, the interface rules, the 1394 lookup of the basic Corvo and the fresh
// records the Defaults and Add buttons make.
#include "src/model_defaults.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devaccess/ieee1394_lookup.h"
#include "sim/bus1394.h"
#include "testing/config_root.h"

namespace {

using namespace configutil;

// Degrees to radians, rounded to nine decimals. Most angle checks below compare exactly, so a more
// precise factor here would make them fail.
constexpr double kDeg = 0.017453293;

// Sets the fields the tests share and leaves the boxes, adapter and pairing key at their defaults,
// so a test assigns only what it varies. All six angle texts must be readable numbers, or
// gathering reports a failure.
DialogChoices Choices(const char* model, const char* workspace, const char* interface) {
  DialogChoices choices;
  choices.deviceName = "Left";
  choices.modelText = model;
  choices.workspaceText = workspace;
  choices.interfaceText = interface;
  choices.resetAngleTexts = {"0.000000", "0.000000", "0.000000", "0.000000", "0.000000", "0.000000"};
  return choices;
}

// Holds the record that gathering writes into. The record lives for a whole test, so values from
// one Gather call are still there at the next, and several tests rely on that.
class ModelDefaults : public ::testing::Test {
 protected:
  // The simulated bus is a single shared instance, so devices left by one test would be found by
  // the next. The name matters too: "Default TANDReL" follows its own serial rule, which "Left"
  // avoids.
  void SetUp() override {
    sim::Bus1394::Instance().RemoveAllDevices();
    std::strcpy(record_.name, "Left");
  }
  void TearDown() override { sim::Bus1394::Instance().RemoveAllDevices(); }

  // Messages are cleared first, so a test sees only those of the latest call. The record and
  // angles are not cleared; a test that needs a blank record must assign one.
  int Gather(const DialogChoices& choices) {
    messages_.clear();
    return GatherDevice(choices, record_, angles_, &messages_).result;
  }
  // A failed assertion here returns from this helper only, and the calling test goes on.
  void AddDevice(uint32_t serial, const std::string& descriptor = "") {
    sim::Device1394Options options;
    options.serial = serial;
    options.descriptor = descriptor;
    ASSERT_NE(sim::Bus1394::Instance().AddDevice(options), nullptr);
  }

  testsupport::ConfigRoot config_{"modeldefaults"};
  CTandrelDevice record_;
  std::array<double, 6> angles_{};
  QStringList messages_;
};

// Expected values straight from the model table.
struct GatherCase {
  const char* name;
  const char* model;
  const char* workspace;
  const char* interface;
  // An input, the state of the box, and not the expected value. The record's own flag also depends
  // on the workspace.
  bool highForce;
  int modelType;
  int cardType;
  double l1;
  // Compared with Reduction[0]; the field counts from one and the array from zero.
  double reduction1;
  double stiffness;
  double maxForce;
  double continuousForce;
  double damping;
  int gimbal;
  double offsetY;
};

// The doubles are compared exactly, so scaled values are written as products instead of rounded
// results. High force multiplies the forces and damping by 4.4 and divides the reduction by it:
// 8.5 * 4.4 gives 37.4 as maximum force. The Tabla rows differ only in interface, and stiffness
// falls from 1.0 on the parallel port to 0.77775 on 1394 and 0.50001 on LAN.
TEST_F(ModelDefaults, GatheringTakesTheModelsColumnAndRules) {
  const GatherCase cases[] = {
      {"grandis 1.5 high force", "Grandis", "1.5", "Parallel port", true, 1, 1, 209.55, 0.076912 / 4.4, 1.0,
       8.5 * 4.4, 1.4 * 4.4, 0.002 * 4.4, 0, 0.0},
      {"grandis 3.0 high force box has no effect", "Grandis", "3.0", "Parallel port", true, 1, 1, 457.2,
       0.07555, 0.3, 22.0, 3.0, 0.0012, 0, 0.0},
      {"grandis 1.0", "Grandis", "1.0", "1394 port", false, 1, 3, 139.7, 0.11507, 0.6, 8.5, 1.4, 0.002, 0,
       0.0},
      {"six-axis on the parallel port is a double port", "Grandis 6 DOF", "1.5", "Parallel port", false, 4, 2,
       209.55, 0.076912, 0.6, 8.5, 1.4, 0.0012, 1, 0.0},
      {"six-axis 3.0 high force box has no effect", "Grandis 6 DOF", "3.0", "Parallel port", true, 4, 2,
       457.2, 0.07555, 0.3, 22.0, 3.0, 0.0012, 1, 0.0},
      {"tabla parallel", "Tabla", "", "Parallel port", false, 3, 1, 133.35, 0.052297, 1.0, 7.9, 1.75, 0.005,
       1, -100.0},
      {"tabla 1394", "Tabla", "", "1394 port", false, 3, 3, 133.35, 0.052297, 0.77775, 7.9, 1.75, 0.005, 1,
       -100.0},
      {"tabla lan", "Tabla", "", "LAN port", false, 3, 5, 133.35, 0.052297, 0.50001, 7.9, 1.75, 0.005, 1,
       -100.0},
      {"corvo", "Corvo", "", "1394 port", false, 5, 3, 133.35, 0.13403, 0.5, 3.3, 0.88, 0.003, 1, -110.0},
      {"ulmar", "Ulmar", "", "Parallel port", false, 6, 1, 133.35, 0.052297, 0.6, 7.9, 1.75, 0.005, 1,
       -100.0},
      {"null device", "NULL", "", "NULL port", false, 7, 4, 133.35, 0.052297, 1.0, 7.9, 1.75, 0.005, 1, 0.0},
      {"halvern", "Halvern Controller", "", "1394 port", false, 8, 3, 57.0, 1.0 / 57.0, 0.5, 30.0, 8.57,
       0.003, 0, 0.0},
  };
  for (const GatherCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A blank record for each row keeps values of the previous row from satisfying a check. It
    // also wipes the name, which is why the name is copied in again.
    record_ = CTandrelDevice();
    std::strcpy(record_.name, "Left");
    DialogChoices choices = Choices(c.model, c.workspace, c.interface);
    choices.highForce = c.highForce;
    choices.pinch = true;
    choices.noAttachments = true;
    ASSERT_EQ(Gather(choices), 0) << messages_.join("\n").toStdString();
    EXPECT_EQ(record_.ModelType, c.modelType);
    EXPECT_EQ(record_.CardType, c.cardType);
    EXPECT_EQ(record_.L1, c.l1);
    EXPECT_EQ(record_.Reduction[0], c.reduction1);
    EXPECT_EQ(record_.NominalMaxStiffness, c.stiffness);
    EXPECT_EQ(record_.NominalMaxForce, c.maxForce);
    EXPECT_EQ(record_.NominalMaxContinuousForce, c.continuousForce);
    EXPECT_EQ(record_.NominalMaxDamping, c.damping);
    EXPECT_EQ(record_.Gimbal, c.gimbal);
    EXPECT_EQ(record_.WorkspaceOffset[1], c.offsetY);
    // Both conditions are needed: the 3.0 rows have the box ticked and still expect 0.
    EXPECT_EQ(record_.HighForce, c.highForce && std::string(c.workspace) == "1.5" ? 1 : 0);
  }
  // Reads what the last row left in the record, so the Halvern row must stay at the end of the
  // table.
  EXPECT_EQ(record_.Reduction[1], 1.0 / 57.0);
}

// The box for no attachments wins over the others, as the row with all four ticked gives 0.
// Otherwise thumb alone gives 3, pinch with thumb 1, pinch with scissors 2, and pinch alone 0.
TEST_F(ModelDefaults, SixAxisAttachmentsFollowTheBoxes) {
  struct {
    bool pinch, thumb, scissors, none;
    int expected;
  } cases[] = {{false, true, false, false, 3},
               {true, true, false, false, 1},
               {true, false, true, false, 2},
               {true, true, true, true, 0},
               {true, false, false, false, 0}};
  for (const auto& c : cases) {
    DialogChoices choices = Choices("Grandis 6 DOF", "1.5", "Parallel port");
    choices.pinch = c.pinch;
    choices.thumb = c.thumb;
    choices.scissors = c.scissors;
    choices.noAttachments = c.none;
    ASSERT_EQ(Gather(choices), 0);
    // The record is carried from row to row, so the 0 that follows the 2 also shows that the
    // option is written again and not left standing.
    EXPECT_EQ(record_.Extra6DOFOption, c.expected);
  }
}

TEST_F(ModelDefaults, ParallelPortOptionsOnlyOnThePort) {
  DialogChoices choices = Choices("Tabla", "", "Parallel port");
  choices.swInterrupt = true;
  choices.daisyChain = true;
  choices.adapterIndex = 2;
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SoftwareInterrupt, 1);
  EXPECT_EQ(record_.Channel, 1);
  // The list index counts from zero and the stored device from one, so index 2 becomes 3.
  EXPECT_EQ(record_.EPPDevice, 3);
  // The daisy chain is the Tabla arm's alone; neither option exists off the parallel port.
  choices.modelText = "Grandis";
  choices.workspaceText = "1.0";
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.Channel, 0);
  EXPECT_EQ(record_.SoftwareInterrupt, 1);
  // The interrupt box stays ticked, so the 0 below comes from the change of interface alone.
  choices.interfaceText = "1394 port";
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SoftwareInterrupt, 0);
}

TEST_F(ModelDefaults, BadModelLeavesTheRecordAndEmptyModelIsRefused) {
  // The copy is compared byte by byte after the call, so a change to any field shows, including
  // one no other test looks at.
  const CTandrelDevice before = record_;
  EXPECT_EQ(Gather(Choices("Mystery", "1.5", "Parallel port")), -1);
  EXPECT_EQ(std::memcmp(&before, &record_, sizeof record_), 0);
  EXPECT_EQ(messages_, QStringList({"The selected model is invalid.",
                                    "Invalid model detected in current TANDReL device."}));
  // Empty text has its own result, 1 instead of -1, and a single message. What it does to the
  // record is not checked here.
  EXPECT_EQ(Gather(Choices("", "1.5", "Parallel port")), 1);
  EXPECT_EQ(messages_, QStringList({"Invalid Model Type in current TANDReL device."}));
}

TEST_F(ModelDefaults, UnreadableResetAngleRevertsToTheModelsDefaults) {
  DialogChoices choices = Choices("Corvo", "", "1394 port");
  choices.resetAngleTexts[4] = "abc";
  EXPECT_NE(Gather(choices), 0);
  EXPECT_TRUE(messages_.contains("Failed to get the Reset Angles from GUI, reverting to default values."));
  // Only the text at index 4 is unreadable, yet 3 and 5, which read as zero, take the defaults as
  // well. One bad text discards the others, and the record is filled in although the result is not
  // 0.
  EXPECT_EQ(record_.ResetAngle[3], -150 * kDeg);
  EXPECT_EQ(record_.ResetAngle[4], 240 * kDeg);
  EXPECT_EQ(record_.ResetAngle[5], -150 * kDeg);
}

TEST_F(ModelDefaults, ResetAnglesAreReadInTheFormatTheyWereWrittenIn) {
  DialogChoices choices = Choices("Corvo", "", "1394 port");
  choices.resetAngleTexts = {"0.000000", "0.000000", "0.000000", "-150.000000", "240.000000", "-150.000000"};
  choices.resetAngleFormat = AngleFormat::Degrees;
  ASSERT_EQ(Gather(choices), 0);
  // The expected value is 240 * 0.017453293, about 4.18879. The tolerance is tight: converting
  // with a full-precision pi / 180 would differ by about 1.15e-7 and fail.
  EXPECT_NEAR(record_.ResetAngle[4], 240 * kDeg, 1e-7);
}

TEST_F(ModelDefaults, CorvoBasicByItsDescriptorAndAnyDeviceTakesTheFirstSerial) {
  // The order of these two calls matters, since the checks below expect 4242 as the first device
  // on the bus.
  AddDevice(4242, "Corvo_Basic");
  AddDevice(5151);
  DialogChoices choices = Choices("Corvo", "", "1394 port");
  // No attached device has this serial, so gathering takes the first one. Its descriptor then
  // lowers the Corvo's force from 3.3 to 3.0.
  record_.SerialNumber1394 = -1;
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SerialNumber1394, 4242);
  EXPECT_EQ(record_.NominalMaxForce, 3.0);
  // Another model on the same device keeps its force; the serial is looked up for every model.
  choices.modelText = "Tabla";
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.NominalMaxForce, 7.9);
  // A full Corvo by its own serial.
  record_.SerialNumber1394 = 5151;
  choices.modelText = "Corvo";
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SerialNumber1394, 5151);
  EXPECT_EQ(record_.NominalMaxForce, 3.3);
  // "Default TANDReL" takes the first device unless its own serial is attached.
  std::strcpy(record_.name, "Default TANDReL");
  // This serial is not attached either, so the record goes back to the first device, 4242.
  record_.SerialNumber1394 = 777;
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SerialNumber1394, 4242);
}

// With an empty bus and no item selected, the configured serial survives, and this counts as
// success without a message.
TEST_F(ModelDefaults, NoDeviceListedKeepsTheConfiguredSerial) {
  record_.SerialNumber1394 = 4242;
  DialogChoices choices = Choices("Corvo", "", "1394 port");
  choices.adapterIndex = -1;
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SerialNumber1394, 4242);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
  // With a device listed, the item's serial is taken.
  choices.adapterIndex = 0;
  // On 1394 the serial travels in the item's data, whereas the parallel port derives its device
  // number from the index.
  choices.adapterData = QVariant(uint(5151));
  AddDevice(5151);
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_EQ(record_.SerialNumber1394, 5151);
}

TEST_F(ModelDefaults, NetworkRecordTakesTheChosenHostAndKey) {
  DialogChoices choices = Choices("Corvo", "", "LAN port");
  choices.selectedHostName = "ET1000";
  choices.pairingKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(Gather(choices), 0);
  EXPECT_STREQ(record_.HostName, "ET1000");
  // The key is 16 raw bytes without a terminator, so it is compared by length and not as a string.
  EXPECT_EQ(std::memcmp(record_.SafetyKey, choices.pairingKey.data(), 16), 0);
  EXPECT_EQ(record_.CardType, 5);
}

TEST_F(ModelDefaults, FreshRecords) {
  record_.id = 3;
  record_.EPPDevice = 2;
  record_.SerialNumber1394 = 99;
  int flags = 0;
  QStringList messages;
  DialogChoices choices = Choices("Corvo", "", "1394 port");
  // The identity, meaning name, id, port device and serial, comes from the current record, while
  // model, card, angles and limits come from the requested kind. The dialog's Corvo on 1394 has no
  // influence here.
  auto tabla = CreateTemporaryRecord(kTempTabla, record_, choices, &flags, &messages);
  ASSERT_NE(tabla, nullptr);
  EXPECT_STREQ(tabla->name, "Left");
  EXPECT_EQ(tabla->id, 3);
  EXPECT_EQ(tabla->EPPDevice, 2);
  EXPECT_EQ(tabla->SerialNumber1394, 99);
  EXPECT_EQ(tabla->ModelType, kModelTabla);
  EXPECT_EQ(tabla->CardType, kCardEPP);
  EXPECT_EQ(tabla->ResetAngle[3], -165 * kDeg);
  EXPECT_EQ(tabla->ResetAngle[4], 165 * kDeg);
  EXPECT_EQ(tabla->NominalMaxForce, 7.9);
  EXPECT_EQ(flags, 0x0C);

  // This kind does follow the dialog, so the same choices now give a Corvo on 1394. The flags drop
  // from 0x0C to 0x08, which shows they are overwritten and not added to the earlier value.
  auto kept = CreateTemporaryRecord(kTempFromModelList, record_, choices, &flags, &messages);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->ModelType, kModelCorvo);
  EXPECT_EQ(kept->CardType, kCard1394);
  EXPECT_EQ(flags, 0x08);

  auto reversed = CreateTemporaryRecord(kTemp6DOFReversed, record_, choices, &flags, &messages);
  ASSERT_NE(reversed, nullptr);
  EXPECT_EQ(reversed->ModelType, kModelGrandis6DOF);
  // These are 90 and 180 degrees by the rounded factor: 90 * 0.017453293 is 1.57079637. The
  // comparison is exact, so pi / 2 at full precision would not match.
  EXPECT_EQ(reversed->ResetAngle[3], 1.57079637);
  EXPECT_EQ(reversed->ResetAngle[5], 3.14159274);
  EXPECT_EQ(reversed->NominalMaxTorqueForce, 515.0);

  auto halvern = CreateTemporaryRecord(kTempHalvern, record_, choices, &flags, &messages);
  EXPECT_EQ(halvern->Gimbal, 0);
  EXPECT_EQ(halvern->CardType, kCard1394);
  auto none = CreateTemporaryRecord(0, record_, choices, &flags, &messages);
  EXPECT_EQ(none->ModelType, kModelNull);
  EXPECT_EQ(none->CardType, kCardNull);

  choices.modelText = "Mystery";
  // An unknown model text yields no record at all. The list of messages is shared by the calls
  // above and not cleared between them, so the check looks for the message anywhere in it.
  EXPECT_EQ(CreateTemporaryRecord(kTempFromModelList, record_, choices, &flags, &messages), nullptr);
  EXPECT_TRUE(messages.contains("Invalid model detected in current TANDReL device."));
}

// The interface list shows, for each card type it offers, the text the gathering turns back
// into that card type.
TEST_F(ModelDefaults, EachOfferedCardTypeHasTheInterfaceTextItIsGatheredFrom) {
  struct Case {
    int card;
    const char* text;
  };
  for (const Case& c : {Case{kCardEPP, "Parallel port"}, Case{kCard1394, "1394 port"},
                        Case{kCardNull, "NULL port"}, Case{kCardLAN, "LAN port"}}) {
    // Fatal, so that a missing name is not passed on to Choices as a null text.
    ASSERT_NE(InterfaceNameOf(c.card), nullptr) << c.card;
    EXPECT_STREQ(InterfaceNameOf(c.card), c.text);
    record_ = CTandrelDevice();
    std::strcpy(record_.name, "Left");
    // The Tabla suits this round trip because it keeps "Parallel port" as the single-port card;
    // the six-axis Grandis would turn the same text into the double port.
    ASSERT_EQ(Gather(Choices("Tabla", "1.5", InterfaceNameOf(c.card))), 0) << c.text;
    EXPECT_EQ(record_.CardType, c.card) << c.text;
  }
  // Both parallel cards would share one text, so the double one has no name and is reached through
  // the model instead. An unknown card number gets a null pointer too, so callers must check the
  // result.
  EXPECT_EQ(InterfaceNameOf(kCardDoubleEPP), nullptr) << "the list offers the parallel port once";
  EXPECT_EQ(InterfaceNameOf(99), nullptr);
}

}  // namespace
