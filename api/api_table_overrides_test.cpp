// The overriding API classes of the table called by real scripts: the script's calls of
// Probe reach the override under test with the plugin's own argument records, results
// go back onto the script's thread, and refusals are logged with the call answering
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/animator_override_controller_api.h"
#include "api/api_registration.h"
#include "api/event_system_api.h"
#include "api/frame_timing_manager_api.h"
#include "api/gradient_api.h"
#include "api/particle_system_api.h"
#include "api/renderer_api.h"
#include "api/scene_manager_api.h"
#include "api/terrain_data_api.h"
#include "api/visual_element_api.h"
#include "api/volume_profile_api.h"
#include "bridge/bridge_services.h"
#include "bridge/luau_protection.h"
#include "core/luau_values.h"
#include "core/testing/plugin_test_host.h"
#include "core/thread_data_manager.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/animation_clip.h"
#include "platform/engine/media/gradient.h"
#include "platform/engine/media/light.h"
#include "platform/engine/media/particle_system.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/visual_element.h"
#include "platform/physics/terrain/terrain.h"

namespace corvend::api {
namespace {

using core::LuauContext;
namespace luau_values = core::luau_values;
using core::ThreadDataManager;
using core::testing::PluginTestHost;
using core::testing::RecordedCall;
using object::MakeRef;
using object::Ref;
using object::Value;

// A test sets `target` and `gifts`, passes the API under test to Run, then checks the printed
// text, `answers`, `taken` and the log. The fields keep gathering over several Run calls in one
// test, so a test that wants only the later answers clears `answers` itself.
class TableOverrides : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterApiTypes();
    host().Clear();
    ThreadDataManager::OnStartup();
  }
  // Goes in reverse of SetUp: the host and thread data are dealt with while the engine base is
  // still up, and the base goes down last.
  void TearDown() override {
    host().Clear();
    ThreadDataManager::OnStartup();
    EngineTest::TearDown();
  }
  static PluginTestHost& host() { return PluginTestHost::Get(); }

  // Runs `source` to its end. Probe:Get(name) gives the script `gifts[name]`,
  // Probe:Take(...) keeps its arguments in `taken`, and every other Probe call goes to
  // `api`: as a member call on `target` (held by the script as `targetId`, as the bridge
  // names it) when one is set, else as a static call. The answer is what the script
  // printed, one line each.
  std::string Run(core::BaseLuaAPIClass& api, const std::string& source, LuauContext context = LuauContext::Game) {
    // The handler stays set after Run returns. That is why `context`, a parameter, is captured by
    // value, while `api` and the fixture's fields are reached by reference and must outlive
    // further script calls.
    host().onCall = [&, context](void* thread, RecordedCall& call) -> int32_t {
      const auto n = static_cast<int32_t>(call.types.size());
      if (call.methodName == "Get") {
        // `at` throws for a name the test never put in `gifts`, so a misspelt gift cannot pass as
        // nil. A call without arguments looks up the empty name.
        luau_values::WritePropertyToThreadObject(thread, gifts.at(call.data.empty() ? "" : StringOf(call, 0)));
        return 1;
      }
      if (call.methodName == "Take") {
        // Each argument is turned back into a value from the same types, raw data and sizes an
        // override receives. Nothing is pushed, so the script gets no results.
        for (int32_t i = 0; i < n; ++i)
          taken.push_back(luau_values::GetParameterAsObject(i, n, call.types.data(), call.rawData.data(),
                                                         call.sizes.data(), thread));
        return 0;
      }
      // Names the held id for as long as this local lives, so it has to be declared before the
      // override call and stay in scope until it ends. With -1 the call has no held id.
      const bridge::MemberOverrideTarget held(targetId);
      answers.push_back(
          target.IsNull()
              ? api.OverrideStaticMethod(context, thread, call.methodName, n, call.types, call.rawData, call.sizes)
              : api.OverrideMemberMethod(context, thread, target, call.methodName, n, call.types, call.rawData,
                                         call.sizes));
      // A negative answer means the override did not take the call. There is no engine member to
      // fall back on here, so the script gets zero results, while `answers` keeps the raw number
      // and lets a test tell -1 from 0.
      return answers.back() < 0 ? 0 : answers.back();
    };
    void* thread = host().NewThread(source);
    EXPECT_EQ(core::LuauPlugin::RunThread(thread, 0), 0) << host().Printed();
    std::string out;
    // Drops the host's prefix up to the first colon. A line without a colon is kept whole, because
    // npos + 1 wraps round to 0.
    for (const std::string& line : host().prints) out += line.substr(line.find(':') + 1) + "\n";
    // Luau's print puts tabs between values; with spaces the expected text can be written as "0
    // 1000".
    for (char& c : out)
      if (c == '\t') c = ' ';
    // Without this, a second Run in the same test would return the first one's lines again.
    host().prints.clear();
    return out;
  }
  // `i` must be below the number of arguments; the Get branch checks for an empty list before it
  // asks for argument 0.
  static std::string StringOf(const RecordedCall& call, size_t i) {
    return std::string(call.data[i].begin(), call.data[i].end());
  }
  // Adds 1 for each error line containing `part`. The count covers the whole test so far and not
  // just the last Run.
  size_t Errors(const std::string& part) const {
    size_t n = 0;
    for (const auto& [type, line] : logged) n += type == engine::LogType::Error && line.find(part) != std::string::npos;
    return n;
  }

  std::map<std::string, Value> gifts;
  std::vector<Value> taken;
  // One raw result for each call that reached the override, in call order. Get and Take are
  // handled by the fixture and leave no entry.
  std::vector<int32_t> answers;
  Value target;
  int32_t targetId = -1;
};

TEST_F(TableOverrides, SetMaterialReplacesASlotOrAppendsOnceAndRefusesANegativeIndex) {
  Ref<engine::SceneObject> holder = engine::SceneObject::Create("mesh");
  auto* renderer = holder->AddComponent<engine::MeshRenderer>();
  auto a = MakeRef<engine::Material>(nullptr), b = MakeRef<engine::Material>(nullptr);
  auto fresh = MakeRef<engine::Material>(nullptr);
  renderer->SetSharedMaterials({a, b});
  target = Value(renderer);
  gifts["m"] = Value(fresh);
  RendererAPI api;

  // Index 5 on a renderer with two slots gives three slots, not six: an index past the end appends
  // once and leaves no empty slots between.
  Run(api, "local m = Probe:Get('m') Probe:SetSharedMaterial(5, m)");
  ASSERT_EQ(renderer->sharedMaterials().size(), 3u);
  EXPECT_EQ(renderer->sharedMaterials()[2], fresh);
  EXPECT_EQ(renderer->sharedMaterials()[0], a);

  // These three refusals follow the 0 from the first Run, which is still in `answers`; hence the
  // expected 0, -1, -1, -1.
  Run(api, "local m = Probe:Get('m') Probe:SetSharedMaterial(-1, m) Probe:SetSharedMaterial(0) "
           "Probe:SetSharedMaterial(0, 7)");
  EXPECT_EQ(answers, (std::vector<int32_t>{0, -1, -1, -1})) << "a negative index, one parameter or a non-material";
  EXPECT_EQ(renderer->sharedMaterials().size(), 3u);

  // The instance form works on the renderer's own copies: the other slots stay copies.
  answers.clear();
  Run(api, "local m = Probe:Get('m') Probe:SetMaterial(1, m)");
  const auto slots = renderer->sharedMaterials();
  ASSERT_EQ(slots.size(), 3u);
  // The given material itself lands in slot 1, compared by reference, while slot 0 no longer holds
  // `a` but an instance made for this renderer.
  EXPECT_EQ(slots[1], fresh);
  EXPECT_NE(slots[0], a);
  EXPECT_TRUE(renderer->IsInstanceMaterial(slots[0].get()));
}

TEST_F(TableOverrides, GetLatestTimingsGivesUpToAThousandZeroRecords) {
  FrameTimingManagerAPI api;
  // The extra parentheses matter: in Luau `(f())` is cut or filled to exactly one value, so a call
  // that pushes nothing prints nil. 1000 is still accepted and 1001 is the first count refused.
  EXPECT_EQ(Run(api, R"(
    print(#Probe:GetLatestTimings(0), #Probe:GetLatestTimings(1000))
    print((Probe:GetLatestTimings(1001)), (Probe:GetLatestTimings(-1)), (Probe:GetLatestTimings(1, 2)))
    Probe:Take(Probe:GetLatestTimings(2)[2])
  )"),
            "0 1000\nnil nil nil\n");
  // 1001 and -1 share one message, which makes two; the call with two parameters has a message of
  // its own.
  EXPECT_EQ(Errors(std::string(FrameTimingManagerAPI::kTooManyError)), 2u);
  EXPECT_EQ(Errors(std::string(FrameTimingManagerAPI::kCountError)), 1u);
  ASSERT_EQ(taken.size(), 1u);
  const auto* record = taken[0].TryGet<engine::FrameTiming>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->cpuFrameTime, 0);
  // A method name the override does not know answers -1, unlike the logged refusals above.
  EXPECT_EQ(Run(api, "print((Probe:Other()))"), "nil\n");
  EXPECT_EQ(answers.back(), -1);
}

TEST_F(TableOverrides, QFindsTheFirstElementByNameAndQueryTakesOneParameter) {
  auto root = MakeRef<engine::VisualElement>("root");
  auto first = MakeRef<engine::VisualElement>("item");
  auto second = MakeRef<engine::TemplateContainer>();
  second->name = "item";
  second->AddToClassList("big");
  root->Add(first);
  first->Add(second);
  target = Value(root);
  VisualElementAPI api;

  // `first` is met before its child, so the name alone finds it. It lacks the class "big", so the
  // search with a class goes on down to `second`. Query counts both, since both are named "item".
  EXPECT_EQ(Run(api, R"(
    Probe:Take(Probe:Q("item"), Probe:Q("item", "big"))
    print(Probe:Q("nothing"), #Probe:Query("item"))
    print((Probe:Query("item", "big")), (Probe:Q()))
  )"),
            "nil 2\nnil nil\n");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].AsObject(), first.get());
  EXPECT_EQ(taken[1].AsObject(), second.get());
  // One error comes from Query with two parameters and one from Q with none.
  EXPECT_EQ(Errors(std::string(VisualElementAPI::kCountError)), 2u);
}

TEST_F(TableOverrides, SetColorChangesTheHeldValueSoLaterReadsSeeTheLastColour) {
  const Value held(engine::StyleColor(engine::Color(0, 0, 1, 1)));
  const int32_t id = ThreadDataManager::GetOrCreateObjectId(held);
  target = held;
  targetId = id;
  StyleColorAPI api;
  Run(api, "Probe:SetColor(Color.new(1, 0, 0, 1))");
  // The next call sees the held value as it is now, as the bridge hands it over.
  target = ThreadDataManager::GetObjectReference(nullptr, id);
  // The call without a colour logs an error and still answers 0, so it counts as handled and is
  // not passed on with -1.
  Run(api, "Probe:SetColor(Color.new(0, 1, 0, 0.5)) Probe:SetColor()");
  // Read back through the id and not from `target`, because the change must be visible to whoever
  // looks the id up next.
  const Value after = ThreadDataManager::GetObjectReference(nullptr, id);
  const auto* colour = after.TryGet<engine::StyleColor>();
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->value, engine::Color(0, 1, 0, 0.5f));
  EXPECT_EQ(ThreadDataManager::HighestIssuedId(), id) << "the held value changed under its id; no new one";
  EXPECT_EQ(answers, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(Errors(std::string(StyleColorAPI::kCountError)), 1u);
}

TEST_F(TableOverrides, SetColorRefusesOutsideAMemberCallOnAHeldValue) {
  const Value held(engine::StyleColor(engine::Color(0, 0, 1, 1)));
  const int32_t id = ThreadDataManager::GetOrCreateObjectId(held);
  target = held;  // no id named for the call
  StyleColorAPI api;
  Run(api, "Probe:SetColor(Color.new(1, 0, 0, 1))");
  // The refusal answers 0 and logs; the checks below make sure that neither the stored colour nor
  // the highest id moved.
  EXPECT_EQ(answers, std::vector<int32_t>{0});
  EXPECT_EQ(Errors(std::string(StyleColorAPI::kUnreachableError)), 1u);
  EXPECT_EQ(ThreadDataManager::GetObjectReference(nullptr, id).TryGet<engine::StyleColor>()->value,
            engine::Color(0, 0, 1, 1));
  EXPECT_EQ(ThreadDataManager::HighestIssuedId(), id) << "no id is made for it";
}

TEST_F(TableOverrides, KeyFactoriesMakeZeroedKeysUpToTheirLimitAndRefuseNegativeCounts) {
  GradientAPI api;
  // The limit is static and shared by all tests, so the old value is kept and put back. Lowering
  // it to 4 lets a count of 1000000 show the cut without a large array.
  const int32_t limit = GradientAPI::maxKeyCount;
  GradientAPI::maxKeyCount = 4;
  EXPECT_EQ(Run(api, R"(
    local colours = Probe:CreateColorKeyArray(3)
    print(#colours, #Probe:CreateAlphaKeyArray(0), #Probe:CreateAlphaKeyArray(1000000))
    print((Probe:CreateColorKeyArray(-1)), (Probe:CreateAlphaKeyArray(-5)))
    Probe:Take(colours[3])
  )"),
            "3 0 4\nnil nil\n");
  // Restored before the first ASSERT, which would leave the test early on failure and let the
  // lowered limit reach other tests.
  GradientAPI::maxKeyCount = limit;
  EXPECT_EQ(Errors("needs a count of 0 or more"), 2u);
  ASSERT_EQ(taken.size(), 1u);
  const auto* key = taken[0].TryGet<engine::GradientColorKey>();
  ASSERT_NE(key, nullptr);
  // Alpha is 0 as well, so a fresh key is fully transparent and not opaque black.
  EXPECT_EQ(key->color, engine::Color(0, 0, 0, 0));
  EXPECT_EQ(key->time, 0);
}

TEST_F(TableOverrides, EmitAtPositionEmitsAtThePointUpToItsLimit) {
  Ref<engine::SceneObject> holder = engine::SceneObject::Create("sparks");
  auto* system = holder->AddComponent<engine::ParticleSystem>();
  // Raised far above the counts used here, so that the system's own cap cannot hide the limit
  // under test.
  system->main.maxParticles = 1'000'000;
  target = Value(system);
  ParticleSystemAPI api;
  const int32_t limit = ParticleSystemAPI::maxEmitCount;
  ParticleSystemAPI::maxEmitCount = 50;
  // The negative count emits nothing, which leaves 3 particles.
  Run(api, "Probe:EmitAtPosition(3, Vector3.new(1, 2, 3)) Probe:EmitAtPosition(-4, Vector3.new(0, 0, 0))");
  EXPECT_EQ(system->particleCount(), 3);
  Run(api, "Probe:EmitAtPosition(2000000000, Vector3.new(0, 0, 0))");
  ParticleSystemAPI::maxEmitCount = limit;
  // The request for two billion is cut to the limit of 50, and 3 + 50 = 53.
  EXPECT_EQ(system->particleCount(), 53);

  // A null target makes Run take the static path, which MakeEmitParams is called through.
  target = Value();
  Run(api, "Probe:Take(Probe:MakeEmitParams())");
  ASSERT_EQ(taken.size(), 1u);
  const auto* params = taken[0].TryGet<engine::EmitParams>();
  ASSERT_NE(params, nullptr);
  EXPECT_FALSE(params->positionSet);
  EXPECT_FALSE(params->applyShapeToPosition);
}

TEST_F(TableOverrides, RemoveTreeRemovesOneTreeAndAnIndexOutsideRemovesNone) {
  auto data = MakeRef<physics::TerrainData>();
  for (int i = 0; i < 3; ++i) {
    physics::TreeInstance tree;
    tree.prototypeIndex = i;
    data->AddTree(tree);
  }
  target = Value(data);
  TerrainDataAPI api;
  // Removing index 1 leaves two trees, so index 2, valid a moment earlier, is now outside, as is
  // -1. Both errors therefore name 2 trees.
  Run(api, "Probe:RemoveTree(1) Probe:RemoveTree(2) Probe:RemoveTree(-1)");
  ASSERT_EQ(data->treeInstanceCount(), 2);
  // Prototype indexes 0 and 2 remain in that order: the middle tree went and the last moved down.
  EXPECT_EQ(data->GetTreeInstance(0).prototypeIndex, 0);
  EXPECT_EQ(data->GetTreeInstance(1).prototypeIndex, 2);
  EXPECT_EQ(Errors("is outside the 2 trees"), 2u);
}

TEST_F(TableOverrides, VolumeProfilesEventSystemsAndOverrideControllers) {
  auto profile = MakeRef<engine::VolumeProfile>();
  target = Value(profile);
  VolumeProfileAPI volumes;
  // GetDepthOfField pushes nothing, yet print shows nil, because a call that is not last in an
  // argument list is adjusted to one value.
  EXPECT_EQ(Run(volumes, "print(Probe:GetDepthOfField(), #Probe:GetVolumeComponents())"), "nil 0\n");
  EXPECT_EQ(answers, (std::vector<int32_t>{0, 1})) << "no depth of field: nothing pushed";
  auto vignette = profile->Add("Vignette");
  auto dof = profile->Add(std::string(VolumeProfileAPI::kDepthOfField));
  Run(volumes, "Probe:Take(Probe:GetDepthOfField()) local all = Probe:GetVolumeComponents() Probe:Take(all[1], all[2])");
  // One value from the first Take and two from the second. The component list follows the order in
  // which they were added.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].AsObject(), dof.get());
  EXPECT_EQ(taken[1].AsObject(), vignette.get());
  EXPECT_EQ(taken[2].AsObject(), dof.get());

  Ref<engine::SceneObject> holder = engine::SceneObject::Create("events");
  auto* events = holder->AddComponent<engine::EventSystem>();
  events->SetSelectedGameObject(holder.get());
  target = Value(events);
  EventSystemAPI eventsApi;
  EXPECT_EQ(Run(eventsApi, "Probe:ClearSelected() print((Probe:RaycastAll(5)))"), "nil\n");
  EXPECT_EQ(events->currentSelectedGameObject(), nullptr);
  EXPECT_EQ(answers.back(), -1) << "RaycastAll without pointer data is left to the engine's member";

  auto controller = MakeRef<engine::AnimatorController>();
  auto walk = MakeRef<engine::AnimationClip>("Walk"), run = MakeRef<engine::AnimationClip>("Run");
  engine::AnimatorState state;
  state.name = "walk";
  state.motion = walk;
  controller->AddLayer("Base").states.push_back(state);
  auto over = MakeRef<engine::AnimatorOverrideController>(controller);
  target = Value(over);
  gifts["run"] = Value(run);
  AnimatorOverrideControllerAPI overrides;
  // Clips are named by the original clip, "Walk", and not by the state, "walk". The name "Nothing"
  // matches no clip and adds none, so the clip list still holds just `run`.
  Run(overrides, "Probe:SetClip('Walk', Probe:Get('run')) Probe:SetClip('Nothing', Probe:Get('run'))");
  EXPECT_EQ(over->Get("Walk"), run);
  EXPECT_EQ(over->animationClips(), std::vector<Ref<engine::AnimationClip>>{run});
}

// Scene-manager calls from Game that would load, make, unload or activate a platform scene,
// move objects into one or unload one by a single-mode load are refused; the same calls from Protected, and calls on the
// game's own scenes, go on to the engine's members (-1).
TEST_F(TableOverrides, GameScriptsCannotTouchPlatformScenesThroughTheSceneManager) {
  const int menuIndex = engine::SceneManager::RegisterBuiltInScene("MainMenu", {}, [](engine::Scene) {});
  const int levelIndex = engine::SceneManager::RegisterBuiltInScene("Level", {}, [](engine::Scene) {});
  // Set up before the scenes are loaded; the ASSERT below confirms that the menu then counts as
  // protected, which every refusal here depends on.
  bridge::LuauProtection::SetupProtectedSceneHandleListener();
  // Additive mode keeps both scenes loaded together. The single-mode refusals need the menu to be
  // loaded, since they are about unloading it.
  const engine::Scene menu = engine::SceneManager::LoadScene("MainMenu", engine::LoadSceneMode::Additive);
  const engine::Scene level = engine::SceneManager::LoadScene("Level", engine::LoadSceneMode::Additive);
  ASSERT_TRUE(bridge::LuauProtection::IsProtectedScene(menu));
  Ref<engine::SceneObject> ours = engine::SceneObject::Create("ours");
  engine::SceneManager::MoveSceneObjectToScene(ours.get(), level);
  Ref<engine::SceneObject> theirs = engine::SceneObject::Create("theirs");
  engine::SceneManager::MoveSceneObjectToScene(theirs.get(), menu);
  gifts["menu"] = Value(menu);
  gifts["level"] = Value(level);
  gifts["ours"] = Value(ours);
  gifts["theirs"] = Value(theirs);
  SceneManagerAPI api;

  // Twelve scene-manager calls, not counting the Get calls. The menu is named by exact name, other
  // case, build index and path, so that no spelling gets past the check.
  const std::string refused = "local menuIndex = " + std::to_string(menuIndex) + R"(
    Probe:LoadScene("MainMenu") Probe:LoadSceneAsync("mainmenu", 1) Probe:LoadScene(menuIndex)
    Probe:LoadSceneAsync("Assets/Scenes/MainMenu.scene") Probe:CreateScene("CoreScene")
    Probe:UnloadSceneAsync("MainMenu") Probe:UnloadSceneAsync(Probe:Get("menu"))
    Probe:SetActiveScene(Probe:Get("menu")) Probe:MoveSceneObjectToScene(Probe:Get("ours"), Probe:Get("menu"))
    Probe:MoveSceneObjectToScene(Probe:Get("theirs"), Probe:Get("level"))
    Probe:LoadScene("Level") Probe:LoadSceneAsync("Level", 0)
  )";
  Run(api, refused);
  EXPECT_EQ(answers, std::vector<int32_t>(12, 0));
  // Four calls try to load the menu, but only two are expected to log this exact text, as the
  // comparison is case-sensitive.
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to load protected scene \"MainMenu\" from context Game"), 2u);
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to create protected scene \"CoreScene\""), 1u);
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to unload protected scene"), 2u);
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to activate protected scene \"MainMenu\""), 1u);
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to move an object into protected scene \"MainMenu\""), 1u);
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to move the protected SceneObject \"theirs\""), 1u);
  // Leaving the mode out and passing 0 both mean single mode, so each of the two "Level" loads
  // would push the menu out.
  EXPECT_EQ(Errors("[Corvend] Access denied when trying to load a scene in single mode from context Game: it would "
                   "unload protected scene \"MainMenu\""),
            2u);
  EXPECT_EQ(ours->scene(), level);

  answers.clear();
  Run(api, refused, LuauContext::Protected);
  EXPECT_EQ(answers, std::vector<int32_t>(12, -1));
  answers.clear();
  // Mode 1 is additive and unloads nothing. "CoreScene2" passes although it begins with the
  // protected "CoreScene", so that name is not matched as a prefix. Looking the menu up by name is
  // passed on too.
  Run(api, "local levelIndex = " + std::to_string(levelIndex) + R"(
    Probe:LoadScene("Level", 1) Probe:LoadSceneAsync(levelIndex, 1) Probe:CreateScene("CoreScene2") Probe:UnloadSceneAsync("Level")
    Probe:SetActiveScene(Probe:Get("level")) Probe:MoveSceneObjectToScene(Probe:Get("ours"), Probe:Get("level"))
    Probe:GetSceneByName("MainMenu")
  )");
  EXPECT_EQ(answers, std::vector<int32_t>(7, -1));
  bridge::LuauProtection::ResetOnReload();
}

}  // namespace
}  // namespace corvend::api
