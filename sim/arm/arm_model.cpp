#include "sim/arm_model.h"


namespace sim {
namespace {

// Reset angles are given in degrees at the factor the configuration tools use.
constexpr double Degrees(double d) { return d * 0.017453293; }

constexpr double kGrandisDac = 114.2936867806069;
constexpr double kGrandisLargeDac = 41.61015873015873;
constexpr double kWristDac = 3193.7621832358677;

constexpr ArmModel kModels[] = {
    // Grandis A, three sizes: passive gimbal on channels 3..5.
    {1, "A", "Grandis", 1.0, 1, 3, 6, false,
     {139.7, 139.7, 0.0}, {0.11507, 0.13456, 0.13456, 1.0, 1.0, 1.0},
     {4000, 4000, 4000, 2000, 2000, 2000}, {kGrandisDac, kGrandisDac, kGrandisDac, 0, 0, 0},
     {0, 2, 1, 3, 4, 5}, {1, -1, -1, -1, 1, -1}, {1, 1, 1, -1, 1, -1}, {0, 0, 0, 0, 0, 0},
     false, false, false, false, true, {0, 0, 0, 0, 0, 0}},
    {1, "A", "Grandis", 1.5, 1, 3, 6, false,
     {209.55, 209.55, 0.0}, {0.076912, 0.090066, 0.090066, 1.0, 1.0, 1.0},
     {4000, 4000, 4000, 2000, 2000, 2000}, {kGrandisDac, kGrandisDac, kGrandisDac, 0, 0, 0},
     {0, 2, 1, 3, 4, 5}, {1, -1, -1, -1, 1, -1}, {1, 1, 1, -1, 1, -1}, {0, 0, 0, 0, 0, 0},
     false, false, false, false, true, {0, 0, 0, 0, 0, 0}},
    {1, "A", "Grandis", 3.0, 1, 3, 6, false,
     {457.2, 457.2, 0.0}, {0.07555, 0.0869487, 0.0869487, 1.0, 1.0, 1.0},
     {10000, 10000, 10000, 2000, 2000, 2000},
     {kGrandisLargeDac, kGrandisLargeDac, kGrandisLargeDac, 0, 0, 0},
     {0, 2, 1, 3, 4, 5}, {1, -1, -1, -1, 1, -1}, {1, 1, 1, -1, 1, -1}, {0, 0, 0, 0, 0, 0},
     false, false, false, false, true, {0, 0, 0, 0, 0, 0}},
    // Grandis six-axis, two sizes: the wrist joints 3..5 are driven through the second arm.
    {4, "P6", "Grandis_6DOF", 1.5, 2, 6, 6, false,
     {209.55, 209.55, 0.0}, {0.076912, 0.090066, 0.090066, 0.0131766, 0.0131766, 0.0453854},
     {4000, 4000, 4000, 2048, 2048, 2048},
     {kGrandisDac, kGrandisDac, kGrandisDac, kWristDac, kWristDac, kWristDac},
     {0, 2, 1, 3, 4, 5}, {1, -1, -1, -1, 1, -1}, {1, 1, 1, -1, 1, -1}, {0, 0, 0, 0, 0, 0},
     false, false, false, false, true, {0, 0, 0, 0, 0, 0}},
    {4, "P6", "Grandis_6DOF", 3.0, 2, 6, 6, false,
     {457.2, 457.2, 0.0}, {0.07555, 0.0869487, 0.0869487, 0.0131766, 0.0131766, 0.0453854},
     {10000, 10000, 10000, 2048, 2048, 2048},
     {kGrandisLargeDac, kGrandisLargeDac, kGrandisLargeDac, kWristDac, kWristDac, kWristDac},
     {0, 2, 1, 3, 4, 5}, {1, -1, -1, -1, 1, -1}, {1, 1, 1, -1, 1, -1}, {0, 0, 0, 0, 0, 0},
     false, false, false, false, true, {0, 0, 0, 0, 0, 0}},
    // Tabla: optical flags on the arm joints, elbow coupling by reduction[3].
    {3, "P", "Tabla", 0.0, 1, 3, 6, false,
     {133.35, 133.35, 0.0}, {0.052297, 0.0671641, 0.07399, 0.878699, 0.0, 0.0},
     {4096, 4096, 4096, 4468, 4468, 4468}, {340.0, 340.0, 340.0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5}, {-1, -1, -1, 1, -1, 1}, {1, 1, 1, 1, -1, 1},
     {0, 0, 0, Degrees(-165), Degrees(165), Degrees(-165)},
     true, false, false, true, true, {0, 0, 0, 0, 0, 0}},
    // Corvo: the "FW" status-block frame, analog gimbal, a two-button stylus and an inkwell. Its
    // status bit 0 is the second button (the library reads buttons 0 and 1), not a presence sensor.
    {5, "CORVO", "Corvo", 0.0, 1, 3, 6, true,
     {133.35, 133.35, 0.0}, {0.13403, 0.132996, 0.13282, 1.0, 0.0, 0.0},
     {2048, 2048, 2048, 4915, 4915, 4915}, {513.708, 513.708, 513.708, 0, 0, 0},
     {0, 1, 2, 3, 4, 5}, {-1, -1, 1, 1, -1, 1}, {1, 1, -1, -1, 1, -1},
     {0, 0, 0, Degrees(-150), Degrees(240), Degrees(-150)},
     true, false, true, false, false, {0, -659, -910, 2048, 2654, 2048}},
    // Ulmar: a Tabla arm with a long handle; its encoder words are read without map or signs.
    {6, "ULMAR", "Ulmar", 0.0, 1, 3, 6, false,
     {133.35, 133.35, 1615.0}, {0.052297, 0.0671641, 0.0834805, 0.885683, 0.0, 0.0},
     {4096, 4096, 4096, 2000, 2000, 5174}, {340.0, 340.0, 340.0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5}, {-1, -1, -1, 1, -1, 1}, {1, 1, 1, 1, -1, 1},
     {0, 0, 0, 0, 0, 3.14159274},
     true, true, true, false, true, {0, -1781, 3132, 0, 500, 0}},
    // The null device has no hardware of its own; a simulated one behaves as a plain 3-axis arm.
    {7, "NULL", "Null", 0.0, 1, 3, 6, false,
     {133.35, 133.35, 0.0}, {0.052297, 0.0671641, 0.07399, 0.878699, 0.0, 0.0},
     {4096, 4096, 4096, 4468, 4468, 4468}, {340.0, 340.0, 340.0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5}, {-1, -1, -1, 1, -1, 1}, {1, 1, 1, 1, -1, 1},
     {0, 0, 0, Degrees(-165), Degrees(165), Degrees(-165)},
     true, false, false, false, true, {0, 0, 0, 0, 0, 0}},
    // Halvern two-axis controller: two driven joints, the "FW" frame.
    {8, "2DOF", "Halvern_Controller", 0.0, 1, 2, 2, true,
     {57.0, 0.0, 0.0}, {1.0 / 57.0, 1.0 / 57.0, 0.0, 0.0, 0.0, 0.0},
     {2000, 2000, 0, 0, 0, 0}, {918.3856502242153, 918.3856502242153, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5}, {-1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0},
     false, false, false, false, false, {0, 0, 0, 0, 0, 0}},
};

}  // namespace

const ArmModel* FindArmModel(int modelType, std::optional<double> workspace) {
  const std::vector<double> sizes = WorkspaceSizes(modelType);
  if (!sizes.empty() && !workspace) workspace = 1.5;
  if (sizes.empty() && workspace) return nullptr;
  for (const ArmModel& model : kModels) {
    if (model.modelType != modelType) continue;
    if (!workspace || model.workspace == *workspace) return &model;
  }
  return nullptr;
}

std::vector<double> WorkspaceSizes(int modelType) {
  std::vector<double> sizes;
  for (const ArmModel& model : kModels) {
    if (model.modelType == modelType && model.workspace != 0.0) sizes.push_back(model.workspace);
  }
  return sizes;
}

std::optional<int> ModelTypeFromText(std::string_view text) {
  for (const ArmModel& model : kModels) {
    if (text == model.configText) return model.modelType;
  }
  return std::nullopt;
}

}  // namespace sim
