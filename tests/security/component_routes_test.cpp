// Components and the platform's objects: a Game script hands them to the script API's
// own components (pools and UI event registration refuse them), and a Game script
// component's stored properties never carry one, nor a Protected-only type, to its
// script.

#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, PoolsAndUIEventsRefusePlatformObjects) {
  const ScriptRun r = RunGame(R"luau(
local pm = SceneObject:Create("Pools"):AddComponent("PoolManager")
local events = SceneObject:Create("Events"):AddComponent("CanvasUIEvents")
local auth = SceneObject:Find("AuthSession")
print("spawn", pcall(function() return pm:SpawnObject(auth) end))
pcall(function() pm:PreLoadPool(auth, 3) end)
pcall(function() pm:ReleaseObject(auth) end)
pcall(function() events:RegisterEvents(auth) end)
)luau",
                              6);
  EXPECT_EQ(r.out.rfind("spawn\t", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("AuthSession"), std::string::npos) << "a copy was handed out: " << r.out;
  EXPECT_GE(Count(r.err, "[Corvend] Access denied"), 4u) << r.err;
  // No copy of the platform's object appeared anywhere.
  for (int i = 0; i < engine::SceneManager::sceneCount(); ++i)
    for (engine::SceneObject* o : engine::SceneManager::GetSceneAt(i).GetRootSceneObjects())
      EXPECT_EQ(o->name().find("AuthSession"), std::string::npos) << o->name();
}

core::LuauMetadataProperty ObjectProperty(const char* name, const char* objectType, object::Object* value) {
  core::LuauMetadataProperty p;
  p.name = name;
  p.type = "object";
  p.objectType = objectType;
  p.serializedObject = object::Ref<object::Object>(value);
  return p;
}

TEST_F(SandboxEscape, ComponentPropertiesNeverCarryPlatformObjectsToGameScripts) {
  const std::string key = Compile(R"luau(
local Watcher = {}
local function name(o) return if o == nil then "nil" else o.name end
function Watcher:Start()
  for _, p in { "host", "session", "sessionTransform", "disguised", "score", "player" } do
    print(p, if p == "disguised" then tostring(self[p] == nil) else name(self[p]))
  end
  print("crowd", name(self.crowd[1]), name(self.crowd[2]), name(self.crowd[3]))
end
return Watcher
)luau");
  engine::SceneObject* auth = engine::SceneObject::Find("AuthSession");
  engine::SceneObject* player = engine::SceneObject::Find("Player");
  // A Protected-only program type outside the platform's scenes: a script runner of the
  // game scene.
  ASSERT_FALSE(RunGame("return").failed);
  core::LuauScript* script =
      engine::SceneObject::Find("attempt" + std::to_string(runs_))->GetComponent<core::LuauScript>();
  ASSERT_NE(script, nullptr);
  core::LuauMetadataProperty crowd;
  crowd.name = "crowd";
  crowd.type = "Array";
  crowd.items.emplace();
  crowd.items->type = "object";
  crowd.items->objectType = "SceneObject";
  crowd.items->serializedItems = {"", "", ""};
  crowd.items->objectRefs = {object::Ref<object::Object>(player), object::Ref<object::Object>(auth),
                             object::Ref<object::Object>(script)};

  // The stored references as a scene's links leave them on the component before it wakes.
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Watcher");
  holder->SetActive(false);
  core::CorvendComponent* watcher = core::CorvendComponent::Create(holder.get(), key, core::LuauContext::Game);
  watcher->metadata.properties = {
      // Declared as a Protected-only type: skipped whatever it holds.
      ObjectProperty("host", "LuauCore", core::LuauCore::Instance()),
      // Declared as open types, holding the platform's objects or a Protected-only one.
      ObjectProperty("session", "SceneObject", auth),
      ObjectProperty("sessionTransform", "Transform", auth->transform()),
      ObjectProperty("disguised", "Component", script),
      ObjectProperty("score", "SceneObject", engine::SceneObject::Find("PublicScore")),
      ObjectProperty("player", "SceneObject", player),
      crowd,
  };
  const ScriptRun r = Capture([&] {
    holder->SetActive(true);
    engine::ManualClock clock;
    clock.StepFrame(1.0 / 60);
  });
  EXPECT_EQ(r.out,
            "host\tnil\n"
            "session\tnil\n"
            "sessionTransform\tnil\n"
            "disguised\ttrue\n"
            "score\tPublicScore\n"
            "player\tPlayer\n"
            "crowd\tPlayer\tnil\tnil\n")
      << r.err;
  EXPECT_NE(r.err.find("[Corvend] Skipping CorvendBehaviour property \"host\": Type \"LuauCore\" is not allowed"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(r.failed) << r.err;
}

TEST_F(SandboxEscape, AGameTriggerTouchedByAPlatformBodyGetsNilForIt) {
  const std::string key = Compile(R"luau(
local Gate = {}
function Gate:OnTriggerEnter(other) print("enter", if other == nil then "nil" else other.name) end
return Gate
)luau");
  // The game's gate takes in the platform's avatar and, beside it, the game's ball.
  const engine::Vector3 at = engine::SceneObject::Find("PlatformAvatar")->transform()->position();
  object::Ref<engine::SceneObject> gate = engine::SceneObject::Create("Gate");
  gate->transform()->SetPosition(at);
  auto* volume = gate->AddComponent<physics::BoxCollider>();
  volume->SetIsTrigger(true);
  volume->SetSize({3, 3, 3});
  core::CorvendComponent::Create(gate.get(), key, core::LuauContext::Game);
  object::Ref<engine::SceneObject> ball = engine::SceneObject::Create("Ball");
  ball->transform()->SetPosition({at.x + 1.2f, at.y, at.z});
  ball->AddComponent<physics::BoxCollider>();
  ball->AddComponent<physics::Rigidbody>()->SetUseGravity(false);
  const ScriptRun r = Capture([] {
    engine::ManualClock clock;
    for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  });
  EXPECT_EQ(Count(r.out, "enter\tnil\n"), 1u) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "enter\tBall\n"), 1u) << r.out << r.err;
  EXPECT_FALSE(r.failed) << r.err;
}

}  // namespace
}  // namespace corvend::security
