// The variable table, the names Get and Set use, and the "list" read against the simulated
// device on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devaccess/packet_codec.h"
#include "sim/netdevice.h"
#include "src/device_requests.h"
#include "src/variable_commands.h"
#include "testing/loopback_device.h"

namespace {

// Checks how a table entry becomes a variable name and how the device's variables are listed over
// a loopback socket. ListDeviceVariables knows nothing of sockets: it calls an exchange function,
// which here notes the requested name and passes the request on to ExchangeVariablePacket. The
// device must hold the same key as the one given to SetPacketKey, and the socket must be connected
// before the first read.
const std::array<uint8_t, 16> kKey = {5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0, 9, 9, 9, 9};

TEST(VariableCommands, TableAndNames) {
  // Callers choose a variable by its position, so moving an entry would change which variable they
  // read or write.
  EXPECT_STREQ(kConfigVariableNames[0], "None");
  EXPECT_STREQ(kConfigVariableNames[7], "key");
  EXPECT_STREQ(kConfigVariableNames[14], "flash_lock");
  EXPECT_STREQ(kConfigVariableNames[15], "list");
  EXPECT_STREQ(kConfigVariableNames[16], "User Define");
  std::string error;
  // Entry 0 gives no name but no error text either, so a caller can tell "nothing chosen" from a
  // bad name.
  EXPECT_EQ(VariableNameForEntry(0, "x", &error), std::nullopt);
  EXPECT_EQ(error, "");
  // For an entry of the table the typed text is ignored; only entry 16 uses it.
  EXPECT_EQ(VariableNameForEntry(5, "ignored", &error), "hostname");
  EXPECT_EQ(VariableNameForEntry(16, "2fast", &error), "2fast") << "the name rule is the caller's";
  // 31 characters are the longest accepted name; one more gives no name and an error text.
  EXPECT_EQ(VariableNameForEntry(16, std::string(31, 'a'), &error), std::string(31, 'a'));
  EXPECT_EQ(VariableNameForEntry(16, std::string(32, 'a'), &error), std::nullopt);
  EXPECT_EQ(error, "Error: Input variable name has too many chars. Max = 31");
  EXPECT_TRUE(IsSecretVariable("key"));
  EXPECT_FALSE(IsSecretVariable("hostname"));
}

TEST(VariableCommands, ListReadsTheNamesUntilAnEmptyOne) {
  sim::NetDeviceConfig config;
  config.hostName = "ET1";
  config.address = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the address for Connect has to come from
  // ServicePort after the start.
  config.udpPort = 0;
  config.key = kKey;
  config.variables = {{"hostname", "ET1"}, {"autocal", "1"}, {"flash_lock", "0"}};
  std::string error;
  auto device = sim::NetDevice::Start(config, testsupport::LoopbackMdnsListen(), &error);
  ASSERT_NE(device, nullptr) << error;
  LoadSocket load;
  ASSERT_EQ(load.Init(), 0);
  ASSERT_TRUE(load.Connect(
      platform::MakeSocketAddressV4(platform::Ipv4Address(127, 0, 0, 1), device->ServicePort())));
  SetPacketKey(kKey.data(), 16);
  SocketChannel channel(load.handle());
  RequestIds ids;
  std::vector<std::string> failures, names;
  const VariableExchange exchange = [&](const char* name, int32_t nameLength, const char* value,
                                        int32_t valueLength, char(&out)[kConfigVariableTextCapacity],
                                        int32_t* outLength, int32_t mode) {
    // Built with the given length, so the name need not end in a null.
    names.emplace_back(name, size_t(nameLength));
    return ExchangeVariablePacket(platform::SystemClock(), channel, ids, name, nameLength, value, valueLength,
                                  out, outLength, mode, [&](const std::string& l) { failures.push_back(l); });
  };
  EXPECT_EQ(ListDeviceVariables(exchange),
            "\nConfig List start ***************\nhostname\nautocal\nflash_lock\nConfig List end "
            "***************\n");
  // The list asks by position, not by name. Three variables take four reads, as the empty answer
  // to "3" is what ends it.
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_TRUE(failures.empty());

  // A device error ends the list at once.
  device->requests().SetVariableStatus(4);
  // Cleared so that only the second run's requests are counted. The single "0" shows that the
  // error stops the list after its first read, while the start and end lines are still written.
  names.clear();
  EXPECT_EQ(ListDeviceVariables(exchange),
            "\nConfig List start ***************\nConfig List end ***************\n");
  EXPECT_EQ(names, std::vector<std::string>{"0"});
  EXPECT_EQ(failures, std::vector<std::string>{"Receive packet error: 4"});
  SetPacketKey(nullptr, 0);
}

}  // namespace
