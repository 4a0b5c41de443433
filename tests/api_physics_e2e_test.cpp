// The physics API end to end through `corvend run`: a game package whose configuration
// names its layers and whose scene holds walls and crates on them, a car on wheel
// colliders with its motor set, and a navigation mesh surface whose baked data is a
// bundle asset. A game script casts rays and spheres with masks from the layer names,
// watches the wheels carry and drive the car, and samples the navigation mesh.
#include <fstream>
#include <sstream>
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

// A game package is put together from strings and a baked navigation mesh file, run for 160
// frames, and judged by the lines its script prints. The script makes its ray, cast and mesh
// queries once in Start, then counts frames in Update to compare a rear wheel at frame 30 with the
// same wheel at frame 150. Box and Wheel return JSON that Scene joins into one level, and the
// positions written there fix the distances the test expects. Changing a position, a size or a
// layer therefore means changing the expected lines too.
constexpr const char* kDriver = R"(
local Driver = {}
local function nameOf(o) return o and (tostring(o):match("^(.*) %(")) end
local frames = 0
local startZ

function Driver:Start()
  local cars, walls = LayerMask:GetMask("Cars"), LayerMask:GetMask("Walls")
  print("masks", cars, walls, LayerMask:GetMask("Cars", "Walls", "Clouds"), LayerMask:NameToLayer("Walls"))
  local from, ahead = Vector3.new(0, 1.5, 0), Vector3.new(0, 0, 1)
  local hit, point, normal, collider = Physics:Raycast(from, ahead, 100, walls)
  print("wall", hit, point.z, normal.z, nameOf(collider))
  hit, point, normal, collider = Physics:Raycast(from, ahead, 100, cars)
  print("crate", hit, point.z, nameOf(collider))
  print("neither", Physics:Raycast(from, ahead, 100, Physics:InvertMask(cars + walls)))
  print("short", Physics:Raycast(from, ahead, 5, -1))
  hit, point = Physics:SphereCast(from, 0.25, ahead, 100, walls)
  print("sphere", hit, point.z)
  hit, point = Physics:BoxCast(from, Vector3.new(0.2, 0.2, 0.2), ahead)
  print("box", hit, point.z)

  local any, water, dry = -1, LayerMask:InvertMask(-9), -9
  print("sample", NavMesh:SamplePosition(Vector3.new(0, 1, 0), 2, any) ~= nil,
        NavMesh:SamplePosition(Vector3.new(0, 9, 0), 2, any) ~= nil,
        NavMesh:SamplePosition(Vector3.new(2, 0.5, 0), 0.6, water) ~= nil,
        NavMesh:SamplePosition(Vector3.new(-3, 0.5, 0), 0.6, water) ~= nil)
  print("edge", NavMesh:FindClosestEdge(Vector3.new(-3, 0, 0), any) ~= nil,
        NavMesh:FindClosestEdge(Vector3.new(-3, 9, 0), any) ~= nil)
  print("walk", NavMesh:Raycast(Vector3.new(-3, 0, 0), Vector3.new(2, 0, 0), any) ~= nil,
        NavMesh:Raycast(Vector3.new(-3, 0, 0), Vector3.new(2, 0, 0), dry) ~= nil)
end

function Driver:Update()
  frames += 1
  local rear = SceneObject:Find("RearLeft"):GetComponentIfExists("WheelCollider")
  local position = rear:GetWorldPose()
  if frames == 30 then
    startZ = position.z
    local spare = SceneObject:Find("Spare"):GetComponentIfExists("WheelCollider")
    print("grounded", rear:GetGroundHit() ~= nil, spare:GetGroundHit() == nil)
  elseif frames == 150 then
    local _, rotation = rear:GetWorldPose()
    print("drove", position.z - startZ > 1, math.abs(position.y - 0.35) < 0.05, rotation ~= nil)
  end
end
return Driver
)";

// The name "Driver" and the path here have to agree with the metadata and scriptPath of the Driver
// object in Scene.
constexpr const char* kBuildInfo = R"({"behaviours": {
  "Driver": {"component": true, "filePath": "Code/Driver.lua"}}, "extends": {}})";

// Layer 3 is the game's "Cars", layer 4 its "Walls".
constexpr const char* kConfig =
    R"({"$type": "GameConfig", "gameId": "track", "gameLayers": ["Ground", "", "", "Cars", "Walls"]})";

// Uses three ids in a row, for the object, its Transform and its collider, so callers step by
// three: 1, 4, 7. The position and size are pasted in as raw JSON and must already be valid
// objects.
std::string Box(int id, const char* name, int layer, const char* at, const char* size) {
  return "{\"id\": " + std::to_string(id) + ", \"name\": \"" + name + "\", \"layer\": " + std::to_string(layer) +
         ", \"components\": [{\"id\": " + std::to_string(id + 1) +
         ", \"type\": \"Transform\", \"properties\": {\"localPosition\": " + at + "}}, {\"id\": " +
         std::to_string(id + 2) + ", \"type\": \"BoxCollider\", \"properties\": {\"size\": " + size + "}}]}";
}

// The parent is fixed at 20, the id of Car in Scene, so the position is relative to the car. Like
// Box it takes three ids, which is why the wheels are numbered 30, 33, 36 and 39.
std::string Wheel(int id, const char* name, const char* at, int motor) {
  return "{\"id\": " + std::to_string(id) + ", \"name\": \"" + name + "\", \"parent\": 20, \"components\": [" +
         "{\"id\": " + std::to_string(id + 1) + ", \"type\": \"Transform\", \"properties\": {\"localPosition\": " +
         at + "}}, {\"id\": " + std::to_string(id + 2) +
         ", \"type\": \"WheelCollider\", \"properties\": {\"radius\": 0.35, \"motorTorque\": " +
         std::to_string(motor) + "}}]}";
}

// Ground is 1 high and centred at y -0.5, so its top lies at y 0. The car stands at x 20, clear of
// the rays cast along x 0, and only its rear wheels get torque. Spare hangs at y 30 without
// gravity, so its wheel has no ground to touch.
std::string Scene() {
  return std::string(R"({"format": "corvend-scene", "version": 1, "name": "Track", "objects": [)") +
         Box(1, "Ground", 0, R"({"x": 0, "y": -0.5, "z": 0})", R"({"x": 100, "y": 1, "z": 100})") + ",\n" +
         Box(4, "Wall", 4, R"({"x": 0, "y": 1.5, "z": 20})", R"({"x": 10, "y": 3, "z": 1})") + ",\n" +
         Box(7, "Crate", 3, R"({"x": 0, "y": 1.5, "z": 12})", R"({"x": 1, "y": 1, "z": 1})") + ",\n" +
         R"({"id": 20, "name": "Car", "components": [
           {"id": 21, "type": "Transform", "properties": {"localPosition": {"x": 20, "y": 0.6, "z": -20}}},
           {"id": 22, "type": "BoxCollider", "properties": {"size": {"x": 2, "y": 0.5, "z": 4}}},
           {"id": 23, "type": "Rigidbody", "properties": {"mass": 1000}}]},)" +
         "\n" + Wheel(30, "FrontLeft", R"({"x": -0.9, "y": 0, "z": 1.5})", 0) + ",\n" +
         Wheel(33, "FrontRight", R"({"x": 0.9, "y": 0, "z": 1.5})", 0) + ",\n" +
         Wheel(36, "RearLeft", R"({"x": -0.9, "y": 0, "z": -1.5})", 500) + ",\n" +
         Wheel(39, "RearRight", R"({"x": 0.9, "y": 0, "z": -1.5})", 500) + ",\n" +
         R"({"id": 50, "name": "Spare", "components": [
           {"id": 51, "type": "Transform", "properties": {"localPosition": {"x": -20, "y": 30, "z": 0}}},
           {"id": 52, "type": "Rigidbody", "properties": {"useGravity": false}},
           {"id": 53, "type": "WheelCollider"}]},
         {"id": 60, "name": "Nav", "components": [
           {"id": 61, "type": "Transform"},
           {"id": 62, "type": "NavMeshSurface", "properties": {"navMeshData": {"$asset": "assets/strip.navmesh"}}}]},
         {"id": 70, "name": "Driver", "components": [
           {"id": 71, "type": "Transform"},
           {"id": 72, "type": "CorvendComponent", "enabled": true,
            "fields": {"scriptPath": "Assets/Code/Driver.lua"},
            "properties": {"metadata": {"name": "Driver", "properties": []}}}]}
       ]})";
}

// A baked mesh: ground from x -5 to 3 and z -5 to 5, water (area 3) from x 1 to 3.
std::string StripNavMesh() {
  // The path is relative, so the test depends on the directory it is started from. If the file
  // cannot be opened the result is an empty string, which the caller must check. Binary mode keeps
  // the bytes unchanged on every platform.
  std::ifstream in("data/strip.navmesh", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ApiPhysics : public GamePackage {};

TEST_F(ApiPhysics, AGameScriptCastsWithGameLayerMasksDrivesOnWheelsAndSamplesABakedNavMesh) {
  // Area 3 is bit 8 in an area mask. The script gets 8 by inverting -9, and uses -9 itself for
  // every area but water. A walk from x -3 to 2 is free with all areas, but with the dry mask it
  // is stopped where the water begins at x 1.
  const std::string navMesh = StripNavMesh();
  // Stops here when the mesh file was not read, instead of failing later on the navigation lines.
  ASSERT_FALSE(navMesh.empty());
  // The type patterns in bundle.json give the raw .navmesh and .asbuildinfo files their asset
  // types. The same build info goes into both lists.
  const fs::path package = MakePackage(
      "track",
      {{"track.scene", Scene()},
       {"GameConfig.asset", kConfig},
       {"strip.navmesh", navMesh},
       {"Corvend.asbuildinfo", kBuildInfo},
       {"bundle.json", R"({"types": {"*.asbuildinfo": "CorvendBuildInfo", "*.navmesh": "NavMeshData"}})"}},
      {{"assets/code/driver.lua", kDriver},
       {"assets/code/driver.lua.json~", R"({"name": "Driver", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  // The run must last beyond frame 150, when the script prints its "drove" line.
  const Outcome r = Run("--package '" + package.string() + "' --scene Track --frames 160");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // A layer mask has one bit for each layer: Cars is layer 3, so 8, Walls is layer 4, so 16, and
  // the unknown name Clouds adds nothing to 24. The wall is centred at z 20 and 1 deep, so its
  // near face is at 19.5; the crate at 12 gives 11.5. The sphere cast reports the point of
  // contact, 19.5, and not the sphere's centre. A settled wheel of radius 0.35 has its centre near
  // y 0.35.
  for (const char* line : {
           "masks\t8\t16\t24\t4\n",
           "wall\ttrue\t19.5\t-1\tWall\n",
           "crate\ttrue\t11.5\tCrate\n",
           "neither\tfalse\n",
           "short\tfalse\n",
           "sphere\ttrue\t19.5\n",
           "box\ttrue\t11.5\n",
           "sample\ttrue\tfalse\ttrue\tfalse\n",
           "edge\ttrue\tfalse\n",
           "walk\tfalse\ttrue\n",
           "grounded\ttrue\ttrue\n",
           "drove\ttrue\ttrue\ttrue\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
  }
  // The missing first letter lets the search match both "Error" and "error", so a run that exits
  // with 0 can still fail here.
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvend::e2e
