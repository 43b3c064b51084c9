/*
 * Turns a stylus position into spring forces from six walls and counts how often a wall is broken
 * through. Each tick BoxFieldForce computes the force to send, and CountTakenBoxForce is then
 * given the force the device took. The two meet in BoxSceneState: counting sets the latch, which
 * makes later forces zero until the stylus is back inside.
 */
#include "src/box_scene.h"

#include "devaccess/tandrel_device.h"

namespace testapp {
namespace {

// Returns the spring force of one axis and pulls p back onto the wall. With k = 2 and p = 43 the
// force is 2 * (40 - 43) = -6 and p becomes 40; at exactly 40 there is no force.
float WallAxis(float& p, float k) {
  if (p > kBoxHalfSize) {
    const float f = k * (kBoxHalfSize - p);
    p = kBoxHalfSize;
    return f;
  }
  if (p < -kBoxHalfSize) {
    const float f = k * (-kBoxHalfSize - p);
    p = -kBoxHalfSize;
    return f;
  }
  return 0.0f;
}

float Clamp(float f, float limit) { return f > limit ? limit : f < -limit ? -limit : f; }

// The latch: while it is set the force is zero; `shownForce` takes the force while it is clear.
Force3 LatchBoxForce(BoxSceneState& scene, Force3 force, SharedArray<float, 3>& shownForce) {
  // This tests the force before the latch zeroes it, so a latched stylus still outside does not
  // release the latch.
  if (force.IsZero()) {
    // The stylus is back inside the box.
    scene.breakthroughLatch.store(false, std::memory_order_relaxed);
    // The count restarts here alone, so over-limit ticks add up across weaker ticks while the
    // stylus stays outside.
    scene.overLimitTicks.store(0, std::memory_order_relaxed);
  }
  if (scene.breakthroughLatch.load(std::memory_order_relaxed)) return {0.0f, 0.0f, 0.0f};
  shownForce.Set(0, force.x);
  shownForce.Set(1, force.y);
  shownForce.Set(2, force.z);
  return force;
}

}  // namespace

float BoxForceLimit(int32_t modelType, int32_t highForce, float maxForce, float maxContinuousForce) {
  if (modelType == kModelCorvo || modelType == kModelTabla) return maxForce;
  // With a continuous force of 1.5 the limit is 1.5 when highForce is 1, otherwise 6.
  return highForce == 1 ? maxContinuousForce : 4.0f * maxContinuousForce;
}

float BoxStiffnessScale(int32_t modelType, bool manufacturingMode) {
  if (modelType == kModelCorvo) return 0.5f;
  if (manufacturingMode && modelType != kModelTabla) return 1.0f;
  return 0.7f;
}

BoxFieldParams MakeBoxFieldParams(int32_t modelType, int32_t highForce, bool manufacturingMode,
                                  float stiffness, float maxForce, float maxContinuousForce) {
  return {stiffness, BoxForceLimit(modelType, highForce, maxForce, maxContinuousForce),
          BoxStiffnessScale(modelType, manufacturingMode),
          modelType != kModelCorvo && modelType != kModelTabla};
}

bool OutsideBox(const float position[3]) {
  for (int i = 0; i < 3; ++i) {
    if (position[i] > kBoxHalfSize || position[i] < -kBoxHalfSize) return true;
  }
  return false;
}

Force3 BoxWallForce(BoxSceneState& scene, const float position[3], float stiffness) {
  // Work on a copy: the caller's unclamped position is needed later to tell which walls were
  // passed.
  float p[3] = {position[0], position[1], position[2]};
  const Force3 f = {WallAxis(p[0], stiffness), WallAxis(p[1], stiffness), WallAxis(p[2], stiffness)};
  for (int i = 0; i < 3; ++i) scene.cursor.Set(i, p[i]);
  return f;
}

Force3 BoxFieldForce(BoxSceneState& scene, const float position[3], const BoxFieldParams& params,
                     SharedArray<float, 3>& shownForce) {
  scene.stiffnessScale.store(params.scale, std::memory_order_relaxed);
  Force3 f = BoxWallForce(scene, position, params.stiffness * params.scale);
  // The vector's length decides whether to clamp, but each component is cut on its own. With limit
  // 6, (-8, -3, 0) becomes (-6, -3, 0), while (-5, -5, 0) passes unchanged although its length is
  // about 7.1.
  if (params.clampComponents && f.x * f.x + f.y * f.y + f.z * f.z > params.limit * params.limit) {
    f = {Clamp(f.x, params.limit), Clamp(f.y, params.limit), Clamp(f.z, params.limit)};
  }
  return LatchBoxForce(scene, f, shownForce);
}

void CountTakenBoxForce(BoxSceneState& scene, const float position[3], Force3 force,
                        const BoxFieldParams& params) {
  // A latched tick carries zero force and adds nothing.
  const float squared = force.x * force.x + force.y * force.y + force.z * force.z;
  const float limit = params.limit * params.limit;
  // The test for a positive limit keeps zero force from counting when the limit is zero.
  if (params.clampComponents ? !(limit > 0.0f && squared >= limit) : squared <= limit) return;
  const int32_t ticks = scene.overLimitTicks.load(std::memory_order_relaxed) + 1;
  scene.overLimitTicks.store(ticks, std::memory_order_relaxed);
  if (ticks < kBreakthroughTicks) return;
  // From the next tick BoxFieldForce returns zero, so one stay outside is counted once.
  scene.breakthroughLatch.store(true, std::memory_order_relaxed);
  for (int axis = 0; axis < 3; ++axis) {
    // Plus walls have even indexes and minus walls odd ones: y = -41 gives 2 * 1 + 1 = 3, kMinusY.
    // Beyond a corner, two or three walls count.
    const int wall = position[axis] > kBoxHalfSize    ? 2 * axis
                     : position[axis] < -kBoxHalfSize ? 2 * axis + 1
                                                      : -1;
    if (wall >= 0) scene.wallCount.Set(wall, scene.wallCount.Get(wall) + 1);
  }
}

Force3 ComputePassivityForce(BoxSceneState& scene, const float position[3], float gain) {
  scene.stiffnessScale.store(1.0f, std::memory_order_relaxed);
  return BoxWallForce(scene, position, gain);
}

}  // namespace testapp
