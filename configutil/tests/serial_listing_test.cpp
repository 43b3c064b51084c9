// The Hardware page's IEEE 1394 listing without a window: the first listing always fills the
// list, an unchanged one keeps it unless the list shows something else or the interface was
// chosen again, and only devices with a serial number are listed.
#include "src/serial_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using configutil::SerialListing;

Device1394SerialTable Table(std::vector<uint32_t> serials) {
  Device1394SerialTable table{};
  std::fill(std::begin(table.serial), std::end(table.serial), kNo1394Serial);
  std::copy(serials.begin(), serials.end(), std::begin(table.serial));
  return table;
}

TEST(SerialListing, TheFirstListingAlwaysFillsTheList) {
  SerialListing listing;
  // Zero is no listing, so that even a table of zeros is shown once.
  Device1394SerialTable zeros{};
  EXPECT_TRUE(listing.NeedsRefill(zeros, false));
  EXPECT_TRUE(listing.NeedsRefill(Table({}), false));
}

TEST(SerialListing, AnUnchangedListingKeepsTheListOtherwiseItIsFilledAgain) {
  const Device1394SerialTable shown = Table({1001, 1002});
  struct Case {
    const char* what;
    Device1394SerialTable next;
    bool stale;
    bool forgotten;
    bool refill;
  };
  const Case cases[] = {
      {"unchanged", shown, false, false, false},
      {"interface chosen again", shown, true, false, true},
      {"list shows the ports or hosts", shown, false, true, true},
      {"a device added", Table({1001, 1002, 1003}), false, false, true},
      {"a device gone", Table({1001}), false, false, true},
      {"another order", Table({1002, 1001}), false, false, true},
  };
  for (const Case& c : cases) {
    SerialListing listing;
    listing.Show(shown);
    if (c.forgotten) listing.Forget();
    EXPECT_EQ(listing.NeedsRefill(c.next, c.stale), c.refill) << c.what;
  }
}

TEST(SerialListing, OnlyDevicesWithASerialAreListedInTableOrder) {
  Device1394SerialTable table = Table({});
  table.serial[3] = 42;
  table.serial[0] = 7;
  table.serial[63] = 0;
  SerialListing listing;
  EXPECT_EQ(listing.Show(table), (std::vector<uint32_t>{7, 42, 0}));
  EXPECT_TRUE(listing.Shown());
  EXPECT_TRUE(
      std::equal(std::begin(table.serial), std::end(table.serial), std::begin(listing.previousSerialList)));
  EXPECT_TRUE(listing.Show(Table({})).empty());
}

TEST(SerialListing, AResetForgetsTheListing) {
  SerialListing listing;
  listing.Show(Table({5}));
  listing.Reset();
  EXPECT_FALSE(listing.Shown());
  EXPECT_TRUE(listing.NeedsRefill(Table({5}), false));
}

}  // namespace
