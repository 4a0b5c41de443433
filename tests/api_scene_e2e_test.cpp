// The scene-object API end to end through `corvend run`: a game script that creates,
// parents, names and moves scene objects over frames from a frame handler, and a game
// package's scene whose script component finds objects by creator tag and type, walks a
// transform, and adds and gets script components by class name and by inheritance.
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

// Two tests use the scene-object API in different settings. One runs a lone Luau script that
// builds a parent and a child and moves the parent from a frame handler. The other packs the scene
// and the three component scripts below with their build info and tag names, and lets Spawner's
// Start make the queries and add a Door to a new object. Both scripts print what they find, and
// the tests search the output for those lines.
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
  local made = SceneObject:Create("Made")
  made.tag = "Crate"
  print("made", made.tag, #SceneObject:FindSceneObjectsWithTag("Crate"))
  local holder = SceneObject:Create("Holder")
  local door = holder:AddCorvendComponent("Door")
  print("added", door ~= nil, holder:GetCorvendComponent("Door") == door,
        holder:GetCorvendComponent("Openable") == door, #holder:GetCorvendComponents("Openable"),
        holder:GetCorvendComponent("Spawner"))
  print("own", SceneObject:Find("Spawner"):GetCorvendComponent("Spawner") == self)
end
return Spawner
)";

// This Awake prints a line the test expects not to see: Door has an Awake of its own, which takes
// the place of the inherited one.
constexpr const char* kOpenable = R"(
local Openable = {}
function Openable:Awake() print("Openable Awake") end
return Openable
)";

// Nothing in this script mentions Openable; the inheritance comes from the build info alone.
constexpr const char* kDoor = R"(
local Door = {}
function Door:Awake() print("Door Awake") end
return Door
)";

// The inheritance is written in both directions: Door lists its base under "extends", and the
// outer "extends" maps the base to the classes derived from it. Keep the two in step when adding a
// class.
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

TEST_F(ApiScene, AGameScriptBuildsAHierarchyAndMovesItFromItsFrameHandler) {
  // Each frame moves the root by 1 in z through Translate and then by 1 in x through its position.
  // The position is read after Translate, so writing it back keeps the new z. The child is never
  // moved directly, so its printed position shows that it follows its parent.
  Write("mover.luau", R"(
local root = SceneObject:Create("Root")
local child = SceneObject:CreateAtPos(Vector3.new(0, 0, 0))
child.name = "Wheel"
child.transform:SetParent(root.transform)
child.transform.localPosition = Vector3.new(1, 0, 0)
root.transform.position = Vector3.new(0, 5, 0)
print("names", root.name, child.name, child.transform.parent.name, #root.transform:GetDescendants())
local frames = 0
root:OnUpdate(function()
  frames = frames + 1
  root.transform:Translate(Vector3.new(0, 0, 1), 1)
  local p = root.transform.position
  root.transform.position = Vector3.new(p.x + 1, p.y, p.z)
  local c = child.transform.position
  print("frame", frames, c.x, c.y, c.z)
end)
)");
  const Outcome r = Run("'" + (dir_ / "mover.luau").string() + "' --frames 3");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The child sits 1 to the right of the root, which starts at x 0 and y 5, so frame 1 gives x 0 +
  // 1 + 1 = 2, y 5 and z 1. GetDescendants counts the root's own transform, hence 2. The lines are
  // searched for as one string, so their order matters and nothing may be printed between them.
  EXPECT_NE(r.out.find("names\tRoot\tWheel\tRoot\t2\n"
                       "frame\t1\t2\t5\t1\nframe\t2\t3\t5\t2\nframe\t3\t4\t5\t3\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
}

TEST_F(ApiScene, AScriptComponentFindsTaggedObjectsWalksTransformsAndAddsComponentsByClass) {
  // The order of gameTags matters: "Crate" comes first and so names CorvendTag0, and "Light" names
  // CorvendTag1. Swapping them would change which objects the script finds.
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
  // Adding a Door must run only the Awake of Door, not the one it would inherit from Openable.
  EXPECT_EQ(r.out.find("Openable Awake"), std::string::npos) << r.out;
  // Crate1 and Crate2 carry the tag, and the new object Made brings the count from 2 to 3. Crate3
  // has no collider, so there are 2. The walk begins with the transform it is called on. Holder's
  // one Door also answers to Openable, while asking it for a Spawner gives nil. Each line is
  // searched for separately, so their order is not checked.
  for (const char* line :
       {"crates\t2\tLamp\n", "compare\ttrue\tfalse\n", "walk\tCrate1,Crate2,Crate3\n", "colliders\t2\n",
        "made\tCrate\t3\n", "Door Awake\n", "added\ttrue\ttrue\ttrue\t1\tnil\n", "own\ttrue\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
  }
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvend::e2e
