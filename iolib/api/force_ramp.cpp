// The force ramp and the force-jump test of the force command.
#include "api/force_ramp.h"

#include <cmath>

namespace {

// hypot keeps the length of a very large or very small vector from overflowing to infinity or
// underflowing to zero.
double Length3(const double* v) { return std::hypot(v[0], v[1], v[2]); }

// Called only while the part is longer than the ramp's level, which is never negative, so no
// length here is zero for finite values (a value that is not finite ends as NaN, which the
// torque conversion refuses).
void RampPart(double* v, double level) {
  v[0] /= Length3(v);
  v[1] /= Length3(v);
  v[2] /= Length3(v);
  for (int i = 0; i < 3; ++i) v[i] *= level;
}

}  // namespace

bool ApplyForceRamp(double force[6], int32_t updateCount, double rampRate) {
  const double level = updateCount * rampRate / 1000.0;
  const double forceLength = Length3(force);
  const double torqueLength = Length3(force + 3);
  if (forceLength < level && torqueLength < level) return true;
  if (forceLength > level) RampPart(force, level);
  if (level < torqueLength) RampPart(force + 3, level);
  return false;
}

bool ForceKickTestPasses(const double last[3], const double next[3], double limit) {
  if (Length3(last) > Length3(next)) return true;
  const double change[3] = {next[0] - last[0], next[1] - last[1], next[2] - last[2]};
  return !(Length3(change) > limit);
}
