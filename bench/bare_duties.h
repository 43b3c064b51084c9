#pragma once
// The bare reference of the duties the library's servo tick runs besides the kinematics of
// bare_kinematics.h, each on plain arrays with nothing else. With the kinematics they make the
// tick's whole work:
//  - the rate timer: a clock stamp into a ring, the rate over the last 10 ms and the latest interval's;
//  - the calibration hand-over: the inkwell switch debounced (a stylus put back calibrates), the status
//    light chosen, the calibration offsets subtracted from the encoder words;
//  - the stylus switches, the stylus presence and the inkwell switch debounced;
//  - the device status (watchdog, over-current, speed error) with its tolerance of single bad frames;
//  - the force command's checks: the ramp's restart input, the kick test, the forces log's threshold;
//  - the motor commands checked against their limits and the supply's shared DAC budget, rounded to DAC
//    values;
//  - one step of the three motors' two-node thermal model, with the amplifier's current limit where it
//    can bite, and its over-temperature test;
//  - the DAC words offset binary in axis order with the motor signs, cut to the DAC's 12 bits, into the
//    output frame.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bare_kinematics.h"

namespace benchref {

// The device's input image as a transfer leaves it.
struct Image {
  int16_t counts[6] = {};
  uint8_t status = 0x40 | 0x04 | 0x03;  // watchdog good, inkwell input and switches idle (clear = active)
  uint8_t speedRevision = 0;
};

struct Duties {
  // Rate timer.
  static constexpr int kStamps = 250;
  static constexpr double kWindowSeconds = 0.01;
  int64_t stamps[kStamps] = {};
  int index = 0;
  int count = 0;
  double rate = 1000.0, instantRate = 1000.0;
  int64_t updateCount = 0;

  // Calibration.
  int32_t offsets[6] = {12, -7, 3, 0, 0, 0};
  int32_t inkwellTicks = 0;
  int32_t inkwellChanges = 0;
  uint8_t inkwellState = 0;
  uint8_t offsetIncorrect[3] = {};
  uint8_t offsetFound[3] = {1, 1, 1};
  int lightPattern = 0;
  uint8_t control = 0x08;  // amplifiers on

  // Debouncing: three stylus switches, presence, inkwell.
  uint8_t switchState[5] = {};
  int32_t switchCounter[5] = {};

  // Status.
  int32_t statusErrors = 0;

  // Force command.
  bool rampActive = false;
  double lastForce[3] = {};
  double kickLimit = 4.0;
  bool forcesLogOpen = false;

  // Motor limits and DAC.
  double maxMotor[3] = {3000, 3000, 3000};
  double dacPerUnit[3] = {513.708, 513.708, 513.708};
  int64_t dacBudget = 3 * 32767;
  int32_t dacValue[3] = {};

  // Thermal model of the three arm motors.
  double copperTemp[3] = {26, 26, 26}, ironTemp[3] = {26, 26, 26};
  double ambient = 26.0, copperHeat = 385.0, ironHeat = 434.0;
  double copperMass[3] = {0.0116, 0.0116, 0.0116}, ironMass[3] = {0.249, 0.249, 0.249};
  double resistance[3] = {9.99, 9.99, 9.99};
  double copperIronResistance[3] = {2.8402, 2.8402, 2.8402};
  double ironAirResistance[3] = {17.6488, 17.6488, 17.6488};
  double ampsPerCount[3] = {0.000048828125, 0.000048828125, 0.000048828125};
  double maxTemperature[3] = {95, 95, 95};
};

// Puts the arm at the library's pose (PlaceAt) and fills the device's image with the words that
// give that pose once the calibration offsets are subtracted.
inline void PlaceAt(Arm& a, Duties& d, Image& image, const float angles[6]) {
  int16_t raw[6];
  PlaceAt(a, angles, raw);
  for (int i = 0; i < 6; ++i) image.counts[i] = static_cast<int16_t>(raw[i] + d.offsets[i]);
}

inline int64_t ClockNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void Debounce(bool on, uint8_t& state, int32_t& counter) {
  const uint8_t reading = on ? 1 : 0;
  if (reading == state) {
    counter = 0;
  } else if (counter >= 9) {
    state = reading;
    counter = 0;
  } else {
    ++counter;
  }
}

// The intervals the averaging window spans at `rate`, between 5 and the stamps taken.
inline int IntervalsFor(double rate, int count) {
  int size = static_cast<int>(std::clamp(rate * Duties::kWindowSeconds + 0.5, 0.0, 1e6));
  size = std::clamp(size, 5, Duties::kStamps - 1);
  return std::min(size, count - 1);
}

// Before the kinematics: the rate, then the transfer's hand-over; `raw` gets the corrected words.
inline void BeforeKinematics(Duties& d, const Image& image, int16_t raw[6]) {
  if (d.count < Duties::kStamps) ++d.count;
  d.index = d.index + 1 < Duties::kStamps ? d.index + 1 : 0;
  d.stamps[d.index] = ClockNanoseconds();
  if (d.count > 1 && d.updateCount >= 2) {
    const int size = IntervalsFor(d.rate, d.count);
    const int oldest = (d.index - size + Duties::kStamps) % Duties::kStamps;
    d.rate = size / (static_cast<uint32_t>(d.stamps[d.index] - d.stamps[oldest]) * 1e-9);
    const int previous = d.index > 0 ? d.index - 1 : Duties::kStamps - 1;
    d.instantRate = 1e9 / static_cast<uint32_t>(d.stamps[d.index] - d.stamps[previous]);
  }

  // The inkwell: a stylus put back (after its debouncing) takes the words as the offsets.
  const uint8_t inkwell = (image.status & 0x04) == 0 ? 1 : 0;
  if (d.inkwellTicks < INT32_MAX) ++d.inkwellTicks;
  const bool firstTick = d.inkwellTicks == 1;
  if (firstTick) d.inkwellState = inkwell;
  bool accepted = false;
  if (inkwell == d.inkwellState) {
    d.inkwellChanges = 0;
  } else if (++d.inkwellChanges >= 10) {
    d.inkwellState = inkwell;
    accepted = true;
  }
  if (d.inkwellState != 0 && accepted) {
    for (int i = 0; i < 6; ++i) d.offsets[i] = image.counts[i];
    for (uint8_t& found : d.offsetFound) found = 1;
  }
  bool needed = false;
  for (int i = 0; i < 3; ++i) needed = needed || (d.offsetIncorrect[i] != 0 && d.offsetFound[i] == 0);
  d.lightPattern = needed ? 2 : ((d.control & 0x08) != 0 ? 0 : 1);
  const uint8_t bits = d.lightPattern == 0 ? 3 : d.lightPattern == 2 ? 1 : 0;
  d.control = static_cast<uint8_t>((d.control & ~0x03) | bits);
  for (int i = 0; i < 6; ++i)
    raw[i] =
        static_cast<int16_t>(static_cast<uint16_t>(image.counts[i]) - static_cast<uint16_t>(d.offsets[i]));
}

// After the kinematics: the switches, the presence and the inkwell.
inline void AfterKinematics(Duties& d, const Image& image) {
  const bool readings[5] = {(image.status & 0x02) == 0, (image.status & 0x01) == 0, false,
                            (image.status & 0x01) == 0, (image.status & 0x04) == 0};
  for (int i = 0; i < 5; ++i) Debounce(readings[i], d.switchState[i], d.switchCounter[i]);
  ++d.updateCount;
}

inline double Length3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The force command with its checks, limits and thermal step, to the output frame. False: refused.
inline bool CommandForce(Duties& d, Arm& a, const Image& image, const float force[3]) {
  int status = 0;
  if ((image.status & 0x40) == 0) {
    status = -4;
  } else if ((image.status & 0x20) != 0) {
    status = -2;
  } else if ((image.speedRevision & 0x70) != 0) {
    status = -3;
  }
  if (status == 0) {
    d.statusErrors = 0;
  } else if (d.statusErrors < INT32_MAX) {
    ++d.statusErrors;
  }
  if (d.statusErrors > 15) return false;

  double f[3] = {force[0], force[1], force[2]};
  if (!std::isfinite(f[0] + f[1] + f[2])) return false;
  if ((image.status & 0x04) == 0) d.rampActive = true;  // the ramp restarts
  if (!(Length3(d.lastForce) > Length3(f))) {
    const double change[3] = {f[0] - d.lastForce[0], f[1] - d.lastForce[1], f[2] - d.lastForce[2]};
    if (Length3(change) > d.kickLimit) d.rampActive = true;
  }
  if (d.forcesLogOpen) return false;  // the bench runs with the log closed

  double motor[3];
  for (int joint = 0; joint < 3; ++joint) {
    double torque = 0;
    for (int row = 0; row < 3; ++row) torque += a.jacobian[6 * row + joint] * f[row];
    motor[joint] = torque / a.reduction[joint];
  }
  motor[1] -= motor[2];

  // The limits, each motor's and the budget the three share.
  int64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(motor[i]) <= d.maxMotor[i])) return false;
    total += std::llabs(static_cast<int64_t>(motor[i] * d.dacPerUnit[i]));
  }
  if (total > d.dacBudget) return false;
  for (int i = 0; i < 3; ++i) {
    const double dac = motor[i] * d.dacPerUnit[i] + 0.5;
    if (!std::isfinite(dac)) return false;
    d.dacValue[i] = static_cast<int32_t>(dac);
  }

  // The thermal step (the Corvo's amplifier limits the current as the winding warms).
  bool hot = false;
  for (int i = 0; i < 3; ++i) {
    double current = std::fabs(d.dacValue[i] * d.ampsPerCount[i]);
    const double tc = d.copperTemp[i], tf = d.ironTemp[i];
    if (!(current < 1.25 && tc >= 10.0 && tc <= 100.0)) {
      const double x = tc - 25.0;
      current =
          std::min(current, 1.8214 * std::exp(-x / 216.3713) - 0.0045 - 0.2669 * std::exp(-x / 19.7791));
    }
    if (!(current > 0.0)) current = 0.0;
    const double qcf = (tc - tf) / d.copperIronResistance[i];
    const double qfa = (tf - d.ambient) / d.ironAirResistance[i];
    const double rate = std::max(d.rate, 100.0);
    d.copperTemp[i] =
        tc + (current * current * d.resistance[i] - qcf) / (rate * d.copperHeat * d.copperMass[i]);
    d.ironTemp[i] = tf + (qcf - qfa) / (rate * d.ironHeat * d.ironMass[i]);
    hot = hot || !(d.ironTemp[i] <= d.maxTemperature[i]);
  }
  if (hot) return false;

  for (int i = 0; i < 3; ++i) {
    const int32_t v = std::clamp(d.dacValue[a.axisMap[i]], -32768, 32767);
    uint16_t word = static_cast<uint16_t>(v + 0x8000);
    if (a.motorSign[i] < 0) word = word == 0 ? 0xFFFF : static_cast<uint16_t>(-word);
    const uint16_t dac = static_cast<uint16_t>(4095 - (word >> 4));
    a.frame[2 * i] = static_cast<uint8_t>(dac);
    a.frame[2 * i + 1] = static_cast<uint8_t>(dac >> 8);
  }
  a.frame[6] = d.control;
  a.frame[7] = ++a.sequence;
  for (int i = 0; i < 3; ++i) d.lastForce[i] = f[i];
  return true;
}

}  // namespace benchref
