#pragma once
// The device's trace buffer: 104-byte little-endian records with no header, decoded into a text
// of three record groups per line; the trace items and their two bit layouts (the decode order
// chooses columns, the device order is the records' field order, shown by the Mask lines).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kTraceRecordLength = 104;
inline constexpr int kTraceItemCount = 13;  // check boxes 1..13 of the trace item dialog
inline constexpr int kTraceOrderDecode = 0;
inline constexpr int kTraceOrderDevice = 1;

extern const char* const kTraceItemNames[17];  // "secs ", then the item of decode-order bit k at k + 1

struct TraceRecord {
  double secs;
  double delta_t;
  double raw_current;
  double err;
  double ierr;
  double cmd;
  double setpoint;
  double current_measured;
  double current_measured_error;
  double ffvel_part;
  double ffir_part;
  double intr_vel;
  int32_t counts;
  uint16_t pos;
};

// The record at `bytes` (kTraceRecordLength of them), whatever the host's byte order.
TraceRecord ParseTraceRecord(const uint8_t* bytes);
// The record's bytes as the device writes them (the two bytes after pos are zero).
void WriteTraceRecord(const TraceRecord& record, uint8_t* bytes);

// The mask of the dialog's checked items 1..13 (`checked[i]` is item i + 1) in `order`; any
// other order gives 0.
uint32_t TraceMaskFromItems(const bool (&checked)[kTraceItemCount], int order);

// The two status lines of the Mask operation for a device-order mask.
std::vector<std::string> TraceMaskLines(int32_t mask);

// The header line of the decoded text (with its line break).
std::string DecodedTraceHeader(uint32_t mask);
// The decoded text of the trace file's `bytes`: the header, then every second record, three to
// a line, numbers in the C locale.
std::string DecodeTraceText(std::string_view bytes, uint32_t mask);

// The largest trace file that is decoded: far more records than a device's trace buffer holds.
inline constexpr size_t kLargestTraceFile = size_t(64) << 20;

// "trbuf.out" in the folder of `input` (the current folder when it names none).
std::string TraceOutputPath(const std::string& input);
// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
