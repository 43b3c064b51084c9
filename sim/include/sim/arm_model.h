#pragma once
// What the hardware of each Tandrel model is: encoder resolutions, drive reductions, link
// lengths, how its encoder and motor channels are wired to the joints, and its DAC scaling.
// The simulated arm is built from these values; they are the hardware's, so the I/O library's
// own tables must agree with them for the library to see the arm right.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr int kMaxJoints = 6;

struct ArmModel {
  int modelType;           // model type code: 1, 3, 4, 5, 6, 7 or 8
  const char* configText;  // the model's text in a .config file ("A", "P", ...)
  const char* descriptor;  // default text descriptor of its configuration ROM
  double workspace;        // workspace size of this variant, 0 where the model has one size
  int arms;                // 1, or 2 for the six-axis arm (joints 3..5 on the second arm)
  int drivenJoints;        // joints with a motor: 2, 3 or 6
  int joints;              // joints with an encoder: 2 on the two-axis controller, else 6
  bool statusBlockFrame;   // sends the "FW" frame on IEEE 1394 (models 5 and 8)
  double linkLength[3];    // millimetres
  double reduction[6];     // joint angle per motor angle; reduction[3] is the elbow coupling ratio
  int countsPerTurn[6];    // encoder counts per turn of each joint's encoder, 0 = none
  double dacPerUnit[6];    // DAC value per unit of motor torque
  int axisMap[6];          // channel i carries joint axisMap[i] (encoder and motor alike)
  int encoderSign[6];
  int motorSign[6];         // per channel: a positive DAC value turns the joint this way
  double resetAngle[6];     // joint angle at encoder count 0, radians
  bool ratioElbowCoupling;  // joint 2's encoder turns with joint 1 by reduction[3], else by 1
  bool rawEncoders;         // encoder words carry no axis map or signs (Ulmar)
  bool inkwell;             // has an inkwell switch (Corvo, Ulmar)
  bool tablaFlags;          // optical flags on joints 0..2 report in the status byte (Tabla)
  bool presenceSensor;      // status bit 0 tells stylus presence (else it is the second button)
  int16_t inkwellWords[6];  // encoder words, axis order, with the stylus seated in the inkwell
};

// The model variant for a model type and workspace size; a model with several sizes takes 1.5
// when none is given. Null for an unknown model or a size the model does not come in.
const ArmModel* FindArmModel(int modelType, std::optional<double> workspace = std::nullopt);
// The workspace sizes a model comes in; empty when it has one size.
std::vector<double> WorkspaceSizes(int modelType);

// The model type of a .config model text (case-sensitive), nullopt when unknown.
std::optional<int> ModelTypeFromText(std::string_view text);

}  // namespace sim
