// The IP-conflict check over a fixed ARP table: the verdicts, each error's name, a refused MAC
// text, and a failed request after a good one.
#include "src/ip_conflict_check.h"

#include <gtest/gtest.h>

#include "gui_test/application.h"
#include "gui_test/qt_values.h"
#include "platform/socket.h"

namespace {

using configutil::DetectIpConflict;

const uint32_t kDevice = platform::Ipv4Address(169, 254, 77, 2);

TEST(IpConflictCheckTest, TheAnsweringAddressAgainstTheReportedOne) {
  platform::FixedArpTable arp({{kDevice, {0x02, 0x00, 0x0a, 0x00, 0x00, 0xff}}});
  // The reported MAC is lower case here and the answer comes back in upper case, so the comparison
  // must ignore case. The second check changes only the last byte, FF to FE, which is enough for a
  // conflict.
  auto check = DetectIpConflict("169.254.77.2", "02:00:0a:00:00:ff", arp);
  EXPECT_TRUE(check.checked);
  EXPECT_FALSE(check.conflict);
  EXPECT_EQ(check.returnedMac, "02:00:0A:00:00:FF");
  EXPECT_EQ(
      check.log,
      (QStringList{"==================================", "Sending ARP request for IP address: 169.254.77.2",
                   "SendArp completed successfully and returned a valid Mac Address.",
                   "Mac Address of the following ip is : 02:00:0A:00:00:FF", "No IP conflict detected. "}));
  EXPECT_EQ(check.buttonText, "No Conflict! Click to restart test.");
  EXPECT_EQ(check.buttonStyle, "* { background-color: rgb(100,200,100) }");

  check = DetectIpConflict("169.254.77.2", "02:00:0A:00:00:FE", arp);
  EXPECT_TRUE(check.conflict) << "another adapter answers for the device's address";
  EXPECT_EQ(check.log.back(),
            "IP conflict detected. Please power cycle the Tandrel to reset the IP address.");
  EXPECT_EQ(check.buttonText, "Conflict Detected! Click to restart test.");
  EXPECT_EQ(check.buttonStyle, "* { background-color: rgb(200,150,150) }");
}

// Code 5 stands for an error without a name. Its name line is still logged, only empty, so the log
// keeps five entries for every code.
TEST(IpConflictCheckTest, AFailedRequestNamesItsErrorAndIsAConflict) {
  const std::pair<uint32_t, QString> errors[] = {
      {31, " (ERROR_GEN_FAILURE)"},
      {67, " (ERROR_BAD_NET_NAME)"},
      {87, " (ERROR_INVALID_PARAMETER)"},
      {111, " (ERROR_BUFFER_OVERFLOW)"},
      {1168, " (ERROR_NOT_FOUND)"},
      {1784, " (ERROR_INVALID_USER_BUFFER)"},
      {5, ""},
  };
  for (const auto& [code, name] : errors) {
    platform::FixedArpTable arp(std::map<uint32_t, std::vector<uint8_t>>{}, code);
    const auto check = DetectIpConflict("169.254.77.2", "02:00:00:00:00:01", arp);
    // This must be fatal, because the next checks index entries 2 and 3 and would read past the
    // end of a shorter log.
    ASSERT_EQ(check.log.size(), 5) << code;
    EXPECT_EQ(check.log[2], QString("Error: SendArp failed with error: %1").arg(code));
    EXPECT_EQ(check.log[3], name);
    EXPECT_TRUE(check.returnedMac.isEmpty());
    EXPECT_TRUE(check.conflict) << code;
  }
  // An address text that is no address is refused as an invalid parameter without a request.
  platform::FixedArpTable arp({{kDevice, {1, 2, 3, 4, 5, 6}}});
  // The table holds an entry whose MAC equals the reported one, so a request that went out could
  // have matched. Error 87 with a request count of zero shows the text was refused before that.
  const auto check = DetectIpConflict("not an address", "01:02:03:04:05:06", arp);
  EXPECT_EQ(check.log[2], "Error: SendArp failed with error: 87");
  EXPECT_EQ(arp.requests(), 0);
}

// The twelve are counted without the separators: the second text has 10 digits and the third 13,
// while the accepted "02:00:0a:00:00:ff" is 17 characters long with its colons.
TEST(IpConflictCheckTest, RefusesAMacTextThatIsNotTwelveCharacters) {
  platform::FixedArpTable arp(std::map<uint32_t, std::vector<uint8_t>>{});
  for (const QString mac : {"", "02:00:00:00:00", "02:00:00:00:00:011"}) {
    const auto check = DetectIpConflict("169.254.77.2", mac, arp);
    EXPECT_FALSE(check.checked);
    EXPECT_EQ(check.log, (QStringList{"==================================",
                                      "Please enter valid Mac address for the eTandrel. "}));
  }
  EXPECT_EQ(arp.requests(), 0);
}

// The MAC is valid and listed, so only the address can stop the check. A lone space counts as no
// address, unlike "not an address", which gets as far as error 87.
TEST(IpConflictCheckTest, WithoutAnAddressNothingIsAsked) {
  platform::FixedArpTable arp({{kDevice, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}}});
  for (const QString ip : {"", " "}) {
    const auto check = DetectIpConflict(ip, "02:00:00:00:00:01", arp);
    EXPECT_FALSE(check.checked);
    EXPECT_EQ(check.log, (QStringList{"==================================", configutil::kNoAddressText}));
    EXPECT_TRUE(check.buttonText.isEmpty());
  }
  EXPECT_EQ(arp.requests(), 0);
}

TEST(IpConflictCheckTest, AnAnswerWithoutAnAddressWarnsAndIsAConflict) {
  // An entry with zero bytes makes the request succeed with nothing in it. That is logged as a
  // warning rather than an error, yet the verdict is the same as for a failure.
  platform::FixedArpTable arp(std::map<uint32_t, std::vector<uint8_t>>{{kDevice, std::vector<uint8_t>{}}});
  const auto check = DetectIpConflict("169.254.77.2", "02:00:00:00:00:01", arp);
  EXPECT_EQ(check.log[2], "Warning: SendArp completed successfully, but returned length 0");
  EXPECT_TRUE(check.conflict);
}

}  // namespace
