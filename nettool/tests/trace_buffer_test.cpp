// The trace buffer: records as the device writes them, the decoded text to the byte (also under
// a comma-decimal locale), the Mask lines and the two bit layouts of the dialog's items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/netdevice_trace.h"
#include "src/trace_buffer.h"
#include "testing/comma_locale.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// Builds trace records with predictable values, packs them into bytes and compares the decoded
// text and masks with expected ones. Each floating-point field after the time gets the base value
// plus its own offset, so two swapped fields show up in the output. The records go through
// WriteTraceRecord into one buffer, which DecodeTraceText turns into a header and lines of numbers
// under a mask. The same thirteen items have two bit orders, one for the device and one for
// decoding, and a mask is only meaningful together with its order.
TraceRecord Record(double secs, double value, int32_t counts, uint16_t pos) {
  TraceRecord r{};
  r.secs = secs;
  r.delta_t = value;
  r.raw_current = value + 1;
  r.err = value + 2;
  r.ierr = value + 3;
  r.cmd = value + 4;
  r.setpoint = value + 5;
  r.current_measured = value + 6;
  r.current_measured_error = value + 7;
  r.ffvel_part = value + 8;
  r.ffir_part = value + 9;
  r.intr_vel = value + 10;
  r.counts = counts;
  r.pos = pos;
  return r;
}

// The buffer is sized first and each record written at its own multiple of the record length.
// Extra bytes keep the filler value and form an incomplete record at the end: 1000 - 9 * 104
// leaves 64, too few for a tenth.
std::string FileOf(const std::vector<TraceRecord>& records, size_t extraBytes = 0) {
  std::string bytes(records.size() * kTraceRecordLength + extraBytes, '\x55');
  for (size_t i = 0; i < records.size(); ++i)
    WriteTraceRecord(records[i], reinterpret_cast<uint8_t*>(bytes.data() + i * kTraceRecordLength));
  return bytes;
}

std::string Decode(const testsupport::TempDir&, const std::string& bytes, uint32_t mask) {
  return DecodeTraceText(bytes, mask);
}

// Record 2, for example, has secs 2.5, delta_t 0.5, counts -2 and pos 65533. Halves and quarters
// are exact in binary, so the six printed decimals involve no rounding.
std::vector<TraceRecord> Records(size_t n) {
  std::vector<TraceRecord> records;
  for (size_t i = 0; i < n; ++i)
    records.push_back(Record(double(i) + 0.5, double(i) / 4, -int32_t(i), uint16_t(65535 - i)));
  return records;
}

TEST(TraceBuffer, DecodedTextOfEverySecondRecordThreeToALine) {
  testsupport::TempDir dir;
  // In the decode order bit 0 selects delta_t and bit 12 selects pos; secs needs no bit and is
  // always written.
  constexpr uint32_t kDeltaTAndPos = 0x0001 | 0x1000;
  // Five records: positions 0, 2 and 4 make one line.
  EXPECT_EQ(Decode(dir, FileOf(Records(5)), kDeltaTAndPos),
            "secs 1delta_t 1pos secs 2delta_t 2pos secs 3delta_t 3pos \n"
            "0.500000 0.000000 65535 2.500000 0.500000 65533 4.500000 1.000000 65531 \n");
  // 1000 bytes hold nine records; 0, 2, 4, 6, 8 are written, the last line has no line break.
  EXPECT_EQ(Decode(dir, FileOf(Records(9), 1000 - 9 * 104), 0x0800),
            "secs 1counts secs 2counts secs 3counts \n"
            "0.500000 0 2.500000 -2 4.500000 -4 \n"
            "6.500000 -6 8.500000 -8 ");
  // Without any item only the time remains. Record 1 is skipped as every second one is, and a line
  // with fewer than three records gets no line break.
  EXPECT_EQ(Decode(dir, FileOf(Records(2)), 0), "secs secs secs \n0.500000 ");
  // One byte short of the 104 a record needs: the header still appears, with nothing after it.
  EXPECT_EQ(Decode(dir, std::string(103, 'x'), 0), "secs secs secs \n") << "shorter than one record";
}

TEST(TraceBuffer, EachItemComesFromItsField) {
  testsupport::TempDir dir;
  std::vector<TraceRecord> one = {Record(1, 100, -1, 0xFFFF)};
  std::string header = "secs ", body = "1.000000 ";
  // The values stand in decode order, not in field order: 107 (current_measured_error) comes
  // before 106 (current_measured), and err, 102, is only the eighth.
  const char* values[] = {"100.000000 ", "101.000000 ", "107.000000 ", "106.000000 ", "103.000000 ",
                          "104.000000 ", "105.000000 ", "102.000000 ", "108.000000 ", "109.000000 ",
                          "110.000000 ", "-1 ",         "65535 "};
  for (int k = 0; k < kTraceItemCount; ++k) {
    // The name of bit k is at k + 1, so the name table is shifted by one against the mask bits and
    // against values.
    header += std::string("1") + kTraceItemNames[k + 1];
    body += values[k];
  }
  // The real header repeats the items for positions 2 and 3, so only its first group is compared.
  EXPECT_EQ(Decode(dir, FileOf(one), 0x1FFF).substr(0, header.size()), header);
  const std::string text = Decode(dir, FileOf(one), 0x1FFF);
  EXPECT_EQ(text.substr(text.find('\n') + 1), body);
  // Bit 15 lies above the thirteen item bits, yet it still produces a column, named N/U.
  EXPECT_EQ(DecodedTraceHeader(0x8000), "secs 1N/U secs 2N/U secs 3N/U \n");
}

TEST(TraceBuffer, NumbersStayInTheCLocale) {
  testsupport::TempDir dir;
  const std::string bytes = FileOf(Records(3));
  // The reference text is made before the locale changes; made afterwards, it could contain the
  // same commas and the comparison would prove nothing.
  const std::string plain = Decode(dir, bytes, 0x0003);
  testsupport::ScopedCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << comma.Reason();
  EXPECT_EQ(Decode(dir, bytes, 0x0003), plain);
  EXPECT_NE(plain.find("2.500000 0.500000 "), std::string::npos);
}

TEST(TraceBuffer, TheDevicesRecordsReadBackFieldForField) {
  const std::vector<sim::TraceSample> samples = sim::TraceSamples(4);
  const std::vector<uint8_t> bytes = sim::EncodeTraceBuffer(samples);
  // Fixes the record stride at the length the parser uses, so the offsets in the loop stay inside
  // the buffer.
  ASSERT_EQ(bytes.size(), 4 * kTraceRecordLength);
  for (size_t i = 0; i < samples.size(); ++i) {
    const TraceRecord r = ParseTraceRecord(bytes.data() + i * kTraceRecordLength);
    const sim::TraceSample& s = samples[i];
    // The doubles are compared exactly, so encoding and parsing must carry them without any
    // rounding.
    EXPECT_EQ(r.secs, s.secs);
    EXPECT_EQ(r.delta_t, s.deltaT);
    EXPECT_EQ(r.raw_current, s.rawCurrent);
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.ierr, s.ierr);
    EXPECT_EQ(r.cmd, s.cmd);
    EXPECT_EQ(r.setpoint, s.setpoint);
    EXPECT_EQ(r.current_measured, s.currentMeasured);
    EXPECT_EQ(r.current_measured_error, s.currentMeasuredError);
    EXPECT_EQ(r.ffvel_part, s.ffvelPart);
    EXPECT_EQ(r.ffir_part, s.ffirPart);
    EXPECT_EQ(r.intr_vel, s.intrVel);
    EXPECT_EQ(r.counts, s.counts);
    EXPECT_EQ(r.pos, s.pos);
  }
}

TEST(TraceMask, ItemsInBothOrdersAndTheMaskLines) {
  bool deltaAndErr[kTraceItemCount] = {};
  deltaAndErr[0] = deltaAndErr[7] = true;  // delta_t, err
  // err is item 7 but bit 2 for the device, giving 1 + 4 = 5; the decode order uses the item index
  // as the bit, giving 1 + 128 = 0x81.
  EXPECT_EQ(TraceMaskFromItems(deltaAndErr, kTraceOrderDevice), 5u);
  EXPECT_EQ(TraceMaskFromItems(deltaAndErr, kTraceOrderDecode), 0x81u);
  // An order that is neither of the two gives an empty mask.
  EXPECT_EQ(TraceMaskFromItems(deltaAndErr, 2), 0u);
  bool all[kTraceItemCount];
  std::fill(std::begin(all), std::end(all), true);
  EXPECT_EQ(TraceMaskFromItems(all, kTraceOrderDevice), 0x1FFFu);
  EXPECT_EQ(TraceMaskFromItems(all, kTraceOrderDecode), 0x1FFFu);
  bool third[kTraceItemCount] = {};
  third[2] = true;  // current measured error
  // The same shift the other way: item 2 is bit 7 for the device, hence 0x80.
  EXPECT_EQ(TraceMaskFromItems(third, kTraceOrderDevice), 0x80u);

  // The names follow the device order, so 5 lists bits 0 and 2. Bit 0 is called last_sec here,
  // although the decoded header calls that item delta_t.
  EXPECT_EQ(TraceMaskLines(5), (Lines{"Trace mask = 5 [0x00000005]", "[last_sec, err]"}));
  EXPECT_EQ(TraceMaskLines(0), (Lines{"Trace mask = 0 [0x00000000]", "[]"}));
  EXPECT_EQ(
      TraceMaskLines(0x1FFF),
      (Lines{"Trace mask = 8191 [0x00001fff]",
             "[last_sec, raw_current, err, ierr, cmd, setpoint, current_measured, current_measured_error, "
             "ffvel_part, ffir_part, intr_vel, counts, pos]"}));
}

TEST(TraceBuffer, OutputNextToTheInput) {
  EXPECT_EQ(TraceOutputPath("/data/traces/trbuf.dat"), "/data/traces/trbuf.out");
  EXPECT_EQ(TraceOutputPath("trbuf.dat"), "trbuf.out");
  // A file directly under the root must keep its slash, or the output would land in the current
  // folder.
  EXPECT_EQ(TraceOutputPath("/trbuf.dat"), "/trbuf.out");
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteText(dir / "trbuf.out", "x"));
  // The two paths differ as text but lead to one file, so comparing strings would not be enough. A
  // missing file counts as different.
  EXPECT_TRUE(SameFile(dir / "trbuf.out", dir.path().string() + "/./trbuf.out"));
  EXPECT_FALSE(SameFile(dir / "trbuf.out", dir / "missing"));
}

}  // namespace
