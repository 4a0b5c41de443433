/*
 * Exercises scene protection against real engine scenes, objects and in-memory bundles. The
 * fixture resets the static protection state and attaches its listeners, so tests only create,
 * load or unload scenes and then ask what a Game or Protected context may reach. The cases cover
 * name matching, handle tracking, the read-access marker, objects kept across loads, objects that
 * are not blocked, and reserved names from foreign bundles. A last test checks that nested context
 * scopes restore what they replaced.
 */
#include "bridge/luau_protection.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::bridge {
namespace {

using engine::LoadSceneMode;
using engine::Scene;
using engine::SceneObject;
using object::Ref;

// Protection state is static and outlives a test, so it is reset both before and after each one.
class ProtectionTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Reset comes before the listeners are attached: it zeroes the tokens, and the set-up
    // subscribes only where a token is zero.
    LuauProtection::ResetOnReload();
    LuauProtection::SetupProtectedSceneHandleListener();
  }
  void TearDown() override {
    // Listeners are removed first, so unloading bundles and resetting the scene manager no longer
    // reach the protection handlers.
    LuauProtection::ResetOnReload();
    engine::AssetBundle::UnloadAllAssetBundles(true);
    engine::SceneManager::Reset();
    EngineTest::TearDown();
  }
  // Raises both the created and the loaded event for one scene, as a real load does, but with no
  // bundle involved. A reserved name is therefore accepted as the program's own.
  static Scene Load(const std::string& name) {
    Scene s = Scene::Create(name);
    Scene::NotifyLoaded(s, LoadSceneMode::Additive);
    return s;
  }
  // An object `depth` levels under a root named rootName, in `scene`.
  static SceneObject* Chain(Scene scene, const std::vector<std::string>& names, std::vector<Ref<SceneObject>>& keep) {
    // Each name becomes a child of the one before it, and the last object is returned; an empty
    // list gives null. The references go into keep because the returned pointer doesn't own its
    // object.
    SceneObject* parent = nullptr;
    for (const std::string& n : names) {
      Ref<SceneObject> o = SceneObject::Create(n);
      // Only the root is moved to the scene; its descendants join it by being parented.
      if (parent == nullptr) Scene::MoveSceneObjectToScene(o.get(), scene);
      else o->transform()->SetParent(parent->transform());
      parent = o.get();
      keep.push_back(o);
    }
    return parent;
  }
};

TEST(ProtectedSceneNames, WholeNameIgnoringCase) {
  // "CoreScene1" and "Main Menu" each differ from a reserved name by one character, which shows
  // that neither a prefix nor a loose match is enough.
  const std::vector<std::pair<std::string, bool>> cases{
      {"CoreScene", true},  {"MainMenu", true},      {"LOGIN", true},        {"Disconnected", true},
      {"corvendupdateapp", true}, {"DontDestroyOnLoad", true}, {"CoreScene1", false}, {"Main Menu", false},
      {"", false},          {"Lobby", false}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(LuauProtection::IsProtectedSceneName(name), expected) << name;
}

TEST_F(ProtectionTest, SetFollowsLoadsAndUnloadsByHandle) {
  Scene menu = Load("MainMenu");
  Scene lobby = Load("Lobby");
  EXPECT_TRUE(LuauProtection::IsProtectedScene(menu));
  EXPECT_FALSE(LuauProtection::IsProtectedScene(lobby));
  // The number is saved because the scene is about to be unloaded; Scene(oldHandle) then asks
  // about the same handle afterwards.
  const int oldHandle = menu.handle();
  Scene::Unload(menu);
  EXPECT_FALSE(LuauProtection::IsProtectedScene(Scene(oldHandle)));
  Scene again = Load("mainmenu");
  // A scene loaded again under the same name has a new handle, so protection has to come from the
  // new events and not from a leftover entry.
  EXPECT_NE(again.handle(), oldHandle);
  EXPECT_TRUE(LuauProtection::IsProtectedScene(again));
  // One entry, though the scene raised both a created and a loaded event and an earlier one was
  // unloaded.
  EXPECT_EQ(LuauProtection::ProtectedSceneCount(), 1u);
}

TEST_F(ProtectionTest, GameReachesOnlyParentOrGrandparentUnderGameReadAccess) {
  Scene menu = Load("MainMenu");
  std::vector<Ref<SceneObject>> keep;
  // Each Chain call builds a separate root, so the repeated "GameReadAccess" names are different
  // objects and not one shared tree.
  SceneObject* root = Chain(menu, {"Root"}, keep);
  SceneObject* child = Chain(menu, {"GameReadAccess", "Child"}, keep);
  SceneObject* grandchild = Chain(menu, {"GameReadAccess", "A", "Grandchild"}, keep);
  SceneObject* deep = Chain(menu, {"GameReadAccess", "A", "B", "Deep"}, keep);
  SceneObject* named = Chain(menu, {"GameReadAccess"}, keep);
  struct Case {
    SceneObject* object;
    bool blockedForGame;
  };
  // Child has the marker as parent and Grandchild has it as grandparent, so both are open. Deep
  // has parent B and grandparent A, one level too far, and the marker object itself has no parent
  // at all.
  for (const Case& c : std::vector<Case>{{root, true}, {child, false}, {grandchild, false}, {deep, true}, {named, true}}) {
    EXPECT_EQ(LuauProtection::IsAccessBlocked(LuauContext::Game, c.object), c.blockedForGame) << c.object->name();
    EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Protected, c.object)) << c.object->name();
  }
  // A component is judged by its object; a transform is a component.
  const engine::EngineObject* rootTransform = root->transform();
  EXPECT_TRUE(LuauProtection::IsAccessBlocked(LuauContext::Game, rootTransform));
  EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Game, static_cast<const engine::EngineObject*>(child->transform())));
}

TEST_F(ProtectionTest, ObjectsKeptAcrossLoadsAreThePlatformsOwn) {
  // "Arena" is not reserved, so the kept object becomes blocked only through its move to the
  // DontDestroyOnLoad scene. Player stays behind as the control.
  Scene game = Load("Arena");
  std::vector<Ref<SceneObject>> keep;
  SceneObject* kept = Chain(game, {"Console"}, keep);
  SceneObject* stays = Chain(game, {"Player"}, keep);
  engine::EngineObject::DontDestroyOnLoad(kept);
  ASSERT_EQ(kept->scene().name(), "DontDestroyOnLoad");
  EXPECT_TRUE(LuauProtection::IsProtectedScene(kept->scene()));
  EXPECT_TRUE(LuauProtection::IsAccessBlocked(LuauContext::Game, kept));
  EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Protected, kept));
  EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Game, stays));
}

TEST_F(ProtectionTest, AssetsNullAndDestroyedObjectsAreNeverBlocked) {
  Scene menu = Load("MainMenu");
  std::vector<Ref<SceneObject>> keep;
  SceneObject* gone = Chain(menu, {"Gone"}, keep);
  // The reference in keep holds the memory, so gone can still be passed in after the engine object
  // is destroyed.
  engine::EngineObject::DestroyImmediate(gone);
  // A mesh is an engine object but neither a scene object nor a component, so it reaches the
  // final, unblocked return.
  Ref<engine::Mesh> mesh = object::MakeRef<engine::Mesh>("mesh");
  EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Game, static_cast<const engine::EngineObject*>(nullptr)));
  EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Game, gone));
  EXPECT_FALSE(LuauProtection::IsAccessBlocked(LuauContext::Game, mesh.get()));
}

TEST_F(ProtectionTest, ReservedNameFromAnotherBundleIsRefused) {
  // The reserved name is in the scene's own text; the path says only menu.scene. Both bundles use
  // this same text, so the bundle name is what separates refusal from acceptance.
  const std::string sceneText =
      R"({"format": "corvend-scene", "version": 1, "name": "MainMenu", "objects": []})";
  auto bundleWith = [&](const std::string& bundle, const std::string& path) {
    engine::BundleWriter writer(bundle);
    writer.AddScene(path, sceneText);
    return engine::AssetBundle::LoadFromMemory(writer.WriteMemory());
  };
  Ref<engine::AssetBundle> creator = bundleWith("creator/scenes", "assets/creator/menu.scene");
  ASSERT_TRUE(creator);
  // Loaded beforehand so that the refused Single load has something it could wrongly unload.
  Scene lobby = Load("Lobby");
  int loadedEvents = 0;
  const auto token = Scene::sceneLoaded().Add([&](Scene, LoadSceneMode) { ++loadedEvents; });
  // Refused before it exists: no loaded event, and a Single load leaves the others alone.
  Scene refused = engine::SceneManager::LoadScene("assets/creator/menu.scene", LoadSceneMode::Single);
  Scene::sceneLoaded().Remove(token);
  EXPECT_FALSE(refused.IsValid()) << "a creator's scene must not take a reserved name";
  EXPECT_EQ(loadedEvents, 0);
  EXPECT_TRUE(lobby.isLoaded());
  EXPECT_EQ(LuauProtection::ProtectedSceneCount(), 0u);
  EXPECT_TRUE(Logged(engine::LogType::Error, "reserved for the platform's own scenes"));

  // The bundle is named as the platform's before its scene is loaded, because the load filter
  // checks the name during the load.
  LuauProtection::AddPlatformBundle("core/scenes");
  Ref<engine::AssetBundle> core = bundleWith("core/scenes", "assets/core/menu.scene");
  ASSERT_TRUE(core);
  Scene accepted = engine::SceneManager::LoadScene("assets/core/menu.scene", LoadSceneMode::Additive);
  ASSERT_TRUE(accepted.IsValid());
  EXPECT_TRUE(LuauProtection::IsProtectedScene(accepted));
}

TEST(ScopedContextTest, RestoresThePreviousContextOnReturn) {
  // The context is global to the process, so the starting value is set here and not taken from an
  // earlier test.
  core::CallContext::CurrentContext = LuauContext::Game;
  {
    ScopedContext outer(LuauContext::Protected);
    EXPECT_EQ(core::CallContext::CurrentContext, LuauContext::Protected);
    {
      ScopedContext inner(LuauContext::Game);
      EXPECT_EQ(core::CallContext::CurrentContext, LuauContext::Game);
    }
    // The inner scope must bring back Protected, the value it found, and not a fixed default of
    // Game.
    EXPECT_EQ(core::CallContext::CurrentContext, LuauContext::Protected);
  }
  EXPECT_EQ(core::CallContext::CurrentContext, LuauContext::Game);
}

}  // namespace
}  // namespace corvend::bridge
