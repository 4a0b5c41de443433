/*
 * Exercises the Bridge functions scripts call, in two groups. Plain tests cover text stripping,
 * the low-end decision and array factories, which work on passed values and need no engine. The
 * rest share a fixture that loads one protected scene and one game scene, then switches the
 * calling context to compare what Game and Protected callers may see or change. Calling context,
 * size limits and scene registry are static state, so a test that changes them has to leave them
 * restored for the next one.
 */
#include "api/bridge_utility.h"

#include "api/android_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/luau_protection.h"
#include "core/call_context.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::api {
namespace {

using core::LuauContext;
using engine::Scene;
using engine::SceneObject;

// Tags are cut by plain text search, not parsed. In the link row the cut ends at the '>' inside
// the quotes, so b"> stays as text. In "<<b>b>" removing the inner "<b>" joins the remains into a
// new "<b>", which is removed as well.
TEST(RemoveRichText, StripsMarkupInItsOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<color=#ff0000>Red</color> <b>Bold</b>", "Red Bold"},
      {"<noparse>word</noparse>", "<noparse>word"},        // no value: only the closing goes
      {"<color=red word", "<color=red word"},               // no '>' after the opening: left
      {"a <sprite name=\"coin\"> b", "a  b"},
      {"<s>gone</s>", "gone"},
      {"<size=12><i>x</i></size><u>y</u>", "xy"},
      {"<B>case</B>", "<B>case</B>"},                        // case-sensitive
      {"<link=\"a>b\">t</link>", "b\">t"},                     // through the first '>'
      {"<sprite index=3><sprite=1>", ""},
      {"<<b>b>", ""},                                         // the search restarts after a removal
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Bridge::RemoveRichText(in), out) << in;
}

TEST(RemoveRichText, StepsAsGiven) {
  EXPECT_EQ(Bridge::RemoveRichTextTag("<u>a</u><u>", "u", false), "<u>a<u>");  // closings only
  // The opening form needs "=" and a value, so the bare "<mark>" at the end survives while
  // "</mark>" is dropped.
  EXPECT_EQ(Bridge::RemoveRichTextDynamicTag("<mark=#ff>m</mark><mark>", "mark"), "m<mark>");
}

TEST(IsLowEndDevice, FirstMatchingTestAnswers) {
  // Passes each check, so when a case below changes one field, a true result can come from that
  // field alone.
  const DeviceFigures strong{"AMD Ryzen 9 7950X", "NVIDIA GeForce RTX 4080", 32000, 16000};
  auto with = [&](auto change) {
    DeviceFigures f = strong;
    change(f);
    return Bridge::IsLowEndDevice(f);
  };
  EXPECT_FALSE(Bridge::IsLowEndDevice(strong));
  EXPECT_TRUE(with([](DeviceFigures& f) { f.processorType = "Intel(R) Celeron(R) N4020"; }));
  EXPECT_TRUE(with([](DeviceFigures& f) { f.processorType = "Intel Atom x5"; }));
  EXPECT_TRUE(with([](DeviceFigures& f) { f.graphicsDeviceName = "Intel(R) UHD Graphics 620"; }));
  EXPECT_TRUE(with([](DeviceFigures& f) { f.graphicsDeviceName = "Mesa HD Graphics 4000"; }));
  // Both memory limits are exclusive: 7999 MB counts as low-end, exactly 8000 does not, and
  // graphics memory behaves the same at 2000.
  EXPECT_TRUE(with([](DeviceFigures& f) { f.systemMemoryMB = 7999; }));
  EXPECT_FALSE(with([](DeviceFigures& f) { f.systemMemoryMB = 8000; }));
  EXPECT_TRUE(with([](DeviceFigures& f) { f.graphicsMemoryMB = 1999; }));
  EXPECT_FALSE(with([](DeviceFigures& f) { f.graphicsMemoryMB = 2000; }));
}

TEST(BridgeFactories, ArraysAreZeroFilledAndBounded) {
  EXPECT_EQ(Bridge::MakeIntArray(3), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_TRUE(Bridge::MakeFloatArray(0).empty());
  EXPECT_EQ(Bridge::MakeColorArray(2)[1], engine::Color(0, 0, 0, 0));
  // A negative size and an oversized one raise different exception types, so callers can tell them
  // apart.
  EXPECT_THROW(Bridge::MakeVector3Array(-1), std::invalid_argument);
  // The limit itself is still allowed: with 10 set, 10 elements succeed and 11 throw.
  BridgeLimits::maxArrayLength = 10;
  EXPECT_EQ(Bridge::MakeFloatArray(10).size(), 10u);
  EXPECT_THROW(Bridge::MakeFloatArray(11), std::length_error);
  // There is no fixture here to restore the limit, and leaving it at 10 would affect later tests.
  BridgeLimits::Reset();
}

class BridgeSceneTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    bridge::LuauProtection::ResetOnReload();
    // Installed before the loads below, so the listener is in place when their load notifications
    // go out.
    bridge::LuauProtection::SetupProtectedSceneHandleListener();
    core_ = Load("CoreScene");
    game_ = Load("Arena");
    // Making the protected scene active gives GetActiveScene something to withhold from Game
    // callers.
    engine::SceneManager::SetActiveScene(core_);
  }
  void TearDown() override {
    // Several tests finish as Protected; without this the next one would start with those rights.
    core::CallContext::CurrentContext = LuauContext::Game;
    BridgeLimits::Reset();
    bridge::LuauProtection::ResetOnReload();
    // Objects are released while the scene manager and engine are still up; the base teardown
    // comes last.
    keep_.clear();
    engine::SceneManager::Reset();
    EngineTest::TearDown();
  }
  static Scene Load(const std::string& name) {
    Scene s = Scene::Create(name);
    Scene::NotifyLoaded(s, engine::LoadSceneMode::Additive);
    return s;
  }
  // The returned pointer is borrowed: keep_ holds the reference until TearDown, and growth of the
  // vector moves the references, not the objects.
  SceneObject* Make(Scene scene, const std::string& name) {
    keep_.push_back(SceneObject::Create(name));
    Scene::MoveSceneObjectToScene(keep_.back().get(), scene);
    return keep_.back().get();
  }
  // Fills each slot with its own non-null material, so a cleared slot can be told from an
  // untouched one.
  engine::Renderer* WithMaterials(Scene scene, int count) {
    auto* r = Make(scene, "Mesh")->AddComponent<engine::MeshRenderer>();
    std::vector<engine::Ref<engine::Material>> ms;
    for (int i = 0; i < count; ++i) ms.push_back(engine::MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit)));
    r->SetSharedMaterials(ms);
    return r;
  }
  static void As(LuauContext c) { core::CallContext::CurrentContext = c; }

  Scene core_, game_;
  std::vector<engine::Ref<SceneObject>> keep_;
};

TEST_F(BridgeSceneTest, GameCallersNeverSeeProtectedScenes) {
  As(LuauContext::Game);
  EXPECT_FALSE(Bridge::GetActiveScene().IsValid());  // the active scene is CoreScene
  EXPECT_FALSE(Bridge::GetScene("CoreScene").IsValid());
  EXPECT_EQ(Bridge::GetScene("Arena"), game_);
  auto has = [](const std::vector<Scene>& scenes, Scene s) { return std::find(scenes.begin(), scenes.end(), s) != scenes.end(); };
  EXPECT_FALSE(has(Bridge::GetScenes(), core_));
  EXPECT_TRUE(has(Bridge::GetScenes(), game_));
  As(LuauContext::Protected);
  EXPECT_EQ(Bridge::GetActiveScene(), core_);
  EXPECT_EQ(Bridge::GetScene("CoreScene"), core_);
  EXPECT_TRUE(has(Bridge::GetScenes(), core_));
  EXPECT_TRUE(has(Bridge::GetScenes(), game_));
}

// Clearing empties a slot but keeps it, while removing shortens the list. Three materials become
// [m0, null, m2] after clearing 1, [null, m2] after removing 0, and two nulls at the end. An index
// equal to the size throws for clearing but is ignored for removal.
TEST_F(BridgeSceneTest, MaterialSlots) {
  As(LuauContext::Game);
  engine::Renderer* r = WithMaterials(game_, 3);
  Bridge::RemoveMaterial(r, 3);  // outside: nothing
  EXPECT_EQ(r->sharedMaterials().size(), 3u);
  EXPECT_THROW(Bridge::ClearMaterial(r, 3), std::out_of_range);
  Bridge::ClearMaterial(r, 1);
  // Fatal on mismatch, because the next lines index into the list.
  ASSERT_EQ(r->sharedMaterials().size(), 3u);
  EXPECT_FALSE(r->sharedMaterials()[1]);
  EXPECT_TRUE(r->sharedMaterials()[2]);
  Bridge::RemoveMaterial(r, 0);
  EXPECT_EQ(r->sharedMaterials().size(), 2u);
  Bridge::ClearAllMaterials(r);
  ASSERT_EQ(r->sharedMaterials().size(), 2u);
  EXPECT_FALSE(r->sharedMaterials()[0] || r->sharedMaterials()[1]);
}

TEST_F(BridgeSceneTest, GameCannotChangeObjectsOfProtectedScenes) {
  engine::Renderer* r = WithMaterials(core_, 2);
  SceneObject* parent = Make(core_, "Menu");
  SceneObject* child = Make(core_, "Button");
  child->transform()->SetParent(parent->transform());
  As(LuauContext::Game);
  EXPECT_THROW(Bridge::ClearMaterial(r, 0), std::runtime_error);
  EXPECT_THROW(Bridge::RemoveMaterial(r, 0), std::runtime_error);
  EXPECT_THROW(Bridge::ClearAllMaterials(r), std::runtime_error);
  EXPECT_THROW(Bridge::SetParentToSceneRoot(child->transform()), std::runtime_error);
  // The refused calls must also leave the slots and the parent as they were, so the check has to
  // come before any change.
  EXPECT_EQ(r->sharedMaterials().size(), 2u);
  EXPECT_TRUE(r->sharedMaterials()[0]);
  EXPECT_EQ(child->transform()->parent(), parent->transform());

  As(LuauContext::Protected);
  Bridge::SetParentToSceneRoot(child->transform());
  EXPECT_EQ(child->transform()->parent(), nullptr);
  // Detaching from the parent moves the object to the root of its own scene, not into another
  // scene.
  EXPECT_EQ(child->scene(), core_);
}

// Unlike the material functions, a refused move does not throw: the object stays where it is. Both
// directions are tried, into the protected scene and out of it.
TEST_F(BridgeSceneTest, MoveSceneObjectToSceneKeepsProtectedScenesApart) {
  SceneObject* gameObject = Make(game_, "Crate");
  SceneObject* menu = Make(core_, "Menu");
  As(LuauContext::Game);
  Bridge::MoveSceneObjectToScene(gameObject, core_);
  Bridge::MoveSceneObjectToScene(menu, game_);
  EXPECT_EQ(gameObject->scene(), game_);
  EXPECT_EQ(menu->scene(), core_);
  EXPECT_TRUE(Logged(engine::LogType::Log, "[Corvend] Unable to move a protected object: Menu"));
  As(LuauContext::Protected);
  Bridge::MoveSceneObjectToScene(gameObject, core_);
  EXPECT_EQ(gameObject->scene(), core_);
}

TEST_F(BridgeSceneTest, TextureFactoriesAreBounded) {
  EXPECT_EQ(Bridge::MakeDefaultRenderTexture(64, 32)->depth(), Bridge::kRenderTextureDepthBits);
  EXPECT_THROW(Bridge::MakeDefaultTexture2D(0, 4), std::invalid_argument);
  // The count includes slices: 16 x 16 x 4 is exactly 1024 and passes, 16 x 16 x 5 is 1280 and
  // throws, as does 64 x 64 with 4096.
  BridgeLimits::maxTexturePixels = 1024;
  EXPECT_EQ(Bridge::MakeDefaultTexture2DArray(16, 16, 4)->depth(), 4);
  EXPECT_THROW(Bridge::MakeDefaultTexture2DArray(16, 16, 5), std::length_error);
  EXPECT_THROW(Bridge::MakeTexture2D(64, 64, engine::TextureFormat::RGBA32, false, false), std::length_error);
}

TEST_F(BridgeSceneTest, SceneLoadTaskEndsWithTheLoad) {
  engine::SceneManager::RegisterBuiltInScene("Bonus", {}, [](Scene) {});
  engine::Ref<object::Task> loaded = Bridge::LoadSceneAsyncFromAssetBundle("Bonus", engine::LoadSceneMode::Additive);
  // An unknown name does not throw at the call; the failure shows up as a faulted task.
  engine::Ref<object::Task> missing = Bridge::LoadSceneAsyncFromAssetBundle("NoSuchScene", engine::LoadSceneMode::Additive);
  // The tasks advance with the stepped frames. The cap of 20 makes a stuck load fail the checks
  // below instead of hanging the run.
  for (int i = 0; i < 20 && !(loaded->IsCompleted() && missing->IsCompleted()); ++i) clock.StepFrame(0.1);
  EXPECT_EQ(loaded->Status(), object::TaskStatus::Completed);
  EXPECT_TRUE(engine::SceneManager::GetSceneByName("Bonus").isLoaded());
  EXPECT_EQ(missing->Status(), object::TaskStatus::Faulted);
}

TEST_F(BridgeSceneTest, AndroidActivityCallsAreRecordedAndReportNothingDone) {
  AndroidPluginContext& plugin = CorvendAndroidAPI::Plugin();
  // The plugin object outlives a single test, so earlier recorded calls would upset the count
  // below.
  plugin.Reset();
  Make(game_, "Android")->AddComponent<AndroidManager>()->context = CorvendAndroidAPI::AndroidPlayerContext::Game;
  clock.StepFrame(0.1);  // Start
  EXPECT_FALSE(plugin.ShowToast("hi"));
  // The first call comes from the component's start during the stepped frame, the second from
  // ShowToast, which is recorded even though it returned false.
  ASSERT_EQ(plugin.recordedCalls().size(), 2u);
  EXPECT_EQ(plugin.recordedCalls()[0].method, "setContext");
  EXPECT_EQ(plugin.recordedCalls()[0].argument, "2");
  EXPECT_EQ(plugin.recordedCalls()[1].method, "showToast");
  EXPECT_TRUE(Logged(engine::LogType::Log, "No Android activity"));
  plugin.Reset();
}

}  // namespace
}  // namespace corvend::api
