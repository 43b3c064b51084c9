#pragma once
// How the I/O library reads a device, written from the design's tables independently of the
// simulation's own model table: the joint angles it computes from the input images, and the
// "F" and "FW" frame parsers of its 1394 connection. Tests compare the simulated hardware
// against this view.
#include <array>
#include <cstdint>
#include <optional>

#include "sim/arm_plant.h"

namespace simtest {

struct LibraryModel {
  int modelType;
  double workspace;  // 0 where the model has one size
  int drivenJoints;
  int countsPerTurn[6];
  double reduction[6];
  int axisMap[6];
  int encoderSign[6];
  int motorSign[6];
  double resetAngle[6];
  bool ratioCoupling;
  bool rawEncoders;  // Ulmar: words without map or signs
};

const LibraryModel& LibraryModelFor(int modelType, double workspace = 0);

// Joint angles from the images of arm 0 and (six-axis) arm 1, as the library converts them.
std::array<double, 6> JointAngles(const LibraryModel& model, const sim::InputImage& first,
                                  const sim::InputImage& second);

// The frame parsers; nullopt for a frame the library counts as a parse error.
struct ParsedF {
  sim::InputImage first;
  sim::InputImage second;
  int arms;
};
std::optional<ParsedF> ParseF(const uint8_t* frame, uint32_t length);
// The "FW" frame's image with the analog channels' first (unfiltered) values.
std::optional<sim::InputImage> ParseFW(const uint8_t* frame, uint32_t length);

// A command frame with one DAC word on `channel` (0..2) and the amplifier bit.
sim::OutputFrame CommandWith(int channel, uint16_t word, bool amplifiers);

}  // namespace simtest
