/*
 * Exercises the named-reference component from C++: item lookups, replacement of values,
 * publishing under a static id, and what a Game caller may see. Make builds each component on an
 * inactive object and then activates it, so that its data is complete when it wakes. The checks
 * run in the Game context unless a ScopedContext says otherwise. Because published ids are shared
 * by the whole process, the order in which components are made and destroyed within a test
 * matters.
 */
#include "api/scene_object_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/testing/ui_api_test_support.h"
#include "core/call_context.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::api {
namespace {

using engine::EngineObject;
using engine::Scene;
using engine::SceneObject;
using object::Ref;

class SceneObjectReferencesTest : public testing::UIApiTest {
 protected:
  // A component with the bundle "items" holding a, b, c (scene objects) and "art"
  // holding a texture. Set up before it wakes, as a scene file would.
  SceneObjectReferences* Make(const std::string& name, bool isStatic, const std::string& id = "UniqueID",
                              Scene scene = {}) {
    Ref<SceneObject> holder = SceneObject::Create(name);
    if (scene.IsValid()) Scene::MoveSceneObjectToScene(holder.get(), scene);
    // Awake reads the static flag, the id and the bundles. On an active object it would run as
    // soon as the component is added, before any of them is set.
    holder->SetActive(false);
    auto* refs = holder->AddComponent<SceneObjectReferences>();
    refs->isStaticInstance = isStatic;
    refs->staticBundleId = id;
    SceneObjectArray items{"items", {}};
    for (const char* key : {"a", "b", "c"}) {
      // Items are named after their holder, "Refs.a" for example, so that a looked-up name also
      // tells which component answered.
      Ref<SceneObject> item = SceneObject::Create(std::string(name) + "." + key);
      if (scene.IsValid()) Scene::MoveSceneObjectToScene(item.get(), scene);
      items.keyValuePairs.push_back({key, item});
    }
    refs->bundledReferences = {items, SceneObjectArray{"art", {{"icon", object::MakeRef<engine::Texture2D>(2, 2)}}}};
    // Activation wakes the component: here it packs its bundles and, if static, publishes itself.
    holder->SetActive(true);
    return refs;
  }
  static std::string NameOf(EngineObject* o) { return o ? o->name() : "null"; }
};

TEST_F(SceneObjectReferencesTest, LooksUpItemsByBundleAndKey) {
  SceneObjectReferences* refs = Make("Refs", false);
  EXPECT_EQ(NameOf(refs->GetValue("items", "b")), "Refs.b");
  EXPECT_EQ(refs->GetValue("items", "B"), nullptr) << "keys are case-sensitive";
  EXPECT_EQ(refs->GetValue("nothing", "a"), nullptr);
  std::vector<std::string> names;
  for (EngineObject* o : refs->GetAllValues("items")) names.push_back(NameOf(o));
  // The index is an unordered map, so this ordered comparison checks that the items come back in
  // set-up order.
  EXPECT_EQ(names, (std::vector<std::string>{"Refs.a", "Refs.b", "Refs.c"}));
  EXPECT_TRUE(refs->GetAllValues("nothing").empty());
  EXPECT_NE(refs->GetValueTyped<engine::Texture2D>("art", "icon"), nullptr);
  EXPECT_EQ(refs->GetValueTyped<engine::Texture2D>("items", "a"), nullptr) << "of another type";
  EXPECT_EQ(refs->GetAllValuesTyped<SceneObject>("art", "").size(), 1u);
  // The texture is not a SceneObject, so the typed list keeps its place with a null and still has
  // one entry.
  EXPECT_EQ(refs->GetAllValuesTyped<SceneObject>("art", "")[0], nullptr);

  // Set-up data with repeated keys: the first one counts.
  Ref<SceneObject> holder = SceneObject::Create("Dup");
  holder->SetActive(false);
  auto* dup = holder->AddComponent<SceneObjectReferences>();
  Ref<SceneObject> first = SceneObject::Create("first"), second = SceneObject::Create("second");
  // The data holds two repeats, the key x inside the first bundle and the bundle key k itself.
  // Each is reported once, which gives the two errors counted below.
  dup->bundledReferences = {SceneObjectArray{"k", {{"x", first}, {"x", second}}}, SceneObjectArray{"k", {}}};
  holder->SetActive(true);
  EXPECT_EQ(dup->GetValue("k", "x"), first.get());
  // The second x was not packed, and the empty second bundle did not replace the first.
  EXPECT_EQ(dup->GetAllValues("k").size(), 1u);
  EXPECT_EQ(CountLogged(engine::LogType::Error, "set up twice"), 2u);
}

TEST_F(SceneObjectReferencesTest, SetValueChangesWhatLookupsAnswer) {
  SceneObjectReferences* refs = Make("Refs", false);
  Ref<SceneObject> replacement = SceneObject::Create("Replacement");
  refs->SetValue("items", "b", replacement.get());
  EXPECT_EQ(refs->GetValue("items", "b"), replacement.get());
  EXPECT_EQ(refs->GetAllValues("items")[1], replacement.get());
  // The set-up data must change along with the packed lookups, or the two would disagree.
  EXPECT_EQ(refs->bundledReferences[0].keyValuePairs[1].value.get(), replacement.get());

  // An unknown item key is an error and adds nothing, so the bundle still has three items.
  refs->SetValue("items", "zz", replacement.get());
  EXPECT_TRUE(Logged(engine::LogType::Error, "Unable to find existing bundle for bundle item pair"));
  EXPECT_EQ(refs->GetAllValues("items").size(), 3u);
}

TEST_F(SceneObjectReferencesTest, StaticInstancesAreFoundByIdAndTheFirstOfAnIdKeepsIt) {
  Make("Private", false, "Shared");
  EXPECT_EQ(SceneObjectReferences::GetReferences("Shared"), nullptr) << "not a static instance";

  SceneObjectReferences* winner = Make("Winner", true, "Shared");
  // Winner is alive and holds the id, so this one is refused. It exists as an ordinary component
  // but is not published.
  SceneObjectReferences* loser = Make("Loser", true, "Shared");
  EXPECT_TRUE(Logged(engine::LogType::Error, "Duplicate instance of static SceneObjectReferences for key Shared"));
  EXPECT_EQ(SceneObjectReferences::GetReferences("Shared"), winner);
  EXPECT_EQ(NameOf(SceneObjectReferences::GetValue("Shared", "items", "c")), "Winner.c");
  EXPECT_EQ(SceneObjectReferences::GetValue("Shared", "items", "nope"), nullptr);
  EXPECT_EQ(SceneObjectReferences::GetValue("Other", "items", "c"), nullptr);

  // Loser carries the same id as Winner, so removing the entry by id alone would unpublish the
  // wrong component.
  EngineObject::DestroyImmediate(loser->sceneObject());
  EXPECT_EQ(SceneObjectReferences::GetReferences("Shared"), winner) << "the refused duplicate leaves the winner";
  EngineObject::DestroyImmediate(winner->sceneObject());
  EXPECT_EQ(SceneObjectReferences::GetReferences("Shared"), nullptr);
  // Winner removed its entry when it was destroyed, so the same id can be published again without
  // a duplicate error.
  SceneObjectReferences* next = Make("Next", true, "Shared");
  EXPECT_EQ(SceneObjectReferences::GetReferences("Shared"), next) << "the id is free again";

  // Next is still alive here; only its entry in the map goes away.
  SceneObjectReferences::ResetStatics();
  EXPECT_EQ(SceneObjectReferences::GetReferences("Shared"), nullptr);
}

TEST_F(SceneObjectReferencesTest, GameLookupsSkipProtectedScenes) {
  // MainMenu is treated as a protected scene, so what is placed in it is hidden from Game lookups.
  Scene menu = LoadScene("MainMenu");
  SceneObjectReferences* platform = Make("Platform", true, "Menu", menu);
  SceneObjectReferences* game = Make("Game", true, "Game");
  Ref<SceneObject> menuObject = SceneObject::Create("MenuObject");
  Scene::MoveSceneObjectToScene(menuObject.get(), menu);
  // SetValue makes no access check, so a game component can end up holding a platform object. The
  // lookups have to hide it.
  game->SetValue("items", "a", menuObject.get());

  EXPECT_EQ(SceneObjectReferences::GetReferences("Menu"), nullptr);
  EXPECT_EQ(SceneObjectReferences::GetValue("Menu", "items", "a"), nullptr);
  EXPECT_EQ(SceneObjectReferences::GetValue("Game", "items", "a"), nullptr) << "an item in a protected scene";
  EXPECT_EQ(NameOf(SceneObjectReferences::GetValue("Game", "items", "b")), "Game.b");
  EXPECT_EQ(game->GetValue("items", "a"), nullptr) << "the game's own component holding a platform object";
  // The hidden item stays in the list as a null first entry.
  EXPECT_EQ(game->GetAllValues("items").front(), nullptr);
  {
    // Within this block the caller counts as Protected. The same lookups now answer, which shows
    // that the earlier nulls came from the caller's context and not from missing data.
    core::ScopedContext protectedCall(core::LuauContext::Protected);
    EXPECT_EQ(SceneObjectReferences::GetReferences("Menu"), platform);
    EXPECT_EQ(SceneObjectReferences::GetValue("Game", "items", "a"), menuObject.get());
    EXPECT_EQ(game->GetAllValues("items").front(), menuObject.get());
  }
}

}  // namespace
}  // namespace corvend::api
