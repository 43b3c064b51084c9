#pragma once
// The arithmetic of the arm view and the box scene, apart from the drawing: the model's joint
// angles, its tint, the wall verdicts and the Box Test force bars.
#include <cstdint>

namespace testapp {

// Degrees for the drawing from the base angles (get_tandrel_encoders, radians, third = second
// + third joint) and the gimbal angles: (e0, -e1, e1 - e2, -g0, -g1, g2).
void ArmDrawAngles(const float base[3], const float gimbal[3], float degrees[6]);

struct Rgb {
  float r, g, b;
  bool operator==(const Rgb&) const = default;
};
// The arm's colour: with a gimbal, pale green while button 1 is pressed, else yellow while
// button 2 is, else white; white without a gimbal.
Rgb ArmTint(bool hasGimbal, int button1, int button2);

// Marks every wall with more than two break-throughs as touched (never clears one); true when
// all six are touched.
bool UpdateTouchedWalls(const int32_t wallCount[6], bool touched[6]);

// A Box Test force bar: |force| as a percentage of the nominal maximum force, truncated and at
// most 100 (a progress bar ignores a value beyond its range and would keep its old one); a
// maximum of 0 (or less, or not a number) gives an empty bar.
int ForceBarValue(float force, float maxForce);

}  // namespace testapp
