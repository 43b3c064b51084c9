// The simulated device's trace buffer file.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "sim/netdevice_trace.h"

namespace sim {

namespace {

// Makes repeatable trace samples, encodes them as little-endian records and writes them to a file.
// WriteTraceBuffer calls EncodeTraceBuffer, whose field calls set the real record size: 12
// doubles, 4 + 2 bytes and 2 of padding make 104. This constant only sizes the reservation, so
// both must change together.
constexpr size_t kRecordLength = 104;

void Le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void LeDouble(std::vector<uint8_t>& out, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  Le(out, bits, 8);
}

}  // namespace

// Values depend on the index alone, so equal counts give equal samples.
std::vector<TraceSample> TraceSamples(size_t count) {
  std::vector<TraceSample> samples(count);
  for (size_t i = 0; i < count; ++i) {
    TraceSample& s = samples[i];
    s.secs = 12.5 + double(i) * 0.0001;
    s.deltaT = 0.0001 + double(i % 3) * 0.000001;
    s.setpoint = 0.5 * std::sin(double(i) * 0.01);
    s.rawCurrent = s.setpoint * 0.98 + 0.001;
    s.currentMeasuredError = (1.0 - s.rawCurrent) * s.rawCurrent;
    s.currentMeasured = s.rawCurrent - s.currentMeasuredError;
    s.ierr = s.setpoint - s.currentMeasured;
    s.err = s.ierr * 4.0;
    s.ffirPart = s.setpoint * 0.25;
    s.ffvelPart = -0.125 * double(i % 7);
    s.cmd = s.err + s.ffirPart + s.ffvelPart;
    s.intrVel = double(i) * -1.5;
    s.counts = int32_t(i * 97 % 3001) - 1500;
    // Wraps modulo 65536: sample 65 has 535 and sample 66 has 65071.
    s.pos = uint16_t(65535 - i * 1000);
  }
  return samples;
}

std::vector<uint8_t> EncodeTraceBuffer(const std::vector<TraceSample>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * kRecordLength);
  for (const TraceSample& s : samples) {
    // This order is the file layout and differs from the order in which TraceSamples fills the
    // fields.
    for (const double v : {s.secs, s.deltaT, s.rawCurrent, s.err, s.ierr, s.cmd, s.setpoint,
                           s.currentMeasured, s.currentMeasuredError, s.ffvelPart, s.ffirPart, s.intrVel})
      LeDouble(out, v);
    Le(out, uint32_t(s.counts), 4);
    Le(out, s.pos, 2);
    Le(out, 0, 2);
  }
  return out;
}

bool WriteTraceBuffer(const std::string& path, const std::vector<TraceSample>& samples) {
  const std::vector<uint8_t> bytes = EncodeTraceBuffer(samples);
  {
    // The block closes the stream, flushing it before chmod.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  // Sets the mode explicitly, whatever the umask left.
  return ::chmod(path.c_str(), 0644) == 0;
}

}  // namespace sim
