// The request exchange on a fake clock and a scripted datagram channel: the send timeline,
// which replies count, the deadlines, the limits of each exchange and the tick count's wrap.
// Also the command and variable packets byte by byte, the name rule and the key text.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "devaccess/key_text.h"
#include "devaccess/packet_codec.h"
#include "devaccess/request_exchange.h"
#include "devaccess/request_packets.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kOtherKey[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// Time stands still until Advance is called, which makes every send time exact and lets a long
// deadline pass at once.
class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(uint32_t start) : now_(start) {}
  uint32_t TickCountMs() override { return now_; }
  // Wraps modulo 2^32 as a 32-bit tick count does: 0xFFFFFFFF advanced by 200 becomes 199.
  void Advance(uint32_t ms) { now_ += ms; }
  uint32_t now_;
};

// A device behind a scripted channel: `respond` sees each request sent and queues replies
// with their delay. Waits advance the fake clock; nothing ever sleeps.
class FakeChannel : public DatagramChannel {
 public:
  // The start time is taken here, so the channel has to be made right before the exchange it
  // serves; otherwise sendTimes would be off by the time between.
  explicit FakeChannel(FakeClock& clock) : clock_(clock), start_(clock.now_) {}

  // The send is recorded before respond runs, so a responder sees sendTimes.size() == 1 on the
  // first send. A scripted error is returned last, and the attempt still counts.
  int Send(const uint8_t* data, int32_t length) override {
    sendTimes.push_back(clock_.now_ - start_);
    lastRequest.assign(data, data + length);
    if (respond) respond(lastRequest);
    return sendError;
  }
  int WaitReadable(uint32_t timeoutMs, bool* readable) override {
    // A scripted failure leaves both the clock and *readable untouched.
    if (waitError != 0) return waitError;
    *readable = false;
    // Takes the first entry in queue order that falls within the timeout, not the one due
    // earliest, so the tests queue their replies with rising delays.
    for (const Pending& p : queue_) {
      const uint32_t due = p.due - clock_.now_;
      if (due <= timeoutMs) {  // unsigned: a reply already due waits 0
        if (due < 0x80000000u) clock_.Advance(due);
        *readable = true;
        return 0;
      }
    }
    // Nothing falls due in time, so the whole timeout passes, as it would on a silent socket.
    clock_.Advance(timeoutMs);
    return 0;
  }
  int Receive(uint8_t* buffer, int32_t capacity, int32_t* received) override {
    *received = 0;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      // The signed difference keeps the order right across the wrap: with now 3 and due 0xFFFFFFFE
      // it is 5, so the reply counts as due.
      if (int32_t(clock_.now_ - it->due) < 0) continue;
      // Copied out because erase destroys the entry. Erasing before the size check means that an
      // oversized datagram is gone too and cannot be received twice.
      const Bytes bytes = it->bytes;
      queue_.erase(it);
      if (int32_t(bytes.size()) > capacity) return 90;  // dropped whole, as EMSGSIZE
      std::memcpy(buffer, bytes.data(), bytes.size());
      *received = int32_t(bytes.size());
      return 0;
    }
    return 11;  // nothing waiting
  }
  // The delay counts from the current fake time, which for a call made inside respond is the
  // moment of the send.
  void Queue(Bytes bytes, uint32_t delayMs = 0) {
    queue_.push_back({clock_.now_ + delayMs, std::move(bytes)});
  }

  std::vector<uint32_t> sendTimes;  // ms from the exchange's start
  Bytes lastRequest;
  // Left empty, it makes a device that never answers.
  std::function<void(const Bytes&)> respond;
  int sendError = 0;
  int waitError = 0;

 private:
  struct Pending {
    // An absolute tick, which may have wrapped past zero; compare it by difference and not with <.
    uint32_t due;
    Bytes bytes;
  };
  // A reference, so the clock has to outlive the channel.
  FakeClock& clock_;
  uint32_t start_;
  std::deque<Pending> queue_;
};

// The most significant byte comes first: A1 B2 C3 D4 reads as 0xA1B2C3D4. The casts come before
// the shifts because a byte of 0x80 or more, promoted to int, does not fit after a shift by 24.
// There is no bounds check, so b needs at least at + 4 bytes.
uint32_t Be32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Requests and replies share one layout, so the request builder makes the reply as well. The
// length is passed separately and is not taken from the text.
Bytes CommandReply(uint32_t id, uint32_t sequence, const std::string& text, uint32_t length,
                   const uint8_t* key = kKey) {
  CommandTextRecord r{};
  r.kind = kCommandTextKind;
  r.id = id;
  r.sequence = sequence;
  r.flag = 1;
  r.length = length;
  std::memcpy(r.text, text.data(), std::min(text.size(), sizeof r.text));
  // The builder tags with the process-wide key, so that key is swapped for this one packet.
  // Afterwards it is kKey whatever it was before: a test that wants no key has to clear it after
  // calling this.
  SetPacketKey(key, 16);
  Bytes out(kPacketCapacity);
  const int32_t n = BuildCommandRequest(&r, out.data());
  SetPacketKey(kKey, 16);
  out.resize(size_t(n));
  return out;
}

// Tagged with the key that is set at the time of the call.
Bytes VariableReply(uint32_t id, uint8_t status, const std::string& text) {
  ConfigVariableRecord r{};
  r.kind = kConfigVariableKind;
  r.id = id;
  r.status = status;
  std::memcpy(r.text, text.data(), std::min(text.size(), sizeof r.text));
  Bytes out(kPacketCapacity);
  out.resize(size_t(BuildVariableRequest(&r, out.data())));
  return out;
}

// The 28-byte tag comes first, then the kind at 28, the sequence at 29 and the status at 33, 37
// bytes in all. The kind can be overridden to make an acknowledgement that is wrong in that field
// alone.
Bytes WriteAck(uint32_t sequence, uint32_t status, uint8_t kind = kWriteAckKind) {
  uint8_t buffer[kPacketCapacity];
  PacketWriter w;
  BeginPacket(w, buffer, kind);
  PutBe32(w, sequence);
  PutBe32(w, status);
  const int32_t n = FinishPacket(w);
  return Bytes(buffer, buffer + n);
}

// Gives each test the process-wide key and takes it away again, so a test may change or clear it
// without effect on the next.
class RequestExchange : public ::testing::Test {
 protected:
  void SetUp() override { SetPacketKey(kKey, 16); }
  void TearDown() override { SetPacketKey(nullptr, 0); }
};

// --- Timeline and deadlines ------------------------------------------------------------------

TEST_F(RequestExchange, SilentDeviceTimelineAndDeadlineAlsoAcrossTheTickWrap) {
  struct Case {
    const char* what;
    uint32_t deadline;
    uint32_t start;
  };
  // The starts place the tick count's wrap at different points. From 0xFFFFFFFF the first 200 ms
  // wait already crosses it and ends at tick 199.
  const Case cases[] = {
      {"command", kCommandDeadlineMs, 1000},
      {"command across the wrap", kCommandDeadlineMs, 0xFFFFFFFFu - 10'000},
      {"command just before the wrap", kCommandDeadlineMs, 0xFFFFFFFFu},
      {"firmware write", kFirmwareWriteDeadlineMs, 0xFFFF0000u},
      {"variable", kVariableDeadlineMs, 0xFFF00000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock(c.start);
    FakeChannel channel(clock);
    const uint8_t request[40] = {};
    const ExchangeOutcome outcome = RunRequestExchange(clock, channel, request, sizeof request, c.deadline,
                                                       [](const uint8_t*, int32_t) { return true; });
    EXPECT_EQ(outcome, ExchangeOutcome::kTimeout);
    // Unsigned subtraction stays right across the wrap: 199 - 0xFFFFFFFF is 200.
    const uint32_t elapsed = clock.now_ - c.start;
    EXPECT_GT(elapsed, c.deadline);
    // A wait that began before the deadline is allowed to finish, so the exchange may overrun by
    // up to one longest interval.
    EXPECT_LE(elapsed, c.deadline + kExchangeLongestIntervalMs);
    // An ASSERT, because the next line takes six elements without checking.
    ASSERT_GE(channel.sendTimes.size(), 6u);
    const std::vector<uint32_t> first(channel.sendTimes.begin(), channel.sendTimes.begin() + 6);
    // The gaps are 200, 400 and 800 ms, then 1000 ms from there on: doubling up to a ceiling.
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 200, 600, 1400, 2400, 3400}));
    for (size_t i = 5; i < channel.sendTimes.size(); ++i)
      EXPECT_EQ(channel.sendTimes[i] - channel.sendTimes[i - 1], 1000u);
    EXPECT_LE(channel.sendTimes.back(), c.deadline);
    // Four sends come before 2400 ms, then one at 2400 and one for each full second left. A
    // deadline of 5000 would give 4 + 2 + 1 = 7 sends.
    EXPECT_EQ(channel.sendTimes.size(), 4 + (c.deadline - 2400) / 1000 + 1);
  }
}

TEST_F(RequestExchange, FailedSendsAreNotAnEndAndAFailedWaitIs) {
  FakeClock clock(0);
  FakeChannel channel(clock);
  // Each send reports an error, yet the schedule runs on as if the packets had left, because a
  // later attempt may get through.
  channel.sendError = 101;
  const uint8_t request[40] = {};
  auto any = [](const uint8_t*, int32_t) { return true; };
  EXPECT_EQ(RunRequestExchange(clock, channel, request, 40, 5000, any), ExchangeOutcome::kTimeout);
  // The next send would fall at 5400 ms, past the deadline of 5000.
  EXPECT_EQ(channel.sendTimes.size(), 7u);  // 0, 200, 600, 1400, 2400, 3400, 4400

  // Shares the clock that the first exchange has already moved; its own start is taken afresh.
  FakeChannel broken(clock);
  broken.waitError = 9;
  EXPECT_EQ(RunRequestExchange(clock, broken, request, 40, 5000, any), ExchangeOutcome::kWaitError);
  EXPECT_EQ(broken.sendTimes.size(), 1u);
}

// --- Matching -----------------------------------------------------------------------------

TEST_F(RequestExchange, CommandTakesOnlyTheReplyWithItsIdSequenceKindAndTag) {
  FakeClock clock(5000);
  FakeChannel channel(clock);
  // Four different bytes, so an id written in the wrong byte order would not compare equal.
  const uint32_t id = 0xA1B2C3D4;
  channel.respond = [&](const Bytes& request) {
    // Answers the first send alone. If the exchange sent again, nothing more would be queued and
    // the send count below would show it.
    if (channel.sendTimes.size() != 1) return;
    ASSERT_EQ(request.size(), size_t(kCommandTextLength));
    EXPECT_EQ(Be32At(request, 29), id);
    // Each reply up to the last is wrong in its own way, and all fall due within the first 200 ms
    // interval. The exchange has to drop them one by one and go on waiting without sending again.
    channel.Queue(CommandReply(id + 1, 1, "other id", 8), 10);
    channel.Queue(CommandReply(id, 2, "other sequence", 14), 20);
    channel.Queue(CommandReply(id, 1, "foreign key", 11, kOtherKey), 30);
    // Carries the right id and a good tag, so the kind is what gives it away.
    Bytes wrongKind = VariableReply(id, 0, "variable");
    channel.Queue(wrongKind, 40);
    channel.Queue(Bytes(request.begin(), request.begin() + 27), 50);  // shorter than the tag
    channel.Queue(Bytes(2500, 0x6D), 60);                             // longer than 2000
    channel.Queue(CommandReply(id, 1, "the answer", 10), 70);
  };
  CommandTextRecord reply{};
  EXPECT_EQ(ExchangeCommand(clock, channel, id, "status", &reply), 0);
  EXPECT_STREQ(reply.text, "the answer");
  EXPECT_EQ(reply.length, 10u);
  EXPECT_EQ(channel.sendTimes.size(), 1u);
  // The last reply was queued with a delay of 70 ms, so the dropped ones cost no extra time.
  EXPECT_EQ(clock.now_ - 5000, 70u);
}

TEST_F(RequestExchange, NoKeyMeansEveryReplyFailsAndTheExchangeRunsItsFullDeadline) {
  FakeClock clock(0);
  FakeChannel channel(clock);
  // Made before the key is cleared, because CommandReply sets kKey again on its way out.
  const Bytes tagged = CommandReply(7, 1, "x", 1);
  // Every send gets a reply that would match if there were a key to check it with, so the timeout
  // comes from the missing key and not from silence.
  channel.respond = [&](const Bytes&) { channel.Queue(tagged, 5); };
  SetPacketKey(nullptr, 0);
  CommandTextRecord reply{};
  EXPECT_EQ(ExchangeCommand(clock, channel, 7, "x", &reply), kExchangeTimeout);
  EXPECT_GT(clock.now_, kCommandDeadlineMs);
}

TEST_F(RequestExchange, FirmwareWriteLimitsAndAcknowledgements) {
  struct Case {
    const char* what;
    int32_t length;
    // Queued 1, 2, 3 ms after the first send, in the order given.
    std::vector<Bytes> acks;  // replies to the first send
    int32_t result;
    size_t sends;
  };
  // The acknowledgements are matched on this sequence, so the table and the call below have to use
  // the same one.
  const uint32_t seq = 77;
  const Case cases[] = {
      {"1025 bytes", 1025, {}, kExchangeDataTooLong, 0},
      {"1024 bytes", 1024, {WriteAck(seq, 0)}, 0, 1},
      {"low 16 bits count", 0x10000 + 1024, {WriteAck(seq, 0)}, 0, 1},
      {"refused", 10, {WriteAck(seq, 99)}, kExchangeWriteRefused, 1},
      {"device error", 10, {WriteAck(seq, 1)}, kExchangeDeviceError, 1},
      {"other sequence, wrong kind, then ours",
       10,
       {WriteAck(seq + 1, 0), WriteAck(seq, 0, kCommandTextKind), WriteAck(seq, 0)},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock(0);
    FakeChannel channel(clock);
    channel.respond = [&](const Bytes& request) {
      // Resends stay unanswered, so a missed acknowledgement would raise the send count above the
      // expected 1.
      if (channel.sendTimes.size() > 1) return;
      EXPECT_EQ(request.size(), size_t(kFirmwareWriteLength));
      EXPECT_EQ(Be32At(request, 29), seq);
      uint32_t delay = 1;
      for (const Bytes& a : c.acks) channel.Queue(a, delay++);
    };
    // Long enough for the 1025-byte case. In the case of 0x10000 + 1024 the buffer is far shorter
    // than the stated length, so the write must read no more than the low 16 bits say, 1024 bytes.
    std::vector<uint8_t> data(1100, 0x5A);
    EXPECT_EQ(ExchangeFirmwareWrite(clock, channel, seq, 0, 2, 4096, data.data(), c.length), c.result);
    EXPECT_EQ(channel.sendTimes.size(), c.sends);
    // The case that is too long sends nothing, so lastRequest would be empty there.
    if (c.sends > 0) {
      const Bytes& r = channel.lastRequest;
      EXPECT_EQ(r[33], 0);
      EXPECT_EQ(r[34], 2);
      EXPECT_EQ(Be32At(r, 35), 4096u);
      // Two bytes, high one first: 1024 is stored as 04 00.
      const uint16_t length = uint16_t(r[39] << 8 | r[40]);
      EXPECT_EQ(length, uint16_t(c.length & 0xFFFF));
      // The data starts at 41, so with a length of 10 its last byte is r[50] and the first padding
      // byte r[51].
      EXPECT_EQ(r[41 + length - 1], 0x5A);
      // A full block of 1024 bytes has no padding to check.
      if (length < 1024) {
        EXPECT_EQ(r[41 + length], 0) << "bytes past the length are zero";
      }
    }
  }
}

TEST_F(RequestExchange, VariableMatchesOnIdAndHandsBackTheStatus) {
  FakeClock clock(0);
  FakeChannel channel(clock);
  channel.respond = [&](const Bytes& request) {
    const uint32_t id = Be32At(request, 29);
    // Flipping the lowest bit turns 0x01020304 into 0x01020305, the nearest id that still has to
    // be refused.
    channel.Queue(VariableReply(id ^ 1, 0, "not ours"), 3);
    channel.Queue(VariableReply(id, 5, "ignored"), 4);
  };
  char text[kConfigVariableTextCapacity];
  ASSERT_EQ(BuildVariableText("gain", 4, nullptr, 0, kVariableRead, text), 0);
  ConfigVariableRecord reply{};
  EXPECT_EQ(ExchangeVariable(clock, channel, 0x01020304, text, &reply), 0);
  // A status other than 0 does not make the exchange fail; it is left to the caller.
  EXPECT_EQ(reply.status, 5);
  ASSERT_EQ(channel.lastRequest.size(), size_t(kConfigVariableLength));
  // Read up to the first zero byte, so this also shows that the text is terminated inside the
  // packet.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&channel.lastRequest[35])), "gain");
  EXPECT_EQ(channel.lastRequest[33], 0);
  EXPECT_EQ(channel.lastRequest[34], 0);
}

// --- Limits of the variable text and the name rule -------------------------------------------

TEST(VariableText, LengthLimitsModesAndTheEmptyValue) {
  // The two lengths sit on either side of the limit for a bare name.
  const std::string n254(254, 'a'), n255(255, 'a');
  char text[kConfigVariableTextCapacity];
  EXPECT_EQ(BuildVariableText(n255.data(), 255, nullptr, 0, kVariableRead, text), kExchangeTextTooLong);
  EXPECT_EQ(BuildVariableText(n254.data(), 254, nullptr, 0, kVariableRead, text), 0);
  EXPECT_EQ(std::string(text), n254);
  // name and value together: at most 253 characters.
  const std::string name(100, 'n'), v153(153, 'v'), v154(154, 'v');
  // 100 + 153 characters and the "=" make 254, the same longest text as for a bare name; one more
  // character in the value is refused.
  EXPECT_EQ(BuildVariableText(name.data(), 100, v153.data(), 153, kVariableWrite, text), 0);
  EXPECT_EQ(std::string(text), name + "=" + v153);
  EXPECT_EQ(BuildVariableText(name.data(), 100, v154.data(), 154, kVariableWrite, text),
            kExchangeTextTooLong);
  EXPECT_EQ(BuildVariableText("a", 1, "1", 1, 3, text), kExchangeBadMode);
  // Mode 0 is refused as well, so a mode that was left at zero does not pass as a read.
  EXPECT_EQ(BuildVariableText("a", 1, "1", 1, 0, text), kExchangeBadMode);

  char read[kConfigVariableTextCapacity], write[kConfigVariableTextCapacity];
  ASSERT_EQ(BuildVariableText("speed", 5, "", 0, kVariableWrite, write), 0);
  // The value "9" is ignored because the mode is a read.
  ASSERT_EQ(BuildVariableText("speed", 5, "9", 1, kVariableRead, read), 0);
  // Compares the full capacity of two arrays that start uninitialised, so the builder also has to
  // set the bytes after the text.
  EXPECT_EQ(std::memcmp(read, write, sizeof read), 0) << "an empty write is a read";
}

// The first character is a letter; letters, digits and underscores may follow. An empty name fails
// because it has no first letter.
TEST(VariableName, Rule) {
  const struct {
    const char* name;
    bool good;
  } cases[] = {{"a_1", true}, {"Z9", true},   {"servoRate", true}, {"1a", false},
               {"_a", false}, {"a-b", false}, {"", false},         {"a b", false}};
  for (const auto& c : cases) {
    // A good name is copied here; the zeros make sure that the comparison below ends.
    char out[64] = {};
    EXPECT_EQ(CheckVariableName(c.name, out), c.good ? 0 : kExchangeBadName) << c.name;
    if (c.good) {
      EXPECT_STREQ(out, c.name);
    }
  }
}

// --- Packets byte by byte -----------------------------------------------------------------

TEST_F(RequestExchange, CommandPacketLayoutAndTruncatedReplies) {
  CommandTextRecord r{};
  r.kind = kCommandTextKind;
  r.id = 0x11223344;
  r.sequence = 1;
  r.flag = 1;
  r.length = 3;
  // Copies no terminator; the zero after "abc" comes from the value-initialised record.
  std::memcpy(r.text, "abc", 3);
  Bytes p(kPacketCapacity);
  ASSERT_EQ(BuildCommandRequest(&r, p.data()), kCommandTextLength);
  p.resize(kCommandTextLength);
  EXPECT_EQ(p[28], 0x6D);
  // The fields are packed without padding: id at 29, sequence at 33, a one-byte flag at 37, length
  // at 38 and text at 42. Moving one shifts every field after it.
  EXPECT_EQ(Be32At(p, 29), 0x11223344u);
  EXPECT_EQ(Be32At(p, 33), 1u);
  EXPECT_EQ(p[37], 1);
  EXPECT_EQ(Be32At(p, 38), 3u);
  EXPECT_EQ(std::memcmp(&p[42], "abc\0", 4), 0);

  CommandTextRecord back{};
  EXPECT_EQ(ParseCommandReply(&back, p.data(), int32_t(p.size())), kPacketGood);
  EXPECT_EQ(back.id, r.id);
  EXPECT_STREQ(back.text, "abc");
  // Cut inside the text: the fields before it are read, the text block is all zeros, and the
  // cut changes the tag.
  EXPECT_EQ(ParseCommandReply(&back, p.data(), 600), kPacketBadTag);
  // The record is filled in although the tag is bad, so the return code, not the contents, says
  // whether a reply may be used.
  EXPECT_EQ(back.length, 3u);
  EXPECT_EQ(back.text[0], 0);
  // Cut inside the length field.
  EXPECT_EQ(ParseCommandReply(&back, p.data(), 40), kPacketBadTag);
  EXPECT_EQ(back.flag, 1);
  // The length field covers bytes 38 to 41 and two of them are missing. It reads as 0 and not as a
  // value put together from the two that are there.
  EXPECT_EQ(back.length, 0u);
  // 27 bytes cannot hold the 28-byte tag. The record is cleared all the same, so nothing from the
  // parse before is left in it.
  EXPECT_EQ(ParseCommandReply(&back, p.data(), 27), kPacketTooShort);
  EXPECT_EQ(back.kind, 0);
}

TEST_F(RequestExchange, VariablePacketLayout) {
  ConfigVariableRecord r{};
  r.kind = kConfigVariableKind;
  r.id = 0xCAFEBABE;
  std::memcpy(r.text, "mask=3", 6);
  Bytes p(kPacketCapacity);
  ASSERT_EQ(BuildVariableRequest(&r, p.data()), kConfigVariableLength);
  EXPECT_EQ(p[28], 0x6E);
  EXPECT_EQ(Be32At(p, 29), 0xCAFEBABEu);
  EXPECT_EQ(std::memcmp(&p[35], "mask=3\0", 7), 0);
  EXPECT_EQ(p[290], 0);
  // The packet is whole and was tagged with a good key, but without a key on the parsing side its
  // tag cannot match.
  SetPacketKey(nullptr, 0);
  ConfigVariableRecord back{};
  EXPECT_EQ(ParseVariableReply(&back, p.data(), kConfigVariableLength), kPacketBadTag);
}

TEST(RequestIdsTest, ConsecutiveIdsDiffer) {
  RequestIds ids;
  uint32_t last = ids.Next();
  int distinctHighBits = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t id = ids.Next();
    EXPECT_NE(id, last);
    // Random ids share their top byte once in 256 times, about 8 times in 2000 draws, so a bound
    // of 1900 leaves a wide margin. A plain counter would hardly ever change that byte.
    if ((id >> 24) != (last >> 24)) ++distinctHighBits;
    last = id;
  }
  EXPECT_GT(distinctHighBits, 1900) << "ids look random";
}

// --- Key text -----------------------------------------------------------------------------

TEST(KeyText, DigitsLengthsAndBadCharacters) {
  uint8_t key[16];
  // 32 digits for 16 bytes; both nibbles of a byte differ, so swapping them would give 0xBA.
  const std::string upper = "ABABABABABABABABABABABABABABABAB";
  ASSERT_TRUE(ParseSafetyKeyText(upper, key));
  EXPECT_EQ(key[0], 0xAB);
  const std::string lower = "abababababababababababababababab";
  ASSERT_TRUE(ParseSafetyKeyText(lower, key));
  EXPECT_EQ(key[15], 0xAB);
  ASSERT_TRUE(ParseSafetyKeyText("G0" + std::string(30, '0'), key));
  // 'G' lies 0x17 above '0'; moved up one nibble that is 0x170, of which a byte keeps 0x70.
  EXPECT_EQ(key[0], 0x70) << "only negative digit values fail";

  const uint8_t before[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                              0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // Three texts have the wrong length. The other two have the right one: '/' stands just below '0'
  // and a space 16 below it, so both give negative digits. In the last text 15 bytes parse well
  // before the bad one, and the key must still be unchanged.
  for (const std::string& bad : {std::string(31, '1'), std::string(33, '1'), std::string(),
                                 "/" + std::string(31, '1'), std::string(30, '1') + " 1"}) {
    std::memcpy(key, before, 16);
    EXPECT_FALSE(ParseSafetyKeyText(bad, key)) << bad;
    EXPECT_EQ(std::memcmp(key, before, 16), 0) << "a refused text leaves the key";
  }
  // Has bytes below 0x10, which need their leading zero, and bytes from 0x80 up, which a signed
  // conversion would spoil. The output is in lower case, which ParseSafetyKeyText reads as well.
  const uint8_t k[16] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54,
                         0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xFF, 0x7F, 0x80};
  EXPECT_EQ(FormatSafetyKeyText(k), "0001abcdef1032547698badcfeff7f80");
}

}  // namespace
