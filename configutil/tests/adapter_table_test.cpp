// The PC's adapters as the network pages use them, without a window: the kind of each adapter,
// the first usable one selected for discovery, the tenth as the last listed, the list items and
// the entries they stand for, and the adapter column of the device tree as a selection.
#include "src/adapter_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_test/application.h"
#include "gui_test/qt_values.h"

namespace {

using configutil::AdapterKind;
using configutil::AdapterKindOf;
using configutil::AdapterTable;
using configutil::kMaxAdapters;
using platform::MakeAdapterInfo;

// The list's texts, with every item mapped to its entry as the dialog does once they are listed.
QStringList ListAndMap(AdapterTable& table) {
  QStringList texts;
  // The old map goes first; otherwise a shorter listing would leave the later items pointing at
  // entries of the one before.
  table.ClearItemMap();
  const std::vector<AdapterTable::Item> items = table.ListItems();
  for (size_t item = 0; item < items.size(); ++item) {
    texts << items[item].text;
    table.MapItem(int(item), items[item].entry);
  }
  return texts;
}

TEST(AdapterTable, KindsFollowTheAddressAndTheDhcpServer) {
  struct Case {
    const char* address;
    const char* dhcpServer;
    AdapterKind kind;
  };
  const Case cases[] = {
      {"169.254.10.2", "", AdapterKind::kLinkLocal},
      {"169.254.10.2", "0.0.0.0", AdapterKind::kLinkLocal},  // link-local whatever the server
      {"192.168.1.20", "192.168.1.1", AdapterKind::kDhcp},
      {"192.168.1.20", "", AdapterKind::kDhcp},  // Linux keeps no DHCP server
      {"192.168.1.20", "0.0.0.0", AdapterKind::kUnusable},
      {"192.168.1.20", "255.255.255.255", AdapterKind::kUnusable},
      {"0.0.0.0", "192.168.1.1", AdapterKind::kUnusable},
      {"10.0.0.7", "", AdapterKind::kDhcp},  // holds "0.0.0." but does not start with it
      {"10.169.254.1", "", AdapterKind::kDhcp},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdapterKindOf(MakeAdapterInfo("eth0", c.address, "255.255.0.0", c.dhcpServer)), c.kind)
        << c.address << " / " << c.dhcpServer;
}

TEST(AdapterTable, AFixedDhcpAndLinkLocalAdapterGiveTwoItems) {
  AdapterTable table;
  QStringList messages;
  table.Fill({MakeAdapterInfo("fixed", "192.168.5.5", "255.255.255.0", "0.0.0.0"),
              MakeAdapterInfo("dhcp", "192.168.1.20", "255.255.255.0", "192.168.1.1"),
              MakeAdapterInfo("lla", "169.254.3.4", "255.255.0.0")},
             &messages);
  EXPECT_TRUE(messages.isEmpty());
  // An unusable adapter still takes an entry, so three are counted although only two are listed.
  EXPECT_EQ(table.adapterCount, 3);
  EXPECT_EQ(table.selectedAdapter, 1) << "the first usable adapter";
  EXPECT_EQ(ListAndMap(table), QStringList({"DHCP 1", "LLA 1"}));
  // Item 0 is "DHCP 1" at entry 1 and item 1 is "LLA 1" at entry 2; an item number must go through
  // the map before it is used as an entry.
  EXPECT_EQ(table.EntryOfItem(0), 1);
  EXPECT_EQ(table.EntryOfItem(1), 2);
  EXPECT_EQ(table.EntryOfItem(2), -1);
  EXPECT_EQ(table.EntryOfItem(-1), -1);
  EXPECT_EQ(table.adapterListMap[2], -1);
  ASSERT_NE(table.Selected(), nullptr);
  EXPECT_STREQ(table.Selected()->info.ipAddress, "192.168.1.20");
  // An entry's index is its place in the table, 2 here, and not its place in the list, which is 1.
  EXPECT_EQ(table.adapters[2].index, 2);
}

TEST(AdapterTable, EachKindIsNumberedFromOneInOrder) {
  AdapterTable table;
  // The two kinds alternate, so a single shared counter would show up as "DHCP 2" for the second
  // adapter.
  table.Fill(
      {MakeAdapterInfo("a", "169.254.0.1", "255.255.0.0"), MakeAdapterInfo("b", "10.0.0.1", "255.0.0.0"),
       MakeAdapterInfo("c", "169.254.0.2", "255.255.0.0"), MakeAdapterInfo("d", "10.0.0.2", "255.0.0.0")},
      nullptr);
  EXPECT_EQ(ListAndMap(table), QStringList({"LLA 1", "DHCP 1", "LLA 2", "DHCP 2"}));
  // Entry 0 is link-local and gets selected, so link-local adapters count as usable for the
  // selection as well.
  EXPECT_EQ(table.selectedAdapter, 0);
}

TEST(AdapterTable, AnEleventhAdapterIsNotListed) {
  std::vector<platform::AdapterInfo> listed;
  for (int i = 0; i < 11; ++i) {
    const std::string address = "10.0.0." + std::to_string(i + 1);
    listed.push_back(MakeAdapterInfo("eth", address.c_str(), "255.0.0.0"));
  }
  AdapterTable table;
  QStringList messages;
  table.Fill(listed, &messages);
  EXPECT_EQ(table.adapterCount, 10);
  EXPECT_EQ(messages, QStringList({"The number of Adapters is larger than software expected values - 10"}));
  EXPECT_EQ(ListAndMap(table).size(), 10);
  // Entry 9 holds the tenth address: the eleventh adapter is dropped and does not overwrite the
  // last entry.
  EXPECT_STREQ(table.adapters[9].info.ipAddress, "10.0.0.10");
}

TEST(AdapterTable, AnItemStandsForNoEntryUntilItIsMapped) {
  AdapterTable table;
  table.Fill({MakeAdapterInfo("a", "10.0.0.1", "255.0.0.0")}, nullptr);
  ListAndMap(table);
  ASSERT_EQ(table.EntryOfItem(0), 0);
  // Clearing touches only the map. The adapter stays in the table, which is why item 0 can be
  // mapped to entry 0 again without another Fill.
  table.ClearItemMap();
  EXPECT_EQ(table.EntryOfItem(0), -1);
  table.MapItem(0, 0);
  EXPECT_EQ(table.EntryOfItem(0), 0);
  table.MapItem(kMaxAdapters, 0);  // no such item: nothing written past the map
  table.MapItem(-1, 0);
  // Item 0 is mapped just above and is left out; the others must still hold -1 after the two calls
  // with an item out of range.
  for (int item = 1; item < kMaxAdapters; ++item) EXPECT_EQ(table.adapterListMap[item], -1) << item;
}

TEST(AdapterTable, WithoutUsableAdaptersNothingIsSelectedOrListed) {
  AdapterTable table;
  table.Fill({MakeAdapterInfo("fixed", "192.168.5.5", "255.255.255.0", "0.0.0.0")}, nullptr);
  // The adapter is counted although it cannot be used, so a count above zero does not promise a
  // selection, and Selected() has to be checked for null.
  EXPECT_EQ(table.adapterCount, 1);
  EXPECT_EQ(table.selectedAdapter, -1);
  EXPECT_EQ(table.Selected(), nullptr);
  EXPECT_TRUE(ListAndMap(table).isEmpty());
  // Entry 0 exists, yet Usable gives null for it because of its kind.
  EXPECT_EQ(table.Usable(0), nullptr);
}

TEST(AdapterTable, AListingAgainKeepsTheSelectionAndAFailedOneEmptiesTheEntries) {
  AdapterTable table;
  table.Fill({MakeAdapterInfo("a", "10.0.0.1", "255.0.0.0"), MakeAdapterInfo("b", "10.0.0.2", "255.0.0.0")},
             nullptr);
  // Fill selects entry 0 here, so the test moves to entry 1 first; a second Fill that chose anew
  // would go back to 0 and be noticed.
  ASSERT_TRUE(table.Select("1"));
  table.Fill({MakeAdapterInfo("a", "10.0.0.1", "255.0.0.0"), MakeAdapterInfo("b", "10.0.0.2", "255.0.0.0")},
             nullptr);
  EXPECT_EQ(table.selectedAdapter, 1);
  table.Forget();
  EXPECT_EQ(table.adapterCount, 0);
  EXPECT_TRUE(ListAndMap(table).isEmpty());
  EXPECT_EQ(table.EntryOfItem(0), -1);
  // Forget is checked for emptying the entries, Clear for taking the selection back to -1 as well.
  table.Clear();
  EXPECT_EQ(table.selectedAdapter, -1);
}

TEST(AdapterTable, TheTreesAdapterColumnSelectsOnlyAListedEntry) {
  AdapterTable table;
  // Two entries make 0 and 1 the valid choices, so "2" below is the first number past the end.
  table.Fill(
      {MakeAdapterInfo("a", "10.0.0.1", "255.0.0.0"), MakeAdapterInfo("b", "169.254.0.2", "255.255.0.0")},
      nullptr);
  struct Case {
    const char* text;
    bool taken;
  };
  // "1x" shows that the whole text must be a number, and "99999999999" that one too large for a
  // 32-bit int is refused.
  for (const Case& c : {Case{"1", true}, Case{"0", true}, Case{"2", false}, Case{"-1", false},
                        Case{"x", false}, Case{"", false}, Case{"1x", false}, Case{"99999999999", false}}) {
    // Each case starts from entry 0, so a refused text must leave 0 behind, whatever the case
    // before it selected.
    table.selectedAdapter = 0;
    EXPECT_EQ(table.Select(c.text), c.taken) << c.text;
    EXPECT_EQ(table.selectedAdapter, c.taken ? QString(c.text).toInt() : 0) << c.text;
  }
}

}  // namespace
