// The driver tools' shared helpers, and what their INF must agree on with them and with the
// device-access module.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devaccess/ieee1394_lookup.h"
#include "driver_names.h"
#include "driver_tools.h"
#include "support/tool_rig.h"

namespace drivertools {
namespace {

using testing::ReadText;
using testing::WriteFileText;
using testsupport::TempDir;

// The buffer starts out full of '#', so the result ends where FormatDebugMessage put its
// terminator; on a zeroed buffer a forgotten terminator would go unnoticed.
std::wstring Format(const wchar_t* format, ...) {
  wchar_t out[kDebugMessageChars];
  std::wmemset(out, L'#', kDebugMessageChars);
  va_list arguments;
  va_start(arguments, format);
  FormatDebugMessage(out, format, arguments);
  va_end(arguments);
  return out;
}

// The %d value is 0xE0000102 read as a signed 32-bit number: 3758096642 - 4294967296 = -536870654.
// Errors of this range thus print as negative decimals through %d and as eight hex digits through
// %X.
TEST(DebugMessage, FormatsWideStringsDecimalsAndUpperCaseHex) {
  EXPECT_EQ(Format(L"[%s] %d %X %%.\n", L"a b", -536870654, 0xE000020Bu), L"[a b] -536870654 E000020B %.\n");
  EXPECT_EQ(Format(L"no arguments"), L"no arguments");
}

TEST(DebugMessage, IsCutTo255Characters) {
  const std::wstring long300(300, L'x');
  const std::wstring exact255(255, L'y');
  struct Case {
    std::wstring got;
    std::wstring want;
  };
  // The opening quote and 254 letters make 255, so the closing quote is lost; 255 letters just
  // fit; 250 letters leave room for five digits of 1234567; a newline after 255 letters is dropped
  // too. The cut falls inside an argument as readily as in the format's own text.
  const Case cases[] = {
      {Format(L"'%s'", long300.c_str()), L"'" + long300.substr(0, 254)},
      {Format(L"%s", exact255.c_str()), exact255},
      {Format(L"%s%d", exact255.substr(0, 250).c_str(), 1234567), exact255.substr(0, 250) + L"12345"},
      {Format(L"%s\n", exact255.c_str()), exact255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_LE(c.got.size(), 255u);
  }
}

TEST(SilentFileQueueCallback, GoesOnForStartsAndQuestionsAndAnswersZeroToTheRest) {
  const std::vector<platform::UINT> goOn = {0x1, 0x3, 0x5, 0x8, 0xB, 0xE, 0x11, 0x10000, 0x20000, 0x40000};
  for (platform::UINT code = 0; code <= 0x40; ++code) {
    const bool expected = std::find(goOn.begin(), goOn.end(), code) != goOn.end();
    EXPECT_EQ(SilentFileQueueCallback(nullptr, code, 7, 9), expected ? 1u : 0u) << std::hex << code;
  }
  // 0x30000 is 0x10000 and 0x20000 together yet gets 0: the codes are compared as whole numbers,
  // not tested as bit flags. These values also lie beyond the 0x40 at which the loop above ends.
  for (platform::UINT code : {0x10000u, 0x20000u, 0x40000u, 0x80000u, 0x30000u})
    EXPECT_EQ(SilentFileQueueCallback(nullptr, code, 0, 0), code <= 0x40000 && code != 0x30000 ? 1u : 0u)
        << std::hex << code;
}

// The tracker's first line as the remover reads it back.
std::wstring ReadBack(const std::string& text) {
  wchar_t line[MAX_PATH];
  std::wmemset(line, L'#', MAX_PATH);
  ReadTrackerLine(text, line);
  return line;
}

TEST(TrackerFile, HoldsThePathAsUtf8OnOneLine) {
  TempDir folder("drivertools");
  const std::string path = folder / "tracker.txt";
  WriteFileText(path, "/an earlier/inf/oem0.inf\nsecond line\n");
  ASSERT_TRUE(WriteTrackerFile(platform::Utf8ToWide(path).c_str(), L"/driver stoře/inf/oem3.inf"));
  // The expected literal is split after \x99 because a hex escape takes in every hex digit that
  // follows, and the 'e' of the folder name would be read as one. The longer two-line text written
  // before must be gone, not just overwritten at its start.
  EXPECT_EQ(ReadText(path),
            "/driver sto\xC5\x99"
            "e/inf/oem3.inf\n");
}

TEST(TrackerFile, ReadsTheWholeFirstLine) {
  const std::wstring long300 = L"/" + std::wstring(299, L'p');
  struct Case {
    std::string text;
    std::wstring want;
  };
  // What ends a line is left out, '\r' included, and an empty first line gives an empty path
  // rather than the second line. The 300-character path comes back as 259, which with the
  // terminator fills the MAX_PATH buffer of 260.
  const Case cases[] = {
      {"/a b/inf/oem1.inf\n", L"/a b/inf/oem1.inf"},
      {"/a b/inf/oem1.inf\r\nsecond\r\n", L"/a b/inf/oem1.inf"},
      {"/no/line/end", L"/no/line/end"},
      {"", L""},
      {"\n/second/line\n", L""},
      {"/st\xC3\xB8re/oem2.inf\n", L"/st\u00F8re/oem2.inf"},
      {platform::WideToUtf8(long300) + "\n", long300.substr(0, 259)},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadBack(c.text), c.want) << c.text;
}

TEST(ForceDeleteFile, DeletesAReadOnlyFileAndToleratesAMissingOne) {
  TempDir folder("drivertools");
  const std::string path = folder / "oem0.PNF";
  WriteFileText(path, "x");
  testing::fs::permissions(path, testing::fs::perms::owner_read);
  const std::wstring wide = platform::Utf8ToWide(path);
  // What the tool works against: a read-only file is refused a plain delete.
  EXPECT_FALSE(platform::DeleteFileW(wide.c_str()));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  ForceDeleteFile(wide.c_str());
  EXPECT_FALSE(testing::fs::exists(path));
  ForceDeleteFile(wide.c_str());
}

std::string GuidText(const platform::Guid& guid) {
  // Two braces, 32 hex digits and four hyphens are 38 characters, 39 with the terminator. The
  // first two bytes of data4 form the fourth group and the other six the last.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1,
                guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return text;
}

// The lines of INF section `name`, comments and blank lines left out.
std::vector<std::string> InfSection(const std::string& inf, const std::string& name) {
  std::vector<std::string> lines;
  const size_t start = inf.find("\n[" + name + "]\n");
  if (start == std::string::npos) return lines;
  // The header takes the name and four more characters: the newline before it, both brackets and
  // the newline after it. For the 14 characters of _AddReg.Device the reading begins 18 further
  // on, at the section's first line, and stops at the next line that opens with '['.
  std::istringstream in(inf.substr(start + name.size() + 4));
  for (std::string line; std::getline(in, line) && (line.empty() || line[0] != '[');)
    if (!line.empty() && line[0] != ';') lines.push_back(line);
  return lines;
}

TEST(DriverInf, GivesTheDevicesTheInterfaceTheDeviceAccessModuleLooksFor) {
  const std::string inf = ReadText(SOURCE_INF_PATH);
  const std::vector<std::string> device = InfSection(inf, "_AddReg.Device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0], "HKR, , \"VendorSpecificInterfaceGuid\", 0x00000000, \"" +
                           GuidText(kTandrel1394InterfaceGuid) + "\"");
}

TEST(DriverInf, HasTheToolsSectionsAndTheirIdForBothPlatforms) {
  const std::string inf = ReadText(SOURCE_INF_PATH);
  const std::string id = platform::WideToUtf8(kTandrel1394DeviceId);
  for (const InfSectionNames* sections : {&kSections32Bit, &kSections64Bit}) {
    for (const wchar_t* name : {sections->install, sections->services, sections->hardware, sections->removal,
                                sections->removalServices})
      EXPECT_FALSE(InfSection(inf, platform::WideToUtf8(name)).empty()) << platform::WideToUtf8(name);
  }
  for (const char* models : {"Tandrel.NTx86", "Tandrel.NTamd64"}) {
    const std::vector<std::string> lines = InfSection(inf, models);
    ASSERT_EQ(lines.size(), 1u) << models;
    EXPECT_TRUE(lines[0].ends_with("= _Install1, " + id)) << lines[0];
  }
}

}  // namespace
}  // namespace drivertools
