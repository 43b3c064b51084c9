/*
 * Decodes the simulated devices' frames as a client library would, giving the tests a second
 * opinion on the simulator's own arithmetic. ParseF and ParseFW unpack two different input frame
 * layouts into the same InputImage. JointAngles turns one or two such images into radians with a
 * row that LibraryModelFor picks from the table. CommandWith covers the other direction and builds
 * an output frame. Nothing here keeps state between calls.
 */
#include "support/library_view.h"

#include "sim/bus1394.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace simtest {
namespace {

// The factor is rounded to nine decimals, so D(-165) differs from the exact angle by about 8e-8
// rad. Comparisons with these reset angles need at least that much tolerance.
constexpr double D(double degrees) { return degrees * 0.017453293; }

// Encoder resolutions, default reductions, signs, axis maps and reset angles of each model,
// from the configuration defaults and the library's model tables.
const LibraryModel kModels[] = {
    {1,
     1.0,
     3,
     {4000, 4000, 4000, 2000, 2000, 2000},
     {0.11507, 0.13456, 0.13456, 1, 1, 1},
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     {0, 0, 0, 0, 0, 0},
     false,
     false},
    {1,
     1.5,
     3,
     {4000, 4000, 4000, 2000, 2000, 2000},
     {0.076912, 0.090066, 0.090066, 1, 1, 1},
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     {0, 0, 0, 0, 0, 0},
     false,
     false},
    {1,
     3.0,
     3,
     {10000, 10000, 10000, 2000, 2000, 2000},
     {0.07555, 0.0869487, 0.0869487, 1, 1, 1},
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     {0, 0, 0, 0, 0, 0},
     false,
     false},
    {4,
     1.5,
     6,
     {4000, 4000, 4000, 2048, 2048, 2048},
     {0.076912, 0.090066, 0.090066, 0.0131766, 0.0131766, 0.0453854},
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     {0, 0, 0, 0, 0, 0},
     false,
     false},
    {4,
     3.0,
     6,
     {10000, 10000, 10000, 2048, 2048, 2048},
     {0.07555, 0.0869487, 0.0869487, 0.0131766, 0.0131766, 0.0453854},
     {0, 2, 1, 3, 4, 5},
     {1, -1, -1, -1, 1, -1},
     {1, 1, 1, -1, 1, -1},
     {0, 0, 0, 0, 0, 0},
     false,
     false},
    {3,
     0,
     3,
     {4096, 4096, 4096, 4468, 4468, 4468},
     {0.052297, 0.0671641, 0.07399, 0.878699, 0, 0},
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1},
     {0, 0, 0, D(-165), D(165), D(-165)},
     true,
     false},
    {5,
     0,
     3,
     {2048, 2048, 2048, 4915, 4915, 4915},
     {0.13403, 0.132996, 0.13282, 1.0, 0, 0},
     {0, 1, 2, 3, 4, 5},
     {-1, -1, 1, 1, -1, 1},
     {1, 1, -1, -1, 1, -1},
     {0, 0, 0, D(-150), D(240), D(-150)},
     true,
     false},
    {6,
     0,
     3,
     {4096, 4096, 4096, 2000, 2000, 5174},
     {0.052297, 0.0671641, 0.0834805, 0.885683, 0, 0},
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1},
     {0, 0, 0, 0, 0, 3.14159274},
     true,
     true},
    {7,
     0,
     3,
     {4096, 4096, 4096, 4468, 4468, 4468},
     {0.052297, 0.0671641, 0.07399, 0.878699, 0, 0},
     {0, 1, 2, 3, 4, 5},
     {-1, -1, -1, 1, -1, 1},
     {1, 1, 1, 1, -1, 1},
     {0, 0, 0, D(-165), D(165), D(-165)},
     true,
     false},
    {8,
     0,
     2,
     {2000, 2000, 0, 0, 0, 0},
     {1.0 / 57.0, 1.0 / 57.0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5},
     {-1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1},
     {0, 0, 0, 0, 0, 0},
     false,
     false},
};

// Low byte first: 0xD3, 0xF9 gives 0xF9D3. The result is unsigned, so callers cast it where a
// count can be negative, and they check the frame's length beforehand.
uint16_t Word(const uint8_t* frame, int at) {
  return static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
}

}  // namespace

const LibraryModel& LibraryModelFor(int modelType, double workspace) {
  for (const LibraryModel& model : kModels) {
    // The workspace is compared exactly, so callers pass the table's own values: 1.0, 1.5 or 3.0,
    // and 0 for models that come in one size. The reference points into the static table and stays
    // valid.
    if (model.modelType == modelType && model.workspace == workspace) return model;
  }
  throw std::invalid_argument("no library model for this type and workspace");
}

std::array<double, 6> JointAngles(const LibraryModel& model, const sim::InputImage& first,
                                  const sim::InputImage& second) {
  // GetEncoders: the arm axes 0, 1, 2 are words 2, 0, 1; the gimbal (or the second arm's
  // joints, words 2, 0, 1 of its image) follow.
  int32_t raw[6] = {first.counts[2], first.counts[0], first.counts[1],
                    first.counts[3], first.counts[4], first.counts[5]};
  // A six-joint device spreads its joints over two images, so the wrist comes from the second
  // image's first three words and not from the first one's gimbal.
  if (model.drivenJoints == 6) {
    raw[3] = second.counts[2];
    raw[4] = second.counts[0];
    raw[5] = second.counts[1];
  }
  std::array<double, 6> q{};
  // The two-joint model has 0 counts per turn in its other four entries; stopping at 2 avoids
  // dividing by them and leaves those angles at 0.
  const int joints = model.drivenJoints == 2 ? 2 : 6;
  for (int i = 0; i < joints; ++i) {
    // Without rawEncoders the map and sign apply: in the first row joint 1 takes raw[2], which is
    // word 1 of the image, and negates it.
    const int32_t count = model.rawEncoders ? raw[i] : raw[model.axisMap[i]] * model.encoderSign[i];
    // For example, 1000 counts at 4000 per turn are a quarter turn, 1.5708 rad, and a reduction of
    // 0.11507 makes that 0.1808 rad at the joint.
    const double turned = count * 2.0 * std::numbers::pi / model.countsPerTurn[i];
    q[i] = (i < model.drivenJoints ? turned * model.reduction[i] : turned) + model.resetAngle[i];
  }
  // Joint 2 is measured relative to joint 1, so this has to wait until the loop has finished both.
  // With ratioCoupling, entry 3 of the reductions holds the coupling factor; on a three-joint
  // model the loop does not use that entry as a reduction.
  if (model.drivenJoints >= 3) q[2] -= q[1] * (model.ratioCoupling ? model.reduction[3] : 1.0);
  return q;
}

std::optional<ParsedF> ParseF(const uint8_t* frame, uint32_t length) {
  // The length is tested first, so the marker bytes are only read from a frame that has them. The
  // digit after 'F' is the number of arms.
  if (length < sim::kFrameBytes || frame[68] != 'F' || (frame[69] != '1' && frame[69] != '2')) {
    return std::nullopt;
  }
  ParsedF parsed{};
  parsed.arms = frame[69] - '0';
  // The data sits in every second byte: with base 4 the six counts come from bytes 4, 6 and so on
  // up to 26. Bytes 71 and 72 are shared by both arms, while status and speed have their own place
  // for each. The copy relies on InputImage having this byte order and no more than 16 bytes.
  auto fill = [&](sim::InputImage& image, int base, int status, int speed) {
    uint8_t bytes[16] = {};
    for (int i = 0; i < 12; ++i) bytes[i] = frame[base + 2 * i];
    bytes[12] = frame[72];
    bytes[13] = frame[status];
    bytes[14] = frame[71];
    bytes[15] = frame[speed];
    std::memcpy(&image, bytes, sizeof image);
  };
  fill(parsed.first, 4, 30, 34);
  // With one arm the second image keeps the zeros it was created with.
  if (parsed.arms == 2) fill(parsed.second, 36, 62, 66);
  return parsed;
}

std::optional<sim::InputImage> ParseFW(const uint8_t* frame, uint32_t length) {
  if (length < sim::kFrameBytes || frame[30] != 'F' || frame[31] != 'W') return std::nullopt;
  sim::InputImage image{};
  const uint8_t flags = frame[19];
  const uint8_t faults = frame[21];
  image.counts[0] = static_cast<int16_t>(Word(frame, 6));
  image.counts[1] = static_cast<int16_t>(Word(frame, 8));
  image.counts[2] = static_cast<int16_t>(Word(frame, 4));
  for (int k = 0; k < 3; ++k) {
    const double a = Word(frame, 22 + 2 * k);
    const double b = Word(frame, 10 + 2 * k);
    // With flag 0x10 the value is b's share of the sum on a scale of 4095: a = b = 1000 gives
    // 2047.5, stored as 2048. Otherwise a is taken as it is. The words are held as doubles, so the
    // product cannot overflow.
    const double x = (flags & 0x10) ? b * 4095 / (b + a) : a;
    image.counts[3 + k] = static_cast<int16_t>(static_cast<int32_t>(x + 0.5));
  }
  image.counter = frame[18];
  if (flags & 0x20) image.status |= 0x80;
  // This bit and the 0x04 test below are inverted: a cleared bit in the frame sets the status. A
  // single cleared 0x04 sets all three bits of 0x1C.
  if (!(faults & 0x10)) image.status |= 0x40;
  if (faults & 0x08) image.status |= 0x20;
  if (!(flags & 0x04)) image.status |= 0x1C;
  // Bits 0 and 1 change places on their way into the status.
  if (flags & 0x01) image.status |= 0x02;
  if (flags & 0x02) image.status |= 0x01;
  // Bits 5 to 7 of the fault byte move down by one, to bits 4 to 6; the rest of speedRevision
  // stays 0.
  if (faults & 0x20) image.speedRevision |= 0x10;
  if (faults & 0x40) image.speedRevision |= 0x20;
  if (faults & 0x80) image.speedRevision |= 0x40;
  return image;
}

// Every channel idles except the chosen one. A channel outside 0 to 2, such as -1, leaves all
// three idle, which gives a frame that only switches the amplifiers.
sim::OutputFrame CommandWith(int channel, uint16_t word, bool amplifiers) {
  sim::OutputFrame frame{{sim::kIdleDac, sim::kIdleDac, sim::kIdleDac}, 0, 0};
  if (channel >= 0 && channel < 3) frame.dac[channel] = word;
  if (amplifiers) frame.control |= sim::kControlAmplifiers;
  return frame;
}

}  // namespace simtest
