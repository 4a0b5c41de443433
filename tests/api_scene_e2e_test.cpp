// The scene-object API end to end through `corvend run`: a game package's scene whose
// script component finds objects by creator tag and type, walks a transform, and adds and
// gets script components by class name and by script inheritance.
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

constexpr const char* kSpawner = R"(
local Spawner = {}
local function nameOf(o) return o and (tostring(o):match("^(.*) %(")) end
function Spawner:Start()
  print("crates", #SceneObject:FindSceneObjectsWithTag("Crate"), nameOf(SceneObject:FindWithTag("Light")))
  local crate = SceneObject:Find("Crate1")
  print("compare", crate:CompareTag("Crate"), crate:CompareTag("Light"))
  local walk = {}
  for i, t in ipairs(crate:GetComponentIfExists("Transform"):GetDescendants()) do walk[i] = nameOf(t) end
  print("walk", table.concat(walk, ","))
  print("colliders", #SceneObject:FindObjectsByType("BoxCollider", 0))
  local holder = SceneObject:Create("Holder")
  local door = holder:AddCorvendComponent("Door")
  print("added", door ~= nil, holder:GetCorvendComponent("Door") == door,
        holder:GetCorvendComponent("Openable") == door, #holder:GetCorvendComponents("Openable"),
        holder:GetCorvendComponent("Spawner"))
  print("own", SceneObject:Find("Spawner"):GetCorvendComponent("Spawner") == self)
end
return Spawner
)";

constexpr const char* kOpenable = R"(
local Openable = {}
function Openable:Awake() print("Openable Awake") end
return Openable
)";

constexpr const char* kDoor = R"(
local Door = {}
function Door:Awake() print("Door Awake") end
return Door
)";

constexpr const char* kBuildInfo = R"({"behaviours": {
  "Spawner": {"component": true, "filePath": "Code/Spawner.lua"},
  "Openable": {"component": true, "filePath": "Code/Openable.lua"},
  "Door": {"component": true, "filePath": "Code/Door.lua", "extends": ["Openable"]}},
  "extends": {"Openable": ["Door"]}})";

// Crate1 (tag "Crate") holds Crate2 (tag "Crate") holds Crate3; the lamp is tagged
// "Light"; the game's tags are runtime tags CorvendTag0 and CorvendTag1.
constexpr const char* kScene = R"({
  "format": "corvend-scene", "version": 1, "name": "Yard",
  "objects": [
    {"id": 1, "name": "Spawner", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Spawner.lua"},
       "properties": {"metadata": {"name": "Spawner", "properties": []}}}]},
    {"id": 4, "name": "Crate1", "tag": "CorvendTag0", "components": [
      {"id": 5, "type": "Transform"}, {"id": 6, "type": "BoxCollider"}]},
    {"id": 7, "name": "Crate2", "tag": "CorvendTag0", "parent": 4, "components": [
      {"id": 8, "type": "Transform"}, {"id": 9, "type": "BoxCollider"}]},
    {"id": 10, "name": "Crate3", "parent": 7, "components": [{"id": 11, "type": "Transform"}]},
    {"id": 12, "name": "Lamp", "tag": "CorvendTag1", "components": [{"id": 13, "type": "Transform"}]}
  ]})";

class ApiScene : public GamePackage {};

TEST_F(ApiScene, AScriptComponentFindsTaggedObjectsWalksTransformsAndAddsComponentsByClass) {
  const fs::path package = MakePackage(
      "yard",
      {{"yard.scene", kScene},
       {"GameConfig.asset", R"({"$type": "GameConfig", "gameId": "yard", "gameTags": ["Crate", "Light"]})"},
       {"Corvend.asbuildinfo", kBuildInfo},
       {"bundle.json", R"({"types": {"*.asbuildinfo": "CorvendBuildInfo"}})"}},
      {{"assets/code/spawner.lua", kSpawner},
       {"assets/code/spawner.lua.json~", R"({"name": "Spawner", "properties": []})"},
       {"assets/code/openable.lua", kOpenable},
       {"assets/code/openable.lua.json~", R"({"name": "Openable", "properties": []})"},
       {"assets/code/door.lua", kDoor},
       {"assets/code/door.lua.json~", R"({"name": "Door", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  const Outcome r = Run("--package '" + package.string() + "' --scene Yard --frames 3");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Openable Awake"), std::string::npos) << r.out;
  for (const char* line : {"crates\t2\tLamp\n", "compare\ttrue\tfalse\n", "walk\tCrate1,Crate2,Crate3\n",
                           "colliders\t2\n", "Door Awake\n", "added\ttrue\ttrue\ttrue\t1\tnil\n", "own\ttrue\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
  }
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvend::e2e
