// The Hardware page's IEEE 1394 listing without a window: the first listing always fills the
// list, an unchanged one keeps it unless the list shows something else or the interface was
// chosen again, and only devices with a serial number are listed.
#include "src/serial_listing.h"

#include "src/background_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sim/bus1394.h"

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

// The listing off the window's thread: each take holds a listing begun after it was asked for,
// while listings are quick; after a slow one (a device timing out) it takes the newest made at
// once, and the listings go on, so a device plugged in meanwhile shows within a few takes.
TEST(BackgroundSerialLister, TakesAFreshListingWhileQuickAndTheNewestAfterASlowOne) {
  sim::Bus1394& bus = sim::Bus1394::Instance();
  bus.RemoveAllDevices();
  {
    configutil::BackgroundSerialLister lister;
    std::optional<configutil::SerialTableListing> taken = lister.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->result, 0);
    EXPECT_EQ(taken->table.serial[0], kNo1394Serial);

    sim::Device1394Options options;
    options.serial = 4242;
    ASSERT_NE(bus.AddDevice(options), nullptr);
    taken = lister.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->table.serial[0], 4242u) << "a listing begun after the device came";

    bus.SetDeviceListFails(true);
    taken = lister.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->result, -1);
    bus.SetDeviceListFails(false);

    // A device that does not answer: the listing takes a time-out, then the takes do not wait.
    options.serial = 111;
    const std::shared_ptr<sim::Device1394> hung = bus.AddDevice(options);
    ASSERT_NE(hung, nullptr);
    hung->SetUnresponsive(true);
    for (int take = 0; take < 100; ++take) {
      taken = lister.Take();
      ASSERT_TRUE(taken);
      if (taken->result == 0 && taken->table.serial[1] == kNo1394Serial && taken->table.openResult[1] == 0)
        break;
    }
    EXPECT_EQ(taken->table.serial[0], 4242u);
    EXPECT_EQ(taken->table.serial[1], kNo1394Serial) << "no serial read from the device that does not answer";
    const auto start = std::chrono::steady_clock::now();
    for (int take = 0; take < 20; ++take) lister.Take();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500))
        << "twenty takes that waited out a time-out each would take 5 s";
    options.serial = 5151;
    ASSERT_NE(bus.AddDevice(options), nullptr);
    bool shown = false;
    for (int take = 0; take < 100 && !shown; ++take) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      taken = lister.Take();
      shown = taken && taken->table.serial[2] == 5151u;
    }
    EXPECT_TRUE(shown);
    hung->SetUnresponsive(false);
  }
  bus.RemoveAllDevices();
}

}  // namespace
