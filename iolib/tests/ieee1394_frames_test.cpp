// The "F" and "FW" input frames: byte positions, the arm count, the status-block bits and the
// analog filter of the status block.
#include <gtest/gtest.h>

#include <cstring>

#include "connections/ieee1394_frames.h"

namespace {

// Checks ParseFFrame and ParseFWFrame against frames built by hand in memory. FFrame and FWFrame
// put known bytes at fixed positions over a 0xA5 background, a test overwrites the bytes it cares
// about, and the parsed result is compared with an InputImage that starts either zeroed or as
// Sentinel's 0xEE pattern, which shows whether a field was written. The FW parser also takes three
// AnalogFilter records that the caller keeps, so the order of calls on one filter array matters: a
// later frame is blended with what the earlier ones left.
struct Frame {
  uint8_t bytes[k1394FrameBytes];
  Frame() { std::memset(bytes, 0xA5, sizeof bytes); }  // bytes no parser may look at
  // Stores the low byte first whatever the host's byte order: Word(4, 0x1000) puts 0x00 at byte 4
  // and 0x10 at byte 5.
  void Word(int at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
  }
};

// An "F" frame whose image bytes of arm `a` are 16 * a + i (i = 0..11).
Frame FFrame(char arms) {
  Frame f;
  // Image bytes sit at even frame positions, 4 to 26 for the first arm and 36 to 58 for the
  // second. The odd bytes between them keep 0xA5, so a parser that copied a contiguous block would
  // fail.
  for (int i = 0; i < 12; ++i) {
    f.bytes[4 + 2 * i] = static_cast<uint8_t>(i);
    f.bytes[36 + 2 * i] = static_cast<uint8_t>(0x10 + i);
  }
  f.bytes[30] = 0x41;
  f.bytes[34] = 0x07;
  f.bytes[62] = 0x42;
  f.bytes[66] = 0x18;
  f.bytes[68] = 'F';
  f.bytes[69] = static_cast<uint8_t>(arms);
  f.bytes[71] = 0x01;
  f.bytes[72] = 0x99;
  return f;
}

Frame FWFrame(uint8_t flags, uint8_t faults) {
  Frame f;
  // The three encoder words differ in their top digit, so a swapped axis shows in the result.
  f.Word(4, 0x1000);  // axis 0
  f.Word(6, 0x2001);  // axis 1
  f.Word(8, 0xF002);  // axis 2
  for (int k = 0; k < 3; ++k) {
    f.Word(10 + 2 * k, 0);    // B
    f.Word(22 + 2 * k, 100);  // A
  }
  f.bytes[18] = 0x33;
  f.bytes[19] = flags;
  f.bytes[21] = faults;
  f.bytes[30] = 'F';
  f.bytes[31] = 'W';
  return f;
}

InputImage Sentinel() {
  InputImage image;
  // 0xEE differs from the 0xA5 background, so a field left alone can be told from one filled out
  // of an unused frame byte.
  std::memset(&image, 0xEE, sizeof image);
  return image;
}

TEST(FFrame, OneArmFrameFillsTheFirstImageByteForByte) {
  const Frame f = FFrame('1');
  InputImage first = Sentinel();
  InputImage second = Sentinel();
  ASSERT_TRUE(ParseFFrame(f.bytes, &first, &second));
  uint8_t bytes[16];
  std::memcpy(bytes, &first, sizeof bytes);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], i) << "image byte " << i;
  EXPECT_EQ(first.counter, 0x99);
  EXPECT_EQ(first.status, 0x41);
  EXPECT_EQ(first.inputs, 0x01);
  EXPECT_EQ(first.speedRevision, 0x07);
  EXPECT_EQ(second.counter, 0xEE) << "a one-arm frame leaves the second arm alone";
}

TEST(FFrame, TwoArmFrameFillsBothImages) {
  const Frame f = FFrame('2');
  InputImage first{};
  InputImage second{};
  ASSERT_TRUE(ParseFFrame(f.bytes, &first, &second));
  uint8_t bytes[16];
  std::memcpy(bytes, &second, sizeof bytes);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], 0x10 + i) << "second image byte " << i;
  EXPECT_EQ(second.status, 0x42);
  EXPECT_EQ(second.speedRevision, 0x18);
  EXPECT_EQ(second.counter, 0x99) << "both arms share the counter";
  EXPECT_EQ(second.inputs, 0x01) << "both arms share the inputs";
  EXPECT_EQ(first.status, 0x41);

  InputImage only{};
  EXPECT_TRUE(ParseFFrame(f.bytes, &only, nullptr)) << "a one-arm connection reads a '2' frame";
}

TEST(FFrame, WrongLettersAreParseErrorsThatWriteNothing) {
  struct Case {
    uint8_t letter;
    uint8_t arms;
  };
  for (const Case c : {Case{'F', '3'}, Case{'F', '0'}, Case{'X', '1'}, Case{0, 0}}) {
    // Each case starts from a valid one-arm frame and sets just the two letters, so nothing else
    // can cause the refusal.
    Frame f = FFrame('1');
    f.bytes[68] = c.letter;
    f.bytes[69] = c.arms;
    InputImage first = Sentinel();
    EXPECT_FALSE(ParseFFrame(f.bytes, &first, nullptr)) << c.letter << c.arms;
    EXPECT_EQ(first.status, 0xEE);
  }
}

TEST(FWFrame, EncodersGoToTheImageInItsWordOrder) {
  const Frame f = FWFrame(0, 0);
  AnalogFilter filters[3] = {};
  InputImage image = Sentinel();
  ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
  // Image slots 0, 1 and 2 take frame axes 1, 2 and 0. The cast compares bit patterns, since
  // 0xF002 as a signed 16-bit count is -4094.
  EXPECT_EQ(static_cast<uint16_t>(image.counts[0]), 0x2001) << "axis 1";
  EXPECT_EQ(static_cast<uint16_t>(image.counts[1]), 0xF002) << "axis 2";
  EXPECT_EQ(static_cast<uint16_t>(image.counts[2]), 0x1000) << "axis 0";
  EXPECT_EQ(image.counter, 0x33);
  EXPECT_EQ(image.inputs, 0);
}

TEST(FWFrame, FlagsAndFaultsBecomeStatusBits) {
  struct Case {
    uint8_t flags;
    uint8_t faults;
    uint8_t status;
    uint8_t speedRevision;
  };
  // Rows two to ten change one input bit from the 0x5C of the first row. The last combines them:
  // 0x80 + 0x20 + 0x03 = 0xA3, with 0x1C cleared by the inputs flag and 0x40 by the watchdog
  // fault. The overspeed bits move down one place, 0xE0 to 0x70.
  const Case cases[] = {
      {0x00, 0x00, 0x5C, 0x00},  // watchdog good, inputs inactive, button pressed, stylus present
      {0x01, 0x00, 0x5E, 0x00},  // button released
      {0x02, 0x00, 0x5D, 0x00},  // stylus absent
      {0x04, 0x00, 0x40, 0x00},  // digital inputs active
      {0x20, 0x00, 0xDC, 0x00},  // mirrored into bit 7
      {0x00, 0x10, 0x1C, 0x00},  // watchdog fault
      {0x00, 0x08, 0x7C, 0x00},  // over-current
      {0x00, 0x20, 0x5C, 0x10},  // overspeed axis 0
      {0x00, 0x40, 0x5C, 0x20},  // axis 1
      {0x00, 0x80, 0x5C, 0x40},  // axis 2
      {0x27, 0xF8, 0xA3, 0x70},  // everything at once
  };
  for (const Case& c : cases) {
    const Frame f = FWFrame(c.flags, c.faults);
    AnalogFilter filters[3] = {};
    InputImage image{};
    ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
    EXPECT_EQ(image.status, c.status) << "flags " << int(c.flags) << " faults " << int(c.faults);
    EXPECT_EQ(image.speedRevision, c.speedRevision)
        << "flags " << int(c.flags) << " faults " << int(c.faults);
  }
}

TEST(FWFrame, RatioChannelsAreFilteredAndSkipReadingsAtTheRails) {
  Frame f = FWFrame(0x10, 0);
  // Flag 0x10 selects the ratio B * 4095 / (A + B). A and B add up to 4095 here, so the result is
  // B itself.
  f.Word(22, 1000);  // A1
  f.Word(10, 3095);  // B1
  AnalogFilter filters[3] = {};
  InputImage image{};
  ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
  EXPECT_EQ(static_cast<uint16_t>(image.counts[3]), 3095) << "3095 * 4095 / 4095 on the first frame";
  EXPECT_TRUE(filters[0].started);
  EXPECT_FALSE(filters[1].started) << "B = 0 says nothing yet";
  EXPECT_EQ(image.counts[4], 0);

  // A reading at a rail leaves the channel as it was.
  const AnalogFilter before = filters[0];
  for (uint16_t rail : {uint16_t{0}, uint16_t{0xFFFF}}) {
    f.Word(10, rail);
    ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
    EXPECT_EQ(filters[0].value, before.value);
    EXPECT_EQ(static_cast<uint16_t>(image.counts[3]), 3095);
  }

  // A new reading moves a tenth of the way: 0.9 * 3095 + 0.1 * 2047 = 2990.2.
  f.Word(22, 2048);
  f.Word(10, 2047);
  ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
  EXPECT_NEAR(filters[0].value, 2990.2, 1e-9);
  EXPECT_EQ(static_cast<uint16_t>(image.counts[3]), 2990);
}

TEST(FWFrame, WithoutTheRatioFlagTheFirstReadingIsTheValue) {
  Frame f = FWFrame(0, 0);
  // With flag 0x10 clear the channel takes A as it stands, so a B of 0, which the ratio mode
  // skips, does not stop the filter from starting.
  f.Word(24, 1234);  // A2
  f.Word(12, 0);     // B2 is not looked at
  AnalogFilter filters[3] = {};
  InputImage image{};
  ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
  EXPECT_EQ(static_cast<uint16_t>(image.counts[4]), 1234);
  // Rounding: 0.9 * 1234 + 0.1 * 1240 = 1234.6 rounds up.
  f.Word(24, 1240);
  ASSERT_TRUE(ParseFWFrame(f.bytes, filters, &image));
  EXPECT_EQ(static_cast<uint16_t>(image.counts[4]), 1235);
}

TEST(FWFrame, WrongLettersAreParseErrorsThatTouchNoFilter) {
  // "F1" is a valid pair of the other frame kind, put at this frame's letter positions; it has to
  // be refused as well.
  for (const char* letters : {"FX", "XW", "F1"}) {
    Frame f = FWFrame(0, 0);
    f.bytes[30] = static_cast<uint8_t>(letters[0]);
    f.bytes[31] = static_cast<uint8_t>(letters[1]);
    AnalogFilter filters[3] = {};
    InputImage image = Sentinel();
    EXPECT_FALSE(ParseFWFrame(f.bytes, filters, &image)) << letters;
    EXPECT_FALSE(filters[0].started);
    EXPECT_EQ(image.status, 0xEE);
  }
}

}  // namespace
