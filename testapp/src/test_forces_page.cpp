/*
 * Turns slider positions into motor DAC commands, and DAC commands back into the Cartesian force
 * they make. JointTorquesOfDac divides by the model's torque constant and reductions, and
 * ForceFromJacobian solves such torques for force and torque. ForcePassTracker is the one part
 * that keeps state: extremes gathered between resets, from which the verdicts are drawn.
 */
#include "src/test_forces_page.h"

#include <charconv>

#include "src/encoder_check.h"
#include "src/matrix.h"

namespace testapp {

void SliderDacValues(int modelType, const int sliders[6], int32_t dac[6]) {
  const int32_t scale = modelType == kModelCorvo ? 10 : 2;
  // A slider at 100 gives 20000 on a Corvo arm and 4000 on others, both within kDacFullScale;
  // motor 1 gets -20000 or -4000.
  dac[0] = -(20 * scale * sliders[0]);
  for (int i = 1; i < 6; ++i) dac[i] = 20 * scale * sliders[i];
}

std::string_view WorkspaceOfModelName(std::string_view name) {
  if (name.size() < 19) return {};
  // The length check above keeps these three characters inside the name. The result is a view into
  // the caller's text and lives no longer than it.
  const std::string_view at = name.substr(16, 3);
  return at == "1.0" || at == "1.5" || at == "3.0" ? at : std::string_view{};
}

void ForceReductions(int modelType, std::string_view modelName, const double profile[4], float r[4]) {
  int used = 0;
  if (modelType == kModelCorvo) {
    used = 3;
  } else if (modelType == kModelTabla) {
    used = 4;
  } else if (!WorkspaceOfModelName(modelName).empty()) {
    used = 3;
  }
  for (int i = 0; i < 4; ++i) r[i] = i < used ? static_cast<float>(profile[i]) : 0.0f;
}

double MotorTorqueConstant(int modelType, std::string_view modelName) {
  if (modelType == kModelCorvo) return kCorvoTorqueConstant;
  if (modelType == kModelTabla) return 340.0;
  const std::string_view workspace = WorkspaceOfModelName(modelName);
  if (workspace == "1.0" || workspace == "1.5") return 114.3565;
  if (workspace == "3.0") return 41.610157;
  return 0.0;
}

void JointTorquesOfDac(int modelType, std::string_view modelName, const double profileReductions[4],
                       const int32_t dac[6], float joint[6]) {
  float r[4];
  ForceReductions(modelType, modelName, profileReductions, r);
  const double k = MotorTorqueConstant(modelType, modelName);
  for (int i = 0; i < 6; ++i) joint[i] = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float motor = k != 0.0 ? static_cast<float>(dac[i] / k) : 0.0f;
    // A reduction of 0 marks a joint without one and gives torque 0 instead of a division by zero;
    // with three reductions in use, joint 3 ends here.
    joint[i] = r[i] != 0.0f ? motor / r[i] : 0.0f;
  }
}

bool ForceFromJacobian(const double jacobian[36], const float joint[6], float force[6]) {
  try {
    math::matrixT<float> a(6, 6);
    math::matrixT<float> tau(6, 1);
    for (unsigned i = 0; i < 6; ++i) {
      for (unsigned k = 0; k < 6; ++k) a(i, k) = static_cast<float>(jacobian[6 * k + i]);
      tau(i, 0) = joint[i];
    }
    const math::matrixT<float> f = (!a) * tau;
    // Written only after the inversion succeeded, which keeps force untouched on failure.
    for (unsigned i = 0; i < 6; ++i) force[i] = f(i, 0);
    return true;
  } catch (const math::matrix_error&) {
    return false;
  }
}

std::string ForceLineText(const float force[3]) {
  std::string text = "Force (N):\t";
  for (int i = 0; i < 3; ++i) {
    // Room for the longest finite float: sign, 39 digits, point and two decimals make 43.
    char number[64];
    const auto end = std::to_chars(number, number + sizeof number, force[i], std::chars_format::fixed, 2).ptr;
    text.append(number, end);
    text += i < 2 ? " \t" : " ";
  }
  return text;
}

void ForcePassTracker::Reset() {
  for (int i = 0; i < 6; ++i) {
    // Starting extremes on the wrong side of both limits, so a motor never tracked cannot pass.
    labelMin[i] = 200.0f;
    labelMax[i] = -200.0f;
  }
}

void ForcePassTracker::Track(const float labels[6]) {
  for (int i = 0; i < 6; ++i) {
    if (labels[i] < labelMin[i]) labelMin[i] = labels[i];
    if (labels[i] > labelMax[i]) labelMax[i] = labels[i];
  }
}

void ForcePassTracker::Verdicts(bool sixAxis, uint8_t passed[6]) const {
  for (int i = 0; i < 3; ++i) passed[i] = labelMin[i] < -1.98f && labelMax[i] > 1.98f ? 1 : 0;
  if (!sixAxis) return;
  static constexpr float kBeyond[3] = {199.0f, 199.0f, 99.0f};
  for (int i = 3; i < 6; ++i)
    passed[i] = labelMin[i] < -kBeyond[i - 3] && labelMax[i] > kBeyond[i - 3] ? 1 : 0;
}

}  // namespace testapp
