/*
 * Pure functions that turn device readings into what is drawn; the one thing carried between calls
 * is the caller's `touched` array.
 */
#include "src/view_model.h"

#include <cmath>

namespace testapp {

void ArmDrawAngles(const float base[3], const float gimbal[3], float degrees[6]) {
  const auto deg = [](float radians) { return radians * 180.0f / 3.14159f; };
  const float e0 = deg(base[0]), e1 = deg(base[1]), e2 = deg(base[2]);
  degrees[0] = e0;
  degrees[1] = -e1;
  // The third base angle already contains the second, so this is the third joint alone, negated:
  // 30 and 50 degrees give -20.
  degrees[2] = e1 - e2;
  degrees[3] = -deg(gimbal[0]);
  degrees[4] = -deg(gimbal[1]);
  degrees[5] = deg(gimbal[2]);
}

Rgb ArmTint(bool hasGimbal, int button1, int button2) {
  if (hasGimbal && button1 > 0) return {0.39999f, 0.8f, 0.5f};
  if (hasGimbal && button2 > 0) return {1.0f, 1.0f, 0.0f};
  return {1.0f, 1.0f, 1.0f};
}

bool UpdateTouchedWalls(const int32_t wallCount[6], bool touched[6]) {
  bool all = true;
  for (int i = 0; i < 6; ++i) {
    if (wallCount[i] > 2) touched[i] = true;
    // No early exit: the walls after an untouched one must still be marked.
    all = all && touched[i];
  }
  return all;
}

int ForceBarValue(float force, float maxForce) {
  // Negated so that a NaN maximum also ends here.
  if (!(maxForce > 0.0f)) return 0;
  const double percent = std::fabs(static_cast<double>(force)) * 100.0 / static_cast<double>(maxForce);
  // Converting NaN to int is undefined, so it must be caught before the cast.
  if (std::isnan(percent)) return 0;
  return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

}  // namespace testapp
