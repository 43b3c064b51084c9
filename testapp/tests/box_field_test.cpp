#include "src/box_scene.h"

#include <gtest/gtest.h>

#include "devaccess/tandrel_device.h"

namespace {

using testapp::BoxSceneState;
using testapp::Force3;

// One tick of the box field whose force the device took.
Force3 ComputeBoxTestForce(BoxSceneState& scene, const float position[3],
                           const testapp::BoxFieldParams& params, testapp::SharedArray<float, 3>& shown) {
  const Force3 f = testapp::BoxFieldForce(scene, position, params, shown);
  testapp::CountTakenBoxForce(scene, position, f, params);
  return f;
}

TEST(BoxField, StiffnessScaleAndLimitByModelAndMode) {
  struct Case {
    int32_t model;
    bool manufacturing;
    int32_t highForce;
    float scale;
    float limit;  // max force 8, continuous 2
  };
  const Case cases[] = {
      {kModelCorvo, false, 0, 0.5f, 8.0f},       {kModelCorvo, true, 0, 0.5f, 8.0f},
      {kModelTabla, false, 0, 0.7f, 8.0f},       {kModelTabla, true, 0, 0.7f, 8.0f},
      {kModelGrandis6DOF, false, 0, 0.7f, 8.0f}, {kModelGrandis6DOF, true, 0, 1.0f, 8.0f},
      {kModelGrandisA, true, 1, 1.0f, 2.0f},
  };
  for (const Case& c : cases) {
    const testapp::BoxFieldParams p =
        testapp::MakeBoxFieldParams(c.model, c.highForce, c.manufacturing, 1.0f, 8.0f, 2.0f);
    EXPECT_FLOAT_EQ(p.scale, c.scale) << c.model << " " << c.manufacturing;
    EXPECT_FLOAT_EQ(p.limit, c.limit) << c.model << " " << c.highForce;
    EXPECT_EQ(p.clampComponents, c.model != kModelCorvo && c.model != kModelTabla);
  }
}

TEST(BoxField, WallsPushBackOutsideAndNotOnTheWall) {
  BoxSceneState scene;
  struct Case {
    float p[3];
    Force3 f;
    float cursor[3];
  };
  const Case cases[] = {
      {{40.0f, -40.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {40.0f, -40.0f, 0.0f}},
      {{45.0f, 0.0f, 0.0f}, {-10.0f, 0.0f, 0.0f}, {40.0f, 0.0f, 0.0f}},
      {{0.0f, -42.0f, 41.0f}, {0.0f, 4.0f, -2.0f}, {0.0f, -40.0f, 40.0f}},
  };
  for (const Case& c : cases) {
    const Force3 f = testapp::BoxWallForce(scene, c.p, 2.0f);
    EXPECT_FLOAT_EQ(f.x, c.f.x);
    EXPECT_FLOAT_EQ(f.y, c.f.y);
    EXPECT_FLOAT_EQ(f.z, c.f.z);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(scene.cursor.Get(i), c.cursor[i]);
  }
  EXPECT_FALSE(testapp::OutsideBox(cases[0].p));
  EXPECT_TRUE(testapp::OutsideBox(cases[1].p));
}

TEST(BoxField, ThirdOverLimitTickBreaksThroughEvenWithAPauseBetween) {
  BoxSceneState scene;
  testapp::SharedArray<float, 3> shown;
  const testapp::BoxFieldParams corvo = {1.0f, 5.0f, 1.0f, false};
  const float over[3] = {50.0f, 0.0f, 0.0f};   // 10 N > 5 N
  const float below[3] = {43.0f, 0.0f, 0.0f};  // 3 N
  EXPECT_FLOAT_EQ(ComputeBoxTestForce(scene, over, corvo, shown).x, -10.0f);
  EXPECT_FLOAT_EQ(ComputeBoxTestForce(scene, over, corvo, shown).x, -10.0f);
  EXPECT_FLOAT_EQ(ComputeBoxTestForce(scene, below, corvo, shown).x, -3.0f);
  EXPECT_FALSE(scene.breakthroughLatch.load());
  EXPECT_FLOAT_EQ(shown.Get(0), -3.0f);
  // The third over-limit tick latches; the stylus then passes without resistance.
  ComputeBoxTestForce(scene, over, corvo, shown);
  EXPECT_TRUE(scene.breakthroughLatch.load());
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), 1);
  EXPECT_TRUE(ComputeBoxTestForce(scene, over, corvo, shown).IsZero());
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), 1);
  // Back inside: the latch and the count clear.
  const float inside[3] = {0.0f, 0.0f, 0.0f};
  ComputeBoxTestForce(scene, inside, corvo, shown);
  EXPECT_FALSE(scene.breakthroughLatch.load());
  EXPECT_EQ(scene.overLimitTicks.load(), 0);
}

// The servo callback counts a tick only when the device took its force: refused over-limit
// ticks break through no wall however many there are.
TEST(BoxField, OnlyForcesTheDeviceTookCountTowardABreakThrough) {
  BoxSceneState scene;
  testapp::SharedArray<float, 3> shown;
  const testapp::BoxFieldParams corvo = {1.0f, 5.0f, 1.0f, false};
  const float over[3] = {50.0f, 0.0f, 0.0f};
  for (int tick = 0; tick < 100; ++tick) {
    EXPECT_FLOAT_EQ(testapp::BoxFieldForce(scene, over, corvo, shown).x, -10.0f) << "refused: " << tick;
  }
  EXPECT_EQ(scene.overLimitTicks.load(), 0);
  EXPECT_FALSE(scene.breakthroughLatch.load());
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), 0);
  for (int tick = 0; tick < 3; ++tick) {
    const Force3 f = testapp::BoxFieldForce(scene, over, corvo, shown);
    testapp::CountTakenBoxForce(scene, over, f, corvo);
  }
  EXPECT_TRUE(scene.breakthroughLatch.load()) << "three taken over-limit ticks";
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), 1);
}

TEST(BoxField, SixAxisArmCornerClampsEachComponentAndCountsBothWalls) {
  BoxSceneState scene;
  testapp::SharedArray<float, 3> shown;
  const testapp::BoxFieldParams sixAxis =
      testapp::MakeBoxFieldParams(kModelGrandis6DOF, 0, true, 1.0f, 8.0f, 2.0f);
  const float corner[3] = {50.0f, -50.0f, 0.0f};  // 10 N on two axes, limit 8 each
  Force3 f{};
  for (int i = 0; i < 3; ++i) f = ComputeBoxTestForce(scene, corner, sixAxis, shown);
  EXPECT_TRUE(f.x == -8.0f && f.y == 8.0f) << f.x << " " << f.y;  // |F| stays above L
  EXPECT_TRUE(scene.breakthroughLatch.load());
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), 1);
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kMinusY), 1);
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusZ), 0);
  scene.ResetWalls();
  EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), 0);
}

// A Grandis A's force is cut to L component by component: pushed straight through any one wall
// it reaches L exactly, and that breaks through; a push short of the clamp does not.
TEST(BoxField, AClampedModelBreaksThroughEachWallAtTheClamp) {
  const testapp::BoxFieldParams grandis =
      testapp::MakeBoxFieldParams(kModelGrandisA, 0, true, 1.0f, 8.0f, 2.0f);
  ASSERT_TRUE(grandis.clampComponents);
  ASSERT_FLOAT_EQ(grandis.limit, 8.0f);
  testapp::SharedArray<float, 3> shown;
  for (int wall = 0; wall < 6; ++wall) {
    BoxSceneState scene;
    const int axis = wall / 2;
    const float sign = wall % 2 == 0 ? 1.0f : -1.0f;
    float shortOf[3] = {0.0f, 10.0f, -10.0f};
    shortOf[axis] = sign * 47.0f;  // 7 N
    for (int tick = 0; tick < 10; ++tick) ComputeBoxTestForce(scene, shortOf, grandis, shown);
    EXPECT_FALSE(scene.breakthroughLatch.load()) << "a push short of the clamp, wall " << wall;
    float through[3] = {0.0f, 10.0f, -10.0f};
    through[axis] = sign * 60.0f;  // 20 N, cut to 8
    Force3 f{};
    for (int tick = 0; tick < 3; ++tick) f = ComputeBoxTestForce(scene, through, grandis, shown);
    const float component[3] = {f.x, f.y, f.z};
    EXPECT_FLOAT_EQ(component[axis], -sign * 8.0f) << "the last tick before the latch, wall " << wall;
    EXPECT_TRUE(scene.breakthroughLatch.load()) << "wall " << wall;
    for (int w = 0; w < 6; ++w) EXPECT_EQ(scene.wallCount.Get(w), w == wall ? 1 : 0) << wall << " " << w;
  }
}

// A push of exactly L = 8 N: a Corvo's or a Tabla's force is not clamped and breaks through
// only beyond L, while the clamped models break through at the clamp. Each push is held beyond
// the +X wall until it breaks through, ten ticks at most; the model's stiffness scale is set to
// 1, so that the force in N is the push in mm.
TEST(BoxField, AForceOfExactlyLBreaksThroughOnlyWhereItIsClamped) {
  struct Case {
    int32_t model;
    float beyond;  // mm beyond the wall
    float force;   // N the field sends, cut to L where the model's components are clamped
    bool breaks;
  };
  const Case cases[] = {
      {kModelCorvo, 8.0f, 8.0f, false},      {kModelCorvo, 8.5f, 8.5f, true},
      {kModelTabla, 8.0f, 8.0f, false},      {kModelTabla, 8.5f, 8.5f, true},
      {kModelGrandisA, 7.5f, 7.5f, false},   {kModelGrandisA, 8.0f, 8.0f, true},
      {kModelGrandis6DOF, 8.0f, 8.0f, true}, {kModelGrandis6DOF, 20.0f, 8.0f, true},
  };
  for (const Case& c : cases) {
    // L: the Corvo's and the Tabla's maximum force, the others' four times the continuous one.
    testapp::BoxFieldParams p = testapp::MakeBoxFieldParams(c.model, 0, true, 1.0f, 8.0f, 2.0f);
    ASSERT_FLOAT_EQ(p.limit, 8.0f) << c.model;
    p.scale = 1.0f;
    BoxSceneState scene;
    testapp::SharedArray<float, 3> shown;
    const float position[3] = {testapp::kBoxHalfSize + c.beyond, 0.0f, 0.0f};
    Force3 f{};
    for (int tick = 0; tick < 10 && !scene.breakthroughLatch.load(); ++tick)
      f = ComputeBoxTestForce(scene, position, p, shown);
    EXPECT_FLOAT_EQ(f.x, -c.force) << c.model << " pushed " << c.beyond << " mm";
    EXPECT_EQ(scene.breakthroughLatch.load(), c.breaks) << c.model << " pushed " << c.beyond << " mm";
    EXPECT_EQ(scene.wallCount.Get(BoxSceneState::kPlusX), c.breaks ? 1 : 0) << c.model << " " << c.beyond;
  }
}

TEST(BoxField, PassivityUsesTheGainAndCountsNothing) {
  BoxSceneState scene;
  scene.stiffnessScale.store(0.5f);
  const float p[3] = {0.0f, 0.0f, -140.0f};
  const Force3 f = testapp::ComputePassivityForce(scene, p, 0.3f);
  EXPECT_FLOAT_EQ(f.z, 30.0f);
  EXPECT_FLOAT_EQ(scene.stiffnessScale.load(), 1.0f);
  EXPECT_FALSE(scene.breakthroughLatch.load());
}

}  // namespace
