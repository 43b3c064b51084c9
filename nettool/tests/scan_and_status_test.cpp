// The adapter table, the scan's rows and lines, the status lines and the status box's file
// format, on fixed adapter lists and a scripted discoverer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "src/adapter_table.h"
#include "src/device_scan.h"
#include "src/status_box_file.h"
#include "src/status_log.h"

namespace {

// Drives adapter enumeration, the device scan, the status log and the file-name rule on made-up
// input, so no result depends on the machine's network or clock. A fixed list becomes an
// AdapterTable through EnumerateAdapters, and ScanDevices walks that table, setting each interface
// on the discoverer before asking it for devices. The discoverer answers for the interface set
// last and keeps a record of those set, which lets a test see how far a scan went. Each test
// builds its own objects, so no state passes between them.
TEST(AdapterTableTest, TenRowsAtMostAndNoRowForAnUnsetAddress) {
  std::vector<platform::AdapterInfo> list;
  // Twelve adapters less the unset one leave eleven candidates, so the limit of ten still takes
  // effect: eth0 and eth2 to eth10 get rows, and eth11 is dropped.
  for (int i = 0; i < 12; ++i) {
    const std::string address = "10.0." + std::to_string(i) + ".1";
    list.push_back(platform::MakeAdapterInfo(("eth" + std::to_string(i)).c_str(),
                                             i == 1 ? "0.0.0.0" : address.c_str(), "255.255.255.0"));
  }
  platform::FixedAdapterList adapters(list);
  AdapterTable table;
  EXPECT_EQ(EnumerateAdapters(adapters, table), 10);
  EXPECT_EQ(table.rows[0].index, 0);
  EXPECT_STREQ(table.rows[0].address, "10.0.0.1");
  EXPECT_EQ(table.rows[1].index, 1);
  EXPECT_STREQ(table.rows[1].address, "10.0.2.1") << "the 0.0.0.0 adapter gets no row and no index";
  EXPECT_EQ(table.rows[1].description, "eth2");
  EXPECT_STREQ(table.rows[9].mask, "255.255.255.0");
  EXPECT_STREQ(table.rows[9].address, "10.0.10.1");

  // The table still holds the ten rows from above, so an index of -1 in each row shows that old
  // rows are reset, not just that 0 is returned.
  platform::FixedAdapterList unreadable({}, 19);
  EXPECT_EQ(EnumerateAdapters(unreadable, table), 0);
  for (const AdapterEntry& row : table.rows) EXPECT_EQ(row.index, -1);
}

// Allocates one node in front of an existing chain, so a list is built from its last device to its
// first. The name and its terminating null must fit hostName, because strcpy does not check the
// length.
DiscoveredDevice* Device(const char* host, uint32_t address, uint16_t port, DiscoveredDevice* next) {
  auto* d = new DiscoveredDevice{};
  d->next = next;
  std::strcpy(d->hostName, host);
  d->address = platform::MakeSocketAddressV4(address, port);
  return d;
}

// Answers each adapter's query from a table by interface address; an interface can fail.
class ScriptedDiscoverer : public DeviceDiscoverer {
 public:
  // The address is recorded before failure is decided, so an interface that fails still counts as
  // tried. Only the presence of a key in failing matters; its bool is not read.
  int SetInterface(uint32_t address) override {
    current = address;
    interfaces.push_back(address);
    return failing.count(address) ? 99 : 0;
  }
  DiscoveredDevice* Discover(double seconds) override {
    EXPECT_EQ(seconds, 0.25);
    DiscoveredDevice* head = nullptr;
    if (current == platform::Ipv4Address(10, 0, 0, 1)) {
      // ET2 is made first and ET1 put before it, so the scan meets ET1 and then ET2.
      head = Device("ET2.local", platform::Ipv4Address(10, 0, 0, 3), 63955, nullptr);
      head = Device("ET1.local", platform::Ipv4Address(10, 0, 0, 2), 63955, head);
    } else if (current == platform::Ipv4Address(10, 0, 1, 1)) {
      head = Device("ET3.local", platform::Ipv4Address(10, 0, 1, 2), 63960, nullptr);
    }
    return head;
  }
  uint32_t current = 0;
  std::vector<uint32_t> interfaces;
  std::map<uint32_t, bool> failing;
};

AdapterTable ThreeAdapters() {
  platform::FixedAdapterList adapters({platform::MakeAdapterInfo("eth0", "10.0.0.1", "255.255.255.0"),
                                       platform::MakeAdapterInfo("eth1", "10.0.1.1", "255.255.255.0"),
                                       platform::MakeAdapterInfo("eth2", "10.0.2.1", "255.255.255.0")});
  AdapterTable table;
  EnumerateAdapters(adapters, table);
  return table;
}

TEST(DeviceScanTest, RowsAreNumberedAcrossAdapters) {
  ScriptedDiscoverer discoverer;
  // With -1 the scan goes through all three adapters of the table.
  const ScanResult r = ScanDevices(discoverer, ThreeAdapters(), -1);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].hostName, "ET1.local");
  EXPECT_EQ(r.rows[1].index, "1");
  EXPECT_EQ(r.rows[2].hostName, "ET3.local");
  EXPECT_EQ(r.rows[2].address, "10.0.1.2");
  // The adapter text is the interface address with its table index in parentheses, while the row
  // index counts on over the adapters: the first adapter gave rows 0 and 1, so this is row 2 of
  // adapter 1.
  EXPECT_EQ(r.rows[2].adapter, "10.0.1.1(1)");
  EXPECT_EQ(r.rows[2].index, "2");
  ASSERT_EQ(r.addresses.size(), 3u);
  // Ports stay in network byte order in the result and need converting before they are compared.
  EXPECT_EQ(platform::NetworkToHost16(r.addresses[2].port), 63960);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Response from [ET1.local] 10.0.0.2:63955",
                                               "Response from [ET2.local] 10.0.0.3:63955",
                                               "Response from [ET3.local] 10.0.1.2:63960"}));
  EXPECT_EQ(r.selectedAdapter, 2) << "the last adapter queried";
}

TEST(DeviceScanTest, AnInterfaceThatCannotBeSetEndsTheScan) {
  ScriptedDiscoverer discoverer;
  discoverer.failing[platform::Ipv4Address(10, 0, 1, 1)] = true;
  const ScanResult r = ScanDevices(discoverer, ThreeAdapters(), -1);
  EXPECT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.lines.back(), "Set mDNS interface 10.0.1.1 error 99");
  EXPECT_EQ(discoverer.interfaces.size(), 2u) << "adapter 2 is never queried";
  // Adapter 0 was the last one set successfully, so the failed adapter 1 does not become the
  // selected one.
  EXPECT_EQ(r.selectedAdapter, 0);
}

TEST(StatusLogTest, NumberedTimeStampedLines) {
  std::vector<std::string> lines;
  // A fixed clock makes the text predictable: the last four values 9, 5, 7 and 42 print as
  // 9,5,7.042, with only the milliseconds padded.
  StatusLog log([&](const std::string& l) { lines.push_back(l); },
                [] { return platform::SystemTime{2026, 12, 2, 15, 9, 5, 7, 42}; });
  log.Log("first");
  log.Log("second");
  EXPECT_EQ(lines, (std::vector<std::string>{"1 - 9,5,7.042: first", "2 - 9,5,7.042: second"}));
}

TEST(StatusBoxFile, FormatFollowsTheEnding) {
  // Case is ignored and the dot is required, so "txt" alone has no format. A second dot also rules
  // a name out, even in "a.txt.txt", where the last ending is a known one.
  const std::pair<const char*, const char*> cases[] = {{"/tmp/StatusBox.txt", "plaintext"},
                                                       {"a.HTML", "HTML"},
                                                       {"b.html", "HTML"},
                                                       {"c.ODF", "ODF"},
                                                       {"a.doc", ""},
                                                       {"a.txt.txt", ""},
                                                       {"", ""},
                                                       {"txt", ""},
                                                       {"a.html.bak", ""}};
  for (const auto& [name, format] : cases) EXPECT_EQ(StatusBoxFormatForName(name), format) << name;
}

}  // namespace
