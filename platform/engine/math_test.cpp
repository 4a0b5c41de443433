/*
 * Pins down the conventions of the math types with small hand-checkable values: rotation direction
 * and order, matrix composition, angle wrapping, tolerant and exact equality, edge rules of
 * shapes, colour conversion, curve evaluation and the layer table. Most tests compare through a
 * tolerance because the results are floats; exact comparison is kept for integers, flags and
 * values that must come back unchanged. The tests build their own values, except the last, which
 * changes the global layer names and resets them.
 */
#include <gtest/gtest.h>

#include "platform/engine/animation_curve.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/layers.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"

namespace corvend::engine {
namespace {

using testing::ExpectNear;

// Left-handed, Y up: +90 about Y turns forward (+Z) to right (+X); +90 about X turns
// forward down; +90 about Z turns right to up.
TEST(Quaternion, RotatesAxesInTheEngineHandedness) {
  struct Case {
    Vector3 euler, input, expected;
  } cases[] = {
      {{0, 90, 0}, Vector3::forward, Vector3::right},
      {{90, 0, 0}, Vector3::forward, Vector3::down},
      {{0, 0, 90}, Vector3::right, Vector3::up},
      {{0, -90, 0}, Vector3::right, Vector3::forward},
  };
  // Angles are in degrees, and multiplying a quaternion by a vector rotates the vector.
  for (const auto& c : cases) ExpectNear(Quaternion::Euler(c.euler) * c.input, c.expected);
}

TEST(Quaternion, EulerAppliesZThenXThenY) {
  // Z 90 takes right to up; X 90 then takes up to forward; Y 90 takes forward to right.
  ExpectNear(Quaternion::Euler(90, 90, 90) * Vector3::right, Vector3::right);
  // Same as composing single-axis rotations in that order.
  Quaternion composed = Quaternion::Euler(0, 30, 0) * Quaternion::Euler(20, 0, 0) * Quaternion::Euler(0, 0, 10);
  // The rightmost factor acts first, so the product applies Z 10, then X 20, then Y 30.
  EXPECT_TRUE(composed == Quaternion::Euler(20, 30, 10));
}

TEST(Quaternion, EulerAnglesRoundTripIntoZeroTo360) {
  const Vector3 cases[] = {{10, 20, 30}, {-10, -20, -30}, {80, 200, 350}, {0, 0, 0}, {45, 0, 0}};
  for (const auto& e : cases) {
    Quaternion q = Quaternion::Euler(e);
    Vector3 back = q.eulerAngles();
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(back[i], 0.0f);
      EXPECT_LT(back[i], 360.0f);
    }
    // Compares the rotations, not the three numbers, because different angle triples can describe
    // the same rotation.
    EXPECT_LT(Quaternion::Angle(Quaternion::Euler(back), q), 0.05f) << e.ToString() << " -> " << back.ToString();
  }
  // Negative angles come back with 360 added: -10 becomes 350.
  ExpectNear(Quaternion::Euler(-10, -20, -30).eulerAngles(), {350, 340, 330}, 1e-3f);
  // At the pole the roll folds into yaw, and the rotation is kept.
  Quaternion pole = Quaternion::Euler(90, 30, 20);
  // With X at 90 the Y and Z turns share one axis, so the original 30 and 20 cannot be told apart;
  // only the combined rotation can be checked.
  EXPECT_LT(Quaternion::Angle(Quaternion::Euler(pole.eulerAngles()), pole), 0.05f);
}

TEST(Quaternion, ConstructorsAndInterpolation) {
  ExpectNear(Quaternion::LookRotation(Vector3::right) * Vector3::forward, Vector3::right);
  ExpectNear(Quaternion::LookRotation(Vector3::up) * Vector3::forward, Vector3::up);
  // A zero vector has no direction to look along, and the result is the identity.
  EXPECT_TRUE(Quaternion::LookRotation(Vector3::zero) == Quaternion::identity);
  ExpectNear(Quaternion::FromToRotation(Vector3::up, Vector3::forward) * Vector3::up, Vector3::forward);
  // For opposite vectors the cross product is zero and gives no axis, so this needs a half turn
  // about some perpendicular one.
  ExpectNear(Quaternion::FromToRotation(Vector3::up, Vector3::down) * Vector3::up, Vector3::down);
  EXPECT_NEAR(Quaternion::Angle(Quaternion::identity, Quaternion::Euler(0, 90, 0)), 90.0f, 1e-3f);
  EXPECT_NEAR(Quaternion::Angle(Quaternion::Slerp(Quaternion::identity, Quaternion::Euler(0, 90, 0), 0.5f),
                                Quaternion::identity), 45.0f, 1e-3f);
  // The target is 90 degrees away and the step is limited to 30, so the result stops 30 from the
  // start.
  EXPECT_NEAR(Quaternion::Angle(Quaternion::RotateTowards(Quaternion::identity, Quaternion::Euler(0, 90, 0), 30),
                                Quaternion::identity), 30.0f, 1e-3f);
  Quaternion q = Quaternion::Euler(10, 70, -40);
  EXPECT_TRUE(q * Quaternion::Inverse(q) == Quaternion::identity);
  float angle;
  Vector3 axis;
  Quaternion::AngleAxis(60, Vector3::up).ToAngleAxis(angle, axis);
  EXPECT_NEAR(angle, 60.0f, 1e-3f);
  ExpectNear(axis, Vector3::up);
}

TEST(Matrix4x4, TrsInverseAndMultiplication) {
  Matrix4x4 m = Matrix4x4::TRS({1, 2, 3}, Quaternion::Euler(0, 90, 0), {2, 2, 2});
  // Scale, then rotate, then translate: (0,0,1) -> (0,0,2) -> (2,0,0) -> (3,2,3).
  ExpectNear(m.MultiplyPoint3x4({0, 0, 1}), {3, 2, 3});
  // A vector is a direction with length: scale and rotation apply, the translation (1, 2, 3) does
  // not.
  ExpectNear(m.MultiplyVector({0, 0, 1}), {2, 0, 0});
  ExpectNear(m.inverse().MultiplyPoint3x4({3, 2, 3}), {0, 0, 1});
  Matrix4x4 product = m * m.inverse();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5f);
  // The determinant is the volume factor, 2 * 2 * 2 = 8; the rotation contributes 1.
  EXPECT_NEAR(m.determinant(), 8.0f, 1e-4f);
  ExpectNear(m.lossyScale(), {2, 2, 2});
  EXPECT_TRUE(m.rotation() == Quaternion::Euler(0, 90, 0));
  EXPECT_EQ(Matrix4x4::Transpose(m)(0, 3), m(3, 0));
  // A zero matrix has no inverse, and the call answers with the zero matrix.
  EXPECT_TRUE(Matrix4x4::Inverse(Matrix4x4::zero).Equals(Matrix4x4::zero));
  // Projective divide.
  Matrix4x4 p = Matrix4x4::identity;
  // The fourth coordinate becomes 2, so MultiplyPoint halves the other three.
  p.m33 = 2.0f;
  ExpectNear(p.MultiplyPoint({2, 4, 6}), {1, 2, 3});
}

TEST(Mathf, AngleAndInterpolationHelpers) {
  // Chosen for wrapping and ties. From 10 to 350 the short way is -20, not 340. LerpAngle goes 350
  // + 20 * 0.5 = 360 and does not wrap to 0. PingPong(4, 3) turns back at 3 and gives 2. Round
  // takes 2.5 to the even neighbour 2, and Sign(0) counts as positive.
  struct Case {
    float actual, expected;
  } cases[] = {
      {Mathf::DeltaAngle(10, 350), -20}, {Mathf::DeltaAngle(350, 10), 20}, {Mathf::DeltaAngle(0, 180), 180},
      {Mathf::Repeat(-1, 3), 2},         {Mathf::PingPong(4, 3), 2},        {Mathf::LerpAngle(350, 10, 0.5f), 360},
      {Mathf::MoveTowards(0, 10, 3), 3}, {Mathf::MoveTowards(9, 10, 3), 10}, {Mathf::InverseLerp(2, 4, 3), 0.5f},
      {Mathf::Clamp(5.0f, 0.0f, 1.0f), 1},       {Mathf::Round(2.5f), 2},           {Mathf::Sign(0), 1},
      {Mathf::SmoothStep(0, 1, 0.5f), 0.5f},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.actual, c.expected, 1e-5f);
  EXPECT_TRUE(Mathf::Approximately(1.0f, 1.0f + 1e-7f));
  EXPECT_FALSE(Mathf::Approximately(1.0f, 1.001f));
  EXPECT_EQ(Mathf::NextPowerOfTwo(17), 32);
  // 23 is 7 away from 16 and 9 away from 32.
  EXPECT_EQ(Mathf::ClosestPowerOfTwo(23), 16);
}

TEST(Mathf, SmoothDampConvergesWithoutOvershoot) {
  // The velocity is carried from call to call and must not be reset between steps. 200 steps of
  // 1/60 s are about 3.3 s, some eleven times the smoothing time of 0.3.
  float velocity = 0.0f, value = 0.0f;
  for (int i = 0; i < 200; ++i) {
    value = Mathf::SmoothDamp(value, 10.0f, velocity, 0.3f, 1.0f / 60.0f);
    ASSERT_LE(value, 10.0f);
  }
  EXPECT_NEAR(value, 10.0f, 1e-3f);
  // The speed limit holds.
  velocity = 0.0f;
  // With a speed limit of 5 and a smoothing time of 0.1 the value may move at most 0.5, even
  // though the step lasts a whole second.
  float limited = Mathf::SmoothDamp(0.0f, 100.0f, velocity, 0.1f, 5.0f, 1.0f);
  EXPECT_LE(limited, 5.0f * 0.1f + 1e-4f);
  Vector3 v3;
  Vector3 p = Vector3::SmoothDamp(Vector3::zero, {0, 0, 10}, v3, 0.3f, 1.0f / 60.0f);
  EXPECT_GT(p.z, 0.0f);
  EXPECT_LT(p.z, 10.0f);
}

TEST(Vector, HelpersAndTolerantEquality) {
  EXPECT_NEAR(Vector3::Angle(Vector3::up, Vector3::right), 90.0f, 1e-4f);
  EXPECT_NEAR(Vector3::SignedAngle(Vector3::forward, Vector3::right, Vector3::up), 90.0f, 1e-4f);
  ExpectNear(Vector3::Cross(Vector3::right, Vector3::up), Vector3::forward);
  ExpectNear(Vector3::ProjectOnPlane({1, 1, 0}, Vector3::up), {1, 0, 0});
  ExpectNear(Vector3::Reflect({1, -1, 0}, Vector3::up), {1, 1, 0});
  ExpectNear(Vector3::ClampMagnitude({3, 4, 0}, 1), {0.6f, 0.8f, 0});
  // Direction and length are blended separately: halfway between X and Z, with length (1 + 2) / 2
  // = 1.5.
  ExpectNear(Vector3::Slerp({1, 0, 0}, {0, 0, 2}, 0.5f), Vector3(0.70710678f, 0, 0.70710678f) * 1.5f);
  // A vector this short yields zero instead of a unit vector.
  ExpectNear(Vector3(1e-6f, 0, 0).normalized(), Vector3::zero);
  // The == operator tolerates tiny differences, while Equals compares exactly, so the same pair
  // gives opposite answers.
  EXPECT_TRUE(Vector3(1, 2, 3) == Vector3(1, 2, 3.000001f));
  EXPECT_FALSE(Vector3(1, 2, 3).Equals(Vector3(1, 2, 3.000001f)));
  // Rounds down, not towards zero: -0.5 becomes -1.
  EXPECT_EQ(Vector3Int::FloorToInt({-0.5f, 1.5f, 2}), Vector3Int(-1, 1, 2));
}

TEST(Geometry, PlaneRectAndBounds) {
  // A horizontal plane through y = 1. A ray going down from y = 5 meets it after 4 units, and the
  // point at height 3 lies 2 above it.
  Plane ground(Vector3::up, Vector3(0, 1, 0));
  float enter = 0;
  EXPECT_TRUE(ground.Raycast(Ray({0, 5, 0}, Vector3::down), enter));
  EXPECT_NEAR(enter, 4.0f, 1e-5f);
  EXPECT_FALSE(ground.Raycast(Ray({0, 5, 0}, Vector3::up), enter));
  EXPECT_NEAR(ground.GetDistanceToPoint({3, 3, 3}), 2.0f, 1e-5f);

  Rect r(0, 0, 10, 5);
  EXPECT_TRUE(r.Contains({0, 0}));
  EXPECT_FALSE(r.Contains({10, 2}));  // max edge is outside
  EXPECT_TRUE(r.Overlaps(Rect(9, 4, 5, 5)));
  // Rectangles that only share an edge do not overlap.
  EXPECT_FALSE(r.Overlaps(Rect(10, 0, 5, 5)));

  // The second argument is the full size, so the box reaches 1 to each side of the centre.
  Bounds b(Vector3::zero, {2, 2, 2});
  b.Encapsulate(Vector3(3, 0, 0));
  ExpectNear(b.min(), {-1, -1, -1});
  ExpectNear(b.max(), {3, 1, 1});
  float d = 0;
  EXPECT_TRUE(b.IntersectRay(Ray({-5, 0, 0}, Vector3::right), d));
  // The ray starts at x = -5 and enters at the face x = -1, a distance of 4.
  EXPECT_NEAR(d, 4.0f, 1e-5f);
  EXPECT_FALSE(b.IntersectRay(Ray({-5, 5, 0}, Vector3::right), d));
  // The nearest face is now at x = 3, so the squared distance is 2 * 2 = 4.
  EXPECT_NEAR(b.SqrDistance({5, 0, 0}), 4.0f, 1e-5f);
}

TEST(Color, ConversionsAndHsv) {
  Color32 c = Color(1.0f, 0.5f, 0.0f, 1.0f);
  // 0.5 * 255 = 127.5 is rounded up to 128.
  EXPECT_EQ(c, Color32(255, 128, 0, 255));
  float h, s, v;
  Color::RGBToHSV(Color(0, 1, 0), h, s, v);
  // Hue runs from 0 to 1 around the colour circle, and green sits a third of the way round.
  EXPECT_NEAR(h, 1.0f / 3.0f, 1e-5f);
  EXPECT_TRUE(Color::HSVToRGB(h, s, v) == Color(0, 1, 0));
}

TEST(AnimationCurve, HermiteWeightedAndWrapModes) {
  AnimationCurve ease = AnimationCurve::EaseInOut(0, 0, 1, 1);
  // Flat tangents: 3t^2 - 2t^3.
  EXPECT_NEAR(ease.Evaluate(0.25f), 0.15625f, 1e-5f);
  EXPECT_NEAR(ease.Evaluate(0.5f), 0.5f, 1e-5f);
  // Outside the keys the default is to hold the nearest end value.
  EXPECT_EQ(ease.Evaluate(-1.0f), 0.0f);
  EXPECT_EQ(ease.Evaluate(2.0f), 1.0f);

  AnimationCurve linear = AnimationCurve::Linear(0, 0, 2, 4);
  EXPECT_NEAR(linear.Evaluate(0.5f), 1.0f, 1e-5f);

  // Weights of one third reproduce the unweighted segment exactly.
  AnimationCurve weighted({Keyframe(0, 0, 0, 2, 1.0f / 3, 1.0f / 3), Keyframe(1, 1, -1, 0, 1.0f / 3, 1.0f / 3)});
  AnimationCurve plain({Keyframe(0, 0, 0, 2), Keyframe(1, 1, -1, 0)});
  for (float t : {0.1f, 0.3f, 0.5f, 0.8f}) EXPECT_NEAR(weighted.Evaluate(t), plain.Evaluate(t), 1e-4f);
  // Heavier out-weight pulls the curve towards the out tangent for longer.
  AnimationCurve heavy({Keyframe(0, 0, 0, 0, 0, 0.9f), Keyframe(1, 1, 0, 0, 0.1f, 0)});
  // Both curves leave the first key flat, but the weight of 0.9 keeps the heavy one low for
  // longer.
  EXPECT_LT(heavy.Evaluate(0.3f), ease.Evaluate(0.3f));

  AnimationCurve loop = AnimationCurve::Linear(0, 0, 1, 1);
  loop.postWrapMode = WrapMode::Loop;
  loop.preWrapMode = WrapMode::PingPong;
  EXPECT_NEAR(loop.Evaluate(1.25f), 0.25f, 1e-5f);
  // Ping-pong mirrors the time before the first key, so -0.25 reads as 0.25; looping would read
  // 0.75.
  EXPECT_NEAR(loop.Evaluate(-0.25f), 0.25f, 1e-5f);

  // An infinite tangent turns the segment into a step: the value 1 holds until the key at time 1.
  AnimationCurve step({Keyframe(0, 1, 0, Mathf::Infinity), Keyframe(1, 5)});
  EXPECT_EQ(step.Evaluate(0.99f), 1.0f);

  AnimationCurve edit;
  EXPECT_EQ(edit.AddKey(1, 1), 0);
  // The return value is the new key's index. Time 0 sorts before the existing key at 1, so it is 0
  // again; a second key at time 0 is refused with -1.
  EXPECT_EQ(edit.AddKey(0, 0), 0);
  EXPECT_EQ(edit.AddKey(0, 3), -1);
  // Moving the first key to time 2 takes it past the one at time 1, so its index becomes 1.
  EXPECT_EQ(edit.MoveKey(0, Keyframe(2, 2)), 1);
  EXPECT_EQ(edit[0].time, 1.0f);
  EXPECT_EQ(AnimationCurve().Evaluate(3), 0.0f);
}

TEST(Layers, CoreTableByNameAndNumber) {
  EXPECT_EQ(LayerMask::NameToLayer("Ignore Raycast"), 2);
  EXPECT_EQ(LayerMask::LayerToName(11), "Water");
  EXPECT_EQ(LayerMask::NameToLayer("Nope"), -1);
  EXPECT_EQ(LayerMask::LayerToName(40), "");
  // Layers 0, 8 and 11 give 1 + 256 + 2048 = 2305.
  EXPECT_EQ(LayerMask::GetMask({"Default", "VisuallyHidden", "Water"}), 2305);
  // Layer 5 belongs to the core table and cannot be renamed.
  EXPECT_FALSE(Layers::SetGameLayerName(5, "Mine"));
  EXPECT_TRUE(Layers::SetGameLayerName(20, "Enemies"));
  EXPECT_EQ(LayerMask::NameToLayer("Enemies"), 20);
  Layers::Reset();
  EXPECT_EQ(LayerMask::NameToLayer("Enemies"), -1);
  EXPECT_TRUE(Tags::IsDefined("CorvendTag63"));
  // The 64 runtime tags are numbered from 0, so 63 is the last.
  EXPECT_FALSE(Tags::IsDefined("CorvendTag64"));
}

}  // namespace
}  // namespace corvend::engine
