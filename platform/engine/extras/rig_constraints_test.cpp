// Rig constraints solved on real transforms in the frame loop.

#include "platform/engine/extras/rig_constraints.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

// Bones of 2 and 1.5 let the wrist get between 0.5 and 3.5 from the shoulder. The arm starts
// straight and without a hint, so a first solve has to choose its own bend direction. The
// constraint sits on a separate object outside the arm.
class RigTest : public testing::EngineTest {
 protected:
  // An arm along +X: shoulder at the origin, elbow at 2, wrist at 3.5.
  void SetUp() override {
    EngineTest::SetUp();
    shoulder = SceneObject::Create("shoulder");
    elbow = SceneObject::Create("elbow");
    // Parented before placing, so that the local position is an offset from the shoulder.
    elbow->transform()->SetParent(shoulder->transform(), false);
    elbow->transform()->SetLocalPosition(Vector3(2, 0, 0));
    wrist = SceneObject::Create("wrist");
    wrist->transform()->SetParent(elbow->transform(), false);
    wrist->transform()->SetLocalPosition(Vector3(1.5f, 0, 0));
    target = SceneObject::Create("target");
    rig = SceneObject::Create("rig");
    ik = rig->AddComponent<TwoBoneIKConstraint>();
    ik->SetRoot(shoulder->transform());
    ik->SetMid(elbow->transform());
    ik->SetTip(wrist->transform());
    ik->SetTarget(target->transform());
  }
  float UpperLength() const { return (elbow->transform()->position() - shoulder->transform()->position()).magnitude(); }
  float LowerLength() const { return (wrist->transform()->position() - elbow->transform()->position()).magnitude(); }

  Ref<SceneObject> shoulder, elbow, wrist, target, rig;
  TwoBoneIKConstraint* ik = nullptr;
};

TEST_F(RigTest, TipReachesAReachableTargetInLateUpdate) {
  // The goals lie about 2.29, 1.5, 2.29 and 2.5 from the shoulder, all within reach. Each solve
  // starts from the pose the previous goal left, so bent chains are covered as well as the
  // straight one.
  const Vector3 goals[] = {{1, 2, 0.5f}, {0.5f, -1, 1}, {-2, 0.5f, -1}, {2.5f, 0.1f, 0}};
  for (const Vector3& goal : goals) {
    target->transform()->SetPosition(goal);
    target->transform()->SetRotation(Quaternion::Euler(10, 20, 30));
    clock.StepFrame(0.02);
    testing::ExpectNear(wrist->transform()->position(), goal, 2e-3f);
    EXPECT_NEAR(UpperLength(), 2, 1e-4f);  // bones keep their lengths
    EXPECT_NEAR(LowerLength(), 1.5f, 1e-4f);
    EXPECT_LT(Quaternion::Angle(wrist->transform()->rotation(), target->transform()->rotation()), 0.1f);
  }
}

TEST_F(RigTest, HintChoosesTheBendAndOutOfReachStretchesTowards) {
  Ref<SceneObject> hint = SceneObject::Create("hint");
  hint->transform()->SetPosition(Vector3(1, 0, -5));
  ik->SetHint(hint->transform());
  // Sides 2, 1.5 and 2.5 make a right angle at the elbow, which puts it 2 * 1.5 / 2.5 = 1.2 off
  // the line to the target. Facing the hint, its z is about -1.2, well past the bound checked
  // below.
  target->transform()->SetPosition(Vector3(2.5f, 0, 0));
  clock.StepFrame(0.02);
  testing::ExpectNear(wrist->transform()->position(), Vector3(2.5f, 0, 0), 2e-3f);
  EXPECT_LT(elbow->transform()->position().z, -0.5f);  // the elbow points at the hint
  // Beyond reach: the arm points straight at the target.
  target->transform()->SetPosition(Vector3(0, 10, 0));
  clock.StepFrame(0.02);
  // The solver stops 1e-4 short of full stretch, hence the looser tolerance.
  EXPECT_NEAR(wrist->transform()->position().y, 3.5f, 1e-2f);
  EXPECT_NEAR(elbow->transform()->position().y, 2, 1e-2f);
}

TEST_F(RigTest, WeightZeroOrMissingBonesLeaveThePose) {
  target->transform()->SetPosition(Vector3(1, 2, 0));
  ik->weight = 0;
  clock.StepFrame(0.02);
  testing::ExpectNear(wrist->transform()->position(), Vector3(3.5f, 0, 0));
  ik->weight = 1;
  // Solve now finds no mid joint and returns false before writing a rotation.
  EngineObject::DestroyImmediate(elbow.get());
  EXPECT_FALSE(ik->Solve());
  clock.StepFrame(0.02);  // and the frame loop copes
  EXPECT_TRUE(logged.empty());
}

TEST_F(RigTest, MultiAimPointsTheAxisAtTheWeightedSources) {
  Ref<SceneObject> head = SceneObject::Create("head");
  Ref<SceneObject> a = SceneObject::Create("a"), b = SceneObject::Create("b");
  a->transform()->SetPosition(Vector3(4, 0, 0));
  b->transform()->SetPosition(Vector3(0, 0, 4));
  auto* aim = rig->AddComponent<MultiAimConstraint>();
  aim->SetConstrainedObject(head->transform());
  aim->SetSourceObjects({{a->transform(), 1}, {b->transform(), 3}});  // aim point (1, 0, 3)
  clock.StepFrame(0.02);
  testing::ExpectNear(head->transform()->forward(), Vector3(1, 0, 3).normalized(), 1e-3f);
  // The aim point is level with the head, so the roll step can bring up fully upright.
  EXPECT_GT(head->transform()->up().y, 0.99f);
  // The head keeps its earlier turn, so its right axis starts square to the aim direction and this
  // solve must turn it 90 degrees, within the default limit.
  aim->aimAxis = MultiAimConstraint::Axis::X;
  clock.StepFrame(0.02);
  testing::ExpectNear(head->transform()->right(), Vector3(1, 0, 3).normalized(), 1e-3f);
}

}  // namespace
}  // namespace corvend::engine
