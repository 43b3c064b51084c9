// The parallel-port driver stand-in: device objects by name, handles, requests reaching the
// card of their handle, and the timer event reaching the PC's event.
#include "platform/epp.h"

#include <gtest/gtest.h>

#include "platform/sync.h"
#include "sim/eppcard.h"

namespace platform {
namespace {

constexpr uint32_t kWaitMs = 5000;  // a bound against hangs only

// Each test begins and ends with no cards in the shared registry. Handles opened through Open are
// remembered, so TearDown closes them even when a failed ASSERT left the test early.
class EppDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::EppCards::Instance().RemoveAllCards(); }
  void TearDown() override {
    // The handles are closed while their cards are still registered; RemoveAllCards comes after.
    for (DriverHandle h : open_) CloseDriverDevice(h);
    sim::EppCards::Instance().RemoveAllCards();
  }

  std::shared_ptr<sim::EppCard> AddCard(int port) {
    sim::EppCardOptions options;
    options.port = port;
    options.arm.modelType = 3;
    auto card = sim::EppCards::Instance().AddCard(options);
    EXPECT_NE(card, nullptr);
    return card;
  }

  DriverHandle Open(const char* path) {
    const DriverHandle h = OpenDriverDevice(path);
    if (h != kInvalidDriverHandle) open_.push_back(h);
    return h;
  }

  // The handle is forgotten before it is closed, so TearDown does not close it a second time.
  bool Close(DriverHandle h) {
    std::erase(open_, h);
    return CloseDriverDevice(h);
  }

  static bool EnableTimer(DriverHandle h, EventHandle event, int32_t periodMs) {
    EppTimerEventRequest request{};
    // The request carries the event in a 32-bit field, so the driver sees the low 32 bits of the
    // handle.
    request.event = static_cast<uint32_t>(event);
    request.softwareTimer = 1;
    request.periodMs = periodMs;
    return DriverIoControl(h, IOCTL_ENABLE_TIMER_EVENT, &request, sizeof request, nullptr, 0);
  }

  std::vector<DriverHandle> open_;
};

TEST_F(EppDriverTest, ADeviceObjectExistsOnlyForACardOnItsPort) {
  auto card = AddCard(2);
  struct Case {
    const char* path;
    bool opens;
  };
  // With a card on port 2, the device prefix must be exact and the number written plainly: "02",
  // "-2" and a missing number are refused just like a port without a card.
  const Case cases[] = {
      {"\\\\.\\TandrelEPP_2", true},   {"\\\\.\\tandrelepp_2", true},  // object names ignore letter case
      {"\\\\.\\TandrelEPP_0", false},                                  // no card on port 0
      {"\\\\.\\TandrelEPP_02", false}, {"\\\\.\\TandrelEPP_-2", false}, {"\\\\.\\TandrelEPP_", false},
      {"TandrelEPP_2", false},         {"/dev/TandrelEPP_2", false},    {"", false},
  };
  for (const Case& c : cases) {
    const DriverHandle h = Open(c.path);
    EXPECT_EQ(h != kInvalidDriverHandle, c.opens) << c.path;
    if (!c.opens) {
      EXPECT_EQ(DriverLastError(), kErrorFileNotFound) << c.path;
    }
  }
  // Two rows open, and both handles are still held because only TearDown closes them.
  EXPECT_EQ(card->OpenHandles(), 2);
  EXPECT_EQ(OpenDriverDevice(nullptr), kInvalidDriverHandle);
}

TEST_F(EppDriverTest, WithoutAnyCardNoDeviceObjectOpens) {
  for (const char* path :
       {"\\\\.\\TandrelEPP_0", "\\\\.\\TandrelEPP_1", "\\\\.\\TandrelEPP_2", "\\\\.\\TandrelEPP_3"}) {
    EXPECT_EQ(Open(path), kInvalidDriverHandle) << path;
    EXPECT_EQ(DriverLastError(), kErrorFileNotFound);
  }
}

// Two cards are present so that a request sent to the wrong one shows up in its counters.
TEST_F(EppDriverTest, RequestsReachTheCardOfTheirHandle) {
  auto card0 = AddCard(0);
  auto card1 = AddCard(1);
  const DriverHandle h1 = Open("\\\\.\\TandrelEPP_1");
  ASSERT_NE(h1, kInvalidDriverHandle);
  ASSERT_TRUE(DriverIoControl(h1, IOCTL_PORT_TALK_TEST, nullptr, 0, nullptr, 0));
  EXPECT_EQ(card1->TalkTests(), 1u);
  EXPECT_EQ(card0->TalkTests(), 0u);

  EppExchangeBuffer buffer{};
  // Only index 0 of the length arrays is filled in, matching the mask of 1 and the block[0] read
  // after the exchange.
  buffer.armMask = 1;
  buffer.imageLength[0] = 16;
  buffer.frameLength[0] = 8;
  uint32_t returned = 0;
  ASSERT_TRUE(
      DriverIoControl(h1, IOCTL_READ_WRITE_DATA, &buffer, sizeof buffer, &buffer, sizeof buffer, &returned));
  EXPECT_EQ(returned, sizeof buffer);
  EXPECT_EQ(card1->Exchanges(), 1u);
  EXPECT_NE(buffer.block[0][13] & 0x40, 0) << "a commanded arm's watchdog is good";

  card1->SetUnresponsive(true);
  EXPECT_FALSE(DriverIoControl(h1, IOCTL_PORT_TALK_TEST, nullptr, 0, nullptr, 0));
  EXPECT_EQ(DriverLastError(), sim::epp::kErrorIoDevice);
  // A size of 37 is refused as a bad parameter even though the card is unresponsive, so the size
  // is judged first. The variable still held the full buffer size from the exchange before, so the
  // 0 below shows that a failing call resets it.
  EXPECT_FALSE(DriverIoControl(h1, IOCTL_READ_WRITE_DATA, &buffer, 37, &buffer, sizeof buffer, &returned));
  EXPECT_EQ(DriverLastError(), kErrorInvalidParameter) << "the card's own error comes through";
  EXPECT_EQ(returned, 0u);
}

TEST_F(EppDriverTest, AClosedHandleIsRefused) {
  AddCard(0);
  const DriverHandle h = Open("\\\\.\\TandrelEPP_0");
  ASSERT_NE(h, kInvalidDriverHandle);
  EXPECT_TRUE(Close(h));
  // This goes to the driver directly, since the fixture's Close has already dropped the handle
  // from its list.
  EXPECT_FALSE(CloseDriverDevice(h));
  EXPECT_EQ(DriverLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(DriverIoControl(h, IOCTL_PORT_TALK_TEST, nullptr, 0, nullptr, 0));
  EXPECT_EQ(DriverLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(DriverIoControl(kInvalidDriverHandle, IOCTL_PORT_TALK_TEST, nullptr, 0, nullptr, 0));
  EXPECT_NE(Open("\\\\.\\TandrelEPP_0"), h) << "a closed handle is not handed out again at once";
}

TEST_F(EppDriverTest, TheTimerSignalsThePcsEvent) {
  auto card = AddCard(0);
  const DriverHandle h = Open("\\\\.\\TandrelEPP_0");
  const EventHandle event = CreateEventHandle(true, false, "EppDriverTestEvent");
  ASSERT_NE(event, 0);
  ASSERT_TRUE(EnableTimer(h, event, 1));
  EXPECT_EQ(WaitForEvent(event, kWaitMs), WaitResult::Signaled);

  // Like the kernel's reference to the event object, the driver's outlives the PC's handle.
  const uint64_t before = card->Timer().eventsSignalled;
  ASSERT_TRUE(CloseEventHandle(event));
  // Five further signals are asked for, not one, so that a tick already under way during the close
  // cannot satisfy the wait by itself.
  EXPECT_TRUE(card->WaitForSignals(before + 5, kWaitMs));

  ASSERT_TRUE(DriverIoControl(h, IOCTL_DISABLE_TIMER_EVENT, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(card->Timer().eventEnabled);
}

TEST_F(EppDriverTest, ATimerRequestNamingNoEventIsRefused) {
  AddCard(0);
  const DriverHandle h = Open("\\\\.\\TandrelEPP_0");
  // The handle was a real event once and is closed before use, so the driver has to look it up and
  // not merely compare it with zero.
  const EventHandle closed = CreateEventHandle(true, false);
  ASSERT_TRUE(CloseEventHandle(closed));
  EXPECT_FALSE(EnableTimer(h, closed, 1));
  EXPECT_EQ(DriverLastError(), kErrorInvalidHandle);
}

// The timer is enabled through the first handle yet survives its close, so it belongs to the card
// and lasts until the card has no open handle left.
TEST_F(EppDriverTest, ClosingTheLastHandleStopsTheTimer) {
  auto card = AddCard(3);
  const DriverHandle a = Open("\\\\.\\TandrelEPP_3");
  const DriverHandle b = Open("\\\\.\\TandrelEPP_3");
  const EventHandle event = CreateEventHandle(true, false);
  ASSERT_TRUE(EnableTimer(a, event, 2));
  EXPECT_TRUE(Close(a));
  EXPECT_TRUE(card->Timer().eventEnabled) << "another handle is still open";
  EXPECT_TRUE(Close(b));
  EXPECT_FALSE(card->Timer().eventEnabled);
  CloseEventHandle(event);
}

}  // namespace
}  // namespace platform
