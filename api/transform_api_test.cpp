// The transform API class: descendant walks in depth-first order, the vertical-axis
// clamp of the local rotation, rotation in a chosen space, and which parameter counts
// the overrides of both scene-object classes take (others go on to the bridge).
#include "api/transform_api.h"

#include "api/scene_object_api.h"
#include "api/testing/scene_api_test_fixture.h"
#include "platform/engine/quaternion.h"
#include "platform/physics/collider.h"

namespace corvend::api {
namespace {

using core::LuauContext;
using engine::Quaternion;
using engine::SceneObject;
using engine::Transform;
using object::Ref;

class TransformApiTest : public testing::SceneApiTest {
 protected:
  // A null parent leaves the new object without one, which is how the walk test makes its root.
  static Ref<SceneObject> Child(const char* name, const Ref<SceneObject>& parent) {
    Ref<SceneObject> o = SceneObject::Create(name);
    if (parent) o->transform()->SetParent(parent->transform());
    return o;
  }
};

TEST_F(TransformApiTest, DescendantsComeDepthFirstWithTheTransformItselfFirst) {
  // root -> (a -> a1), b
  Ref<SceneObject> root = Child("Root", nullptr);
  // A gets a child of its own and a later sibling, so the expected order tells a depth-first walk
  // from a breadth-first one, which would give Root, A, B, A1.
  Ref<SceneObject> a = Child("A", root);
  Ref<SceneObject> a1 = Child("A1", a);
  Ref<SceneObject> b = Child("B", root);
  // The pattern cuts each printed form at its last opening bracket and keeps the name. The second
  // walk starts at a leaf, whose list holds just itself.
  EXPECT_EQ(RunAndPrint(R"(
    local function names(list)
      local t = {}
      for i, x in ipairs(list) do t[i] = tostring(x):match("^(.*) %(") end
      return table.concat(t, ", ")
    end
    print(names(SceneObject:Find("Root"):GetComponentIfExists("Transform"):GetDescendants()))
    print(names(SceneObject:Find("Root/B"):GetComponentIfExists("Transform"):GetDescendants()))
  )"),
            "Root, A, A1, B\nB\n");
}

// Each case first resets y to 77, so the expected y can come only from the angle passed in.
TEST_F(TransformApiTest, ClampRotationYKeepsXAndZAndClampsTheGivenAngle) {
  Ref<SceneObject> o = SceneObject::Create("Turret");
  struct Case {
    float angle, expectedY;
  };
  // With a limit of 45, 170 stops at 45. One whole turn less makes 190 and 200 into -170 and -160,
  // which stop at -45, the same as 315; 350 becomes -10, lies inside the range and is kept.
  const Case cases[] = {{30, 30}, {-60, -45}, {170, 45}, {190, 315}, {200, 315}, {350, 350}};
  for (const Case& c : cases) {
    o->transform()->SetLocalEulerAngles({10, 77, 20});
    TransformAPI::ClampRotationY(o->transform(), c.angle, 45);
    // Compares rotations instead of Euler numbers, because one rotation can be written as several
    // triples: y of -45 and y of 315 must count as equal.
    EXPECT_LT(Quaternion::Angle(o->transform()->localRotation(), Quaternion::Euler(10, c.expectedY, 20)),
              0.01f)
        << c.angle;
  }
  // The loop leaves y at 350, so finding 45 afterwards shows that the script call itself turned
  // the object.
  EXPECT_EQ(
      RunAndPrint(R"(SceneObject:Find("Turret"):GetComponentIfExists("Transform"):ClampRotationY(170, 45))"),
      "");
  EXPECT_LT(Quaternion::Angle(o->transform()->localRotation(), Quaternion::Euler(10, 45, 20)), 0.01f);
}

// The script turns Moved and direct engine calls turn Twin, both from the same start pose. The
// parent's 90 degrees and the start tilt of 30 make world axes and own axes differ, so a mixed-up
// space would show in the result.
TEST_F(TransformApiTest, RotateRelativeToTakesAnglesOrAnAxisInEitherSpace) {
  Ref<SceneObject> parent = SceneObject::Create("Parent");
  parent->transform()->SetRotation(Quaternion::Euler(0, 90, 0));
  Ref<SceneObject> moved = Child("Moved", parent);
  Ref<SceneObject> twin = Child("Twin", parent);
  moved->transform()->SetLocalEulerAngles({0, 0, 30});
  twin->transform()->SetLocalEulerAngles({0, 0, 30});
  EXPECT_EQ(RunAndPrint(R"(
    local t = SceneObject:Find("Parent/Moved"):GetComponentIfExists("Transform")
    t:RotateRelativeTo(10, 0, 0, 0)
    t:RotateRelativeTo(Vector3.new(0, 1, 0), 25, 1)
    t:RotateRelativeTo(Vector3.new(0, 0, 15), 0)
  )"),
            "");
  // Rotations do not commute, so these calls must keep the order of the script above, where a last
  // argument of 0 is World and 1 is Self.
  Transform* expected = twin->transform();
  expected->Rotate(engine::Vector3{10, 0, 0}, engine::Space::World);
  expected->Rotate(engine::Vector3{0, 1, 0}, 25, engine::Space::Self);
  expected->Rotate(engine::Vector3{0, 0, 15}, engine::Space::World);
  EXPECT_LT(Quaternion::Angle(moved->transform()->rotation(), expected->rotation()), 0.01f);
}

// Calls the overrides directly with built argument lists, so the test sees their raw result and
// not what the bridge makes of it.
TEST_F(TransformApiTest, ParameterCountsOutsideTheTablesGoOnToTheBridge) {
  // A script runs first because the direct calls below pass lastThread_.
  ASSERT_EQ(Run("return nil"), 0);
  Ref<SceneObject> o = SceneObject::Create("Holder");
  o->AddComponent<physics::BoxCollider>();
  const object::Value transform(o->transform());
  const object::Value sceneObject(o.get());
  TransformAPI transformApi;
  SceneObjectAPI sceneObjectApi;
  using Build = std::function<void(testing::ArgList&)>;
  struct Case {
    bool onTransform;
    const char* method;
    Build args;
    int32_t expected;  // -1 not handled, 0 handled (a refusal among them), 1 pushed
  };
  // The returned function keeps only the pointer, so the text must outlive the case table, as
  // string literals do.
  const auto text = [](const char* s) { return [s](testing::ArgList& a) { a.Text(s); }; };
  const Build none = [](testing::ArgList&) {};
  // Counts on both sides of the accepted ones are tried: RotateRelativeTo takes 2 to 4, so the
  // rows give it 1 and 5. An empty name is handled with 0 by GetCorvendComponent on a scene object
  // but passed on with -1 by GetComponents.
  const Case cases[] = {
      {true, "GetCorvendComponent", [](auto& a) { a.Text("A").Text("B"); }, -1},
      {true, "GetCorvendComponentInChildren", [](auto& a) { a.Text("A").Number(1).Number(2); }, -1},
      {true, "GetCorvendComponentInParent", text("A"), -1},  // no such form on a transform
      {true, "GetComponent", [](auto& a) { a.Text("BoxCollider").Number(1); }, -1},
      {true, "GetComponent", text("BoxCollider"), -1},    // admitted: the bridge looks it up
      {true, "GetComponent", text("ProtectedProbe"), 0},  // refused for Game
      {true, "GetComponents", text(""), -1},
      {true, "GetComponents", text("BoxCollider"), 1},
      {true, "GetComponentIfExists", [](auto& a) { a.Text("BoxCollider").Number(0); }, -1},
      {true, "RotateRelativeTo", [](auto& a) { a.Number(1); }, -1},
      {true, "RotateRelativeTo", [](auto& a) { a.Number(1).Number(2).Number(3).Number(4).Number(5); }, -1},
      {true, "ClampRotationY", [](auto& a) { a.Number(10); }, -1},
      {true, "ClampRotationY", [](auto& a) { a.Number(10).Number(20); }, 0},
      {true, "GetDescendants", [](auto& a) { a.Number(1); }, -1},
      {true, "GetDescendants", none, 1},
      {true, "Translate", none, -1},
      {false, "GetCorvendComponent", text(""), 0},
      {false, "GetComponents", text(""), -1},
      {false, "GetComponentInChildren", text(""), -1},
      {false, "GetComponent", text("BoxCollider"), -1},
      {false, "GetComponent", text("ProtectedProbe"), 0},
      {false, "SetActive", none, -1},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps arguments of one row out of the next.
    testing::ArgList args;
    c.args(args);
    const int32_t r =
        c.onTransform
            ? transformApi.OverrideMemberMethod(LuauContext::Game, lastThread_, transform, c.method,
                                                args.count(), args.kinds(), args.data(), args.sizes())
            : sceneObjectApi.OverrideMemberMethod(LuauContext::Game, lastThread_, sceneObject, c.method,
                                                  args.count(), args.kinds(), args.data(), args.sizes());
    EXPECT_EQ(r, c.expected) << (c.onTransform ? "Transform." : "SceneObject.") << c.method << " with "
                             << args.count();
  }
  // Static calls on a transform are the bridge's.
  testing::ArgList none2;
  // The name and count that give 1 as a member call must give -1 as a static one.
  EXPECT_EQ(transformApi.OverrideStaticMethod(LuauContext::Game, lastThread_, "GetDescendants", 0,
                                              none2.kinds(), none2.data(), none2.sizes()),
            -1);
}

}  // namespace
}  // namespace corvend::api
