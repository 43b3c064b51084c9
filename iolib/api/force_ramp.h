#pragma once
// The two force-command safety steps that act on the commanded force itself: the ramp that
// lets the force grow slowly after forces come on, and the check for sudden force jumps.
// Per-tick code: no allocation, no state of their own.
#include <cstdint>

// Limits the force part F[0..2] and the torque part F[3..5] of `force` to the ramp's level
// updateCount x rampRate / 1000. True when both parts are already below that level: the ramp
// is finished and nothing was changed.
//
// Each part is rescaled one component at a time, each divided by the length of the vector as
// it stands after the previous component changed: the result is close to, but not exactly, the
// requested direction at the ramp's level. Devices and applications tuned against this ramp
// feel it this way, so it is kept.
bool ApplyForceRamp(double force[6], int32_t updateCount, double rampRate);

// The force-jump test on the force part: passes when the new force N = next[0..2] is smaller
// than the last one L = last[0..2] (a falling force never fails), otherwise fails when
// |N - L| is above `limit`.
bool ForceKickTestPasses(const double last[3], const double next[3], double limit);
