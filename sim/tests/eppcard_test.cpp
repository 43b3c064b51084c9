// The simulated parallel-port card: the exchange request byte for byte, refused requests, a
// device that stops answering, the hardware timer bits, the timer event and its periods, and
// the cards of the process.
#include "sim/eppcard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Drives a simulated card through its control requests and checks the error codes, the answer
// bytes and the state that the card and its arm show afterwards. The fixture's helpers build each
// request and pass it to Control together with a resolver that stands in for the driver's event
// handles. Cards live in the process-wide EppCards registry, so the fixture empties it around each
// test. The signal counter is shared by the whole process and is not reset, so a test that uses it
// must work from the difference to a value read beforehand.
constexpr uint32_t kWaitMs = 5000;  // a bound against hangs only

// The events the tests' driver knows: handle 7 and handle 8; every other handle is refused.
std::atomic<uint64_t> signalsOf7{0};
// An empty function is how a handle is refused: EnableTimer with handle 9 must then fail with
// kErrorInvalidHandle. Handle 8 is accepted but counts nothing, so tests that only need a running
// timer leave signalsOf7 alone.
EppCard::EventSignal TestResolver(uint32_t handle) {
  if (handle == 7) return [] { signalsOf7.fetch_add(1); };
  if (handle == 8) return [] {};
  return {};
}

using Buffer = std::array<uint8_t, epp::kExchangeBytes>;

// An exchange request: the frames of the slots in `mask`, the amplifier byte, filler elsewhere.
Buffer Request(uint8_t mask, const OutputFrame frames[2], uint8_t amplifiers) {
  // The 38 bytes are the slot mask at 0, the image lengths (16) at 1 and 2, the frame lengths (8)
  // at 3 and 4, one 16-byte block per slot from 5 and from 21, and the amplifier byte at 37.
  Buffer b;
  // The filler is not zero, so a block that was zeroed can be told from one that was left
  // untouched. The lengths of a slot outside the mask stay filler too.
  b.fill(0xA5);
  b[0] = mask;
  for (int slot = 0; slot < 2; ++slot) {
    if ((mask & (1 << slot)) == 0) continue;
    b[1 + slot] = 16;
    b[3 + slot] = 8;
    // The frame fills only the front of its block, at 5 for slot 0 and 21 for slot 1. The answer
    // puts the 16-byte image in the same block.
    std::memcpy(&b[5 + 16 * slot], &frames[slot], sizeof(OutputFrame));
  }
  b[37] = amplifiers;
  return b;
}

// The handle sits at byte 0, the timer kind at 4 and the period at 8. Bytes 5 to 7 are padding and
// stay zero.
std::array<uint8_t, epp::kTimerEventBytes> TimerRequest(uint32_t handle, uint8_t software, int32_t periodMs) {
  std::array<uint8_t, epp::kTimerEventBytes> r{};
  std::memcpy(&r[0], &handle, 4);
  r[4] = software;
  std::memcpy(&r[8], &periodMs, 4);
  return r;
}

class EppCardTest : public ::testing::Test {
 protected:
  // A port takes one card only, and Add uses port 0 by default, so a card left over from an
  // earlier test would make the next Add fail.
  void SetUp() override { EppCards::Instance().RemoveAllCards(); }
  void TearDown() override { EppCards::Instance().RemoveAllCards(); }

  // A refusal is recorded with the registry's reason but does not end the test, so the result can
  // be null.
  std::shared_ptr<EppCard> Add(int model, int port = 0, int slot = 0) {
    EppCardOptions options;
    options.port = port;
    options.slot = slot;
    options.arm.modelType = model;
    std::string error;
    auto card = EppCards::Instance().AddCard(options, &error);
    EXPECT_NE(card, nullptr) << error;
    return card;
  }

  static uint32_t Send(EppCard& card, uint32_t code, const void* in, uint32_t inLength, void* out = nullptr,
                       uint32_t outLength = 0, uint32_t* returned = nullptr) {
    return card.Control(code, in, inLength, out, outLength, returned, TestResolver);
  }

  // Request and answer share one buffer: a successful exchange overwrites the request, and a
  // caller that wants to compare the two must copy it first. The returned length must be 38 on
  // success and 0 on any error.
  static uint32_t Exchange(EppCard& card, Buffer& buffer) {
    uint32_t returned = 0;
    const uint32_t error = Send(card, epp::kReadWriteData, buffer.data(), 38, buffer.data(), 38, &returned);
    EXPECT_EQ(returned, error == 0 ? 38u : 0u);
    return error;
  }

  // The first byte must name the timer register; the second carries the bits to set.
  static uint32_t Flags(EppCard& card, uint8_t bits) {
    const uint8_t request[2] = {epp::kTimerFlagsRegister, bits};
    return Send(card, epp::kSetHardwareTimerFlags, request, 2);
  }

  static uint32_t EnableTimer(EppCard& card, uint32_t handle, uint8_t software, int32_t periodMs) {
    const auto request = TimerRequest(handle, software, periodMs);
    return Send(card, epp::kEnableTimerEvent, request.data(), static_cast<uint32_t>(request.size()));
  }

  static uint32_t DisableTimer(EppCard& card) { return Send(card, epp::kDisableTimerEvent, nullptr, 0); }
};

// ---------------------------------------------------------------------------------------------
// The exchange.

TEST_F(EppCardTest, ExchangeCarriesEachSlotsFrameInAndItsImageOut) {
  // armOfSlot gives the arm index expected behind each slot. The two differ for a one-arm card in
  // slot 1, where the arm is still number 0.
  struct Case {
    const char* what;
    int model;
    int slot;  // of a one-arm arm
    uint8_t mask;
    int armOfSlot[2];  // -1: nothing in that slot
  };
  const Case cases[] = {
      {"one arm, slot 0", 3, 0, 0x01, {0, -1}},
      {"one arm, slot 1", 3, 1, 0x02, {-1, 0}},
      {"six-axis arm, both slots", 4, 0, 0x03, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EppCards::Instance().RemoveAllCards();
    auto card = Add(c.model, 0, c.slot);
    ASSERT_NE(card, nullptr);
    // The two frames differ in each kind of field, so swapped slots would show. The amplifier byte
    // is 1 because with 0 the card clears the amplifier bit, and the frame reaching the arm would
    // no longer match the one sent.
    const OutputFrame frames[2] = {{{2047, 2000, 2100}, kControlAmplifiers | 0x06, 9},
                                   {{1990, 2047, 2047}, kControlAmplifiers, 4}};
    Buffer b = Request(c.mask, frames, 1);
    const Buffer sent = b;
    ASSERT_EQ(Exchange(*card, b), 0u);
    EXPECT_EQ(card->LastExchange(), sent);
    EXPECT_EQ(card->Exchanges(), 1u);

    for (int slot = 0; slot < 2; ++slot) {
      const int arm = c.armOfSlot[slot];
      if ((c.mask & (1 << slot)) == 0) {
        // Request wrote no frame here, so the block must still hold the filler and not an image or
        // zeros.
        EXPECT_EQ(0, std::memcmp(&b[5 + 16 * slot], &sent[5 + 16 * slot], 16))
            << "an unused block comes back as sent";
        continue;
      }
      ASSERT_GE(arm, 0);
      const OutputFrame got = card->Arm().LastCommand(arm);
      EXPECT_EQ(0, std::memcmp(&got, &frames[slot], sizeof got))
          << "slot " << slot << "'s frame reaches arm " << arm;
      InputImage returned;
      // The block starts at an odd offset, 5 or 21, so the image is copied out and not read
      // through a cast pointer.
      std::memcpy(&returned, &b[5 + 16 * slot], sizeof returned);
      const InputImage now = card->Arm().Image(arm);
      EXPECT_EQ(0, std::memcmp(returned.counts, now.counts, sizeof now.counts)) << "slot " << slot;
      EXPECT_EQ(returned.status, now.status);
      EXPECT_EQ(returned.speedRevision, now.speedRevision);
      // The answer holds the counter as it was before the exchange moved it on by one. The cast is
      // needed because the sum is an int: after 255 the counter is 0, while 255 + 1 without the
      // cast would be 256.
      EXPECT_EQ(static_cast<uint8_t>(returned.counter + 1), now.counter) << "each exchange is one frame";
    }
    EXPECT_EQ(0, std::memcmp(&b[0], &sent[0], 5)) << "mask and lengths come back unchanged";
    EXPECT_EQ(b[37], sent[37]);
  }
}

TEST_F(EppCardTest, AnEmptySlotReadsZerosAndCommandsNothing) {
  auto card = Add(3, 0, 0);
  const OutputFrame frames[2] = {{{2047, 2047, 2047}, 0, 0}, {{100, 100, 100}, kControlAmplifiers, 0}};
  // The mask names slot 1 while the only arm sits in slot 0. This is no error: the exchange
  // succeeds, and the frame, which asks for amplifiers, goes nowhere.
  Buffer b = Request(0x02, frames, 1);
  ASSERT_EQ(Exchange(*card, b), 0u);
  // Bytes 21 to 36 are slot 1's block. They held a frame and filler, so the zeros must come from
  // the card.
  for (int i = 21; i < 37; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
  EXPECT_EQ(card->Arm().CommandsReceived(), 0u);
}

TEST_F(EppCardTest, TheAmplifierByteGatesTheArmsAmplifiers) {
  auto card = Add(3);
  // The frame asks for the amplifiers in both exchanges; only byte 37 changes. The arm sees the
  // control bits after the card has applied that byte.
  const OutputFrame frames[2] = {{{2047, 2047, 2047}, kControlAmplifiers, 0}, {}};
  Buffer off = Request(0x01, frames, 0);
  ASSERT_EQ(Exchange(*card, off), 0u);
  EXPECT_EQ(card->Arm().LastCommand(0).control & kControlAmplifiers, 0) << "byte 37 = 0 keeps them off";
  EXPECT_FALSE(card->Arm().AmplifiersActive(0));
  Buffer on = Request(0x01, frames, 1);
  ASSERT_EQ(Exchange(*card, on), 0u);
  EXPECT_NE(card->Arm().LastCommand(0).control & kControlAmplifiers, 0);
  EXPECT_TRUE(card->Arm().AmplifiersActive(0));
}

// In real time a stall between two exchanges lets the hand carry the arm on for the whole stall;
// paced by the exchanges, the arm moves on by one period at most.
TEST_F(EppCardTest, PacedByTheExchangesAStallMovesTheArmOnePeriodAtMost) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced by the exchanges" : "real time");
    auto card = Add(3);
    card->SetArmPacedByExchanges(paced);
    ArmPlant& arm = card->Arm();
    Pose to = arm.GetPose();
    to[0] += 1.0;
    arm.FollowPath({{0.0, arm.GetPose()}, {1.0, to}});  // 1 rad a second
    const OutputFrame frames[2] = {{{2047, 2047, 2047}, 0, 0}, {}};
    Buffer b = Request(0x01, frames, 0);
    // The first exchange sets the starting point, so that the second one measures the stall alone.
    ASSERT_EQ(Exchange(*card, b), 0u);
    const double before = arm.GetPose()[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Exchange(*card, b), 0u);
    const double moved = arm.GetPose()[0] - before;
    if (paced) {
      // At 1 rad a second one 1 ms period is 0.001 rad; the rest is tolerance. A longer sleep on a
      // busy machine does not matter here.
      EXPECT_LE(moved, 0.0011) << "one 1 ms period of the path";
    } else {
      // 100 ms at 1 rad a second is 0.1 rad. Only a lower bound holds, because the sleep may last
      // longer than asked.
      EXPECT_GE(moved, 0.09) << "the 100 ms the exchanges waited";
    }
    // The next pass adds its card on port 0 again, which is refused while this one holds the port.
    EppCards::Instance().RemoveAllCards();
  }
}

TEST_F(EppCardTest, MalformedExchangesAreRefused) {
  // The six-axis model fills both slots, so mask 0x03 is valid and each case fails for its own
  // defect alone.
  auto card = Add(4);
  const OutputFrame frames[2] = {};
  struct Case {
    const char* what;
    uint32_t inLength;
    uint32_t outLength;
    void (*spoil)(Buffer&);
  };
  const Case cases[] = {
      {"short request", 37, 38, [](Buffer&) {}},
      {"short answer buffer", 38, 37, [](Buffer&) {}},
      {"no arm", 38, 38, [](Buffer& b) { b[0] = 0; }},
      {"a third slot", 38, 38, [](Buffer& b) { b[0] = 0x07; }},
      {"image length", 38, 38, [](Buffer& b) { b[2] = 15; }},
      {"frame length", 38, 38, [](Buffer& b) { b[3] = 16; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid request and spoils one thing, for example slot 1's image
    // length from 16 to 15, or slot 0's frame length from 8 to 16.
    Buffer b = Request(0x03, frames, 0);
    c.spoil(b);
    Buffer out{};
    // Starting at 99 shows that a refused request writes the 0 itself.
    uint32_t returned = 99;
    EXPECT_EQ(Send(*card, epp::kReadWriteData, b.data(), c.inLength, out.data(), c.outLength, &returned),
              epp::kErrorInvalidParameter)
        << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
  EXPECT_EQ(card->Exchanges(), 0u);
  EXPECT_EQ(card->Arm().CommandsReceived(), 0u);
  EXPECT_EQ(Send(*card, 0x9C402448, nullptr, 0), epp::kErrorInvalidFunction) << "an unknown control code";
}

// ---------------------------------------------------------------------------------------------
// A device that stops answering, injected failures, removal.

TEST_F(EppCardTest, AnUnresponsiveDeviceFailsExchangesAndTalkTests) {
  auto card = Add(3);
  EXPECT_EQ(Send(*card, epp::kPortTalkTest, nullptr, 0), 0u);
  card->SetUnresponsive(true);
  EXPECT_EQ(Send(*card, epp::kPortTalkTest, nullptr, 0), epp::kErrorIoDevice);
  const OutputFrame frames[2] = {};
  Buffer b = Request(0x01, frames, 0);
  EXPECT_EQ(Exchange(*card, b), epp::kErrorIoDevice);
  EXPECT_EQ(card->Arm().CommandsReceived(), 0u);
  // The failed talk test counts as well as the one that succeeded.
  EXPECT_EQ(card->TalkTests(), 2u);

  card->SetUnresponsive(false);
  EXPECT_EQ(Send(*card, epp::kPortTalkTest, nullptr, 0), 0u);
  // The same buffer is sent again, so the failed exchange must have left it a valid request.
  EXPECT_EQ(Exchange(*card, b), 0u);
}

TEST_F(EppCardTest, InjectedFailuresHitOnlyTheirCode) {
  auto card = Add(3);
  card->FailRequests(epp::kEnableTimerEvent, epp::kErrorGenFailure);
  EXPECT_EQ(EnableTimer(*card, 7, 1, 1), epp::kErrorGenFailure);
  EXPECT_FALSE(card->Timer().eventEnabled);
  EXPECT_EQ(Send(*card, epp::kPortTalkTest, nullptr, 0), 0u);
  // Error 0 takes the injected failure away again.
  card->FailRequests(epp::kEnableTimerEvent, 0);
  EXPECT_EQ(EnableTimer(*card, 8, 1, 1), 0u);
  EXPECT_TRUE(card->Timer().eventEnabled);
}

TEST_F(EppCardTest, ARemovedCardAnswersNothingAndStopsItsTimer) {
  auto card = Add(3);
  ASSERT_EQ(EnableTimer(*card, 8, 1, 1), 0u);
  // The registry lets go of the card, but the test's shared pointer keeps the object alive, so it
  // can still be asked and must answer with errors.
  ASSERT_TRUE(EppCards::Instance().RemoveCard(card));
  EXPECT_FALSE(card->Attached());
  EXPECT_FALSE(card->Timer().eventEnabled);
  EXPECT_EQ(Send(*card, epp::kPortTalkTest, nullptr, 0), epp::kErrorIoDevice);
  EXPECT_EQ(EnableTimer(*card, 8, 1, 1), epp::kErrorIoDevice);
  EXPECT_EQ(EppCards::Instance().CardOnPort(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The timer.

TEST_F(EppCardTest, TimerRequestsAreChecked) {
  auto card = Add(3);
  const uint8_t wrongRegister[2] = {0x15, 0xC0};
  EXPECT_EQ(Send(*card, epp::kSetHardwareTimerFlags, wrongRegister, 2), epp::kErrorInvalidParameter);
  const uint8_t shortFlags[1] = {epp::kTimerFlagsRegister};
  EXPECT_EQ(Send(*card, epp::kSetHardwareTimerFlags, shortFlags, 1), epp::kErrorInvalidParameter);
  // 0xC8 is 0xC0 plus bit 3. The whole request is refused, so the valid bits are not taken over
  // either.
  EXPECT_EQ(Flags(*card, 0xC8), epp::kErrorInvalidParameter) << "only bits 5-7 are timer bits";
  EXPECT_EQ(card->Timer().hardwareFlags, 0);

  EXPECT_EQ(EnableTimer(*card, 9, 1, 1), epp::kErrorInvalidHandle) << "no such event";
  // The timer kind must be 0 or 1, and the period must lie between 1 and kLongestPeriodMs.
  EXPECT_EQ(EnableTimer(*card, 7, 2, 1), epp::kErrorInvalidParameter);
  EXPECT_EQ(EnableTimer(*card, 7, 1, 0), epp::kErrorInvalidParameter);
  EXPECT_EQ(EnableTimer(*card, 7, 1, epp::kLongestPeriodMs + 1), epp::kErrorInvalidParameter);
  const auto request = TimerRequest(7, 1, 1);
  // One byte short of the 12-byte request.
  EXPECT_EQ(Send(*card, epp::kEnableTimerEvent, request.data(), 11), epp::kErrorInvalidParameter);
  EXPECT_FALSE(card->Timer().eventEnabled);
}

TEST_F(EppCardTest, TheTimerKindAndBitsGiveThePeriod) {
  struct Case {
    const char* what;
    uint8_t software;
    int32_t periodMs;
    uint8_t flags;
    int64_t periodNs;
  };
  // A software timer takes its period from the request, so 2 ms gives 2,000,000 ns. The hardware
  // timer runs only with both bits of 0xC0 set, and 0x20 on top halves its period from 1,000,000
  // to 500,000 ns. A timer that is off reports 0.
  const Case cases[] = {
      {"software, 2 ms", 1, 2, 0x00, 2'000'000},
      {"software, 1 ms, hardware bits ignored", 1, 1, 0xE0, 1'000'000},
      {"hardware at 1000 Hz", 0, 1, 0xC0, 1'000'000},
      {"hardware at 2000 Hz", 0, 1, 0xE0, 500'000},
      {"hardware timer off", 0, 1, 0x20, 0},
      {"one of the two on bits", 0, 1, 0x40, 0},
  };
  auto card = Add(3);
  for (const Case& c : cases) {
    ASSERT_EQ(Flags(*card, c.flags), 0u) << c.what;
    // The event is enabled again without a disable in between, and the new settings replace the
    // old ones. Enabling succeeds even when the hardware bits leave the timer off.
    ASSERT_EQ(EnableTimer(*card, 8, c.software, c.periodMs), 0u) << c.what;
    EXPECT_EQ(card->TimerPeriodNs(), c.periodNs) << c.what;
    const EppTimerState state = card->Timer();
    EXPECT_TRUE(state.eventEnabled);
    EXPECT_EQ(state.softwareTimer, c.software != 0);
    EXPECT_EQ(state.periodMs, c.periodMs);
    EXPECT_EQ(state.eventHandle, 8u);
    EXPECT_EQ(state.hardwareFlags, c.flags);
  }
  ASSERT_EQ(DisableTimer(*card), 0u);
  EXPECT_FALSE(card->Timer().eventEnabled);
  EXPECT_EQ(card->TimerPeriodNs(), 0);
}

TEST_F(EppCardTest, TheEventIsSignalledOncePerPeriodUntilDisabled) {
  auto card = Add(3);
  const uint64_t before = signalsOf7.load();
  ASSERT_EQ(EnableTimer(*card, 7, 1, 1), 0u);
  ASSERT_TRUE(card->WaitForSignals(20, kWaitMs));
  EXPECT_GE(signalsOf7.load() - before, 20u);
  EXPECT_GT(card->Arm().Time(), 0.0) << "the arm moves on with the card's time";

  ASSERT_EQ(DisableTimer(*card), 0u);
  // Read straight after the disable, so a signal still on its way when DisableTimer returns would
  // break the comparison below.
  const uint64_t stopped = signalsOf7.load();
  EXPECT_EQ(card->Timer().eventsSignalled, stopped - before);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(signalsOf7.load(), stopped) << "no signal after the disable returned";
}

TEST_F(EppCardTest, TheHardwareTimerSignalsOnlyOnceItsBitsSwitchItOn) {
  auto card = Add(3);
  ASSERT_EQ(EnableTimer(*card, 7, 0, 1), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(card->Timer().eventsSignalled, 0u) << "enabled before the timer bits are on";
  ASSERT_EQ(Flags(*card, 0xE0), 0u);
  EXPECT_TRUE(card->WaitForSignals(20, kWaitMs));
  // 0x20 keeps the rate bit but clears both on bits. That halts the signals without disabling the
  // event, so setting the bits is enough to start them.
  ASSERT_EQ(Flags(*card, 0x20), 0u);
  const uint64_t off = card->Timer().eventsSignalled;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(card->Timer().eventsSignalled, off) << "no signal once the bits are off";
  EXPECT_TRUE(card->Timer().eventEnabled);
}

TEST_F(EppCardTest, TheLastHandleClosedStopsTheTimer) {
  auto card = Add(3);
  card->HandleOpened();
  card->HandleOpened();
  ASSERT_EQ(EnableTimer(*card, 8, 1, 1), 0u);
  // One of the two handles is still open, so the timer must go on.
  card->HandleClosed();
  EXPECT_TRUE(card->Timer().eventEnabled);
  card->HandleClosed();
  EXPECT_FALSE(card->Timer().eventEnabled);
  EXPECT_EQ(card->OpenHandles(), 0);
}

// ---------------------------------------------------------------------------------------------
// The cards of the process.

TEST_F(EppCardTest, CardsTakeOnePortEachAndTheirSlots) {
  EppCardOptions options;
  options.arm.modelType = 3;
  std::string error;
  for (int port : {-1, 4}) {
    options.port = port;
    EXPECT_EQ(EppCards::Instance().AddCard(options, &error), nullptr) << port;
    EXPECT_FALSE(error.empty());
  }
  // Slot 2 does not exist. The later success on port 2 also shows that a refused card does not
  // occupy its port.
  options.port = 2;
  options.slot = 2;
  EXPECT_EQ(EppCards::Instance().AddCard(options, &error), nullptr);
  options.slot = 1;
  options.arm.modelType = 4;
  EXPECT_EQ(EppCards::Instance().AddCard(options, &error), nullptr) << "a six-axis arm takes both slots";
  options.arm.modelType = 3;
  auto card = EppCards::Instance().AddCard(options, &error);
  ASSERT_NE(card, nullptr) << error;
  EXPECT_EQ(EppCards::Instance().AddCard(options, &error), nullptr) << "port 2 is taken";
  EXPECT_EQ(EppCards::Instance().CardOnPort(2), card);
  EXPECT_EQ(EppCards::Instance().CardOnPort(1), nullptr);
  EXPECT_EQ(card->Port(), 2);
  EXPECT_EQ(card->Slot(), 1);
  EXPECT_EQ(EppCards::Instance().Cards().size(), 1u);
}

}  // namespace
}  // namespace sim
