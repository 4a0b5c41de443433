// Scene objects: components, lookups, Find, destruction and scenes.

#include "platform/engine/scene_object.h"

#include <stdexcept>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/layers.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

class Marker : public Behaviour {
  CORVEND_OBJECT(Marker)
};
// Derived from Marker so that lookups for the base type have a subclass to match.
class SpecialMarker : public Marker {
  CORVEND_OBJECT(SpecialMarker)
};
// A component that is not a Behaviour, so attaching it runs no activation hooks. It is left
// unregistered, and the tests look it up through the template calls alone.
class Plain : public Component {
  CORVEND_OBJECT(Plain)
};

// Lookups by registered type know the class tree only through registration.
void RegisterMarkers() {
  // SetUp calls this before each test; the flag limits the registration to once per process.
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Corvend.Engine.Tests");
  object::Register<Marker>(m, "Tests", "Marker").Base<Behaviour>();
  object::Register<SpecialMarker>(m, "Tests", "SpecialMarker").Base<Marker>();
}

class SceneObjectTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterMarkers();
  }
  // Create makes a root first, and SetParent then moves it below the parent. The returned
  // reference keeps the object allocated after its destruction, so that tests can still ask
  // whether it is alive.
  Ref<SceneObject> Child(const char* name, const Ref<SceneObject>& parent) {
    auto o = SceneObject::Create(name);
    o->transform()->SetParent(parent->transform(), false);
    return o;
  }
};

// The tree is root with children a and b, and deep below a.
TEST_F(SceneObjectTest, ComponentLookupsFollowOrderActivationAndType) {
  auto root = SceneObject::Create("root");
  auto a = Child("a", root);
  auto b = Child("b", root);
  auto deep = Child("deep", a);
  Marker* rootMarker = root->AddComponent<Marker>();
  SpecialMarker* aMarker = a->AddComponent<SpecialMarker>();
  Marker* deepMarker = deep->AddComponent<Marker>();
  Marker* bMarker = b->AddComponent<Marker>();
  Plain* plain = root->AddComponent<Plain>();

  EXPECT_EQ(root->GetComponent<Marker>(), rootMarker);
  EXPECT_EQ(root->GetComponent<Transform>(), root->transform());
  // The transform is 0, rootMarker 1 and plain 2.
  EXPECT_EQ(root->GetComponentIndex(plain), 2);
  // Depth-first order puts deepMarker ahead of bMarker, although b is a direct child of root.
  EXPECT_EQ(root->GetComponentsInChildren<Marker>(),
            (std::vector<Marker*>{rootMarker, aMarker, deepMarker, bMarker}));
  EXPECT_EQ(deep->GetComponentInParent<SpecialMarker>(), aMarker);
  EXPECT_EQ(deep->GetComponentsInParent<Marker>(), (std::vector<Marker*>{deepMarker, aMarker, rootMarker}));

  // Takes deep out of the active hierarchy as well, though its own flag stays set.
  a->SetActive(false);
  EXPECT_EQ(root->GetComponentsInChildren<Marker>(), (std::vector<Marker*>{rootMarker, bMarker}));
  EXPECT_EQ(root->GetComponentsInChildren<Marker>(true).size(), 4u);
  EXPECT_EQ(deep->GetComponentInParent<Marker>(), rootMarker);  // inactive ones skipped
  EXPECT_EQ(deep->GetComponentInParent<Marker>(true), deepMarker);
  // The start object itself is inactive, so even its own marker is not returned.
  EXPECT_EQ(a->GetComponentInChildren<Marker>(), nullptr);
  EXPECT_EQ(a->GetComponent<Marker>(), aMarker);  // on the object itself activity does not matter

  // By registered type: derived types match their bases.
  const object::Type& markerType = object::TypeOf<Marker>();
  // The fourth match is the SpecialMarker, found through the base given at registration.
  EXPECT_EQ(root->GetComponentsInChildren(markerType, true).size(), 4u);
  EXPECT_EQ(a->GetComponent(object::TypeOf<SpecialMarker>()), aMarker);
  EXPECT_EQ(root->GetComponent(object::TypeOf<SpecialMarker>()), nullptr);

  // Removing a component.
  EngineObject::DestroyImmediate(plain);
  EXPECT_EQ(root->GetComponent<Plain>(), nullptr);
  // The transform and rootMarker are left.
  EXPECT_EQ(root->componentCount(), 2);
}

TEST_F(SceneObjectTest, FindByNamePathTagAndType) {
  auto root = SceneObject::Create("root");
  auto a = Child("a", root);
  auto hidden = Child("hidden", root);
  hidden->SetActive(false);
  a->SetTag("Player");
  auto other = SceneObject::Create("other");
  other->SetTag("Player");
  // Tagged like the other two, so the tag searches below also prove that inactive objects are left
  // out.
  hidden->SetTag("Player");

  EXPECT_EQ(SceneObject::Find("a"), a.get());
  EXPECT_EQ(SceneObject::Find("root/a"), a.get());
  EXPECT_EQ(SceneObject::Find("/root/a"), a.get());
  EXPECT_EQ(SceneObject::Find("hidden"), nullptr);  // active objects only
  EXPECT_EQ(SceneObject::Find("root/hidden"), nullptr);
  // A path has to begin at a root, and a is not one.
  EXPECT_EQ(SceneObject::Find("a/root"), nullptr);
  // Both a and other qualify; a comes first because its root is walked before other.
  EXPECT_EQ(SceneObject::FindWithTag("Player"), a.get());
  EXPECT_EQ(SceneObject::FindSceneObjectsWithTag("Player"), (std::vector<SceneObject*>{a.get(), other.get()}));
  EXPECT_THROW(SceneObject::FindWithTag("NoSuchTag"), std::invalid_argument);
  EXPECT_THROW(a->SetTag("NoSuchTag"), std::invalid_argument);
  // 32 is the first value past the allowed range.
  EXPECT_THROW(a->SetLayer(32), std::out_of_range);
  a->SetLayer(Layers::Water);
  EXPECT_EQ(a->layer(), 11);

  Marker* m1 = root->AddComponent<Marker>();
  // Sits on the inactive object, so m2 shows up only in the search that includes inactive ones.
  Marker* m2 = hidden->AddComponent<Marker>();
  Marker* m3 = other->AddComponent<Marker>();
  // Instance-id order, which is creation order.
  EXPECT_EQ(EngineObject::FindObjectsByType<Marker>(), (std::vector<Marker*>{m1, m3}));
  EXPECT_EQ(EngineObject::FindObjectsByType<Marker>(FindObjectsInactive::Include, FindObjectsSortMode::InstanceID),
            (std::vector<Marker*>{m1, m2, m3}));
  EXPECT_LT(m1->GetInstanceID(), m3->GetInstanceID());
  EXPECT_EQ(EngineObject::FindFirstObjectByType<Marker>(), m1);
  EXPECT_EQ(EngineObject::FindObjectsByType(object::TypeOf<Marker>(), FindObjectsInactive::Exclude,
                                            FindObjectsSortMode::InstanceID)
                .size(),
            2u);
  EXPECT_EQ(EngineObject::FindByInstanceId(m2->GetInstanceID()), m2);
}

// The frames add up to 0.02, 0.04 and 0.06 seconds. The object destroyed without a delay is gone
// after the first, while the one with a delay of 0.05 outlives the second and goes in the third.
TEST_F(SceneObjectTest, DestroyIsDeferredToTheEndOfTheFrameAndDelaysCount) {
  auto now = SceneObject::Create("now");
  auto later = SceneObject::Create("later");
  auto child = Child("child", now);
  // Held separately, because a destroyed object gives up its components and the pointer must stay
  // usable for the check below.
  Ref<Transform> childTransform(child->transform());
  WeakRef<SceneObject> weak(child.get());
  EngineObject::Destroy(now.get());
  EngineObject::Destroy(later.get(), 0.05f);
  EXPECT_TRUE(EngineObject::IsAlive(now.get()));
  EXPECT_TRUE(now->IsPendingDestroy());
  // Destruction is pending but has not happened, so the weak reference still resolves.
  EXPECT_EQ(weak.Get(), child.get());
  clock.StepFrame(0.02);
  // The child is still allocated through the local reference, so this shows that a weak reference
  // follows the object's life and not its memory.
  EXPECT_EQ(weak.Get(), nullptr);
  EXPECT_FALSE(EngineObject::IsAlive(now.get()));
  EXPECT_FALSE(EngineObject::IsAlive(child.get()));  // children go with their parent
  EXPECT_FALSE(EngineObject::IsAlive(childTransform.get()));
  EXPECT_TRUE(EngineObject::IsAlive(later.get()));
  clock.StepFrame(0.02);
  EXPECT_TRUE(EngineObject::IsAlive(later.get()));
  clock.StepFrame(0.02);
  EXPECT_FALSE(EngineObject::IsAlive(later.get()));
  // Destroyed objects have left the scene's root list too, not just become unusable.
  EXPECT_EQ(Scene::GetActive().rootCount(), 0);
  // Still allocated (held here), and every member says why it cannot be used.
  EXPECT_THROW(now->transform(), MissingReferenceException);
  EXPECT_THROW(child->AddComponent<Marker>(), MissingReferenceException);
  try {
    now->SetActive(true);
    FAIL();
  } catch (const MissingReferenceException& e) {
    EXPECT_NE(std::string(e.what()).find("'SceneObject' has been destroyed"), std::string::npos);
  }
}

TEST_F(SceneObjectTest, ScenesOwnTheirRootsAndKeepObjectsAcrossUnloads) {
  Scene first = Scene::GetActive();
  EXPECT_EQ(first.name(), Scene::kDefaultSceneName);
  auto kept = SceneObject::Create("kept");
  auto lost = SceneObject::Create("lost");
  auto keptChild = Child("keptChild", kept);
  // Passing the transform of a child covers both the step from component to object and the climb
  // to the root.
  EngineObject::DontDestroyOnLoad(keptChild->transform());  // moves the whole root
  EXPECT_EQ(kept->scene(), Scene::DontDestroyOnLoadScene());
  EXPECT_EQ(keptChild->scene(), Scene::DontDestroyOnLoadScene());
  // The search by name covers the DontDestroyOnLoad scene as well.
  EXPECT_EQ(SceneObject::Find("keptChild"), keptChild.get());

  Scene second = Scene::Create("Second");
  EXPECT_TRUE(Scene::SetActive(second));
  auto inSecond = SceneObject::Create("inSecond");
  EXPECT_EQ(inSecond->scene(), second);
  // Parenting moves an object into its parent's scene.
  lost->transform()->SetParent(inSecond->transform());
  EXPECT_EQ(lost->scene(), second);

  std::vector<std::string> unloaded;
  Scene::sceneUnloaded().Add([&](Scene s) { unloaded.push_back(s.name()); });
  EXPECT_TRUE(Scene::Unload(second));
  EXPECT_FALSE(EngineObject::IsAlive(inSecond.get()));
  EXPECT_FALSE(EngineObject::IsAlive(lost.get()));
  EXPECT_TRUE(EngineObject::IsAlive(kept.get()));
  EXPECT_EQ(unloaded, (std::vector<std::string>{"Second"}));
  // The unloaded scene was the active one, so the remaining scene has taken over.
  EXPECT_EQ(Scene::GetActive(), first);
  EXPECT_FALSE(Scene::Unload(Scene::DontDestroyOnLoadScene()));
  EXPECT_FALSE(second.IsValid());

  // A new scene under the same name has a new handle.
  Scene again = Scene::Create("Second");
  EXPECT_NE(again.handle(), second.handle());
  // The two are the first scene and the new "Second".
  EXPECT_EQ(Scene::Loaded().size(), 2u);  // DontDestroyOnLoad is not listed
  EXPECT_TRUE(Scene::MoveSceneObjectToScene(kept.get(), again));
  // The child was not moved itself; it follows its root.
  EXPECT_EQ(keptChild->scene(), again);
  EXPECT_FALSE(Scene::MoveSceneObjectToScene(keptChild.get(), first));  // not a root
}

// Covers two refusals of the lookup by type, then a second Initialize with an object still in
// place.
TEST_F(SceneObjectTest, AddComponentByRegisteredTypeAndReloadClearsEverything) {
  auto o = SceneObject::Create("o");
  // An object has one transform from the start, so a second is refused.
  EXPECT_EQ(o->AddComponent(object::TypeOf<Transform>()), nullptr);
  EXPECT_EQ(o->AddComponent(object::TypeOf<Scene>()), nullptr);  // not a component
  size_t before = EngineObject::LiveObjectCount();
  Engine::Initialize();  // a reload
  EXPECT_FALSE(EngineObject::IsAlive(o.get()));
  // Compared loosely because the new start may create objects of its own.
  EXPECT_LT(EngineObject::LiveObjectCount(), before);
  // The reload leaves a single listed scene.
  EXPECT_EQ(Scene::Loaded().size(), 1u);
}

}  // namespace
}  // namespace corvend::engine
