// Script components on the real plugin: a Luau class run as a component sees its
// properties, its lifecycle in order and trigger overlaps from the physics world.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/core_registration.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/testing/component_test_scripts.h"
#include "core/testing/log_capture.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_document.h"
#include "platform/engine/scene/scene_file.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::core {
namespace {

using engine::SceneObject;

// Each method prints its own name, so a test can read the order of the lifecycle from the log.
// Update and OnTriggerStay can run on many frames, so a flag on self lets each print once. Awake
// passes its properties to print as separate arguments, which come out separated by tabs.
constexpr const char* kSpinner = R"(
local Spinner = {}
function Spinner:Awake() print("Awake", self.speed, self.count, self.label, self.on, self.nothing) end
function Spinner:OnEnable() print("OnEnable") end
function Spinner:Start() print("Start", self.partner ~= nil) end
function Spinner:Update(dt)
  if not self.updated then self.updated = true; print("Update") end
end
function Spinner:OnTriggerEnter(other) print("TriggerEnter", other ~= nil) end
function Spinner:OnTriggerStay(other) if not self.stayed then self.stayed = true; print("TriggerStay") end end
function Spinner:OnTriggerExit(other) print("TriggerExit") end
function Spinner:OnDisable() print("OnDisable") end
function Spinner:OnDestroy() print("OnDestroy") end
return Spinner
)";

// Builds a property in its stored form, with the value still as text. With isInt the property also
// gets the "int" decorator without parameters, as for count, whose text "7" is expected to print
// as 7.
LuauMetadataProperty Stored(const char* name, const char* type, const char* text, bool isInt = false) {
  LuauMetadataProperty p;
  p.name = name;
  p.type = type;
  p.serializedValue = text;
  if (isInt) p.decorators.push_back({"int", {}});
  return p;
}

// Runs each test against the real plugin with a fresh engine, a captured log and a clock the test
// steps by hand. Tests judge script behaviour by what the scripts print.
class ComponentRealTest : public ::testing::Test {
 protected:
  // The plugin path and type registrations belong to the process, not to one engine run, so they
  // are set once for the suite.
  static void SetUpTestSuite() {
    LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
    physics::RegisterPhysicsTypes();
    RegisterComponentTypes();
  }

  void SetUp() override {
    engine::Engine::Initialize();
    // The component id counters and the object registry are static and outlive a fixture, so their
    // start-up hooks are called by hand before each test.
    CorvendComponent::OnReload();
    CorvendBehaviourRootV2::ResetOnLoad();
    log_ = std::make_shared<testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    // The bridge is a raw pointer to a member of this fixture, so TearDown must clear it before
    // the fixture is destroyed.
    LuauScript::AssetBridge = &scripts_;
    LuauCore::OnLoad();
    hostObject_ = SceneObject::Create("LuauCore");
    hostObject_->AddComponent<LuauCore>();
    // A fatal failure here makes the test framework skip the test body, while TearDown still runs.
    ASSERT_TRUE(LuauCore::IsReady());
  }

  void TearDown() override {
    // The engine shuts down first, while the script bridge and the log handler are still in place
    // for whatever runs during shutdown.
    engine::Engine::Shutdown();
    LuauScript::AssetBridge = nullptr;
    engine::Debug::logger().SetLogHandler(nullptr);
  }

  // Joins the captured lines into one string, so offsets returned by At can be compared to tell
  // which message came first.
  std::string Text() const {
    std::string all;
    for (const testing::LogLine& line : log_->lines) all += line.text + "\n";
    return all;
  }
  // Where the first log line holding `text` starts, or npos.
  size_t At(const std::string& text) const { return Text().find(text); }

  testing::ComponentScripts scripts_;
  std::shared_ptr<testing::LogCapture> log_;
  object::Ref<SceneObject> hostObject_;
  engine::ManualClock clock_;
};

TEST_F(ComponentRealTest, AClassRunsWithItsPropertiesLifecycleAndTriggers) {
  CorvendScript* script = scripts_.Add("Assets/Game/Spinner.lua", kSpinner);
  ASSERT_TRUE(script->m_compiled) << script->m_compilationError;

  object::Ref<SceneObject> volume = SceneObject::Create("Volume");
  volume->AddComponent<physics::BoxCollider>()->SetIsTrigger(true);
  // Keeping the object inactive holds back Awake until the properties have been filled in; on an
  // active object the script could wake without them.
  volume->SetActive(false);
  CorvendComponent* component = CorvendComponent::Create(volume.get(), script, LuauContext::Game);
  component->metadata.properties = {Stored("speed", "number", "2.5"), Stored("count", "number", "7", true),
                                    Stored("label", "string", "hello"), Stored("on", "boolean", "1"),
                                    Stored("nothing", "nil", "")};
  volume->SetActive(true);
  clock_.StepFrame(0.02);
  clock_.StepFrame(0.02);
  EXPECT_NE(component->thread, nullptr);
  // The stored texts arrive as typed Luau values: "1" for a boolean prints true, and the nil
  // property prints nil.
  ASSERT_NE(At("Awake\t2.5\t7\thello\ttrue\tnil"), std::string::npos) << Text();
  EXPECT_LT(At("Awake"), At("OnEnable"));
  // No partner property was stored, so self.partner is nil and Start prints false.
  EXPECT_LT(At("OnEnable"), At("Start\tfalse"));
  EXPECT_LT(At("Start"), At("Update"));
  // Spinner defines OnTriggerStay, so the component must have added the helper that forwards
  // persisting overlaps.
  EXPECT_NE(volume->GetComponent<CorvendComponentTriggerEvents>(), nullptr);

  object::Ref<SceneObject> ball = SceneObject::Create("Ball");
  ball->AddComponent<physics::BoxCollider>();
  ball->AddComponent<physics::Rigidbody>()->SetUseGravity(false);
  // Near the volume's centre at the origin, so the two boxes overlap. With gravity off the ball
  // stays there until it is moved away below.
  ball->transform()->SetPosition({0.2f, 0, 0});
  for (int i = 0; i < 3; ++i) clock_.StepFrame(0.05);
  ball->transform()->SetPosition({50, 0, 0});
  for (int i = 0; i < 3; ++i) clock_.StepFrame(0.05);
  ASSERT_NE(At("TriggerEnter\ttrue"), std::string::npos) << Text();
  EXPECT_LT(At("TriggerEnter"), At("TriggerStay"));
  EXPECT_LT(At("TriggerStay"), At("TriggerExit"));

  // Destroys at once instead of at a later frame, so the closing messages are already in the log
  // for the next check. The pointer must not be used afterwards.
  engine::EngineObject::DestroyImmediate(component);
  EXPECT_LT(At("OnDisable"), At("OnDestroy"));
  EXPECT_FALSE(log_->Has("Error")) << Text();
}

// Reads next.label in Awake, which gives the right text only if the referenced component was
// initialised earlier. Without a reference the `and` expression yields false, not nil.
constexpr const char* kEcho = R"(
local Echo = {}
function Echo:Awake() print("Echo", self.label, self.count, self.next ~= nil and self.next.label) end
return Echo
)";

// A scene file object: a script component with a label and a reference to component `next`.
std::string EchoObject(int id, const std::string& label, int next) {
  // Component ids start above zero here, so 0 can stand for no reference and is written as null.
  const std::string ref = next > 0 ? R"({"$ref": )" + std::to_string(next) + "}" : "null";
  // The component takes the id after its object's: object 1 holds component 2. Callers must leave
  // that id free and pass component ids, not object ids, as next.
  return R"({"id": )" + std::to_string(id) + R"(, "name": "O)" + std::to_string(id) +
         R"(", "components": [{"id": )" + std::to_string(id + 1) +
         R"(, "type": "CorvendComponent", "fields": {"scriptPath": "Assets/Game/Echo.ts"},
           "properties": {"metadata": {"name": "Echo", "properties": [
             {"name": "label", "type": "string", "serializedValue": ")" + label + R"("},
             {"name": "count", "type": "number", "decorators": ["int"], "serializedValue": "3"},
             {"name": "next", "type": "CorvendBehaviour", "serializedObject": )" + ref + "}]}}}]}";
}

std::string SceneText(const std::vector<std::string>& objects) {
  std::string text = R"({"format": "corvend-scene", "version": 1, "name": "Echoes", "objects": [)";
  for (size_t i = 0; i < objects.size(); ++i) text += (i ? "," : "") + objects[i];
  return text + "]}";
}

TEST_F(ComponentRealTest, SceneFilesCarryTheMetadataWithReferencesAndSaveItBack) {
  ASSERT_TRUE(scripts_.Add("Assets/Game/Echo.lua", kEcho)->m_compiled);
  // Objects 1 and 3; their components 2 and 4.
  const std::string text = SceneText({EchoObject(1, "first", 4), EchoObject(3, "second", 0)});
  const engine::SceneDocument doc = engine::SceneDocument::Parse(text, "echoes.scene");
  const engine::SceneFileResult made =
      engine::SceneFile::Instantiate(doc, engine::SceneManager::GetActiveScene(), "echoes.scene");
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  ASSERT_TRUE(made.errors.empty()) << made.errors.front();
  clock_.StepFrame(0.02);
  // "second" is initialised first, as the dependency of "first".
  EXPECT_NE(At("Echo\tfirst\t3\tsecond"), std::string::npos) << Text();
  EXPECT_NE(At("Echo\tsecond\t3\tfalse"), std::string::npos) << Text();

  auto* first = made.roots.at(0)->GetComponent<CorvendComponent>();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->metadata.properties.size(), 3u);
  EXPECT_TRUE(first->metadata.properties[1].HasDecorator("int"));
  EXPECT_EQ(first->metadata.properties[2].serializedObject.get(),
            made.roots.at(1)->GetComponent<CorvendComponent>());
  // Saved again, the reference is written as a reference of the file.
  std::string saved = engine::SceneFile::Save(engine::SceneManager::GetActiveScene()).ToJson();
  // Whitespace is stripped so the searches below don't depend on how the JSON is laid out.
  std::erase_if(saved, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_NE(saved.find("\"serializedValue\":\"first\""), std::string::npos) << saved;
  // Checks only that a reference was written, not which id it carries.
  EXPECT_NE(saved.find("\"serializedObject\":{\"$ref\""), std::string::npos) << saved;
}

TEST_F(ComponentRealTest, ALongDependencyChainIsCutWithAnErrorNotAStackOverflow) {
  ASSERT_TRUE(scripts_.Add("Assets/Game/Echo.lua", kEcho)->m_compiled);
  // 64 + 20 gives 84 components, enough to pass the limit when initialisation starts at the head
  // of the chain.
  constexpr int kLength = CorvendComponent::kMaxDependencyDepth + 20;
  std::vector<std::string> objects;
  // Object i has id 2i + 1 and component 2i + 2, so the next object's component is 2i + 4. For i =
  // 0 that is object 1, component 2, pointing at 4; the last, i = 83, gets 0 and ends the chain.
  for (int i = 0; i < kLength; ++i) objects.push_back(EchoObject(2 * i + 1, "n" + std::to_string(i), i + 1 < kLength ? 2 * i + 4 : 0));
  const engine::SceneFileResult made = engine::SceneFile::Instantiate(
      engine::SceneDocument::Parse(SceneText(objects), "chain.scene"), engine::SceneManager::GetActiveScene(),
      "chain.scene");
  ASSERT_TRUE(made.errors.empty());
  clock_.StepFrame(0.02);
  // The 64 in this text is kMaxDependencyDepth written out, so changing the constant means
  // changing the message here too.
  EXPECT_TRUE(log_->Has("Script component dependency chain deeper than 64 components")) << Text();
  // Every component still runs; the last one needs nothing.
  for (int i = 0; i < kLength; ++i) EXPECT_NE(At("Echo\tn" + std::to_string(i) + "\t"), std::string::npos) << i;
}

TEST_F(ComponentRealTest, DestroyingAComponentLetsGoOfItsThreadAfterAScriptErrorToo) {
  CorvendScript* fine = scripts_.Add("Assets/Game/Fine.lua", "local C = {} function C:Start() print('fine') end return C");
  CorvendScript* broken =
      scripts_.Add("Assets/Game/Broken.lua", "local C = {} function C:Start() error('boom') end return C");
  ASSERT_TRUE(fine->m_compiled && broken->m_compiled);
  object::Ref<SceneObject> a = SceneObject::Create("A");
  object::Ref<SceneObject> b = SceneObject::Create("B");
  CorvendComponent* components[] = {CorvendComponent::Create(a.get(), fine, LuauContext::Game),
                                    CorvendComponent::Create(b.get(), broken, LuauContext::Game)};
  // One frame runs Start on both components, one ending normally and one raising an error.
  clock_.StepFrame(0.02);
  ASSERT_TRUE(log_->Has("fine")) << Text();
  ASSERT_TRUE(log_->Has("boom")) << Text();
  for (CorvendComponent* component : components) {
    // Copied out first, because the component is gone by the time the thread is checked.
    void* const thread = component->thread;
    ASSERT_NE(thread, nullptr);
    engine::EngineObject::DestroyImmediate(component);
    // Gone in the plugin, not merely unpinned.
    EXPECT_THROW(LuauPlugin::PinThread(thread), LuauException);
  }
  // Releasing the threads must not have logged a failed unpin, for the broken script either.
  EXPECT_FALSE(log_->Has("UnpinThread")) << Text();
}

}  // namespace
}  // namespace corvend::core
