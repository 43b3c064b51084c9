#pragma once
// The simulated network device's trace buffer: the file of 104-byte little-endian records that
// a real device serves over TFTP as "trbuf" (a test serves it with tftpd-hpa in the device's
// namespace). Written with the device's own code, apart from the PC side's decoder.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct TraceSample {
  double secs = 0;
  double deltaT = 0;
  double rawCurrent = 0;
  double err = 0;
  double ierr = 0;
  double cmd = 0;
  double setpoint = 0;
  double currentMeasured = 0;
  double currentMeasuredError = 0;
  double ffvelPart = 0;
  double ffirPart = 0;
  double intrVel = 0;
  int32_t counts = 0;
  uint16_t pos = 0;
};

// `count` samples of a current loop at 10 kHz tracking a slow sine, with fixed values.
std::vector<TraceSample> TraceSamples(size_t count);

// The samples as the trace buffer file's bytes.
std::vector<uint8_t> EncodeTraceBuffer(const std::vector<TraceSample>& samples);

// Writes the file (mode 0644, so that a TFTP server running as another user can read it).
bool WriteTraceBuffer(const std::string& path, const std::vector<TraceSample>& samples);

}  // namespace sim
