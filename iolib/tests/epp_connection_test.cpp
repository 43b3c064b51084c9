// The parallel-port connections against the simulated card: open and its refusals, the exchange
// buffer of each arm slot, the rate rule, the timer event with the hardware timer bits, the
// status lights, the status order, a device that stops answering, and the two-arm class.
#include "connections/epp_connection.h"

#include <array>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "devaccess/tandrel_device.h"
#include "iolib/servo_loop.h"
#include "platform/sync.h"
#include "sim/eppcard.h"

namespace {

constexpr uint32_t kWaitMs = 5000;  // a bound against hangs only

using Exchange = std::array<uint8_t, sim::epp::kExchangeBytes>;

// Counts the servo tick resets the exchanges ask for.
class CountingTickSource : public ServoLoopTimer {
 public:
  int startTimer() override { return 0; }
  int stopTimer() override { return 0; }
  bool isRunning() override { return false; }
  int waitForTick(int) override { return 0; }
  int setTimerRate(int) override { return 0; }
  int getTimerRate() override { return 1000; }
  // The only method here with an effect. The others are inert, so no real timer runs under the
  // tests, and a test compares `resets` before and after a transfer to see how often the library
  // cleared the tick.
  int resetTick() override {
    ++resets;
    return 0;
  }
  int resets = 0;
};

// Frames sit 16 bytes apart from byte 5 on: slot 0 starts at byte 5 and slot 1 at byte 21, which
// leaves byte 37 for the amplifier flag. The offset need not suit the alignment of OutputFrame, so
// the bytes are copied out and not read through a cast pointer. `slot` must be 0 or 1.
OutputFrame FrameAt(const Exchange& b, int slot) {
  OutputFrame frame;
  std::memcpy(&frame, &b[5 + 16 * slot], sizeof frame);
  return frame;
}

// The library and the simulator each have their own InputImage type, so the two cannot be compared
// as whole objects. Only the counts and the status byte are checked; speedRevision is left out.
// The length comes from the library's array.
bool SameCounts(const InputImage& library, const sim::InputImage& plant) {
  return std::memcmp(library.counts, plant.counts, sizeof library.counts) == 0 &&
         library.status == plant.status;
}

// Fixture for both connection classes. The card registry and the servo timer are shared by the
// whole process, so SetUp empties the one and replaces the other, and TearDown undoes both. Tests
// that need a device call Opened(); those that only look at frames, images or status call Make()
// and work without a card.
class EppConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::EppCards::Instance().RemoveAllCards();
    descriptor.cardType = kCardEPP;
    descriptor.portIndex = 0;
    descriptor.channel = 0;
    ASSERT_EQ(setServoLoopTimer(&ticks), 0);
  }
  void TearDown() override {
    // The connection goes first, while its card and the counting timer are still in place, because
    // destroying it closes the driver handle. The real timer must be back before the fixture ends,
    // since `ticks` is a member and dies with it.
    connection.reset();
    setServoLoopTimer(&getTandrelTimer());
    sim::EppCards::Instance().RemoveAllCards();
  }

  // A card that cannot be added is recorded as a test failure with the simulator's reason, but the
  // null pointer is still returned to the caller.
  std::shared_ptr<sim::EppCard> AddCard(int model = kModelTabla, int port = 0, int slot = 0) {
    sim::EppCardOptions options;
    options.port = port;
    options.slot = slot;
    options.arm.modelType = model;
    std::string error;
    auto card = sim::EppCards::Instance().AddCard(options, &error);
    EXPECT_NE(card, nullptr) << error;
    return card;
  }

  // Each call replaces the connection held by the fixture, so a reference from an earlier call
  // dangles afterwards. The new object is built before the old one is destroyed. The cast is valid
  // because the object was created as a Connection on the line before it. Set the descriptor
  // fields before calling.
  template <class Connection = CEPPConnection>
  Connection& Make() {
    connection = std::make_unique<Connection>(&descriptor);
    return static_cast<Connection&>(*connection);
  }

  // A card for the descriptor and an open connection on it.
  template <class Connection = CEPPConnection>
  Connection& Opened(int model = kModelTabla) {
    // The two-arm model is added at slot 0 because its arms take both slots. A one-arm model goes
    // into the slot of the descriptor's channel, so that card and connection meet.
    card = AddCard(model, descriptor.portIndex, model == kModelGrandis6DOF ? 0 : descriptor.channel);
    Connection& c = Make<Connection>();
    EXPECT_EQ(c.AllocateConnection(), kConnectionOK);
    return c;
  }

  // The members are destroyed in reverse order, so the connection goes before the card, the timer
  // and the descriptor it was given.
  ConnectionDescriptor descriptor{};
  CountingTickSource ticks;
  std::shared_ptr<sim::EppCard> card;
  std::unique_ptr<CEPPConnection> connection;
};

// ---------------------------------------------------------------------------------------------
// Construction and open.

TEST_F(EppConnectionTest, ANewConnectionHasTheDocumentedState) {
  // Pattern 3 is the one that sets no light bits, so a new connection starts with the lights off
  // and no override in force.
  CEPPConnection& c = Make();
  EXPECT_EQ(c.rate, 1000);
  EXPECT_FALSE(c.timerRunning);
  EXPECT_FALSE(c.lightOverridden);
  EXPECT_EQ(c.lightOverride, 3);
  EXPECT_EQ(c.device, platform::kInvalidDriverHandle);
  EXPECT_EQ(c.lightPattern, 3);
  EXPECT_FALSE(c.commFailed);
  EXPECT_EQ(c.GetServoLoopRate(), 1000);
  for (uint16_t word : c.frame.dac) EXPECT_EQ(word, 2047);

  // This destroys the connection behind `c`, which must not be used from here on.
  CDoubleEPPConnection& two = Make<CDoubleEPPConnection>();
  for (uint16_t word : two.frame2nd.dac) EXPECT_EQ(word, 2047);
  EXPECT_EQ(two.frame2nd.control, 0);
  const InputImage zero{};
  EXPECT_EQ(std::memcmp(&two.image2nd, &zero, sizeof zero), 0);
}

TEST_F(EppConnectionTest, APortIndexOutsideZeroToThreeIsRefusedBeforeTheDriver) {
  std::shared_ptr<sim::EppCard> cards[4];
  // Every valid port has a card, so a refusal cannot come from a missing one. It also catches an
  // index cut down to two bits: -1 and 7 would land on port 3, 4 and INT32_MIN on port 0, and all
  // four would open.
  for (int port = 0; port < 4; ++port) cards[port] = AddCard(kModelTabla, port);
  for (int32_t port : {-1, 4, 7, INT32_MIN}) {
    descriptor.portIndex = port;
    CEPPConnection& c = Make();
    EXPECT_EQ(c.AllocateConnection(), -12) << port;
    EXPECT_EQ(c.device, platform::kInvalidDriverHandle);
    EXPECT_EQ(MapConnectionError(&c, -12), -24);
  }
  // No handle and no talk test on any card shows that the refusal came before the driver was
  // touched.
  for (const auto& each : cards) {
    EXPECT_EQ(each->OpenHandles(), 0) << "port " << each->Port();
    EXPECT_EQ(each->TalkTests(), 0u);
  }
}

TEST_F(EppConnectionTest, OpenFailuresGiveTheirStatus) {
  {
    // Built directly because Make() always passes the fixture's descriptor.
    CEPPConnection c(nullptr);
    EXPECT_EQ(c.AllocateConnection(), kConnectionOpenFailed) << "no descriptor";
  }
  // There is no card yet, so getting the bad-channel status and not the open failure shows that
  // the channel is checked before the driver is opened.
  descriptor.channel = 2;
  EXPECT_EQ(Make().AllocateConnection(), kConnectionBadChannel);
  descriptor.channel = 0;

  EXPECT_EQ(Make().AllocateConnection(), kConnectionOpenFailed) << "no card: the driver does not open";
  EXPECT_EQ(MapConnectionError(connection.get(), kConnectionOpenFailed), -10);

  card = AddCard();
  // The driver still opens for a silent card; it is the talk test that fails, and it leaves the
  // connection marked as failed.
  card->SetUnresponsive(true);
  CEPPConnection& silent = Make();
  EXPECT_EQ(silent.AllocateConnection(), kConnectionTalkTestFailed);
  EXPECT_TRUE(silent.HasCommunicationFailed());
  EXPECT_EQ(MapConnectionError(&silent, kConnectionTalkTestFailed), -29);
  // The result for a failed talk test is the same with the two-arm card type. It differs from the
  // one for a device that goes silent after opening, -28.
  descriptor.cardType = kCardDoubleEPP;
  EXPECT_EQ(MapConnectionError(&silent, kConnectionTalkTestFailed), -29);
  EXPECT_EQ(MapConnectionError(&silent, kConnectionCannotCommunicate), -28);
}

TEST_F(EppConnectionTest, OpenTalksToTheDeviceAndDeleteClosesTheDriver) {
  CEPPConnection& c = Opened();
  EXPECT_NE(c.device, platform::kInvalidDriverHandle);
  EXPECT_FALSE(c.HasCommunicationFailed());
  EXPECT_EQ(card->TalkTests(), 1u);
  EXPECT_EQ(card->OpenHandles(), 1);
  EXPECT_EQ(c.AllocateConnection(), kConnectionOK) << "opening again";
  EXPECT_EQ(card->OpenHandles(), 1) << "the earlier handle is not leaked";

  c.DeleteConnection();
  EXPECT_EQ(c.device, platform::kInvalidDriverHandle);
  EXPECT_EQ(card->OpenHandles(), 0);
  c.DeleteConnection();  // harmless when closed
  // A transfer on a closed connection fails and returns false.
  EXPECT_FALSE(c.ReadWriteTandrelData(0, 0));

  ASSERT_EQ(Make().AllocateConnection(), kConnectionOK);
  ASSERT_EQ(card->OpenHandles(), 1);
  connection.reset();  // deleted without DeleteConnection
  EXPECT_EQ(card->OpenHandles(), 0);
}

// ---------------------------------------------------------------------------------------------
// The exchange.

TEST_F(EppConnectionTest, AOneArmDeviceUsesTheSlotOfItsChannel) {
  for (int32_t channel : {0, 1}) {
    SCOPED_TRACE(channel);
    sim::EppCards::Instance().RemoveAllCards();
    // The channel decides both the slot the card is plugged into, through Opened(), and the slot
    // the connection addresses.
    descriptor.channel = channel;
    CEPPConnection& c = Opened();
    const uint16_t motor[3] = {0x9000, 0x8000, 0x7000};
    c.WriteDACValues(motor);
    // The control byte is set by hand, so the test decides when the exchange happens and what it
    // carries.
    c.frame.control = kControlAmplifiers | 0x05;
    // Copied before the transfer, so that the buffer is compared with what the frame held when it
    // was handed over.
    const OutputFrame sent = c.frame;
    const int resetsBefore = ticks.resets;
    ASSERT_TRUE(c.ReadWriteTandrelData(0, 0));
    EXPECT_EQ(ticks.resets, resetsBefore + 1) << "every exchange clears the servo tick";

    // For channel 1 the mask is 2, the 16 is at byte 2, the 8 at byte 4 and the frame starts at
    // byte 21. The two length entries of the other slot must stay zero.
    const Exchange b = card->LastExchange();
    const int other = 1 - channel;
    EXPECT_EQ(b[0], 1 << channel) << "arm mask";
    EXPECT_EQ(b[1 + channel], 16);
    EXPECT_EQ(b[3 + channel], 8);
    EXPECT_EQ(b[1 + other], 0);
    EXPECT_EQ(b[3 + other], 0);
    const OutputFrame inBuffer = FrameAt(b, channel);
    EXPECT_EQ(std::memcmp(&inBuffer, &sent, sizeof sent), 0) << "the frame at bytes " << 5 + 16 * channel;
    EXPECT_EQ(b[37], 1) << "amplifiers on";
    // Image(0) is right for both channels: the card carries one arm, and its index does not depend
    // on the slot.
    EXPECT_TRUE(SameCounts(c.image, card->Arm().Image(0))) << "the image comes from the arm's block";
    EXPECT_EQ(c.CheckStatus(), kConnectionOK);
  }
}

TEST_F(EppConnectionTest, TheAmplifierByteFollowsTheAmplifierBit) {
  CEPPConnection& c = Opened();
  ASSERT_TRUE(c.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(card->LastExchange()[37], 0);
  // Only the control bit of the frame changes between the two transfers, so byte 37 must be worked
  // out again for every exchange.
  c.frame.control = kControlAmplifiers;
  ASSERT_TRUE(c.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(card->LastExchange()[37], 1);
  EXPECT_TRUE(card->Arm().AmplifiersActive(0));
}

TEST_F(EppConnectionTest, ADeviceThatStopsAnsweringIsReportedAndRetriedWithATalkTest) {
  CEPPConnection& c = Opened();
  ASSERT_TRUE(c.ReadWriteTandrelData(0, 0));
  ASSERT_EQ(c.CheckStatus(), kConnectionOK);

  // The first failure happens inside a transfer, which marks the connection as failed. The mark
  // then changes how the next transfers begin.
  card->SetUnresponsive(true);
  const int resets = ticks.resets;
  EXPECT_FALSE(c.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(ticks.resets, resets + 1) << "a failed exchange clears the tick too";
  EXPECT_TRUE(c.HasCommunicationFailed());
  EXPECT_EQ(c.CheckStatus(), kConnectionCannotCommunicate);
  EXPECT_EQ(MapConnectionError(&c, c.CheckStatus()), -28);
  EXPECT_EQ(c.ReadWrite(1, 2), kConnectionCannotCommunicate);

  // Once failed, each transfer asks first whether the device answers, and sends nothing if not.
  const uint64_t talks = card->TalkTests();
  // Both card counters are read after the ReadWrite above, since that call was already a retry
  // with a talk test of its own.
  const uint64_t exchanges = card->Exchanges();
  const int resetsBeforeRetry = ticks.resets;
  EXPECT_FALSE(c.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(card->TalkTests(), talks + 1);
  EXPECT_EQ(card->Exchanges(), exchanges);
  EXPECT_EQ(ticks.resets, resetsBeforeRetry + 1) << "a transfer that sent nothing clears the tick too";

  card->SetUnresponsive(false);
  // The same call talks to the device, clears the failure mark and carries out the exchange, so
  // the caller need not open again. The count is two above the start: one talk test for the
  // refused retry and one for this.
  EXPECT_TRUE(c.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(card->TalkTests(), talks + 2);
  EXPECT_FALSE(c.HasCommunicationFailed());
  EXPECT_EQ(c.CheckStatus(), kConnectionOK);
}

TEST_F(EppConnectionTest, TheDevicesFaultsComeThroughInTheStatusOrder) {
  // `fault` is a plain function pointer, which the lambdas convert to because they capture
  // nothing. `status` is what CheckStatus gives and `result` is what MapConnectionError makes of
  // it.
  struct Case {
    const char* what;
    void (*fault)(sim::ArmPlant&);
    int status;
    int result;
  };
  const Case cases[] = {
      {"over-current", [](sim::ArmPlant& a) { a.InjectFault(0, sim::ArmFault::kOverCurrent); },
       kConnectionOverCurrent, -2},
      {"overspeed", [](sim::ArmPlant& a) { a.InjectFault(0, sim::ArmFault::kOverspeed, 1); },
       kConnectionVelocityError, -13},
  };
  for (const Case& c : cases) {
    // A fresh card for each case, so that an injected fault does not carry over to the next one.
    sim::EppCards::Instance().RemoveAllCards();
    CEPPConnection& connection = Opened();
    // The fault is injected after opening; CheckStatus sees it only once a transfer has brought in
    // a new image.
    c.fault(card->Arm());
    ASSERT_TRUE(connection.ReadWriteTandrelData(0, 0)) << c.what;
    EXPECT_EQ(connection.CheckStatus(), c.status) << c.what;
    EXPECT_EQ(MapConnectionError(&connection, c.status), c.result) << c.what;
  }
  // Nothing plugged into the slot of the channel: no watchdog.
  sim::EppCards::Instance().RemoveAllCards();
  // The card answers the talk test whatever its slots hold, so opening on channel 1 succeeds and
  // the transfer works too. Only the image of the empty slot, which lacks the watchdog bit, shows
  // that no arm is there.
  card = AddCard(kModelTabla, 0, 0);
  descriptor.channel = 1;
  CEPPConnection& empty = Make();
  ASSERT_EQ(empty.AllocateConnection(), kConnectionOK);
  ASSERT_TRUE(empty.ReadWriteTandrelData(0, 0));
  EXPECT_EQ(empty.CheckStatus(), kConnectionWatchdog);
  EXPECT_EQ(MapConnectionError(&empty, kConnectionWatchdog), -4);
}

// ---------------------------------------------------------------------------------------------
// Servo rate and timer event.

TEST_F(EppConnectionTest, TheRateRuleDependsOnTheSoftwareInterrupt) {
  struct Case {
    uint8_t softwareInterrupt;
    uint32_t rate;
    bool accepted;
  };
  // Without the software interrupt 500, 1000 and 2000 Hz are accepted; with it 2000 Hz is refused.
  // Values between the steps are refused, not rounded.
  const Case cases[] = {
      {0, 500, true}, {0, 1000, true}, {0, 2000, true},  {0, 750, false}, {0, 0, false},   {0, 4000, false},
      {1, 500, true}, {1, 1000, true}, {1, 2000, false}, {1, 750, false}, {1, 250, false},
  };
  for (const Case& c : cases) {
    descriptor.softwareInterrupt = c.softwareInterrupt;
    CEPPConnection& connection = Make();
    // A value that no accepted rate can produce, so the check below can tell that a refused rate
    // leaves the old one in place.
    connection.rate = 1234;
    const int status = connection.SetServoLoopRate(c.rate);
    EXPECT_EQ(status, c.accepted ? kConnectionOK : kConnectionServoRateOutOfRange)
        << c.rate << " Hz, software interrupt " << int{c.softwareInterrupt};
    EXPECT_EQ(connection.GetServoLoopRate(), c.accepted ? static_cast<int>(c.rate) : 1234);
    if (!c.accepted) {
      EXPECT_EQ(MapConnectionError(&connection, status), -14);
    }
  }
}

TEST_F(EppConnectionTest, TheTimerEventPicksTheTimerAndItsPeriod) {
  struct Case {
    uint8_t softwareInterrupt;
    uint32_t rate;
    bool softwareTimer;
    int32_t periodMs;
    uint8_t timerBitsOn;   // control bits 5-7 while running (the card's flags when hardware)
    uint8_t timerBitsOff;  // after stopping
    int64_t cardPeriodNs;
  };
  // 500 Hz runs on the software timer under either setting, with a period of 1000 / 500 = 2 ms.
  // 1000 Hz uses the card's timer unless the software interrupt is set. The period field holds
  // whole milliseconds, so 2000 Hz also has 1 there, and bit 0x20 halves the card's period from
  // 1,000,000 to 500,000 ns. Stopping clears 0xC0 but leaves 0x20.
  const Case cases[] = {
      {0, 500, true, 2, 0x00, 0x00, 2'000'000},  {0, 1000, false, 1, 0xC0, 0x00, 1'000'000},
      {0, 2000, false, 1, 0xE0, 0x20, 500'000},  {1, 500, true, 2, 0x00, 0x00, 2'000'000},
      {1, 1000, true, 1, 0x00, 0x00, 1'000'000},
  };
  const platform::EventHandle event = platform::CreateEventHandle(true, false);
  ASSERT_NE(event, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, software interrupt " << int{c.softwareInterrupt});
    sim::EppCards::Instance().RemoveAllCards();
    descriptor.softwareInterrupt = c.softwareInterrupt;
    CEPPConnection& connection = Opened();
    ASSERT_EQ(connection.SetServoLoopRate(c.rate), kConnectionOK);
    // Bits outside the timer's three are set first, so that a write over the whole control byte
    // would show. This has to come before the timer is switched on, which sets bits 5-7 in the
    // same byte.
    connection.frame.control = kControlAmplifiers | 0x06;

    ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK);
    EXPECT_TRUE(connection.timerRunning);
    sim::EppTimerState timer = card->Timer();
    EXPECT_TRUE(timer.eventEnabled);
    EXPECT_EQ(timer.softwareTimer, c.softwareTimer);
    EXPECT_EQ(timer.periodMs, c.periodMs);
    // The request carries the event handle as 32 bits, hence the narrowing cast.
    EXPECT_EQ(timer.eventHandle, static_cast<uint32_t>(event));
    EXPECT_EQ(timer.hardwareFlags, c.softwareTimer ? 0 : c.timerBitsOn) << "the flags request";
    EXPECT_EQ(connection.frame.control & 0xE0, c.timerBitsOn);
    EXPECT_EQ(connection.frame.control & 0x1F, kControlAmplifiers | 0x06) << "other bits untouched";
    EXPECT_EQ(card->TimerPeriodNs(), c.cardPeriodNs);
    // Drops any signal left from before, so the wait below succeeds only on a tick that comes
    // after this point.
    platform::ResetEvent(event);
    EXPECT_EQ(platform::WaitForEvent(event, kWaitMs), platform::WaitResult::Signaled);

    // Switching off needs no event handle; 0 is accepted while the timer runs.
    ASSERT_EQ(connection.EnableServoLoopTimer(0, 0), kConnectionOK);
    EXPECT_FALSE(connection.timerRunning);
    timer = card->Timer();
    EXPECT_FALSE(timer.eventEnabled);
    EXPECT_EQ(connection.frame.control & 0xE0, c.timerBitsOff);
    // The flags after stopping are compared only for cases that used the card's own timer.
    if (!c.softwareTimer) {
      EXPECT_EQ(timer.hardwareFlags, c.timerBitsOff);
    }
  }
  platform::CloseEventHandle(event);
}

TEST_F(EppConnectionTest, ADeviceWithoutTheEventNeedsNoTimer) {
  CEPPConnection& c = Opened();
  // Any request would fail now, so a 1 shows that nothing was sent.
  card->FailRequests(sim::epp::kEnableTimerEvent, sim::epp::kErrorGenFailure);
  card->FailRequests(sim::epp::kDisableTimerEvent, sim::epp::kErrorGenFailure);
  card->FailRequests(sim::epp::kSetHardwareTimerFlags, sim::epp::kErrorGenFailure);
  // A request to switch on without an event counts as done: it returns OK, leaves timerRunning
  // false and sends nothing to the card.
  EXPECT_EQ(c.EnableServoLoopTimer(0, 1), kConnectionOK);
  EXPECT_FALSE(c.timerRunning);
  EXPECT_EQ(c.EnableServoLoopTimer(0, 0), kConnectionOK) << "off while not running";
  EXPECT_FALSE(card->Timer().eventEnabled);
}

TEST_F(EppConnectionTest, TimerRequestsThatFailGiveMinus13) {
  const platform::EventHandle event = platform::CreateEventHandle(true, false);
  struct Case {
    const char* what;
    uint32_t failing;
    bool failOn;  // the failure hits switching on (else switching off)
    bool runningAfter;
  };
  // Stopping sends the disable request before the flags. If disabling fails, the timer still
  // counts as running; if only the flags fail, the timer has already stopped and timerRunning is
  // false. A failure of either request while starting leaves it not running.
  const Case cases[] = {
      {"enable request", sim::epp::kEnableTimerEvent, true, false},
      {"flags while switching on", sim::epp::kSetHardwareTimerFlags, true, false},
      {"disable request", sim::epp::kDisableTimerEvent, false, true},
      {"flags while switching off", sim::epp::kSetHardwareTimerFlags, false, false},
  };
  for (const Case& c : cases) {
    sim::EppCards::Instance().RemoveAllCards();
    CEPPConnection& connection = Opened();  // 1000 Hz: the hardware timer
    if (c.failOn) {
      card->FailRequests(c.failing, sim::epp::kErrorGenFailure);
      EXPECT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionNotSupported) << c.what;
    } else {
      ASSERT_EQ(connection.EnableServoLoopTimer(event, 1), kConnectionOK) << c.what;
      // Set only after the timer has started, because the flags request is used in both directions
      // and would otherwise make the start fail.
      card->FailRequests(c.failing, sim::epp::kErrorGenFailure);
      EXPECT_EQ(connection.EnableServoLoopTimer(event, 0), kConnectionNotSupported) << c.what;
    }
    EXPECT_EQ(connection.timerRunning, c.runningAfter) << c.what;
    EXPECT_EQ(MapConnectionError(&connection, kConnectionNotSupported), -26);
  }
  platform::CloseEventHandle(event);
}

// ---------------------------------------------------------------------------------------------
// Status lights and inputs.

TEST_F(EppConnectionTest, StatusLightsAndTheirOverride) {
  // The lights live in the control byte of the output frame, so no card or transfer is needed. The
  // amplifier bit and two timer bits are set to show that light changes leave them alone.
  CEPPConnection& c = Make();
  c.frame.control = kControlAmplifiers | 0xC0;
  const auto light = [&] { return c.frame.control & kControlLightMask; };
  struct Case {
    int pattern;
    int bits;
  };
  // Patterns are translated into light bits: 0 gives 6, 1 gives 5, 2 gives 2, and 3 gives none. An
  // unknown pattern such as -1 also gives none, yet is remembered as passed in.
  for (const Case& p : {Case{0, 6}, Case{1, 5}, Case{2, 2}, Case{3, 0}, Case{-1, 0}}) {
    c.SetStatusLight(p.pattern);
    EXPECT_EQ(light(), p.bits) << "pattern " << p.pattern;
    EXPECT_EQ(c.lightPattern, p.pattern);
  }
  // The override value goes into the light bits as it is, without the pattern table: 4 stays 4.
  EXPECT_EQ(c.OverrideStatusLight(4), kConnectionOK);
  EXPECT_TRUE(c.IsStatusLightEnabled());
  EXPECT_EQ(c.ReadStatusLight(), 4);
  EXPECT_EQ(light(), 4);
  // While overridden, the pattern is stored but not shown. Restoring then shows pattern 1 as bits
  // 5.
  c.SetStatusLight(1);
  EXPECT_EQ(light(), 4) << "the override holds";
  EXPECT_EQ(c.RestoreStatusLight(), kConnectionOK);
  EXPECT_FALSE(c.IsStatusLightEnabled());
  EXPECT_EQ(light(), 5) << "the remembered pattern comes back";
  // ReadStatusLight returns the stored override value, not the bits now shown, so it still gives 4
  // while the lights hold 5.
  EXPECT_EQ(c.ReadStatusLight(), 4);
  EXPECT_EQ(c.frame.control & ~kControlLightMask, kControlAmplifiers | 0xC0) << "only the light bits change";
}

TEST_F(EppConnectionTest, TheInkwellSwitchIsInputZeroOrOnAnUlmarArmInputThree) {
  CEPPConnection& c = Make();
  // The status inputs are active low: clearing the bit of input 0 makes it read 1. Input 3 works
  // the other way round, as bit 0x1000 of counts[5] must be set. The two inputs start in opposite
  // states, so the result tells which one was read.
  c.image.status = static_cast<uint8_t>(~kStatusInput0);  // input 0 active
  c.image.counts[5] = 0;                                  // input 3 inactive
  EXPECT_EQ(c.GetInkwellSwitch(), 1);
  c.ulmar = 1;
  EXPECT_EQ(c.GetInkwellSwitch(), 0);
  c.image.counts[5] = 0x1000;
  EXPECT_EQ(c.GetInkwellSwitch(), 1);
}

// ---------------------------------------------------------------------------------------------
// The two-arm connection.

class DoubleEppConnectionTest : public EppConnectionTest {
 protected:
  void SetUp() override {
    // The base SetUp writes the one-arm card type, so the two-arm type must be set after it.
    EppConnectionTest::SetUp();
    descriptor.cardType = kCardDoubleEPP;
  }
};

TEST_F(DoubleEppConnectionTest, BothArmsShareOneExchange) {
  CDoubleEPPConnection& c = Opened<CDoubleEPPConnection>(kModelGrandis6DOF);
  const uint16_t first[3] = {0x9000, 0x8000, 0x8000};
  const uint16_t second[3] = {0x8000, 0x7000, 0x8000};
  c.WriteDACValues(first);
  EXPECT_EQ(c.WriteSecondDACValues(second), kConnectionOK);
  // The motor value is stored converted to a DAC word, in the second arm's own frame. Filling the
  // frames sends nothing; the transfers below do.
  EXPECT_EQ(c.frame2nd.dac[1], DacWordFromMotorValue(0x7000));
  c.frame2nd.control = kControlAmplifiers;  // only the second arm's amplifiers
  const OutputFrame sent[2] = {c.frame, c.frame2nd};

  const uint64_t before = card->Exchanges();
  ASSERT_TRUE(c.ReadWriteTandrelData(0, 0));
  ASSERT_TRUE(c.ReadWriteTandrelData(1, 2));
  EXPECT_EQ(card->Exchanges(), before + 2) << "a read and a write are two exchanges";

  // The card keeps only the latest buffer, here that of the second transfer. Neither transfer
  // changes the frames, so they still match the copies taken above. The mask 0x03 names both
  // slots.
  const Exchange b = card->LastExchange();
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[1], 0x10);
  EXPECT_EQ(b[2], 0x10);
  EXPECT_EQ(b[3], 0x08);
  EXPECT_EQ(b[4], 0x08);
  for (int slot = 0; slot < 2; ++slot) {
    const OutputFrame inBuffer = FrameAt(b, slot);
    EXPECT_EQ(std::memcmp(&inBuffer, &sent[slot], sizeof inBuffer), 0) << "slot " << slot;
  }
  // Byte 37 is shared by the whole card and is set if either frame has its amplifier bit. Each arm
  // still obeys its own control bit, so the first arm's amplifiers stay off.
  EXPECT_EQ(b[37], 1) << "either arm's amplifier bit";
  EXPECT_TRUE(SameCounts(c.image, card->Arm().Image(0)));
  EXPECT_TRUE(SameCounts(c.image2nd, card->Arm().Image(1)));
  EXPECT_TRUE(card->Arm().AmplifiersActive(1));
  EXPECT_FALSE(card->Arm().AmplifiersActive(0));
  EXPECT_EQ(c.CheckStatus(), kConnectionOK);
}

TEST_F(DoubleEppConnectionTest, ResettingTheSecondEncodersPulsesTheSecondFrame) {
  CDoubleEPPConnection& c = Opened<CDoubleEPPConnection>(kModelGrandis6DOF);
  // Channels 3 to 5 belong to the second arm. The count must be non-zero before the reset, or the
  // zeros checked at the end would prove nothing.
  for (int channel = 3; channel < 6; ++channel) card->Arm().SetChannelCount(channel, 500);
  ASSERT_TRUE(c.ReadWriteTandrelData(0, 0));
  ASSERT_NE(c.image2nd.counts[0], 0);

  EXPECT_EQ(c.ResetSecondEncoders(), kConnectionOK);
  // The reset bit is looked for in the buffer the card received, because the library's own frame
  // has already had it cleared when the call returns.
  EXPECT_EQ(FrameAt(card->LastExchange(), 1).control & kControlEncoderReset, kControlEncoderReset);
  EXPECT_EQ(FrameAt(card->LastExchange(), 0).control & kControlEncoderReset, 0)
      << "the first arm keeps counting";
  EXPECT_EQ(c.frame2nd.control & kControlEncoderReset, 0) << "cleared after the one transfer";
  // A further exchange is needed to bring the zeroed counts into image2nd.
  ASSERT_TRUE(c.ReadWriteTandrelData(0, 0));
  for (int word = 0; word < 3; ++word) EXPECT_EQ(c.image2nd.counts[word], 0) << "second arm word " << word;

  // The reset bit is cleared even if the transfer fails. If it stayed set, the next successful
  // exchange would reset the encoders unasked.
  card->SetUnresponsive(true);
  EXPECT_EQ(c.ResetSecondEncoders(), kConnectionCannotCommunicate);
  EXPECT_EQ(c.frame2nd.control & kControlEncoderReset, 0);
}

TEST_F(DoubleEppConnectionTest, TheSecondAmplifiersRunTheirOwnLoop) {
  CDoubleEPPConnection& c = Opened<CDoubleEPPConnection>(kModelGrandis6DOF);
  // The call does its own transfers: the plant's amplifiers become active without the test running
  // an exchange. The first arm's control bit is not touched.
  EXPECT_EQ(c.EnableSecondAmplifiers(true), kConnectionOK);
  EXPECT_NE(c.frame2nd.control & kControlAmplifiers, 0);
  EXPECT_EQ(c.frame.control & kControlAmplifiers, 0);
  EXPECT_TRUE(card->Arm().AmplifiersActive(1));
  EXPECT_EQ(c.EnableSecondAmplifiers(false), kConnectionOK);
  EXPECT_FALSE(card->Arm().AmplifiersActive(1));
}

TEST_F(DoubleEppConnectionTest, TheStatusOrderCoversBothArms) {
  CDoubleEPPConnection& c = Make<CDoubleEPPConnection>();
  struct Case {
    uint8_t status1, speed1, status2, speed2;
    int expected;
  };
  // Bit 0x40 of the status means the watchdog is fine and 0x20 is over-current; 0x10 in the speed
  // byte is a velocity error. Each check covers both arms before the next begins, so in the third
  // row the second arm's missing 0x40 outranks the first arm's over-current.
  const Case cases[] = {
      {0x40, 0, 0x40, 0, kConnectionOK},
      {0x40, 0, 0x00, 0, kConnectionWatchdog},
      {0x60, 0, 0x00, 0, kConnectionWatchdog},  // the watchdog of both comes before any fault
      {0x60, 0, 0x40, 0, kConnectionOverCurrent},
      {0x40, 0, 0x60, 0, kConnectionOverCurrent},
      {0x40, 0, 0x40, 0x10, kConnectionVelocityError},
      {0x40, 0x20, 0x60, 0, kConnectionOverCurrent},
  };
  for (const Case& k : cases) {
    c.image.status = k.status1;
    c.image.speedRevision = k.speed1;
    c.image2nd.status = k.status2;
    c.image2nd.speedRevision = k.speed2;
    EXPECT_EQ(c.CheckStatus(), k.expected) << std::hex << int{k.status1} << " " << int{k.status2};
  }
  // The images still hold the last row, which gives over-current, so this shows that a
  // communication failure comes before anything in them.
  c.commFailed = true;
  EXPECT_EQ(c.CheckStatus(), kConnectionCannotCommunicate);
}

TEST_F(DoubleEppConnectionTest, TheSecondArmsInputs) {
  CDoubleEPPConnection& c = Make<CDoubleEPPConnection>();
  c.image2nd.counts[0] = 11;
  c.image2nd.counts[1] = 22;
  c.image2nd.counts[2] = 33;
  int16_t gimbal[3];
  // The gimbal words come back rotated: the output takes counts[2], counts[0] and counts[1], in
  // that order. Three different values make a wrong order visible.
  EXPECT_EQ(c.GetGimbalValues(gimbal), kConnectionOK);
  EXPECT_EQ(gimbal[0], 33);
  EXPECT_EQ(gimbal[1], 11);
  EXPECT_EQ(gimbal[2], 22);

  struct Analog {
    uint16_t word;
    uint16_t value;
    int switchClosed;  // GetSwitch(0) without the button option
  };
  // The two limits differ by one. Words up to 25 read as value 0, while the switch counts as
  // closed only below 25, so 25 gives value 0 with the switch open.
  for (const Analog& a : {Analog{0, 0, 1}, Analog{24, 0, 1}, Analog{25, 0, 0}, Analog{26, 26, 0},
                          Analog{1000, 1000, 0}, Analog{0xFFFF, 0xFFFF, 0}}) {
    // The image stores signed words, so 0xFFFF is held as -1 and must come back as 65535, neither
    // negative nor cut to 0.
    c.image2nd.counts[3] = static_cast<int16_t>(a.word);
    uint16_t value = 1;
    EXPECT_EQ(c.GetAnalogValue(&value), kConnectionOK);
    EXPECT_EQ(value, a.value) << a.word;
    EXPECT_EQ(c.GetSwitch(0), a.switchClosed) << a.word;
    EXPECT_EQ(c.GetSwitch(1), 0);
  }

  c.armOption = 3;  // the switch is the second arm's button
  // By the analog rule a word of 0 would close the switch. It reads 0 while the button bit is set
  // and 1 once it is clear, so with this option the word no longer counts.
  c.image2nd.counts[3] = 0;
  c.image2nd.status = kStatusButton;
  EXPECT_EQ(c.GetSwitch(0), 0);
  c.image2nd.status = 0;
  EXPECT_EQ(c.GetSwitch(0), 1);

  // The presence bit is active low: the cleared status left from above reads as present.
  EXPECT_EQ(c.GetPresence(), 1);
  c.image2nd.status = kStatusPresence;
  EXPECT_EQ(c.GetPresence(), 0);
  c.image.status = 0;
  EXPECT_EQ(c.GetPresence(), 0) << "the second arm's bit, not the first's";
}

TEST_F(DoubleEppConnectionTest, OperationsTheTwoArmConnectionRefuses) {
  CDoubleEPPConnection& c = Make<CDoubleEPPConnection>();
  // The inputs are active low, so an inherited one-arm method that read this image would return 1
  // and not the refusal.
  c.image.status = 0;  // every input of the first arm active
  EXPECT_EQ(c.GetInkwellSwitch(), kConnectionNotAvailable);
  for (int index = 0; index <= 4; ++index)
    EXPECT_EQ(c.GetDigitalInput(index), kConnectionNotAvailable) << index;
  EXPECT_EQ(c.OverrideStatusLight(4), kConnectionNotAvailable);
  EXPECT_EQ(c.RestoreStatusLight(), kConnectionNotAvailable);
  EXPECT_EQ(c.ReadStatusLight(), kConnectionNotAvailable);
  EXPECT_FALSE(c.IsStatusLightEnabled());
  EXPECT_EQ(MapConnectionError(&c, kConnectionNotAvailable), -22);

  c.frame.control = kControlAmplifiers | 0x01;
  // On the one-arm class these patterns would give light bits 6 and 2. Here both the control byte
  // and the remembered pattern must stay as they were.
  c.SetStatusLight(0);
  c.SetStatusLight(2);
  EXPECT_EQ(c.frame.control, kControlAmplifiers | 0x01) << "SetStatusLight changes nothing";
  EXPECT_EQ(c.lightPattern, 3);
}

TEST_F(DoubleEppConnectionTest, TheSecondFrameIsIdleAfterOpen) {
  card = AddCard(kModelGrandis6DOF);
  CDoubleEPPConnection& c = Make<CDoubleEPPConnection>();
  // Overwrites what the constructor set, so that 2047 afterwards can only come from opening the
  // connection.
  for (uint16_t& word : c.frame2nd.dac) word = 7;
  ASSERT_EQ(c.AllocateConnection(), kConnectionOK);
  for (uint16_t word : c.frame2nd.dac) EXPECT_EQ(word, 2047);
  for (uint16_t word : c.frame.dac) EXPECT_EQ(word, 2047);
}

}  // namespace
