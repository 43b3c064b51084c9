// Where a pairing stands between timer ticks, without a window: the progress of each tick and
// the tick that ends it by timeout on either page, a page change that stops it, and the network
// page's last pairing as the only one a firmware load may follow.
#include "src/pairing_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gui_test/application.h"
#include "gui_test/qt_values.h"

namespace {

using configutil::PairingState;

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(PairingState, AHardwarePairingCountsDownAndTimesOutAfterTwentyAttempts) {
  PairingState state;
  state.Start();
  EXPECT_TRUE(state.pairingActive);
  for (int attempt = 1; attempt <= 20; ++attempt) {
    const PairingState::HardwareStep step = state.HardwareAttemptFailed();
    EXPECT_EQ(step.progress, 100 - 5 * (attempt - 1)) << attempt;
    EXPECT_EQ(step.timedOut, attempt == 20) << attempt;
    EXPECT_EQ(state.pairingActive, attempt < 20) << attempt;
  }
}

TEST(PairingState, AHardwarePairingThatPairsEnds) {
  PairingState state;
  state.Start();
  state.HardwareAttemptFailed();
  state.HardwarePaired();
  EXPECT_FALSE(state.pairingActive);
  EXPECT_FALSE(state.lanPaired) << "only the network page's pairing opens the firmware load";
}

TEST(PairingState, ANetworkPairingAttemptsNineteenTimesThenTimesOut) {
  PairingState state;
  state.Start();
  for (int tick = 1; tick <= 19; ++tick) {
    const PairingState::LanStep step = state.LanTick();
    EXPECT_TRUE(step.attempt) << tick;
    EXPECT_EQ(step.progress, 95 - 5 * (tick - 1)) << tick;
  }
  EXPECT_FALSE(state.LanTick().attempt) << "the twentieth tick ends it";
  state.EndLan(false, "ET1.local", kKey);
  EXPECT_FALSE(state.pairingActive);
  EXPECT_EQ(state.pairingTicks, 0);
  EXPECT_FALSE(state.MayLoadFirmware("ET1.local"));
}

TEST(PairingState, APageChangeStopsAPairingAndARestartCountsAfresh) {
  PairingState state;
  state.Start();
  for (int tick = 0; tick < 5; ++tick) state.LanTick();
  state.Stop();
  EXPECT_FALSE(state.pairingActive);
  EXPECT_EQ(state.pairingTicks, 0);
  state.Start();
  EXPECT_EQ(state.LanTick().progress, 95);
}

TEST(PairingState, TheFirmwareLoadFollowsOnlyTheLastNetworkPairing) {
  PairingState state;
  EXPECT_FALSE(state.MayLoadFirmware("ET1.local")) << "nothing paired yet";
  state.Start();
  state.LanTick();
  state.EndLan(true, "ET1.local", kKey);
  EXPECT_TRUE(state.lanPaired);
  EXPECT_EQ(state.loadHost, "ET1.local");
  EXPECT_EQ(std::memcmp(state.loadKey, kKey, 16), 0);
  EXPECT_TRUE(state.MayLoadFirmware("ET1.local"));
  EXPECT_FALSE(state.MayLoadFirmware("ET2.local"));
  EXPECT_FALSE(state.MayLoadFirmware("et1.local"));

  // A later pairing that times out takes the permission back; one with another host moves it.
  state.Start();
  state.EndLan(false, "ET1.local", kKey);
  EXPECT_FALSE(state.MayLoadFirmware("ET1.local"));
  const uint8_t otherKey[16] = {7};
  state.Start();
  state.EndLan(true, "ET2.local", otherKey);
  EXPECT_TRUE(state.MayLoadFirmware("ET2.local"));
  EXPECT_FALSE(state.MayLoadFirmware("ET1.local"));
  EXPECT_EQ(state.loadKey[0], 7);
}

// The device takes only the key of its latest pairing: a Hardware-page pairing of the loaded
// host gives the load that key; one of another host changes nothing.
TEST(PairingState, TheLoadSignsWithTheKeyOfTheHostsLatestPairing) {
  PairingState state;
  state.Start();
  state.EndLan(true, "ET1.local", kKey);
  const uint8_t other[16] = {0x42};
  state.Paired("ET2.local", other);
  EXPECT_EQ(std::memcmp(state.loadKey, kKey, 16), 0);
  const uint8_t newer[16] = {9, 8, 7};
  state.Paired("ET1.local", newer);
  EXPECT_EQ(std::memcmp(state.loadKey, newer, 16), 0);
  EXPECT_TRUE(state.MayLoadFirmware("ET1.local"));
}

}  // namespace
