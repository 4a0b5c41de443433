// Splines and curves against values worked out by hand.

#include "platform/engine/extras/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/type.h"

namespace corvend::engine {
namespace {

// Compares each axis with an absolute tolerance. The message prints both whole vectors, so a miss
// on one axis still shows the other two.
void ExpectNear3(const float3& a, const float3& b, float tol = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tol) << a.ToString() << " vs " << b.ToString();
  EXPECT_NEAR(a.y, b.y, tol) << a.ToString() << " vs " << b.ToString();
  EXPECT_NEAR(a.z, b.z, tol) << a.ToString() << " vs " << b.ToString();
}

// The tests that create scene objects or step frames with clock use this fixture; the pure
// arithmetic ones use plain TEST.
class SplineScene : public testing::EngineTest {};

// The inputs and results are small halves and whole numbers that a float holds exactly, so
// EXPECT_EQ can be used without a tolerance.
TEST(Float3, ArithmeticIsComponentWiseAndExact) {
  const float3 a(1, 2, 3), b(4, -5, 0.5f);
  EXPECT_EQ(a + b, float3(5, -3, 3.5f));
  EXPECT_EQ(a - b, float3(-3, 7, 2.5f));
  EXPECT_EQ(a * b, float3(4, -10, 1.5f));
  EXPECT_EQ(a * 2.0f, float3(2, 4, 6));
  EXPECT_EQ(2.0f * a, float3(2, 4, 6));
  EXPECT_EQ(b / float3(2, 5, 0.5f), float3(2, -1, 1));
  EXPECT_EQ(-a, float3(-1, -2, -3));
  EXPECT_EQ(math::dot(a, b), 4 - 10 + 1.5f);
  EXPECT_EQ(math::cross(float3(1, 0, 0), float3(0, 1, 0)), float3(0, 0, 1));
  EXPECT_FLOAT_EQ(math::length(float3(3, 4, 12)), 13);
  // A zero vector has no direction; normalizesafe must give zero back instead of dividing by a
  // zero length.
  EXPECT_EQ(math::normalizesafe(float3()), float3());
  EXPECT_NE(float3(1, 0, 0), float3(1.000001f, 0, 0));  // no tolerance, unlike Vector3
  // Both conversions, float3 to Vector3 and back, must keep the three components.
  const Vector3 v = float3(1, 2, 3);
  EXPECT_EQ(float3(v), a);
}

TEST(CurveUtility, CubicValuesMatchTheBernsteinForm) {
  // P0 (0,0,0), P1 (0,3,0), P2 (6,3,0), P3 (6,0,0).
  const BezierCurve c(float3(0, 0, 0), float3(0, 3, 0), float3(6, 3, 0), float3(6, 0, 0));
  // t = 0.5: (P0 + 3 P1 + 3 P2 + P3) / 8 = (24/8, 18/8) = (3, 2.25).
  ExpectNear3(CurveUtility::EvaluatePosition(c, 0.5f), float3(3, 2.25f, 0));
  // t = 0.25: weights 27/64, 27/64, 9/64, 1/64 -> x = (54 + 6)/64, y = (81 + 27)/64.
  ExpectNear3(CurveUtility::EvaluatePosition(c, 0.25f), float3(60.0f / 64, 108.0f / 64, 0));
  // Derivative 3(P1-P0)(1-t)^2 + 6(P2-P1)t(1-t) + 3(P3-P2)t^2 at 0.5: (0,2.25)+(9,0)+(0,-2.25).
  ExpectNear3(CurveUtility::EvaluateTangent(c, 0.5f), float3(9, 0, 0));
  ExpectNear3(CurveUtility::EvaluatePosition(c, 2.0f), c.P3);  // t is clamped
  BezierCurve left, right;
  CurveUtility::Split(c, 0.5f, left, right);
  // The left part ends where the curve was cut, at the t = 0.5 point worked out above.
  ExpectNear3(left.P3, float3(3, 2.25f, 0));
  // The right part covers t from 0.5 to 1 of the whole curve, so its own middle is 0.5 + 0.5 * 0.5
  // = 0.75 there.
  ExpectNear3(CurveUtility::EvaluatePosition(right, 0.5f), CurveUtility::EvaluatePosition(c, 0.75f));
  // A straight curve is as long as its chord.
  EXPECT_NEAR(CurveUtility::CalculateLength(BezierCurve(float3(1, 1, 1), float3(4, 5, 1))), 5, 1e-4f);
}

// Knots at the corners of a 4 × 3 rectangle with no tangents: four straight sides.
Spline Rectangle(bool closed) {
  // Zero tangents put P1 on P0 and P2 on P3, which makes a side straight but not evenly paced in
  // curve t: slow at the corners, fastest in the middle.
  return Spline({BezierKnot(float3(0, 0, 0)), BezierKnot(float3(4, 0, 0)), BezierKnot(float3(4, 0, 3)),
                 BezierKnot(float3(0, 0, 3))},
                closed);
}

// Checks that spline t is a share of the total distance. Open, the sides add up to 4 + 3 + 4 = 11;
// closing adds the curve back to knot 0, 3 more, for 14.
TEST(Spline, LengthAndEvaluationFollowDistance) {
  Spline open = Rectangle(false);
  EXPECT_EQ(open.GetCurveCount(), 3);
  EXPECT_NEAR(open.GetLength(), 4 + 3 + 4, 1e-3f);
  Spline closed = Rectangle(true);
  EXPECT_EQ(closed.GetCurveCount(), 4);
  EXPECT_NEAR(closed.GetLength(), 14, 1e-3f);
  // Curve 1 runs from knot 1 at (4,0,0) to knot 2 at (4,0,3).
  EXPECT_NEAR(closed.GetCurveLength(1), 3, 1e-4f);
  // t by distance: 14 * t along the closed loop.
  struct Case {
    float t;
    float3 expected;
  } cases[] = {{0, {0, 0, 0}}, {2.0f / 14, {2, 0, 0}}, {4.0f / 14, {4, 0, 0}}, {5.5f / 14, {4, 0, 1.5f}},
               {9.0f / 14, {2, 0, 3}}, {12.5f / 14, {0, 0, 1.5f}}, {1, {0, 0, 0}}};
  // At 5.5 of 14 the first side uses up 4 and leaves 1.5 on the second, hence (4,0,1.5). At t = 1
  // the loop is back at knot 0.
  for (const Case& c : cases) ExpectNear3(closed.EvaluatePosition(c.t), c.expected, 2e-3f);
  // With zero tangents a side's middle moves at 1.5 × its length per unit of curve t.
  const float3 tangent = closed.EvaluateTangent(2.0f / 14);
  // The side is 4 long, so 1.5 * 4 = 6. The derivative agrees: at curve t 0.5 just the middle term
  // counts, 6 * (P2 - P1) * 0.25 = 6 * 4 * 0.25.
  EXPECT_NEAR(tangent.x, 6, 1e-2f);
  EXPECT_NEAR(tangent.z, 0, 1e-4f);
  // Up stays square to the path, the knots' up.
  ExpectNear3(closed.EvaluateUpVector(0.3f), float3(0, 1, 0));
}

// Works on one spline through a chain of edits, so each check also shows that results cached
// before an edit are not served after it.
TEST(Spline, KnotsTangentsAndEdits) {
  // One curve with tangents: P1 = (0,3,0), P2 = (6,3,0) from knot-space tangents.
  Spline s({BezierKnot(float3(0, 0, 0), float3(0, -3, 0), float3(0, 3, 0)),
            BezierKnot(float3(6, 0, 0), float3(0, 3, 0), float3(0, -3, 0))});
  const BezierCurve c = s.GetCurve(0);
  ExpectNear3(c.P1, float3(0, 3, 0));
  ExpectNear3(c.P2, float3(6, 3, 0));
  // The spline measures with 32 chords per curve. Chords cut the bends and come out slightly short
  // of the 2000-chord value, which the tolerance allows for.
  EXPECT_NEAR(s.GetLength(), CurveUtility::CalculateLength(c, 2000), 1e-2f);
  // A knot rotated a quarter turn about Z turns its tangent from +Y to -X.
  s.SetKnot(0, BezierKnot(float3(0, 0, 0), float3(), float3(0, 3, 0), Quaternion::AngleAxis(90, Vector3(0, 0, 1))));
  ExpectNear3(s.GetCurve(0).P1, float3(-3, 0, 0));
  // With two knots the valid knot indices are 0 and 1, the single curve is 0, and Insert takes up
  // to 2, which would append.
  EXPECT_THROW(s.GetKnot(2), std::out_of_range);
  EXPECT_THROW(s.GetCurve(1), std::out_of_range);
  EXPECT_THROW(s.Insert(3, BezierKnot()), std::out_of_range);
  s.Insert(1, BezierKnot(float3(3, 10, 0)));
  EXPECT_EQ(s.GetCurveCount(), 2);
  s.SetTangentMode(1, TangentMode::AutoSmooth);  // neighbours at x 0 and 6: tangents along X
  // The tangent points along the line from the previous knot to the next, here +X, and is a third
  // as long as the way to the next knot: sqrt(3 * 3 + 10 * 10) / 3, about 3.48.
  ExpectNear3(s.GetKnot(1).TangentOut, float3(math::distance(float3(3, 10, 0), float3(6, 0, 0)) / 3, 0, 0));
  s.RemoveAt(1);
  s.Clear();
  // Without knots there are no curves, so the length is 0 and Evaluate reports failure through its
  // return value.
  EXPECT_EQ(s.GetLength(), 0);
  float3 p, t, u;
  EXPECT_FALSE(s.Evaluate(0.5f, p, t, u));
}

TEST(SplineUtility, NearestPointAndDistanceAlong) {
  const Spline s = Rectangle(false);
  float3 nearest;
  float t = -1;
  const float d = SplineUtility::GetNearestPoint(s, float3(3, 5, -2), nearest, t);
  // The first side lies on the X axis from 0 to 4, so the nearest point keeps x = 3 and drops y
  // and z. The distance is sqrt(5 * 5 + 2 * 2), and t is 3 of the 11 units.
  ExpectNear3(nearest, float3(3, 0, 0), 1e-3f);
  EXPECT_NEAR(d, std::sqrt(29.0f), 1e-3f);
  EXPECT_NEAR(t, 3.0f / 11, 1e-3f);
  float resultT = 0;
  // From the start, 5.5 units are the whole first side and 1.5 of the second, exactly half of 11.
  ExpectNear3(SplineUtility::GetPointAtLinearDistance(s, 0, 5.5f, resultT), float3(4, 0, 1.5f), 2e-3f);
  EXPECT_NEAR(resultT, 0.5f, 1e-4f);
  SplineUtility::GetPointAtLinearDistance(s, 0.9f, 100, resultT);
  EXPECT_EQ(resultT, 1);  // an open spline stops at its end
  // The matrix doubles the knots before measuring, so 11 becomes 22.
  EXPECT_NEAR(SplineUtility::CalculateLength(s, Matrix4x4::Scale(Vector3(2, 2, 2))), 22, 1e-2f);
}

TEST_F(SplineScene, ContainerIsInWorldSpaceAndAnimateMovesAlongIt) {
  Ref<SceneObject> track = SceneObject::Create("track");
  track->transform()->SetPosition(Vector3(10, 0, 0));
  auto* container = track->AddComponent<SplineContainer>();
  container->spline()->SetKnots({BezierKnot(float3(0, 0, 0)), BezierKnot(float3(0, 0, 8))});
  // Half of the 8 unit track is (0,0,4) in the object's space; the object's position adds 10 on X.
  ExpectNear3(container->EvaluatePosition(0.5f), float3(10, 0, 4));
  EXPECT_NEAR(container->CalculateLength(), 8, 1e-3f);
  // The container holds just the spline made on construction, at index 0.
  EXPECT_THROW(container->EvaluatePosition(3, 0.5f), std::out_of_range);

  Ref<SceneObject> cart = SceneObject::Create("cart");
  auto* animate = cart->AddComponent<SplineAnimate>();
  animate->SetContainer(container);
  animate->SetDuration(2);
  animate->Loop = SplineAnimate::LoopMode::Once;
  clock.Step(1, 0.02);  // Start: placed at the beginning and playing
  EXPECT_TRUE(animate->IsPlaying());
  clock.Step(50, 0.02);  // one more second: half way
  // One second of a two second duration is 0.5. A frame is worth 0.01, so the tolerance leaves
  // room for whether the starting frame itself counted.
  EXPECT_NEAR(animate->NormalizedTime(), 0.5f + 0.01f, 0.02f);
  // Compared with the container at the reported time, so this holds whatever that first frame
  // added.
  ExpectNear3(cart->transform()->position(), container->EvaluatePosition(animate->NormalizedTime()), 1e-3f);
  ExpectNear3(cart->transform()->forward(), float3(0, 0, 1), 1e-3f);  // aligned with the spline
  // Two more seconds take the cart well past the end, which Once must turn into a stop at the last
  // knot.
  clock.Step(100, 0.02);
  EXPECT_FALSE(animate->IsPlaying());  // Once: stops at the end
  ExpectNear3(cart->transform()->position(), float3(10, 0, 8), 1e-3f);
}

// Checks how elapsed time maps to a place on the spline, with no container set. With a duration of
// 4, an elapsed 6 is 1.5 passes: Once holds at 1, Loop keeps the fraction 0.5, and PingPong is on
// its way back at 2 - 1.5 = 0.5. At 7 it is at 2 - 1.75 = 0.25.
TEST_F(SplineScene, AnimateNormalizedTimeByLoopMode) {
  Ref<SceneObject> o = SceneObject::Create("o");
  auto* a = o->AddComponent<SplineAnimate>();
  a->SetDuration(4);
  struct Case {
    SplineAnimate::LoopMode mode;
    float elapsed, expected;
  } cases[] = {{SplineAnimate::LoopMode::Once, 6, 1},       {SplineAnimate::LoopMode::Loop, 6, 0.5f},
               {SplineAnimate::LoopMode::PingPong, 6, 0.5f}, {SplineAnimate::LoopMode::PingPong, 7, 0.25f},
               {SplineAnimate::LoopMode::Loop, 1, 0.25f}};
  for (const Case& c : cases) {
    a->Loop = c.mode;
    a->SetElapsedTime(c.elapsed);
    EXPECT_NEAR(a->NormalizedTime(), c.expected, 1e-5f) << static_cast<int>(c.mode) << " at " << c.elapsed;
  }
}

// Looks types up by their registered names, so renaming a type or losing its registration shows
// here, with the name in the message.
TEST_F(SplineScene, ExtraTypesAreRegistered) {
  for (const char* name :
       {"Corvend.Mathematics.float3", "Corvend.Splines.Spline", "Corvend.Splines.BezierKnot", "Corvend.Splines.BezierCurve",
        "Corvend.Splines.SplineContainer", "Corvend.Splines.SplineAnimate", "Corvend.Splines.SplineUtility",
        "Corvend.Splines.CurveUtility", "Corvend.Animation.Rigging.TwoBoneIKConstraint",
        "Corvend.Animation.Rigging.MultiAimConstraint", "Corvend.Engine.Animation", "Corvend.Engine.DecalProjector",
        "Corvend.Engine.VisualEffect", "Corvend.Engine.FrameRateMonitor", "Corvend.Engine.Profiler",
        "Corvend.Engine.ScalableBufferManager", "Corvend.Engine.ShaderVariantCollection", "Corvend.Engine.ShaderWarmup",
        "Corvend.IO.Directory", "Corvend.FileBrowser.FileBrowser"})
    EXPECT_NE(object::FindType(name), nullptr) << name;
}

}  // namespace
}  // namespace corvend::engine
