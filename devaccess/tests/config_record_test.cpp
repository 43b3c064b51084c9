// The configuration record and its .config text: writer format, reader rules, round trips.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devaccess/config_text.h"
#include "devaccess/tandrel_device.h"
#include "support/config_sandbox.h"

namespace {

using devaccess_testing::ConfigSandbox;
namespace fs = std::filesystem;

// Every field but name and id, so that two records can be compared whole.
void ExpectSameFields(const CTandrelDevice& a, const CTandrelDevice& b) {
  EXPECT_EQ(a.ModelType, b.ModelType);
  EXPECT_EQ(a.Ulmar3Button, b.Ulmar3Button);
  // Doubles are compared exactly, with no tolerance. A round trip passes only for values that the
  // file's six decimals can give back, so test values have to be chosen with that in mind.
  EXPECT_EQ(a.L1, b.L1);
  EXPECT_EQ(a.L2, b.L2);
  EXPECT_EQ(a.L3, b.L3);
  EXPECT_EQ(a.CardType, b.CardType);
  EXPECT_EQ(a.Channel, b.Channel);
  EXPECT_EQ(a.Extra6DOFOption, b.Extra6DOFOption);
  EXPECT_EQ(a.SoftwareInterrupt, b.SoftwareInterrupt);
  // The label adds one because the file's keys run from Reduction1 to Reduction6, while those of
  // ResetAngle and WorkspaceOffset start at 0.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.Reduction[i], b.Reduction[i]) << "Reduction" << i + 1;
  EXPECT_EQ(a.HighForce, b.HighForce);
  EXPECT_EQ(a.Gimbal, b.Gimbal);
  EXPECT_EQ(a.ReverseHandle, b.ReverseHandle);
  EXPECT_EQ(a.NominalMaxStiffness, b.NominalMaxStiffness);
  EXPECT_EQ(a.NominalMaxDamping, b.NominalMaxDamping);
  EXPECT_EQ(a.NominalMaxForce, b.NominalMaxForce);
  EXPECT_EQ(a.NominalMaxContinuousForce, b.NominalMaxContinuousForce);
  EXPECT_EQ(a.NominalMaxTorqueStiffness, b.NominalMaxTorqueStiffness);
  EXPECT_EQ(a.NominalMaxTorqueDamping, b.NominalMaxTorqueDamping);
  EXPECT_EQ(a.NominalMaxTorqueForce, b.NominalMaxTorqueForce);
  EXPECT_EQ(a.NominalMaxTorqueContinuousForce, b.NominalMaxTorqueContinuousForce);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.ResetAngle[i], b.ResetAngle[i]) << "ResetAngle" << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.WorkspaceOffset[i], b.WorkspaceOffset[i]) << "WorkspaceOffset" << i;
  EXPECT_EQ(a.EPPDevice, b.EPPDevice);
  EXPECT_EQ(a.SerialNumber1394, b.SerialNumber1394);
  // A key may hold zero bytes, so all of it is compared as memory; a string comparison would stop
  // at the first zero.
  EXPECT_EQ(std::memcmp(a.SafetyKey, b.SafetyKey, sizeof a.SafetyKey), 0);
  EXPECT_STREQ(a.HostName, b.HostName);
  EXPECT_EQ(a.ConfigOption, b.ConfigOption);
  EXPECT_EQ(a.FilterGimbalSize, b.FilterGimbalSize);
}

// Fixture whose records are written to and read from real files in the sandbox, so the tests cover
// path building and file replacement along with the text format.
class ConfigRecordTest : public ConfigSandbox {
 protected:
  // A default record that differs from a fresh one only in its name. ReadConfig and WriteConfig
  // derive the file from that name, so two records named alike share one file. The name must fit
  // the field with its terminator.
  static CTandrelDevice Named(const char* name) {
    CTandrelDevice device;
    std::strcpy(device.name, name);
    return device;
  }
};

// What other programs and older files rely on: 41 lines, in this order, "%f" doubles, LF ends.
TEST_F(ConfigRecordTest, FreshRecordIsWrittenInTheFileFormat) {
  CTandrelDevice device = Named("Left");
  ASSERT_TRUE(device.WriteConfig());
  // The record's EPPDevice of 1 appears as 0, since the file holds the index one lower. The angles
  // show the rounding: -5*pi/6 is written as -2.617994 and 4*pi/3 as 4.188790.
  EXPECT_EQ(ReadText(ConfigFile("Left")),
            "ModelType=CORVO\n"
            "L1=133.350000\n"
            "L2=133.350000\n"
            "L3=0.000000\n"
            "CardType=1394\n"
            "Channel=0\n"
            "Extra6DOFOption=0\n"
            "Reduction1=0.134030\n"
            "Reduction2=0.132996\n"
            "Reduction3=0.132820\n"
            "Reduction4=1.000000\n"
            "Reduction5=0.000000\n"
            "Reduction6=0.000000\n"
            "HighForce=0\n"
            "Gimbal=1\n"
            "ReverseHandle=0\n"
            "NominalMaxStiffness=0.500000\n"
            "NominalMaxDamping=0.003000\n"
            "NominalMaxForce=3.300000\n"
            "NominalMaxContinuousForce=0.880000\n"
            "NominalMaxTorqueStiffness=0.000000\n"
            "NominalMaxTorqueDamping=0.000000\n"
            "NominalMaxTorqueForce=0.000000\n"
            "NominalMaxTorqueContinuousForce=0.000000\n"
            "ResetAngle0=0.000000\n"
            "ResetAngle1=0.000000\n"
            "ResetAngle2=0.000000\n"
            "ResetAngle3=-2.617994\n"
            "ResetAngle4=4.188790\n"
            "ResetAngle5=-2.617994\n"
            "WorkspaceOffset0=0.000000\n"
            "WorkspaceOffset1=-110.000000\n"
            "WorkspaceOffset2=-35.000000\n"
            "EPPDevice=0\n"
            "1394SerialNumber=-1\n"
            "SoftwareInterrupt=0\n"
            "Ulmar3Button=0\n"
            "HostName=N/A\n"
            "SafetyKey=00000000000000000000000000000000\n"
            "ConfigOption=0\n"
            "FilterGimbalSize=150\n");
}

TEST_F(ConfigRecordTest, FileIsPrivateToItsOwner) {
  CTandrelDevice device = Named("Left");
  ASSERT_TRUE(device.WriteConfig());
  // The mask drops the special mode bits, so the comparison is with the nine read, write and
  // execute bits alone.
  EXPECT_EQ(fs::status(ConfigFile("Left")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigRecordTest, FreshRecordReadsBackUnchanged) {
  CTandrelDevice written = Named("Left");
  ASSERT_TRUE(written.WriteConfig());
  // A second record does the reading. Reading into the one just written would hide a key that was
  // never restored.
  CTandrelDevice read = Named("Left");
  ASSERT_TRUE(read.ReadConfig());
  // The default reset angles come back rounded to six decimals, everything else exactly.
  CTandrelDevice expected;
  // Comparison is exact, so the expected angles have to be the decimal values of the file, not the
  // multiples of pi the constructor computes.
  expected.ResetAngle[3] = expected.ResetAngle[5] = -2.617994;
  expected.ResetAngle[4] = 4.188790;
  ExpectSameFields(read, expected);
}

TEST_F(ConfigRecordTest, EveryFieldSurvivesAWriteAndARead) {
  // The file is read into a fresh record, so a value unlike its default proves that its line was
  // both written and read.
  CTandrelDevice written = Named("Arm");
  written.ModelType = kModelGrandis6DOF;
  written.Ulmar3Button = 1;
  written.L1 = 209.55;
  // The smallest step six decimals can hold, with a sign: it must come back neither as zero nor as
  // positive. The next value tests the other end with a large magnitude.
  written.L2 = -0.000001;
  written.L3 = 1e9;
  written.CardType = kCardLAN;
  written.Channel = 3;
  written.Extra6DOFOption = 2;
  written.SoftwareInterrupt = 1;
  // Multiples of a quarter have short exact decimals, so they return bit for bit.
  for (int i = 0; i < 6; ++i) written.Reduction[i] = 0.25 * (i + 1);
  written.HighForce = 1;
  written.Gimbal = 0;
  written.ReverseHandle = 1;
  written.NominalMaxStiffness = 1.25;
  written.NominalMaxDamping = 0.0005;
  written.NominalMaxForce = 12.5;
  written.NominalMaxContinuousForce = 2.5;
  written.NominalMaxTorqueStiffness = 0.125;
  written.NominalMaxTorqueDamping = 0.000125;
  written.NominalMaxTorqueForce = 0.5;
  written.NominalMaxTorqueContinuousForce = 0.375;
  for (int i = 0; i < 6; ++i) written.ResetAngle[i] = -1.5 + i;
  written.WorkspaceOffset[0] = 10.5;
  written.WorkspaceOffset[1] = -20.25;
  written.WorkspaceOffset[2] = 30.125;
  written.EPPDevice = 4;
  // With bit 31 set this is -2147483647 as a signed number, and the file holds it in that form.
  written.SerialNumber1394 = static_cast<int32_t>(0x80000001u);
  // The bytes fall from 0xF1 through 0xE2 to 0x10 and are all different, so swapped digits or
  // bytes in the wrong order would show.
  for (int i = 0; i < 16; ++i) written.SafetyKey[i] = static_cast<uint8_t>(0xF1 - 15 * i);
  std::strcpy(written.HostName, "TDV-20260614");
  // Bit 31 of the option bits must survive: it reads back as an unsigned value.
  written.ConfigOption = 0xFFFFFFFFu;
  written.FilterGimbalSize = 200;
  ASSERT_TRUE(written.WriteConfig());

  CTandrelDevice read = Named("Arm");
  ASSERT_TRUE(read.ReadConfig());
  ExpectSameFields(read, written);
}

// Values at the ends of their types round-trip too; the port index wraps as a 32-bit word.
TEST_F(ConfigRecordTest, ExtremeIntegersSurviveAWriteAndARead) {
  // INT32_MIN less one wraps to 2147483647 in the file, and adding one on reading wraps it back.
  // INT32_MIN + 1 is written as INT32_MIN, 0 as -1, and INT32_MAX as 2147483646.
  for (int32_t port : {INT32_MIN, INT32_MIN + 1, 0, INT32_MAX}) {
    CTandrelDevice written = Named("Edge");
    written.EPPDevice = port;
    written.Channel = INT32_MIN;
    written.SerialNumber1394 = INT32_MAX;
    // The default is 150, so this shows that a zero is written and read like other values and not
    // passed over.
    written.FilterGimbalSize = 0;
    ASSERT_TRUE(written.WriteConfig());
    CTandrelDevice read = Named("Edge");
    ASSERT_TRUE(read.ReadConfig());
    EXPECT_EQ(read.EPPDevice, port);
    EXPECT_EQ(read.Channel, INT32_MIN);
    EXPECT_EQ(read.SerialNumber1394, INT32_MAX);
    EXPECT_EQ(read.FilterGimbalSize, 0u);
  }
}

struct WriterCase {
  const char* what;
  std::function<void(CTandrelDevice&)> change;
  // The line end is part of the expected text, because the check is a plain search: without it
  // "ModelType=P" would also be found in "ModelType=P6".
  const char* line;
};

TEST_F(ConfigRecordTest, WriterTexts) {
  // The codes are given as bare numbers, which ties each number to its text and would expose a
  // renumbered constant.
  const WriterCase cases[] = {
      {"model A", [](CTandrelDevice& d) { d.ModelType = 1; }, "ModelType=A\n"},
      {"model P", [](CTandrelDevice& d) { d.ModelType = 3; }, "ModelType=P\n"},
      {"model P6", [](CTandrelDevice& d) { d.ModelType = 4; }, "ModelType=P6\n"},
      {"model ULMAR", [](CTandrelDevice& d) { d.ModelType = 6; }, "ModelType=ULMAR\n"},
      {"model NULL", [](CTandrelDevice& d) { d.ModelType = 7; }, "ModelType=NULL\n"},
      {"model 2DOF", [](CTandrelDevice& d) { d.ModelType = 8; }, "ModelType=2DOF\n"},
      {"model without text", [](CTandrelDevice& d) { d.ModelType = 2; }, "ModelType=2\n"},
      {"card EPP", [](CTandrelDevice& d) { d.CardType = 1; }, "CardType=EPP\n"},
      {"card DBLEPP", [](CTandrelDevice& d) { d.CardType = 2; }, "CardType=DBLEPP\n"},
      {"card NULL", [](CTandrelDevice& d) { d.CardType = 4; }, "CardType=NULL\n"},
      {"card LAN", [](CTandrelDevice& d) { d.CardType = 5; }, "CardType=LAN\n"},
      {"card without text", [](CTandrelDevice& d) { d.CardType = 0; }, "CardType=0\n"},
      {"null model has no card",
       [](CTandrelDevice& d) {
         // The model decides over the card: the LAN card set here is written as NULL. Only the
         // text is affected; the record keeps its CardType.
         d.ModelType = 7;
         d.CardType = 5;
       },
       "CardType=NULL\n"},
      {"port index", [](CTandrelDevice& d) { d.EPPDevice = 3; }, "EPPDevice=2\n"},
      {"serial with bit 31",
       [](CTandrelDevice& d) { d.SerialNumber1394 = static_cast<int32_t>(0x89ABCDEFu); },
       "1394SerialNumber=-1985229329\n"},
      {"empty host name", [](CTandrelDevice& d) { d.HostName[0] = '\0'; }, "HostName=\n"},
      {"key in lower case",
       [](CTandrelDevice& d) {
         // The first and last bytes fix the order of the key, and 0x0C shows that a small byte
         // keeps its leading zero.
         d.SafetyKey[0] = 0xAB;
         d.SafetyKey[15] = 0x0C;
       },
       "SafetyKey=ab00000000000000000000000000000c\n"},
      {"unsigned option bits", [](CTandrelDevice& d) { d.ConfigOption = 0x80000000u; },
       "ConfigOption=2147483648\n"},
      {"rounded double", [](CTandrelDevice& d) { d.L3 = 2.0000006; }, "L3=2.000001\n"},
  };
  for (const WriterCase& c : cases) {
    CTandrelDevice device = Named("W");
    c.change(device);
    // ASSERT stops the whole test at a record that was not written, since the file would then
    // still hold the previous case's text.
    ASSERT_TRUE(device.WriteConfig()) << c.what;
    EXPECT_NE(ReadText(ConfigFile("W")).find(c.line), std::string::npos) << c.what << ": no line " << c.line;
  }
}

TEST_F(ConfigRecordTest, CodesWithoutTextReadBackAsZero) {
  CTandrelDevice written = Named("Codes");
  // The line becomes "ModelType=2", a value the reader's table lacks. The fresh record starts with
  // a nonzero model and card, so the zeros below prove that the lines were applied and not
  // skipped.
  written.ModelType = 2;
  written.CardType = 9;
  ASSERT_TRUE(written.WriteConfig());
  CTandrelDevice read = Named("Codes");
  ASSERT_TRUE(read.ReadConfig());
  EXPECT_EQ(read.ModelType, 0);
  EXPECT_EQ(read.CardType, 0);
}

TEST_F(ConfigRecordTest, WriteReplacesALongerFileWhole) {
  // The old file is much longer than a record, so writing over it in place without shortening it
  // would leave a tail of 'x'.
  WriteText(ConfigFile("Left"), std::string(10000, 'x'));
  CTandrelDevice device = Named("Left");
  ASSERT_TRUE(device.WriteConfig());
  const std::string text = ReadText(ConfigFile("Left"));
  // The last line is 21 bytes with its line end, so it must begin exactly 21 bytes before the end
  // of the file.
  EXPECT_EQ(text.rfind("FilterGimbalSize=150\n"), text.size() - 21);
  EXPECT_EQ(text.find("xx"), std::string::npos);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(configDir()), fs::directory_iterator()), 1);
}

// A host name the reader would split or cut is refused, and the old file stays.
TEST_F(ConfigRecordTest, HostNameThatCannotBeReadBackIsRefused) {
  // The first four contain white space that would split the token. BEL and DEL would not split it,
  // but the writer refuses control characters as well.
  const char* names[] = {"two words", "tab\there", "line\nend", "cr\r", "bell\a", "del\x7f"};
  WriteText(ConfigFile("Host"), "HostName=old\n");
  for (const char* hostName : names) {
    CTandrelDevice device = Named("Host");
    std::strcpy(device.HostName, hostName);
    EXPECT_FALSE(device.WriteConfig()) << hostName;
    // The host name is checked before the file is touched, so a refused record cannot damage what
    // was stored earlier.
    EXPECT_EQ(ReadText(ConfigFile("Host")), "HostName=old\n") << hostName;
  }
  CTandrelDevice unterminated = Named("Host");
  // All 256 bytes are filled and no terminator is left. The length check has to refuse this before
  // the name is turned into a string, which would read past the array.
  std::memset(unterminated.HostName, 'h', sizeof unterminated.HostName);
  EXPECT_FALSE(unterminated.WriteConfig());
  EXPECT_EQ(ReadText(ConfigFile("Host")), "HostName=old\n");
}

// Every line must fit the reader's token of 255 characters; the tail of a longer one would be
// read as a line of its own.
TEST_F(ConfigRecordTest, LineLengthIsBoundByTheReadersToken) {
  CTandrelDevice written = Named("Host");
  // "HostName=" takes 9 characters, so 246 more fill the token of 255 exactly. This is the longest
  // host name that can be written.
  std::memset(written.HostName, 'h', 246);
  written.HostName[246] = '\0';
  ASSERT_TRUE(written.WriteConfig());
  CTandrelDevice read = Named("Host");
  ASSERT_TRUE(read.ReadConfig());
  EXPECT_STREQ(read.HostName, written.HostName);

  CTandrelDevice injecting = Named("Host");
  std::memset(injecting.HostName, 'h', 246);
  // The line would have 264 characters. The reader would take the first 255 as the host name and
  // then "Channel=3" as a token of its own, setting a field the record never had.
  std::strcpy(injecting.HostName + 246, "Channel=3");
  EXPECT_FALSE(injecting.WriteConfig());
  // The file from the accepted write is still there, with its host name and with Channel at 0.
  CTandrelDevice unchanged = Named("Host");
  ASSERT_TRUE(unchanged.ReadConfig());
  EXPECT_STREQ(unchanged.HostName, written.HostName);
  EXPECT_EQ(unchanged.Channel, 0);

  // "%f" of 1e300 has 301 integer digits.
  CTandrelDevice huge = Named("Host");
  // With "L1=" and ".000000" the line has 311 characters, over the limit of 255. For 1e200 it has
  // 211 and fits, so the bound applies to number fields too.
  huge.L1 = 1e300;
  EXPECT_FALSE(huge.WriteConfig());
  huge.L1 = 1e200;
  EXPECT_TRUE(huge.WriteConfig());
  CTandrelDevice large = Named("Host");
  ASSERT_TRUE(large.ReadConfig());
  EXPECT_EQ(large.L1, 1e200);
}

// One text for the reader and the change it should make. The text is a std::string and not a C
// string because one case has NUL bytes inside it.
struct ReaderCase {
  const char* what;
  std::string text;
  // Applied to a fresh record: the fields the text must change.
  std::function<void(CTandrelDevice&)> expect;
};

// Each text is read into a default record and compared with another default record changed by
// `expect`. Fields a case does not mention are therefore checked as well: they must keep their
// defaults.
TEST_F(ConfigRecordTest, ReaderRules) {
  using D = CTandrelDevice;
  // This fills one token exactly, so text that follows without white space starts the next token.
  const std::string longHost = "HostName=" + std::string(246, 'x');
  const ReaderCase cases[] = {
      {"only a model line", "ModelType=ULMAR\n", [](D& d) { d.ModelType = 6; }},
      {"model letter case", "ModelType=Corvo\n", [](D& d) { d.ModelType = 0; }},
      {"unknown model", "ModelType=P7\n", [](D& d) { d.ModelType = 0; }},
      {"card letter case", "CardType=lan\n", [](D& d) { d.CardType = 0; }},
      {"every model text", "ModelType=2DOF", [](D& d) { d.ModelType = 8; }},
      {"every card text", "CardType=DBLEPP", [](D& d) { d.CardType = 2; }},
      {"CR LF line ends", "ModelType=P6\r\nCardType=LAN\r\nHostName=abc\r\n",
       [](D& d) {
         // The carriage return counts as white space, so it ends the value and does not become
         // part of it.
         d.ModelType = 4;
         d.CardType = 5;
         std::strcpy(d.HostName, "abc");
       }},
      {"other white space", "Channel=1\tHighForce=1\vGimbal=0\fReverseHandle=1 L3=2",
       [](D& d) {
         // Line ends have no special role: tab, vertical tab, form feed and blank separate the
         // pairs just as well.
         d.Channel = 1;
         d.HighForce = 1;
         d.Gimbal = 0;
         d.ReverseHandle = 1;
         d.L3 = 2.0;
       }},
      {"port index", "EPPDevice=2\n", [](D& d) { d.EPPDevice = 3; }},
      {"empty value and bare key skipped", "HostName=\nChannel\nChannel=2\n", [](D& d) { d.Channel = 2; }},
      {"key matched whole", "L10=5.0\nL=1\nl1=2\n", [](D&) {}},
      {"unknown keys", "Colour=red =7 ==\n", [](D&) {}},
      {"last occurrence wins", "Channel=1 Channel=3\n", [](D& d) { d.Channel = 3; }},
      {"value after the first '='", "HostName=a=b\n", [](D& d) { std::strcpy(d.HostName, "a=b"); }},
      {"reverse handle", "ReverseHandle=1\n", [](D& d) { d.ReverseHandle = 1; }},
      {"integer with junk", "Channel=2x\n", [](D& d) { d.Channel = 2; }},
      {"integer without digits", "Gimbal=yes\n", [](D& d) { d.Gimbal = 0; }},
      {"signed saturation", "Channel=99999999999 HighForce=-99999999999\n",
       [](D& d) {
         // Numbers beyond the range stop at the nearest limit and do not wrap round.
         d.Channel = INT32_MAX;
         d.HighForce = INT32_MIN;
       }},
      {"unsigned top value", "ConfigOption=4294967295\n", [](D& d) { d.ConfigOption = 4294967295u; }},
      {"unsigned saturation", "ConfigOption=99999999999\n", [](D& d) { d.ConfigOption = 4294967295u; }},
      {"unsigned of a negative", "FilterGimbalSize=-1\n", [](D& d) { d.FilterGimbalSize = 4294967295u; }},
      {"double with sign", "L1=+12.5 L2=-0.25\n",
       [](D& d) {
         d.L1 = 12.5;
         d.L2 = -0.25;
       }},
      {"double without digits", "L1=abc\n", [](D& d) { d.L1 = 0.0; }},
      {"double with a comma", "L1=1,5\n", [](D& d) { d.L1 = 1.0; }},
      {"doubles that are not finite", "L1=nan L2=inf L3=-1e999 Reduction1=NAN(1)\n", [](D&) {}},
      {"key of 31 digits", "SafetyKey=0123456789abcdef0123456789abcde\n", [](D&) {}},
      {"key of 33 digits", "SafetyKey=0123456789abcdef0123456789abcdef0\n", [](D&) {}},
      {"key in upper case", "SafetyKey=0123456789ABCDEF0123456789ABCDEF\n",
       [](D& d) {
         // Byte i holds the digits 2i and 2i + 1, each modulo 16: byte 0 is 0x01, byte 1 is 0x23,
         // byte 7 is 0xEF, and byte 8 starts again at 0x01.
         for (int i = 0; i < 16; ++i)
           d.SafetyKey[i] = static_cast<uint8_t>(((2 * i) % 16) * 16 + (2 * i + 1) % 16);
       }},
      {"key in lower case", "SafetyKey=0123456789abcdef0123456789abcdef\n",
       [](D& d) {
         for (int i = 0; i < 16; ++i)
           d.SafetyKey[i] = static_cast<uint8_t>(((2 * i) % 16) * 16 + (2 * i + 1) % 16);
       }},
      {"token split after 255 characters", longHost + "Channel=7\n",
       [&](D& d) {
         std::strcpy(d.HostName, std::string(246, 'x').c_str());
         // The tail of the run is read as a key of its own. This behaviour of the reader is why
         // the writer limits the length of its lines.
         d.Channel = 7;
       }},
      {"text ends at a NUL", std::string("Channel=4\0junk Gim\0bal=0\n", 25), [](D& d) { d.Channel = 4; }},
      {"empty file", "", [](D&) {}},
      {"white space only", " \r\n\t\n", [](D&) {}},
      {"no line end at the end", "Channel=3", [](D& d) { d.Channel = 3; }},
  };
  for (const ReaderCase& c : cases) {
    WriteText(ConfigFile("R"), c.text);
    CTandrelDevice read = Named("R");
    // Reading succeeds even for unknown keys and malformed values. A text of this kind changes
    // fields or is skipped, but does not make ReadConfig fail.
    EXPECT_TRUE(read.ReadConfig()) << c.what;
    CTandrelDevice expected;
    c.expect(expected);
    // The comparison helper reports failures at its own lines, so the trace is needed to tell
    // which case failed.
    SCOPED_TRACE(c.what);
    ExpectSameFields(read, expected);
  }
}

TEST_F(ConfigRecordTest, KeysTheFileLacksKeepTheRecordsValues) {
  WriteText(ConfigFile("R"), "Channel=2\n");
  CTandrelDevice read = Named("R");
  // Values unlike the defaults are set before reading. A reader that reset the record first would
  // bring Gimbal back to 1 and L1 to 133.35.
  read.Gimbal = 0;
  read.L1 = 1.0;
  ASSERT_TRUE(read.ReadConfig());
  EXPECT_EQ(read.Channel, 2);
  EXPECT_EQ(read.Gimbal, 0);
  EXPECT_EQ(read.L1, 1.0);
}

TEST_F(ConfigRecordTest, NullModelNeedsPermission) {
  // The model stands between two other lines, because the refusal stops the reading at that point.
  WriteText(ConfigFile("Null"), "Channel=2\nModelType=NULL\nGimbal=0\n");
  CTandrelDevice refused = Named("Null");
  EXPECT_FALSE(refused.ReadConfig());
  // The model is stored before the permission is checked, so a refused record is left partly
  // changed. A caller must not go on using it as if it had been loaded.
  EXPECT_EQ(refused.ModelType, kModelNull);
  EXPECT_EQ(refused.Channel, 2) << "lines before the model apply";
  EXPECT_EQ(refused.Gimbal, 1) << "lines after the model do not";

  allowNullVar().Set("");
  CTandrelDevice allowed = Named("Null");
  EXPECT_TRUE(allowed.ReadConfig()) << "any value of KVX_ALLOW_NULL_TANDREL allows it, even an empty one";
  EXPECT_EQ(allowed.ModelType, kModelNull);
  EXPECT_EQ(allowed.Gimbal, 0);
}

// Every line the writer writes ends with a line end: a file without one at its end, or with
// nothing in it, was cut short. The verdict changes nothing of what is read.
TEST_F(ConfigRecordTest, AnEmptyOrCutShortFileIsToldApart) {
  struct Case {
    const char* text;
    bool damaged;
  };
  const Case cases[] = {
      {"", true},
      {"ModelType=P", true},
      {"ModelType=P\nCardType=EP", true},
      {"ModelType=P\r\nCardType=EPP\r", true},
      {"ModelType=P\n", false},
      {"ModelType=P\r\nCardType=EPP\r\n", false},
      {"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    WriteText(ConfigFile("R"), c.text);
    CTandrelDevice plain = Named("R");
    ASSERT_TRUE(plain.ReadConfig());
    CTandrelDevice told = Named("R");
    // The flag starts with the opposite of the expected answer, so a call that never sets it fails
    // the case.
    bool damaged = !c.damaged;
    ASSERT_TRUE(told.ReadConfig(&damaged));
    EXPECT_EQ(damaged, c.damaged);
    // The record told of damage must equal the one read without the flag: a cut value such as
    // "CardType=EP" is still applied, here as code 0.
    ExpectSameFields(told, plain);
  }
  CTandrelDevice missing = Named("Nowhere");
  // Starting from true shows that the flag is cleared even when there is no file to judge.
  bool damaged = true;
  EXPECT_TRUE(missing.ReadConfig(&damaged));
  EXPECT_FALSE(damaged) << "a missing file is no damaged one";

  CTandrelDevice written = Named("W");
  ASSERT_TRUE(written.WriteConfig());
  EXPECT_TRUE(written.ReadConfig(&damaged));
  EXPECT_FALSE(damaged) << "what the writer writes";
}

TEST_F(ConfigRecordTest, MissingFileLeavesTheRecordAsItWas) {
  CTandrelDevice read = Named("Nowhere");
  // A value other than the default shows that the record is left alone and not reset. The call
  // still returns true, so success does not mean that a file was found.
  read.Channel = 3;
  EXPECT_TRUE(read.ReadConfig());
  EXPECT_EQ(read.Channel, 3);
}

// A file that is there but cannot be read must not pass for a device with default settings.
TEST_F(ConfigRecordTest, FileThatCannotBeReadFails) {
  // A folder under the file's name exists but has no text to read, so it must not be treated like
  // a missing file, for which ReadConfig returns true.
  fs::create_directory(ConfigFile("Folder"));
  CTandrelDevice folder = Named("Folder");
  EXPECT_FALSE(folder.ReadConfig());

  // Reading this file fails with an I/O error at its first byte.
  fs::create_symlink("/proc/self/mem", ConfigFile("Broken"));
  CTandrelDevice broken = Named("Broken");
  EXPECT_FALSE(broken.ReadConfig());

  // A FIFO would block the reader for ever.
  ASSERT_EQ(::mkfifo(ConfigFile("Pipe").c_str(), 0600), 0);
  CTandrelDevice pipe = Named("Pipe");
  // The call has to return at all: opening a FIFO for reading normally waits for a writer, and
  // here none ever comes.
  EXPECT_FALSE(pipe.ReadConfig());
}

TEST_F(ConfigRecordTest, NameThatLeavesTheDirectoryIsRefused) {
  fs::create_directory(root() / "outside");
  // A valid record is placed outside the directory. Its Channel of 3 would show up if the path
  // were followed.
  WriteText(root() / "outside" / "x.config", "Channel=3\n");
  CTandrelDevice device = Named("../outside/x");
  // A missing file would give true, so false shows that the name itself was refused.
  EXPECT_FALSE(device.ReadConfig());
  EXPECT_EQ(device.Channel, 0);
  EXPECT_FALSE(device.WriteConfig());
  EXPECT_EQ(ReadText(root() / "outside" / "x.config"), "Channel=3\n");
}

TEST_F(ConfigRecordTest, WithoutAConfigurationDirectoryNothingIsReadOrWritten) {
  // The documents folder is a file: no configuration directory can be made.
  configVar().Set(std::nullopt);
  WriteText(documents(), "not a folder");
  CTandrelDevice device = Named("Left");
  // Having no directory is a failure, unlike a missing file within a directory, which leaves the
  // record at its values and succeeds.
  EXPECT_FALSE(device.ReadConfig());
  EXPECT_FALSE(device.WriteConfig());
}

// Four characters of key text and the two bytes they decode to.
struct KeyCase {
  const char* text;
  uint8_t first;
  uint8_t second;
};

// The text is the file the writer writes, byte for byte; a record it refuses has none.
TEST_F(ConfigRecordTest, ConfigFileTextIsWhatTheWriterWrites) {
  CTandrelDevice device = Named("Left");
  device.CardType = kCardLAN;
  std::strcpy(device.HostName, "ET1.local");
  // A nonzero last byte and a host name other than the default make the comparison cover more than
  // constructor values.
  device.SafetyKey[15] = 0xAB;
  ASSERT_TRUE(device.WriteConfig());
  const std::optional<std::string> text = ConfigFileText(device);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, ReadText(ConfigFile("Left")));
  std::strcpy(device.HostName, "two words");
  EXPECT_FALSE(ConfigFileText(device).has_value());
}

// Each value of a key where the reader takes it: in tokens, not lines, cut at a NUL and at the
// token's 255 characters, without the tokens that have no value; the last is what it keeps.
TEST_F(ConfigRecordTest, ValuesAreFoundWhereTheReaderTakesThem) {
  // `values` lists the expected finds in text order, repeated keys included. It is empty when no
  // token has the key.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> values;
  };
  // The first 255 characters keep 246 letters of the value. The remaining four form a token
  // without '=', which is skipped.
  const std::string split = "HostName=" + std::string(250, 'h');  // 259 characters
  const Case cases[] = {
      {"one line", "ModelType=CORVO\nHostName=ET1.local\n", {"ET1.local"}},
      {"twice, CR LF", "HostName=ET1.local\r\nL1=1\r\nHostName=ET2.local\r\n", {"ET1.local", "ET2.local"}},
      {"in the middle of a line", "Channel=0 HostName=ET1.local\tL2=3", {"ET1.local"}},
      {"a blank ends the value", "HostName=ET1.local junk", {"ET1.local"}},
      {"no value is no token of the key", "HostName=ET1.local\nHostName=\n", {"ET1.local"}},
      {"keys are whole", "XHostName=a\nHostNames=b\nhostname=c\n", {}},
      {"a NUL ends the token", std::string("HostName=ET1\0.local\n", 20), {"ET1"}},
      {"a long token is split", split + "\n", {std::string(246, 'h')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> found;
    // The offsets count from the start of the whole text, and `end` is one past the value. In the
    // first case the second line starts at 16 and its key and '=' take 9 characters, so the span
    // runs from 25 to 34.
    for (const ConfigValueSpan& span : FindConfigValues(c.text, "HostName"))
      found.push_back(c.text.substr(span.begin, span.end - span.begin));
    EXPECT_EQ(found, c.values);
    // The same text goes through the real reader, to show that both agree on where a value begins
    // and ends.
    WriteText(ConfigFile("Host"), c.text);
    CTandrelDevice read = Named("Host");
    ASSERT_TRUE(read.ReadConfig());
    // Later tokens overwrite earlier ones, so the record holds the last value found, or "N/A" from
    // the constructor when there was none.
    EXPECT_EQ(std::string(read.HostName), c.values.empty() ? "N/A" : c.values.back());
  }
}

TEST(DecodeSafetyKey, DigitPairsAndOtherCharacters) {
  const KeyCase cases[] = {
      {"00ff", 0x00, 0xFF},
      {"A5c3", 0xA5, 0xC3},
      // Not a digit: the character code minus '0' ('G' counts 23, ' ' counts -16).
      {"G00G", 0x70, 0x17},
      {"0 0 ", 0xF0, 0xF0},
  };
  // The sum is kept to eight bits: "G0" gives 23 * 16 = 0x170, stored as 0x70, "0G" gives 0x17,
  // and "0 " gives -16, stored as 0xF0.
  for (const KeyCase& c : cases) {
    CTandrelDevice device;
    // Padding to 32 characters is needed, because a shorter text would leave the key untouched.
    std::string text = std::string(c.text) + std::string(28, '0');
    DecodeSafetyKey(&device, text.c_str());
    EXPECT_EQ(device.SafetyKey[0], c.first) << c.text;
    EXPECT_EQ(device.SafetyKey[1], c.second) << c.text;
    // What overflows from an odd digit must not spill into the bytes after it.
    for (int i = 2; i < 16; ++i) EXPECT_EQ(device.SafetyKey[i], 0) << c.text;
  }
}

TEST(DecodeSafetyKey, ShortTextLeavesTheKey) {
  CTandrelDevice device;
  device.SafetyKey[0] = 0x5A;
  // With 31 digits nothing is decoded, not even the complete pairs: the first pair would have
  // changed byte 0 to 0x01. A null text is ignored in the same way.
  DecodeSafetyKey(&device, "0123456789abcdef0123456789abcde");
  DecodeSafetyKey(&device, nullptr);
  EXPECT_EQ(device.SafetyKey[0], 0x5A);
}

}  // namespace
