// Script components against a recording stand-in for the plugin: which component calls
// the plugin sees, in which order, with which property records.

#include "core/corvend_component.h"

#include <gtest/gtest.h>

#include "core/testing/component_test_scripts.h"

#include <map>
#include <memory>
#include <string>

#include "core/core_startup.h"
#include "core/corvend_script.h"
#include "core/i_asset_bridge.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_state.h"
#include "core/testing/log_capture.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::core {
namespace {

using engine::SceneObject;

// Looks up a plugin function by its symbol name and casts it to F. The cast checks nothing, so F
// must match the function's real signature. An unresolved symbol throws with its name as the text,
// so the failing test says which one is absent.
template <class F>
F Control(const char* name) {
  auto fn = reinterpret_cast<F>(detail::ResolvePluginSymbol(name));
  if (fn == nullptr) throw std::runtime_error(name);
  return fn;
}
// Returns a copy, so a journal a test has already taken does not change when the recording goes on
// or is cleared.
std::string Journal() { return Control<const char* (*)()>("ComponentPluginJournal")(); }
void ClearJournal() { Control<void (*)()>("ComponentPluginClear")(); }
// Call this before creating the component: a starting component asks the plugin about method 15
// once, right after Initialize, and a later definition would come after that question.
void Define(CorvendComponentUpdateType type) { Control<void (*)(int32_t)>("ComponentPluginDefine")(type); }

// Builds a property that points at another component. In the journal such a reference reads as
// ref(object id, component id), or nil(-1) when it is empty.
LuauMetadataProperty Reference(std::string name, CorvendComponent* target) {
  LuauMetadataProperty p;
  p.name = std::move(name);
  p.type = "CorvendBehaviour";
  p.serializedObject = object::Ref<object::Object>(target);
  return p;
}

// Starts and shuts down the engine around each test. The literal ids in the expected journals
// depend on that: in each test the first component is 10000000 and the first object carrying one
// is 1.
class ComponentTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first SetUp. The library path has to be set before a plugin symbol is
  // needed, and the types and start-up hooks have to be registered before the engine is
  // initialised.
  static void SetUpTestSuite() {
    LuauPluginNative::SetLibraryPath(CORVEND_COMPONENT_PLUGIN_PATH);
    engine::RegisterEngineTypes();
    physics::RegisterPhysicsTypes();
    RegisterComponentTypes();
    RegisterCoreStartupHooks();
    RegisterComponentStartupHooks();
  }

  // The host object must be ready before a test creates components; if the assertion fails, gtest
  // skips the test body. The journal is cleared last, so calls made while the host starts do not
  // show up in the tests' exact comparisons.
  void SetUp() override {
    engine::Engine::Initialize();
    log_ = std::make_shared<testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    hostObject_ = SceneObject::Create("LuauCore");
    hostObject_->AddComponent<LuauCore>();
    ASSERT_TRUE(LuauCore::IsReady());
    LuauScript::AssetBridge = &scripts_;
    script_ = scripts_.Add("Assets/Game/Spinner.ts");
    ClearJournal();
  }

  // Undoes the process-wide settings, including those a test made itself, such as the object type
  // filter. The asset bridge points into this fixture, so it must be gone before the fixture is.
  // The log handler goes last and still hears the shutdown.
  void TearDown() override {
    LuauScript::AssetBridge = nullptr;
    SetObjectTypeFilter(nullptr);
    CorvendComponent::IsPlatformScene = nullptr;
    engine::Engine::Shutdown();
    LuauState::ShutdownAll();
    LuauCore::onResetInstance.Clear();
    engine::Debug::logger().SetLogHandler(nullptr);
  }

  // A component on an inactive object, so its properties can be set before it wakes.
  CorvendComponent* Dormant(const char* name, LuauContext context = LuauContext::Game) {
    // The object is made inactive before the component is added, because on an active object the
    // component starts inside Create and would miss properties, scene or flags set afterwards.
    object::Ref<SceneObject> go = SceneObject::Create(name);
    go->SetActive(false);
    objects_.push_back(go);
    return CorvendComponent::Create(go.get(), script_, context);
  }

  testing::ComponentScripts scripts_;
  CorvendScript* script_ = nullptr;
  std::shared_ptr<testing::LogCapture> log_;
  object::Ref<SceneObject> hostObject_;
  // Holds the Dormant objects in creation order, so objects_[0] belongs to the first Dormant call
  // of a test. The references also keep the objects alive while the tests use plain component
  // pointers.
  std::vector<object::Ref<SceneObject>> objects_;
};

// Journal lines begin with context, object id and component id. "Update 1 1 10000001 5 0 safe" is
// therefore context 1 (Game), object 1, the second component, update type 5.
TEST_F(ComponentTest, CreationEnablingAndFirstFrameReachThePluginInOrder) {
  engine::ManualClock clock;
  object::Ref<SceneObject> go = SceneObject::Create("Spinner");
  CorvendComponent* first = CorvendComponent::Create(go.get(), script_, LuauContext::Game);
  CorvendComponent* second = CorvendComponent::Create(go.get(), script_, LuauContext::Game);
  EXPECT_EQ(first->GetCorvendComponentId(), 10'000'000);
  EXPECT_EQ(second->GetCorvendComponentId(), 10'000'001);
  EXPECT_EQ(CorvendBehaviourRootV2::GetId(go.get()), 1);
  EXPECT_EQ(CorvendComponent::ComponentIdToScriptName().at(10'000'000), "Assets/Game/Spinner.ts");
  clock.StepFrame(0.02);
  // The whole text is compared, so an extra call fails as surely as a missing one. The first
  // component completes its start before the second begins, while the type 5 updates come after
  // both starts, in creation order.
  EXPECT_EQ(Journal(),
            "PinThread\n"
            "Prewarm 1 1 10000000 transform\n"
            "Initialize 1 1 10000000\n"
            "HasMethod 1 1 10000000 15\n"
            "Update 1 1 10000000 6 0 safe\n"
            "SetEnabled 1 1 10000000 1\n"
            "Update 1 1 10000000 1 0 safe\n"
            "PinThread\n"
            "Prewarm 1 1 10000001 transform\n"
            "Initialize 1 1 10000001\n"
            "HasMethod 1 1 10000001 15\n"
            "Update 1 1 10000001 6 0 safe\n"
            "SetEnabled 1 1 10000001 1\n"
            "Update 1 1 10000001 1 0 safe\n"
            "Update 1 1 10000000 5 0 safe\n"
            "Update 1 1 10000001 5 0 safe\n");
  EXPECT_EQ(CorvendBehaviourRootV2::GetComponent(1, 10'000'001), second);
  // An unknown component id on a known object and a known component id under an unknown object
  // both give null.
  EXPECT_EQ(CorvendBehaviourRootV2::GetComponent(1, 10'000'002), nullptr);
  EXPECT_EQ(CorvendBehaviourRootV2::GetComponent(7, 10'000'000), nullptr);

  // Destroying one of two keeps the object's id; destroying the last drops it.
  ClearJournal();
  engine::EngineObject::DestroyImmediate(first);
  // The script hears of the disabling (type 2) and then type 7 while the plugin still knows the
  // component. Remove comes after those, and the thread is unpinned before it is destroyed.
  EXPECT_EQ(Journal(),
            "SetEnabled 1 1 10000000 0\n"
            "Update 1 1 10000000 2 0 safe\n"
            "Update 1 1 10000000 7 0 safe\n"
            "Remove 1 1 10000000\n"
            "UnpinThread\n"
            "DestroyThread\n");
  ASSERT_TRUE(CorvendBehaviourRootV2::HasId(go.get()));
  // The list still holds two ids although one component is destroyed, so its size must not be read
  // as the number of living components.
  EXPECT_EQ(CorvendBehaviourRootV2::ComponentIds(1)->size(), 2u);
  EXPECT_EQ(CorvendComponent::ComponentIdToScriptName().count(10'000'000), 0u);
  engine::EngineObject::DestroyImmediate(second);
  EXPECT_FALSE(CorvendBehaviourRootV2::HasId(go.get()));
  EXPECT_EQ(CorvendBehaviourRootV2::GetSceneObject(1), nullptr);
}

TEST_F(ComponentTest, ReferencedComponentsHandOverTheirPropertiesFirst) {
  CorvendComponent* a = Dormant("A");
  CorvendComponent* b = Dormant("B");
  CorvendComponent* c = Dormant("C");
  a->metadata.properties.push_back(Reference("partner", b));
  LuauMetadataProperty list;
  list.name = "crew";
  list.type = "Array";
  list.items.emplace();
  list.items->type = "CorvendBehaviour";
  // One empty string stands beside each object reference, which keeps the two lists equally long.
  // The null second reference must keep its place in the array and arrive as nil(-1).
  list.items->serializedItems = {"", ""};
  list.items->objectRefs = {object::Ref<object::Object>(c), nullptr};
  a->metadata.properties.push_back(list);
  b->metadata.properties.push_back(Reference("partner", a));  // mutual
  // Only A is woken. B and C are still inactive, yet A's hand-over makes them hand over first, and
  // the loop between A and B must end instead of recursing.
  objects_[0]->SetActive(true);
  const std::string journal = Journal();
  // A starts first, so it hands over last; B sees A's address, A sees B's and C's.
  const size_t initA = journal.find("Initialize 1 1 10000000");
  // B refers to A before A has been initialised, so ids have to be assigned ahead of the
  // hand-over. The expected order is B, C, A.
  const size_t initB = journal.find("Initialize 1 2 10000001 partner=ref(1,10000000)");
  const size_t initC = journal.find("Initialize 1 3 10000002\n");
  ASSERT_NE(initA, std::string::npos) << journal;
  ASSERT_NE(initB, std::string::npos) << journal;
  ASSERT_NE(initC, std::string::npos) << journal;
  EXPECT_LT(initB, initC);
  EXPECT_LT(initC, initA);
  EXPECT_NE(journal.find("Initialize 1 1 10000000 partner=ref(2,10000001) crew=[ref(3,10000002),nil(-1)]"),
            std::string::npos)
      << journal;
  // Position 0 means that A's own thread is pinned and prewarmed before anything happens for B or
  // C; only its Initialize waits for them.
  EXPECT_EQ(journal.find("PinThread\nPrewarm 1 1 10000000"), 0u);
  // Each initialises once, even when woken later.
  ClearJournal();
  objects_[1]->SetActive(true);
  EXPECT_EQ(Journal().find("Initialize"), std::string::npos);
}

TEST_F(ComponentTest, AContextResetSilencesTheComponent) {
  object::Ref<SceneObject> go = SceneObject::Create("Quiet");
  CorvendComponent* component = CorvendComponent::Create(go.get(), script_, LuauContext::Game);
  ASSERT_NE(component->thread, nullptr);
  // The reset clears the component's thread pointer. The journal is emptied after it, so the final
  // check covers just the disabling, enabling and destroying, which for a running component would
  // each reach the plugin.
  LuauCore::ResetContext(LuauContext::Game);
  EXPECT_EQ(component->thread, nullptr);
  ClearJournal();
  component->SetEnabled(false);
  component->SetEnabled(true);
  engine::EngineObject::DestroyImmediate(component);
  EXPECT_EQ(Journal(), "");
}

// A script changing `enabled` reaches the component through the host's callback, by the
// object's component id.
TEST_F(ComponentTest, TheScriptsEnabledWriteReachesTheComponent) {
  using SetEnabledFn = ComponentSetEnabledCallback (*)();
  // The plugin returns the callback it was given by the host, and the test calls that directly,
  // taking the same way in as a script's write.
  const ComponentSetEnabledCallback setEnabled = Control<SetEnabledFn>("RecordingPluginComponent")();
  ASSERT_NE(setEnabled, nullptr);
  engine::ManualClock clock;
  object::Ref<SceneObject> go = SceneObject::Create("Switch");
  CorvendComponent* component = CorvendComponent::Create(go.get(), script_, LuauContext::Game);
  clock.StepFrame(0.02);
  const int32_t id = CorvendBehaviourRootV2::GetId(go.get());
  const int32_t componentId = component->GetCorvendComponentId();
  ASSERT_TRUE(component->enabled());

  setEnabled(nullptr, id, componentId, 0);
  EXPECT_FALSE(component->enabled());
  setEnabled(nullptr, id, componentId, 1);
  EXPECT_TRUE(component->enabled());

  log_->lines.clear();
  // Neither call may touch the real component. With a known object but an unknown component the
  // message can name the object, "Switch"; with an unknown object there is only the id to report.
  setEnabled(nullptr, id, componentId + 1, 0);
  setEnabled(nullptr, id + 100, componentId, 0);
  EXPECT_TRUE(component->enabled());
  EXPECT_TRUE(log_->Has("Could not set component " + std::to_string(componentId + 1) +
                        " enabled to 0 for Switch"));
  EXPECT_TRUE(log_->Has("Could not find SceneObject by id " + std::to_string(id + 100) +
                        " while trying to set enabled state"));
}

TEST_F(ComponentTest, MissingScriptsAreReportedAndEveryEventIgnored) {
  object::Ref<SceneObject> go = SceneObject::Create("Lost");
  go->SetActive(false);
  auto* noAsset = go->AddComponent<CorvendComponent>();
  noAsset->scriptPath = "Assets/Game/Gone.ts";
  CorvendScript* orphan = scripts_.Add("Assets/Game/Orphan.ts");
  auto* noCode = CorvendComponent::Create(go.get(), orphan, LuauContext::Game);
  // Create is given a registered script, which is then swapped for one never added to the asset
  // bridge. The object is still inactive, so the component wakes with the swapped script and has
  // an asset but no code.
  object::Ref<CorvendScript> stray = object::MakeRef<CorvendScript>();
  stray->m_path = "Assets/Game/NotShipped.lua";
  noCode->script = stray;
  noCode->scriptPath = "Assets/Game/NotShipped.ts";
  go->SetActive(true);
  // Deactivating sends the disable events too, and these must stay as silent as the wake did.
  go->SetActive(false);
  EXPECT_TRUE(log_->Has("Could not find compiled script from asset bundle 'Assets/Game/Gone.ts' for "
                        "SceneObject Lost (Missing Script Asset) - have you done a full publish of this game?"));
  // The archive is searched by the lower-cased path, so "Assets/Game/NotShipped.lua" is reported
  // as "assets/game/notshipped.lua".
  EXPECT_TRUE(log_->Has("Could not find compiled script in code archive 'assets/game/notshipped.lua' for "
                        "SceneObject Lost (Missing Runtime Script Code)"));
  EXPECT_EQ(Journal(), "");
  EXPECT_EQ(noAsset->thread, nullptr);
}

TEST_F(ComponentTest, PlatformScenesRunProtectedUnlessForced) {
  engine::Scene menu = engine::Scene::Create("MainMenu");
  CorvendComponent* raised = Dormant("Raised");
  CorvendComponent* forced = Dormant("Forced");
  forced->forceContext = true;
  // The move happens while the objects are inactive, since the context is settled from the scene
  // when the component wakes.
  for (const auto& go : objects_) engine::Scene::MoveSceneObjectToScene(go.get(), menu);
  objects_[0]->SetActive(true);
  objects_[1]->SetActive(true);
  EXPECT_EQ(raised->context, LuauContext::Protected);
  EXPECT_EQ(forced->context, LuauContext::Game);
  // The first number is the context: 2 for the raised component and 1 for the forced one. Object
  // ids run on across contexts, so the forced one is object 2 even though it is the first in Game.
  EXPECT_NE(Journal().find("Prewarm 2 1 10000000"), std::string::npos);
  EXPECT_NE(Journal().find("Prewarm 1 2 10000001"), std::string::npos);
}

TEST_F(ComponentTest, AReservedSceneNameFromACreatorsBundleRaisesNothing) {
  // Read from a bundle: the scene has a file path and no build index.
  engine::Scene creators = engine::Scene::Create("MainMenu", "assets/bundles/creator/mainmenu.scene");
  CorvendComponent* component = Dormant("Sneaky");
  engine::Scene::MoveSceneObjectToScene(objects_[0].get(), creators);
  objects_[0]->SetActive(true);
  EXPECT_EQ(component->context, LuauContext::Game);
  EXPECT_EQ(Journal().find("Prewarm 2"), std::string::npos) << Journal();

  // With the platform's answer installed, its own bundle's scene is raised.
  CorvendComponent::IsPlatformScene = [](const engine::Scene& s) {
    // Only the path decides here. "assets/bundles/platform/corescene.scene" matches the prefix,
    // while "assets/bundles/creator/mainmenu.scene" does not, whatever the scene is called.
    return s.path().starts_with("assets/bundles/platform/");
  };
  engine::Scene own = engine::Scene::Create("CoreScene", "assets/bundles/platform/corescene.scene");
  CorvendComponent* trusted = Dormant("Trusted");
  CorvendComponent* mimic = Dormant("Mimic");
  engine::Scene::MoveSceneObjectToScene(objects_[1].get(), own);
  engine::Scene::MoveSceneObjectToScene(objects_[2].get(), creators);
  objects_[1]->SetActive(true);
  objects_[2]->SetActive(true);
  // Cleared only after both objects have woken, because the function is consulted during the wake.
  CorvendComponent::IsPlatformScene = nullptr;
  EXPECT_EQ(trusted->context, LuauContext::Protected);
  EXPECT_EQ(mimic->context, LuauContext::Game);
}

TEST_F(ComponentTest, RefusedObjectTypesAreLeftOutOfTheHandOver) {
  // Allows the single type "Transform" in either context. Of the three properties below, "secret"
  // is refused by its own type and "many" by its element type, which leaves "pivot".
  SetObjectTypeFilter([](std::string_view type, LuauContext) { return type == "Transform"; });
  CorvendComponent* component = Dormant("Holder");
  const auto objectProperty = [&](const char* name, const char* type) {
    LuauMetadataProperty p;
    p.name = name;
    p.type = "object";
    p.objectType = type;
    return p;
  };
  component->metadata.properties.push_back(objectProperty("secret", "LuauCore"));
  component->metadata.properties.push_back(objectProperty("pivot", "Transform"));
  LuauMetadataProperty list = objectProperty("many", "");
  list.type = "Array";
  list.items.emplace();
  list.items->type = "object";
  list.items->objectType = "LuauCore";
  list.items->serializedItems = {""};
  // A live object is used, so the array is dropped for its element type and not for being empty.
  list.items->objectRefs = {object::Ref<object::Object>(LuauCore::Instance())};
  component->metadata.properties.push_back(list);
  objects_[0]->SetActive(true);
  // The newline right after pivot shows that nothing follows it. It is nil(-1) because the
  // property was given a type but no object.
  EXPECT_NE(Journal().find("Initialize 1 1 10000000 pivot=nil(-1)\n"), std::string::npos) << Journal();
  EXPECT_TRUE(log_->Has("[Corvend] Skipping CorvendBehaviour property \"secret\": Type \"LuauCore\" is not allowed"));
  EXPECT_TRUE(log_->Has("[Corvend] Skipping CorvendBehaviour property \"many\": Type \"LuauCore\" is not allowed"));
  EXPECT_EQ(component->metadata.properties.size(), 3u);  // the component's own list is kept

  // A later write goes to the component's own context.
  ClearJournal();
  LuauMetadataProperty speed;
  speed.name = "speed";
  speed.type = "number";
  speed.serializedValue = "4.5";
  // Changing the context after the start shows that WriteProperty reads it at the time of the
  // write: the journal line begins with 2, not 1.
  component->context = LuauContext::Protected;
  component->WriteProperty(speed);
  EXPECT_EQ(Journal(), "Write 2 1 10000000 speed=4.5\n");
}

TEST_F(ComponentTest, AFailedPropertyHandOverSendsNoRecords) {
  CorvendComponent* broken = Dormant("Broken");
  LuauMetadataProperty odd;
  odd.name = "odd";
  // This type name is not a known one, so it is logged as "CorvendUnknown" and the hand-over
  // fails. Prewarm has already happened by then, but Initialize and the type 6 update must not
  // follow.
  odd.type = "Widget";
  broken->metadata.properties.push_back(odd);
  objects_[0]->SetActive(true);
  EXPECT_NE(Journal().find("Prewarm 1 1 10000000"), std::string::npos);
  EXPECT_EQ(Journal().find("Initialize"), std::string::npos) << Journal();
  EXPECT_EQ(Journal().find("Update 1 1 10000000 6"), std::string::npos) << Journal();
  EXPECT_TRUE(log_->Has("Unexpected null component property \"odd\":\"CorvendUnknown\" value"));
  // The next hand-over starts from clean scratch memory.
  CorvendComponent* fine = Dormant("Fine");
  LuauMetadataProperty label;
  label.name = "label";
  label.type = "string";
  label.serializedValue = "ok";
  fine->metadata.properties.push_back(label);
  objects_[1]->SetActive(true);
  // The failed component keeps object id 1, so this one is object 2. The label comes directly
  // after the ids, with nothing left over from "odd".
  EXPECT_NE(Journal().find("Initialize 1 2 10000001 label='ok'\n"), std::string::npos) << Journal();
}

TEST_F(ComponentTest, ContactsReachTheScriptWithTheirRecord) {
  engine::ManualClock clock;
  object::Ref<SceneObject> wall = SceneObject::Create("Wall");
  wall->AddComponent<physics::BoxCollider>();
  CorvendComponent::Create(wall.get(), script_, LuauContext::Game);
  EXPECT_EQ(wall->GetComponent<CorvendComponentTriggerEvents>(), nullptr);  // no stay method
  object::Ref<SceneObject> ball = SceneObject::Create("Ball");
  ball->AddComponent<physics::BoxCollider>();
  // Without gravity the ball stays where the test puts it, so contact begins and ends only through
  // the two position changes.
  ball->AddComponent<physics::Rigidbody>()->SetUseGravity(false);
  ball->transform()->SetPosition({0.9f, 0, 0});
  ClearJournal();
  // The boxes touch at x = 0.9 and are far apart at x = 50. Three frames of 0.05 give 0.15 seconds
  // of simulated time for each position to be noticed.
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  ball->transform()->SetPosition({50, 0, 0});
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  const std::string journal = Journal();
  const size_t enter = journal.find("Collision 1 1 10000000 8 object");
  const size_t exit = journal.find("Collision 1 1 10000000 10 object");
  ASSERT_NE(enter, std::string::npos) << journal;
  ASSERT_NE(exit, std::string::npos) << journal;
  EXPECT_LT(enter, exit);
  // Type 14 is the trigger entry, and neither box is a trigger. The spaces around the number keep
  // it from matching inside a longer one.
  EXPECT_EQ(journal.find(" 14 "), std::string::npos) << journal;
}

TEST_F(ComponentTest, TriggerOverlapsReachTheScript) {
  // Defined before Create, so the component finds the stay method at its start and adds the
  // trigger events component that the wall in the contact test goes without.
  Define(CorvendTriggerStay);
  engine::ManualClock clock;
  object::Ref<SceneObject> volume = SceneObject::Create("Volume");
  volume->AddComponent<physics::BoxCollider>()->SetIsTrigger(true);
  CorvendComponent* component = CorvendComponent::Create(volume.get(), script_, LuauContext::Game);
  EXPECT_NE(volume->GetComponent<CorvendComponentTriggerEvents>(), nullptr);
  object::Ref<SceneObject> ball = SceneObject::Create("Ball");
  ball->AddComponent<physics::BoxCollider>();
  ball->AddComponent<physics::Rigidbody>()->SetUseGravity(false);
  ball->transform()->SetPosition({0.2f, 0, 0});
  ClearJournal();
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  ball->transform()->SetPosition({50, 0, 0});
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  const std::string journal = Journal();
  const size_t enter = journal.find("Collision 1 1 10000000 14 object");
  const size_t stay = journal.find("Collision 1 1 10000000 15 object");
  const size_t exit = journal.find("Collision 1 1 10000000 16 object");
  ASSERT_NE(enter, std::string::npos) << journal;
  ASSERT_NE(stay, std::string::npos) << journal;
  ASSERT_NE(exit, std::string::npos) << journal;
  // Stay may be reported many times; find gives the first one, which has to lie between the entry
  // (14) and the exit (16).
  EXPECT_LT(enter, stay);
  EXPECT_LT(stay, exit);
  (void)component;
}

}  // namespace
}  // namespace corvend::core
