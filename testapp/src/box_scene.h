#pragma once
// The box test's force field and its break-through counting, and the state of a 3-D view that
// the servo thread writes (cursor, stiffness scale, latch, walls) and the view draws.
#include <atomic>
#include <cstdint>

#include "src/shared_values.h"

namespace testapp {

inline constexpr float kBoxHalfSize = 40.0f;  // mm: the walls stand at -40 and +40 on each axis
inline constexpr int kBreakthroughTicks = 3;  // over-limit ticks that break through a wall

struct Force3 {
  float x, y, z;
  bool IsZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
};

// The part of a view's state the servo thread touches.
struct BoxSceneState {
  enum Wall { kPlusX, kMinusX, kPlusY, kMinusY, kPlusZ, kMinusZ };
  SharedArray<float, 3> cursor;  // mm
  std::atomic<float> stiffnessScale{1.0f};
  std::atomic<bool> breakthroughLatch{false};
  std::atomic<int32_t> overLimitTicks{0};
  SharedArray<int32_t, 6> wallCount;  // break-throughs per wall, +x, -x, +y, -y, +z, -z
  std::atomic<bool> passed{false};    // every wall broken through (the box view judges)

  void ResetWalls() {
    wallCount.Fill(0);
    passed.store(false);
  }
};

// What one tick of the box field needs from the library and the chosen record.
struct BoxFieldParams {
  float stiffness;       // nominal maximum stiffness, N/mm
  float limit;           // the force above which the stylus breaks through
  float scale;           // the view's stiffness scale
  bool clampComponents;  // models other than Tabla and Corvo: each component cut to the limit
};

// The limit L and the stiffness scale of the box test for a record's model (3 Tabla, 5 Corvo).
float BoxForceLimit(int32_t modelType, int32_t highForce, float maxForce, float maxContinuousForce);
float BoxStiffnessScale(int32_t modelType, bool manufacturingMode);
BoxFieldParams MakeBoxFieldParams(int32_t modelType, int32_t highForce, bool manufacturingMode,
                                  float stiffness, float maxForce, float maxContinuousForce);

// True when a coordinate lies beyond a wall (forces are then switched on).
bool OutsideBox(const float position[3]);

// The walls' spring force on `position`; the scene's cursor stays on the walls.
Force3 BoxWallForce(BoxSceneState& scene, const float position[3], float stiffness);

// The force of one tick of the box field to send: wall force, component clamp, then the latch
// (zero while it is set; `shownForce` takes the force while it is clear). Nothing is counted:
// a break-through counts only ticks whose force the device took (CountTakenBoxForce).
Force3 BoxFieldForce(BoxSceneState& scene, const float position[3], const BoxFieldParams& params,
                     SharedArray<float, 3>& shownForce);

// The break-through counting, for a force the device took: the third over-limit tick sets the
// latch and counts the walls the unclamped `position` lies beyond. Over the limit is beyond L
// where the force is not clamped, and at the clamp where it is: a straight push through one wall
// of a clamped model is cut to exactly L.
void CountTakenBoxForce(BoxSceneState& scene, const float position[3], Force3 force,
                        const BoxFieldParams& params);

// The passivity field: the walls with `gain` as stiffness, no limit and no counting.
Force3 ComputePassivityForce(BoxSceneState& scene, const float position[3], float gain);

}  // namespace testapp
