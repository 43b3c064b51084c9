// Trace records, the trace mask and the decoded text.
#include "src/trace_buffer.h"

#include <sys/stat.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

// Converts trace records between their byte form and TraceRecord, builds item masks and renders a
// trace as text. DecodeTraceText writes the header and then parses every second record, adding one
// column for each item bit set in the mask. This table and AppendItem must therefore agree on the
// meaning of each bit, or values would stand under the wrong heading. Decode-order and
// device-order masks are not interchangeable: err is bit 7 in the first and bit 2 in the second.
const char* const kTraceItemNames[17] = {"secs ",
                                         "delta_t ",
                                         "raw_current ",
                                         "current_measured_error ",
                                         "current_measured ",
                                         "ierr ",
                                         "cmd ",
                                         "setpoint ",
                                         "err ",
                                         "ffvel_part ",
                                         "ffir_part ",
                                         "intr_vel ",
                                         "counts ",
                                         "pos ",
                                         "N/U ",
                                         "N/U ",
                                         "N/U "};

namespace {

// Device-order bit of each dialog item (item i + 1 at index i) and the Mask line's names by
// device-order bit.
constexpr uint32_t kDeviceBit[kTraceItemCount] = {0x0001, 0x0002, 0x0080, 0x0040, 0x0008, 0x0010, 0x0020,
                                                  0x0004, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000};
// Each name carries its separator, and TraceMaskLines cuts the last one off. The order must match
// the bits in kDeviceBit.
const char* const kDeviceBitNames[kTraceItemCount] = {"last_sec, ",
                                                      "raw_current, ",
                                                      "err, ",
                                                      "ierr, ",
                                                      "cmd, ",
                                                      "setpoint, ",
                                                      "current_measured, ",
                                                      "current_measured_error, ",
                                                      "ffvel_part, ",
                                                      "ffir_part, ",
                                                      "intr_vel, ",
                                                      "counts, ",
                                                      "pos, "};

// Goes from the last byte to the first, so p[0] ends up lowest: the bytes 01 02 followed by six
// zeros give 0x0201 on any host.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
double LeDouble(const uint8_t* p) { return std::bit_cast<double>(Le64(p)); }
// Writes the low n bytes of v, lowest first; anything above them is dropped.
void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

void AppendDouble(std::string& out, double v) {
  char buffer[400];
  // Fixed with six decimals, as "%lf" in the C locale, whatever locale the program runs in.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  if (ec == std::errc()) out.append(buffer, end);
  out += ' ';
}

// The longest 64-bit value takes 20 characters with its sign, so the buffer cannot run out and ec
// needs no check.
void AppendInt(std::string& out, int64_t v) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, end);
  out += ' ';
}

// The field of decode-order bit k.
void AppendItem(std::string& out, const TraceRecord& r, int k) {
  switch (k) {
    case 0:
      return AppendDouble(out, r.delta_t);
    case 1:
      return AppendDouble(out, r.raw_current);
    case 2:
      return AppendDouble(out, r.current_measured_error);
    case 3:
      return AppendDouble(out, r.current_measured);
    case 4:
      return AppendDouble(out, r.ierr);
    case 5:
      return AppendDouble(out, r.cmd);
    case 6:
      return AppendDouble(out, r.setpoint);
    case 7:
      return AppendDouble(out, r.err);
    case 8:
      return AppendDouble(out, r.ffvel_part);
    case 9:
      return AppendDouble(out, r.ffir_part);
    case 10:
      return AppendDouble(out, r.intr_vel);
    case 11:
      return AppendInt(out, r.counts);
    case 12:
      return AppendInt(out, r.pos);
    default:
      return;
  }
}

}  // namespace

// The caller must supply a full record, as no length is checked here. The pointer table lists the
// fields in byte order, which differs from the decode order of the columns; WriteTraceRecord has
// the same list, and the two must change together.
TraceRecord ParseTraceRecord(const uint8_t* b) {
  TraceRecord r{};
  double* doubles[] = {&r.secs,
                       &r.delta_t,
                       &r.raw_current,
                       &r.err,
                       &r.ierr,
                       &r.cmd,
                       &r.setpoint,
                       &r.current_measured,
                       &r.current_measured_error,
                       &r.ffvel_part,
                       &r.ffir_part,
                       &r.intr_vel};
  // The twelve doubles fill bytes 0 to 95, which puts counts at 96 and pos at 100.
  for (size_t i = 0; i < 12; ++i) *doubles[i] = LeDouble(b + 8 * i);
  // Each byte is widened to uint32_t first; as a promoted int, a top byte of 0x80 or more shifted
  // by 24 would not fit the signed type.
  r.counts = int32_t(uint32_t(b[96]) | uint32_t(b[97]) << 8 | uint32_t(b[98]) << 16 | uint32_t(b[99]) << 24);
  r.pos = uint16_t(b[100] | b[101] << 8);
  return r;
}

void WriteTraceRecord(const TraceRecord& r, uint8_t* b) {
  const double doubles[] = {r.secs,
                            r.delta_t,
                            r.raw_current,
                            r.err,
                            r.ierr,
                            r.cmd,
                            r.setpoint,
                            r.current_measured,
                            r.current_measured_error,
                            r.ffvel_part,
                            r.ffir_part,
                            r.intr_vel};
  for (size_t i = 0; i < 12; ++i) PutLe(b + 8 * i, std::bit_cast<uint64_t>(doubles[i]), 8);
  // Going through uint32_t keeps the bit pattern of a negative count: -1 is written as four FF
  // bytes.
  PutLe(b + 96, uint32_t(r.counts), 4);
  PutLe(b + 100, r.pos, 2);
  b[102] = b[103] = 0;
}

uint32_t TraceMaskFromItems(const bool (&checked)[kTraceItemCount], int order) {
  if (order != kTraceOrderDecode && order != kTraceOrderDevice) return 0;
  uint32_t mask = 0;
  // The same check box gives different bits in the two orders. The box at index 7, err, adds
  // 0x0080 in decode order and 0x0004 in device order.
  for (int i = 0; i < kTraceItemCount; ++i)
    if (checked[i]) mask |= order == kTraceOrderDecode ? 1u << i : kDeviceBit[i];
  return mask;
}

std::vector<std::string> TraceMaskLines(int32_t mask) {
  char first[80];
  std::snprintf(first, sizeof first, "Trace mask = %d [0x%08x]", mask, uint32_t(mask));
  std::string names;
  // A mask of 0x0005 has bits 0 and 2 set and gives "[last_sec, err]" once the final separator is
  // cut.
  for (int bit = 0; bit < kTraceItemCount; ++bit)
    if (uint32_t(mask) & (1u << bit)) names += kDeviceBitNames[bit];
  // With no item set there is nothing to cut; the guard keeps size() - 2 from wrapping around, and
  // the line becomes "[]".
  if (names.size() >= 2) names.resize(names.size() - 2);
  return {first, "[" + names + "]"};
}

std::string DecodedTraceHeader(uint32_t mask) {
  std::string header;
  // One heading is written for each of the three record groups on a text line. Mask 0x0001 gives
  // "secs 1delta_t secs 2delta_t secs 3delta_t " and the line break.
  for (int group = 1; group <= 3; ++group) {
    header += kTraceItemNames[0];
    for (int k = 0; k < 16; ++k)
      if (mask & (1u << k)) header += std::to_string(group) + kTraceItemNames[k + 1];
  }
  header += '\n';
  return header;
}

std::string DecodeTraceText(std::string_view bytes, uint32_t mask) {
  std::string text = DecodedTraceHeader(mask);
  const size_t records = bytes.size() / kTraceRecordLength;  // a partial record at the end is ignored
  std::string line;
  uint64_t written = 0;
  // Seven records give the indexes 0, 2, 4 and 6: three groups fill the first line and the fourth
  // starts another.
  for (size_t i = 0; i < records; i += 2) {  // every second record is written
    const TraceRecord r =
        ParseTraceRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + i * kTraceRecordLength);
    // The time is written whatever the mask says, matching the "secs " that opens each group in
    // the header.
    AppendDouble(line, r.secs);
    for (int k = 0; k < kTraceItemCount; ++k)
      if (mask & (1u << k)) AppendItem(line, r, k);
    // Counts written groups rather than record indexes, so a line breaks after three groups, which
    // span six records of the input.
    if (++written % 3 == 0) {
      line += '\n';
      text += line;
      line.clear();
    }
  }
  // One or two groups left over are still returned, as a last line without a line break.
  return text + line;
}

std::string TraceOutputPath(const std::string& input) {
  // The slash is kept with the folder: "a/b.dat" gives "a/trbuf.out", and "b.dat" gives
  // "trbuf.out".
  const size_t slash = input.rfind('/');
  return (slash == std::string::npos ? std::string() : input.substr(0, slash + 1)) + "trbuf.out";
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Comparing device and inode also recognises one file reached through links or differently
  // spelled paths. If either path cannot be examined, for instance because it does not exist yet,
  // the answer is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
