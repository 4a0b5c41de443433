// Transform math against hand-computed cases.

#include "platform/engine/transform.h"

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

using testing::ExpectNear;

class TransformTest : public testing::EngineTest {
 protected:
  Transform* Make(const char* name, Transform* parent = nullptr) {
    Transform* t = SceneObject::Create(name)->transform();
    if (parent) t->SetParent(parent, false);
    return t;
  }
};

TEST_F(TransformTest, WorldPoseComposesParentTranslationRotationAndScale) {
  Transform* parent = Make("parent");
  parent->SetLocalPosition({10, 0, 0});
  parent->SetLocalRotation(Quaternion::Euler(0, 90, 0));
  parent->SetLocalScale({2, 2, 2});
  Transform* child = Make("child", parent);
  child->SetLocalPosition({0, 0, 1});
  // (0,0,1) scaled to (0,0,2), turned 90 about Y to (2,0,0), moved to (12,0,0).
  ExpectNear(child->position(), {12, 0, 0});
  ExpectNear(child->forward(), Vector3::right);
  ExpectNear(child->lossyScale(), {2, 2, 2});
  ExpectNear(child->eulerAngles(), {0, 90, 0}, 1e-3f);

  ExpectNear(parent->TransformPoint({0, 0, 1}), {12, 0, 0});
  ExpectNear(parent->TransformDirection({0, 0, 1}), {1, 0, 0});
  ExpectNear(parent->TransformVector({0, 0, 1}), {2, 0, 0});
  ExpectNear(parent->InverseTransformPoint({12, 0, 0}), {0, 0, 1});
  ExpectNear(parent->InverseTransformDirection({1, 0, 0}), {0, 0, 1});
  ExpectNear(parent->InverseTransformVector({2, 0, 0}), {0, 0, 1});

  // Matrices agree with the pose and invert each other.
  ExpectNear(child->localToWorldMatrix().MultiplyPoint3x4(Vector3::zero), {12, 0, 0});
  Matrix4x4 identity = child->localToWorldMatrix() * child->worldToLocalMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(identity(r, c), r == c ? 1.0f : 0.0f, 1e-5f);

  // A change above invalidates the cached values below.
  parent->SetLocalPosition({0, 5, 0});
  ExpectNear(child->position(), {2, 5, 0});
  ExpectNear(child->localToWorldMatrix().GetPosition(), {2, 5, 0});
  ExpectNear(child->InverseTransformPoint({2, 5, 0}), Vector3::zero);
}

TEST_F(TransformTest, EulerAnglesFollowZThenXThenY) {
  Transform* t = Make("t");
  t->SetEulerAngles({90, 90, 0});
  // X 90 turns forward down, then Y 90 turns down... stays down; right turns to back.
  ExpectNear(t->forward(), Vector3::down);
  ExpectNear(t->right(), Vector3::back);
  t->SetEulerAngles({0, 90, 90});
  // Z 90 turns right to up; Y 90 leaves up; forward goes to right.
  ExpectNear(t->right(), Vector3::up);
  ExpectNear(t->forward(), Vector3::right);
  t->SetLocalEulerAngles({-30, 0, 0});
  ExpectNear(t->localEulerAngles(), {330, 0, 0}, 1e-3f);
}

TEST_F(TransformTest, SetParentKeepsWorldPoseOrLocalPose) {
  Transform* parent = Make("parent");
  parent->SetPosition({0, 10, 0});
  parent->SetRotation(Quaternion::Euler(0, 0, 90));
  parent->SetLocalScale({2, 1, 1});
  Transform* a = Make("a");
  a->SetPosition({1, 0, 0});
  a->SetRotation(Quaternion::Euler(0, 45, 0));

  a->SetParent(parent, true);
  ExpectNear(a->position(), {1, 0, 0});
  EXPECT_LT(Quaternion::Angle(a->rotation(), Quaternion::Euler(0, 45, 0)), 0.01f);
  // World (1,0,0) is (1,-10,0) from the parent; undo Z 90: (-10,-1,0); undo scale x2: (-5,-1,0).
  ExpectNear(a->localPosition(), {-5, -1, 0});

  Transform* b = Make("b");
  b->SetLocalPosition({1, 0, 0});
  b->SetParent(parent, false);
  ExpectNear(b->localPosition(), {1, 0, 0});
  // Scaled x2 to (2,0,0), turned Z 90 to (0,2,0), moved to (0,12,0).
  ExpectNear(b->position(), {0, 12, 0});

  // A child cannot become its own ancestor; the refusal is logged and changes nothing.
  parent->SetParent(b);
  EXPECT_EQ(parent->parent(), nullptr);
  EXPECT_TRUE(Logged(LogType::Error, "cannot be made a child"));

  b->SetParent(nullptr, true);
  ExpectNear(b->position(), {0, 12, 0});
  EXPECT_EQ(parent->childCount(), 1);
}

TEST_F(TransformTest, MovingAndTurningInSelfAndWorldSpace) {
  Transform* t = Make("t");
  t->SetRotation(Quaternion::Euler(0, 90, 0));
  t->Translate({0, 0, 1});  // self: along its forward, which is world right
  ExpectNear(t->position(), {1, 0, 0});
  t->Translate({0, 0, 1}, Space::World);
  ExpectNear(t->position(), {1, 0, 1});
  t->Rotate({0, 90, 0});
  ExpectNear(t->forward(), Vector3::back);
  t->Rotate(Vector3::right, 90, Space::World);  // world X: back turns up
  ExpectNear(t->forward(), Vector3::up);

  Transform* r = Make("r");
  r->SetPosition({1, 0, 0});
  r->RotateAround(Vector3::zero, Vector3::up, 90);
  ExpectNear(r->position(), {0, 0, -1});
  ExpectNear(r->forward(), Vector3::right);

  Transform* l = Make("l");
  l->LookAt(Vector3(0, 0, -5));
  ExpectNear(l->forward(), Vector3::back);
  l->SetForward({1, 0, 0});
  ExpectNear(l->forward(), Vector3::right);
}

TEST_F(TransformTest, ChildrenOrderSiblingsAndFind) {
  Transform* root = Make("root");
  Transform* a = Make("a", root);
  Transform* b = Make("b", root);
  Transform* c = Make("c", root);
  Make("deep", b);
  EXPECT_EQ(root->GetChild(1), b);
  c->SetAsFirstSibling();
  EXPECT_EQ(root->GetChild(0), c);
  EXPECT_EQ(a->GetSiblingIndex(), 1);
  a->SetAsLastSibling();
  EXPECT_EQ(root->GetChild(2), a);
  EXPECT_THROW(root->GetChild(3), std::out_of_range);
  EXPECT_EQ(root->Find("b/deep")->sceneObject()->name(), "deep");
  EXPECT_EQ(root->Find("nope"), nullptr);
  EXPECT_TRUE(root->Find("b/deep")->IsChildOf(root));
  std::vector<std::string> order;
  root->VisitDepthFirst([&](Transform* t) { order.push_back(t->sceneObject()->name()); });
  EXPECT_EQ(order, (std::vector<std::string>{"root", "c", "b", "deep", "a"}));
  EXPECT_EQ(root->Find("b/deep")->root(), root);
  root->DetachChildren();
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_EQ(b->childCount(), 1);
}

TEST_F(TransformTest, RectTransformLayoutFollowsAnchorsAndParent) {
  auto canvas = SceneObject::CreateWithRectTransform("canvas");
  auto* parent = static_cast<RectTransform*>(canvas->transform());
  parent->SetSizeDelta({200, 100});
  auto child = SceneObject::CreateWithRectTransform("child");
  auto* rt = static_cast<RectTransform*>(child->transform());
  rt->SetParent(parent, false);
  // Stretch horizontally, anchored to the top edge, 20 high, pivot at the top left.
  rt->SetAnchorMin({0, 1});
  rt->SetAnchorMax({1, 1});
  rt->SetPivot({0, 1});
  rt->SetSizeDelta({-20, 20});
  rt->SetAnchoredPosition({10, -5});
  Rect r = rt->rect();
  EXPECT_FLOAT_EQ(r.width, 180);
  EXPECT_FLOAT_EQ(r.height, 20);
  EXPECT_FLOAT_EQ(r.x, 0);
  EXPECT_FLOAT_EQ(r.y, -20);
  // Parent rect spans x -100..100, y -50..50; the anchor point is (-100, 50).
  ExpectNear(rt->localPosition(), {-90, 45, 0});
  EXPECT_EQ(rt->offsetMin(), Vector2(10, -25));
  EXPECT_EQ(rt->offsetMax(), Vector2(-10, -5));
  rt->SetOffsetMax({0, 0});
  EXPECT_EQ(rt->sizeDelta(), Vector2(-10, 25));
  EXPECT_EQ(rt->anchoredPosition(), Vector2(10, 0));

  // Resizing the parent moves the child with its anchors.
  parent->SetSizeDelta({400, 100});
  ExpectNear(rt->localPosition(), {-190, 50, 0});
  EXPECT_FLOAT_EQ(rt->rect().width, 390);

  // Setting the local position moves the anchored position.
  rt->SetLocalPosition({-180, 50, 0});
  EXPECT_EQ(rt->anchoredPosition(), Vector2(20, 0));

  Vector3 corners[4];
  rt->GetWorldCorners(corners);
  ExpectNear(corners[0], {-180, 25, 0});
  ExpectNear(corners[2], {210, 50, 0});

  // Adding a RectTransform to a plain object replaces its transform and keeps the pose.
  auto plain = SceneObject::Create("plain");
  plain->transform()->SetPosition({3, 4, 5});
  Transform* kid = Make("kid", plain->transform());
  RectTransform* replaced = plain->AddComponent<RectTransform>();
  EXPECT_EQ(plain->transform(), replaced);
  ExpectNear(replaced->position(), {3, 4, 5});
  EXPECT_EQ(kid->parent(), replaced);
  ExpectNear(kid->position(), {3, 4, 5});
}

TEST_F(TransformTest, DestroyedTransformThrowsAndTheTransformCannotBeRemovedAlone) {
  auto o = SceneObject::Create("o");
  Ref<Transform> t(o->transform());
  EngineObject::DestroyImmediate(t.get());
  EXPECT_TRUE(Logged(LogType::Error, "cannot be removed on its own"));
  EXPECT_TRUE(EngineObject::IsAlive(t.get()));
  EngineObject::DestroyImmediate(o.get());
  EXPECT_FALSE(EngineObject::IsAlive(t.get()));
  EXPECT_THROW(t->position(), MissingReferenceException);
  EXPECT_THROW(o->name(), MissingReferenceException);
  EXPECT_EQ(o->ToString(), "null");
}

}  // namespace
}  // namespace corvend::engine
