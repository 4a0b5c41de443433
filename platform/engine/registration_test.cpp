// The engine's types as scripts reach them: by name through the object layer.

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::engine {
namespace {

using object::Value;

// The tests go through string names and boxed Values instead of direct C++ calls, so a missing or
// misnamed registration shows up here even though the engine code itself compiles.
class RegistrationTest : public testing::EngineTest {
 protected:
  const object::Type& Find(const char* name) {
    const object::Type* t = object::FindType(std::string(kEngineNamespace) + "." + name);
    // Throwing here lets the callers use the returned reference unchecked, and lets the name list
    // below report a missing type through EXPECT_NO_THROW.
    if (!t) throw std::runtime_error(std::string("type not registered: ") + name);
    return *t;
  }
  // Tells overloads apart by parameter count alone and returns the first match, or null when none
  // fits, so the count passed in must single out the wanted overload.
  const object::Method* MethodOf(const object::Type& t, const char* name, size_t params) {
    for (const object::Method* m : t.GetMethods(name))
      if (m->Parameters().size() == params) return m;
    return nullptr;
  }
};

TEST_F(RegistrationTest, TypesLiveInTheCoreModuleWithTheirBases) {
  const object::Type& transform = Find("Transform");
  EXPECT_EQ(transform.GetModule()->Name(), kEngineCoreModule);
  // The base is the receiver and the derived type the argument: Component accepts a Transform.
  EXPECT_TRUE(Find("Component").IsAssignableFrom(transform));
  EXPECT_TRUE(Find("Object").IsAssignableFrom(Find("SceneObject")));
  EXPECT_TRUE(Find("Vector3").IsValueType());
  EXPECT_TRUE(Find("Space").IsEnum());
  for (const char* name : {"Vector2", "Vector4", "Vector2Int", "Vector3Int", "Quaternion", "Matrix4x4", "Color",
                           "Color32", "Ray", "Plane", "Rect", "Bounds", "LayerMask", "Keyframe", "AnimationCurve",
                           "Scene", "Time", "Application", "Debug", "Mathf", "RectTransform", "Behaviour"})
    EXPECT_NO_THROW(Find(name)) << name;
  // The run-time type of an engine object is its registered type.
  auto o = SceneObject::Create("x");
  // Compares addresses, not names: the object must report the very descriptor that lookup by name
  // returns.
  EXPECT_EQ(&o->transform()->GetType(), &transform);
}

TEST_F(RegistrationTest, MembersWorkBoxed) {
  const object::Type& sceneObjectType = Find("SceneObject");
  const object::Constructor* ctor = nullptr;
  // Picks the constructor that takes one argument, the name, and leaves ctor null if there is
  // none.
  for (auto* c : sceneObjectType.Constructors())
    if (c->Parameters().size() == 1) ctor = c;
  ASSERT_NE(ctor, nullptr);
  Value args[] = {Value(std::string("boxed"))};
  Value made = ctor->Invoke(args);
  Ref<SceneObject> o = made.GetRef<SceneObject>();
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name(), "boxed");
  // Shows that the boxed constructor made a real scene object that name lookup finds, not just a
  // detached instance.
  EXPECT_EQ(SceneObject::Find("boxed"), o.get());

  Value transform = sceneObjectType.FindProperty("transform")->GetValue(Value(o));
  const object::Type& transformType = Find("Transform");
  // Writes through the boxed transform, and the next line reads the position back from the C++
  // object, so the box must refer to the object's own transform and not a copy.
  transformType.FindProperty("position")->SetValue(transform, Value(Vector3(1, 2, 3)));
  EXPECT_TRUE(o->transform()->position().Equals(Vector3(1, 2, 3)));

  Value euler[] = {Value(0.0f), Value(90.0f), Value(0.0f)};
  Value q = MethodOf(Find("Quaternion"), "Euler", 3)->InvokeStatic(euler);
  EXPECT_TRUE(q.Get<Quaternion>() == Quaternion::Euler(0, 90, 0));

  // Component lookup by type descriptor, as a script passes it.
  Value typeArg[] = {Value(Ref<object::Object>(const_cast<object::Type*>(&transformType)))};
  Value found = MethodOf(sceneObjectType, "GetComponent", 1)->Invoke(Value(o), typeArg);
  EXPECT_EQ(found.AsObject(), o->transform());

  // Destroyed objects fail their members with an error the caller can report.
  EngineObject::DestroyImmediate(o.get());
  // The Ref in o still holds the object after DestroyImmediate, so the getter is called on a
  // destroyed object, not on null.
  EXPECT_ANY_THROW(Find("Object").FindProperty("name")->GetValue(Value(o)));
  // IsAlive is static and takes the object as an argument, so it can answer false for a destroyed
  // one where an instance member throws.
  Value isAliveArgs[] = {Value(o)};
  EXPECT_FALSE(MethodOf(Find("Object"), "IsAlive", 1)->InvokeStatic(isAliveArgs).Get<bool>());
}

}  // namespace
}  // namespace corvend::engine
