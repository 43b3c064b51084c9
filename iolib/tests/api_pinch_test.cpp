// The pinch calibration file of a device.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "api/iolib_api.h"
#include "support/api_open_sandbox.h"

namespace {

// Checks how CIOLibAPI stores two pinch limits per device name in a text file and reads them back.
// The fixture only builds the file's path; the tests plant or inspect the file directly, so a read
// and a write are not judged solely by each other. Limits are preset in m_DeviceData before a
// read, which shows whether the call assigned or kept them.
class PinchFile : public ApiOpenSandbox {
 protected:
  std::filesystem::path File(const std::string& name) const {
    return configDir() / ("Pinch Calibration (" + name + ")");
  }
};

TEST_F(PinchFile, WrittenLimitsReadBack) {
  CIOLibAPI& writer = NewApi();
  writer.m_DeviceData.pinchMin = -250;
  writer.m_DeviceData.pinchMax = 4095;
  ASSERT_TRUE(writer.WritePinchParameters("Arm"));
  // The comparison is exact, so the space before each newline is part of the format.
  EXPECT_EQ(ReadText(File("Arm")), "PinchMin -250 \nPinchMax 4095 \n");

  CIOLibAPI& reader = NewApi();
  ASSERT_TRUE(reader.ReadPinchParameters("Arm"));
  EXPECT_EQ(reader.m_DeviceData.pinchMin, -250);
  EXPECT_EQ(reader.m_DeviceData.pinchMax, 4095);
  EXPECT_STREQ(reader.m_DeviceName, "Arm") << "the name read is remembered";
}

TEST_F(PinchFile, TheFileIsReplacedWhole) {
  CIOLibAPI& api = NewApi();
  // The old text is longer than the new one, so overwriting without truncating would leave a tail
  // and fail the comparison.
  WriteText(File("Arm"),
            "PinchMin 1 \nPinchMax 2 \nsomething left from an older file that was much longer\n");
  api.m_DeviceData.pinchMin = 10;
  api.m_DeviceData.pinchMax = 20;
  ASSERT_TRUE(api.WritePinchParameters("Arm"));
  EXPECT_EQ(ReadText(File("Arm")), "PinchMin 10 \nPinchMax 20 \n");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(configDir())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), File("Arm").filename()) << "no temporary file stays behind";
  }
  EXPECT_EQ(files, 1);
}

TEST_F(PinchFile, AMissingFileGivesTheDefaultLimits) {
  CIOLibAPI& api = NewApi();
  // 5 and 6 differ from the defaults 0 and 1, which proves that the failed read assigned them.
  api.m_DeviceData.pinchMin = 5;
  api.m_DeviceData.pinchMax = 6;
  EXPECT_FALSE(api.ReadPinchParameters("Arm"));
  EXPECT_EQ(api.m_DeviceData.pinchMin, 0);
  EXPECT_EQ(api.m_DeviceData.pinchMax, 1);
}

TEST_F(PinchFile, WhatIsNoRegularFileReadsLikeAMissingOne) {
  ASSERT_EQ(::mkfifo(File("Pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(File("Folder"));
  // The file starts with well-formed limits, so 7 and 9 would be found if its 8216 bytes were
  // accepted.
  WriteText(File("Huge"), "PinchMin 7 \nPinchMax 9 \n" + std::string(8192, ' '));
  for (const char* name : {"Pipe", "Folder", "Huge"}) {
    CIOLibAPI& api = NewApi();
    api.m_DeviceData.pinchMin = 5;
    api.m_DeviceData.pinchMax = 6;
    ::alarm(30);  // a reader waiting for a writer on the FIFO would hang here
    EXPECT_FALSE(api.ReadPinchParameters(name)) << name;
    ::alarm(0);
    EXPECT_EQ(api.m_DeviceData.pinchMin, 0) << name;
    EXPECT_EQ(api.m_DeviceData.pinchMax, 1) << name;
  }
}

TEST_F(PinchFile, IncompleteOrDamagedFilesAreNotRead) {
  struct Case {
    const char* text;
    bool result;
    int32_t min;
    int32_t max;
  };
  // A damaged file does not bring the defaults 0 and 1 as a missing one does: a limit that can't
  // be parsed keeps its preset 100. Values are taken in order, so a lone "PinchMin 7" returns
  // false yet leaves 7 and 100. 99999999999 does not fit int32_t, and the valid 9 after it is not
  // stored either.
  const Case cases[] = {
      {"PinchMin 7 \r\nPinchMax 9 \r\n", true, 7, 9},  // written on Windows
      {"A 7 B 9", true, 7, 9},                         // the names are not compared
      {"PinchMin 7 \n", false, 7, 100},                // one value read
      {"PinchMin x7 \nPinchMax 9 \n", false, 100, 100},
      {"PinchMin 99999999999 \nPinchMax 9 \n", false, 100, 100},
      {"", false, 100, 100},
  };
  for (const Case& c : cases) {
    WriteText(File("Arm"), c.text);
    CIOLibAPI& api = NewApi();
    api.m_DeviceData.pinchMin = 100;
    api.m_DeviceData.pinchMax = 100;
    EXPECT_EQ(api.ReadPinchParameters("Arm"), c.result) << c.text;
    EXPECT_EQ(api.m_DeviceData.pinchMin, c.min) << c.text;
    EXPECT_EQ(api.m_DeviceData.pinchMax, c.max) << c.text;
  }
}

TEST_F(PinchFile, NamesThatFormNoFile) {
  CIOLibAPI& api = NewApi();
  std::strcpy(api.m_DeviceName, "Kept");
  EXPECT_FALSE(api.ReadPinchParameters("A")) << "one character is no device name";
  EXPECT_FALSE(api.ReadPinchParameters(""));
  EXPECT_FALSE(api.ReadPinchParameters(nullptr));
  EXPECT_STREQ(api.m_DeviceName, "Kept");

  EXPECT_FALSE(api.ReadPinchParameters("../Arm"));
  EXPECT_FALSE(api.WritePinchParameters("../Arm")) << "the name never leaves the configuration directory";
  EXPECT_FALSE(api.WritePinchParameters(nullptr));

  // Unlike the short names above, which leave "Kept" in place, this rejected name empties
  // m_DeviceName.
  const std::string longName(130, 'x');
  EXPECT_FALSE(api.ReadPinchParameters(longName.c_str()));
  EXPECT_STREQ(api.m_DeviceName, "") << "a name too long for the object is not kept";
}

}  // namespace
