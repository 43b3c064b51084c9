#pragma once
// The Test Forces page's arithmetic, without widgets: slider positions to motor DAC commands,
// the Cartesian force those commands make (from the device's Jacobian), and the per-motor pass
// rules of the manufacturing check.
#include <cstdint>
#include <string>
#include <string_view>

namespace testapp {

// The largest motor DAC command.
inline constexpr int32_t kDacFullScale = 32767;
// DAC value per unit of motor torque of a Corvo arm.
inline constexpr double kCorvoTorqueConstant = 513.708;

// Slider positions (-100..100; motors 1-3, then 4-6) to the six DAC commands: 20 x scale x
// position, scale 10 for a Corvo arm and 2 otherwise, motor 1 negated.
void SliderDacValues(int modelType, const int sliders[6], int32_t dac[6]);

// The workspace text ("1.0", "1.5", "3.0") of a model name at index 16, as in
// "TANDREL Grandis 1.5"; empty when the name is shorter or holds none of them there.
std::string_view WorkspaceOfModelName(std::string_view modelName);

// Reduction ratios r[0..3] for the force display from the profile's four reductions; all 0
// where the model gives none.
void ForceReductions(int modelType, std::string_view modelName, const double profile[4], float r[4]);
// DAC value per unit of motor torque (513.708 Corvo, 340 Tabla, 114.3565 or 41.610157 by the
// model name's workspace); 0 for any other model.
double MotorTorqueConstant(int modelType, std::string_view modelName);
// The six joint torques of these DAC commands (the last two always 0).
void JointTorquesOfDac(int modelType, std::string_view modelName, const double profileReductions[4],
                       const int32_t dac[6], float joint[6]);

// The Cartesian force and torque of joint torques tau: F = inverse(J transposed) x tau, J the
// library's 6 x 6 Jacobian (row by row), since the library computes tau = J transposed x F.
// False, F untouched, when J cannot be inverted.
bool ForceFromJacobian(const double jacobian[36], const float joint[6], float force[6]);
// "Force (N):\t" and the three force components each as "%2.2f ", tab-separated.
std::string ForceLineText(const float force[3]);

// The lowest and highest DAC values the six motors took, and the motors' verdicts.
struct ForcePassTracker {
  float labelMin[6];
  float labelMax[6];
  ForcePassTracker() { Reset(); }
  void Reset();  // minima 200.0, maxima -200.0
  void Track(const float labels[6]);
  // Motors 1-3 pass beyond +-1.98 both ways; on a six-axis arm motors 4 and 5 beyond +-199
  // and motor 6 beyond +-99. Only the motors the arm has are written.
  void Verdicts(bool sixAxis, uint8_t passed[6]) const;
};

}  // namespace testapp
