// The avatar end to end through `corvend run --package`: a package holds a character
// template (rig, builder, combiner, skeleton and three skinned base meshes), two
// accessory templates (skinned hair that masks the head's hair region, a rigid sword) and
// an outfit naming them. A game script loads the outfit, asks for a combine and prints
// what the combined mesh holds once OnMeshCombined reports it. A second game script
// downloads a gear class from a content stand-in on loopback (a bundle made by `corvend
// bundle pack`) and places its accessory template with the builder.
#include <cctype>
#include <string>

#include "standins/standins.h"
#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

constexpr const char* kDresser = R"(
local Dresser = {}
local combined = false

function Dresser:Start()
  local character = SceneObject:Find("Character")
  local builder = character:GetComponentIfExists("AccessoryBuilder")
  builder.OnMeshCombined:Connect(function(used, renderer)
    combined = true
    local mesh = renderer.sharedMesh
    print("combined", used, mesh.vertexCount, mesh.subMeshCount, #renderer.bones)
    print("hair", builder:GetActiveAccessoryBySlot(2) ~= nil,
          builder:GetActiveAccessoryBySlot(6).rootTransform.parent.name)
  end)
  local placed = builder:LoadOutfit(builder.currentOutfit)
  print("placed", #placed)
  builder:UpdateCombinedMesh()
end

-- The merge runs on a worker while these frames run unpaced: until it is back, each
-- frame gives it a couple of milliseconds of wall time (a loaded machine may not run the
-- worker for a while).
function Dresser:Update()
  if combined then return end
  local t = os.clock()
  while os.clock() - t < 0.002 do end
end
return Dresser
)";

// A strip of `count` triangles at height y, each in one body-mask region (row 0 of the grid).
std::string StripMesh(int count, float y, int firstRegion) {
  std::string v, n, t, uv, uv2, w, tris;
  for (int k = 0; k < count; ++k) {
    const float u = (static_cast<float>((firstRegion + k) % 8) + 0.5f) / 8.0f;
    for (int c = 0; c < 3; ++c) {
      const std::string sep = v.empty() ? "" : ",";
      const float x = static_cast<float>(k) + (c == 1 ? 1.0f : 0.0f);
      const float z = c == 2 ? 0.5f : 0.0f;
      v += sep + "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + "]";
      n += sep + "[0,0,-1]";
      t += sep + "[1,0,0,1]";
      uv += sep + "[0,0]";
      uv2 += sep + "[" + std::to_string(u) + ",0.875]";
      w += sep + "[" + std::to_string(k % 3) + ",0,0,0,1,0,0,0]";
      tris += (tris.empty() ? "" : ",") + std::to_string(k * 3 + c);
    }
  }
  const std::string id = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";
  return "{\"vertices\":[" + v + "],\"normals\":[" + n + "],\"tangents\":[" + t + "],\"uv\":[" + uv +
         "],\"uv2\":[" + uv2 + "],\"boneWeights\":[" + w + "],\"bindposes\":[" + id + "," + id + "," + id +
         "],\"subMeshes\":[[" + tris + "]]}";
}

std::string Skinned(int id, const char* name, const char* mesh) {
  const std::string i = std::to_string(id);
  return "{\"id\": " + i + ", \"name\": \"" + name + "\", \"parent\": 1, \"components\": [{\"id\": " +
         std::to_string(id + 1) + ", \"type\": \"Transform\"}, {\"id\": " + std::to_string(id + 2) +
         ", \"type\": \"SkinnedMeshRenderer\", \"properties\": {\"sharedMesh\": {\"$asset\": \"assets/" + mesh +
         "\"}}, \"fields\": {\"bones\": [{\"$ref\": 11}, {\"$ref\": 21}, {\"$ref\": 31}], \"rootBone\": {\"$ref\": 11}}}]}";
}

std::string Character() {
  return std::string(R"({"format": "corvend-template", "version": 1, "name": "Character", "objects": [
    {"id": 1, "name": "Character", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "AccessoryBuilder", "enabled": true, "fields": {
        "rig": {"$ref": 82}, "meshCombiner": {"$ref": 92}, "currentOutfit": {"$asset": "assets/outfit.asset"}}}]},
    {"id": 10, "name": "Root", "parent": 1, "components": [{"id": 11, "type": "Transform"}]},
    {"id": 20, "name": "Hips", "parent": 10, "components": [{"id": 21, "type": "Transform"}]},
    {"id": 30, "name": "Head", "parent": 20, "components": [{"id": 31, "type": "Transform"}]},
    {"id": 40, "name": "HandR", "parent": 20, "components": [{"id": 41, "type": "Transform"}]},
)") + Skinned(50, "HeadMesh", "head.mesh") + ",\n" + Skinned(60, "BodyMesh", "body.mesh") + ",\n" +
         Skinned(70, "ArmsMesh", "arms.mesh") + ",\n" + R"(
    {"id": 80, "name": "Rig", "parent": 1, "components": [
      {"id": 81, "type": "Transform"},
      {"id": 82, "type": "CharacterRig", "fields": {
        "headMesh": {"$ref": 52}, "bodyMesh": {"$ref": 62}, "armsMesh": {"$ref": 72},
        "headMeshLOD": [{"$ref": 52}], "bodyMeshLOD": [{"$ref": 62}], "armsMeshLOD": [{"$ref": 72}],
        "rootMotion": {"$ref": 11}, "head": {"$ref": 31}, "heldItemR": {"$ref": 41}}}]},
    {"id": 90, "name": "Combiner", "parent": 1, "components": [
      {"id": 91, "type": "Transform"},
      {"id": 92, "type": "MeshCombiner", "fields": {
        "outputSkinnedMeshRenderers": [{"$ref": 102}], "outputBaseMeshMatColors": [{"$ref": 103}],
        "rootBone": {"$ref": 11}, "rig": {"$ref": 82}, "hiddenSurfaces": [{"$ref": 51}]}}]},
    {"id": 100, "name": "Combined", "parent": 1, "components": [
      {"id": 101, "type": "Transform"},
      {"id": 102, "type": "SkinnedMeshRenderer"},
      {"id": 103, "type": "MaterialColor"}]}
  ]})";
}

constexpr const char* kHair = R"({"format": "corvend-template", "version": 1, "name": "Hair", "objects": [
  {"id": 1, "name": "Hair", "components": [
    {"id": 2, "type": "Transform"},
    {"id": 3, "type": "AccessoryComponent", "fields": {
      "accessorySlot": "Hair", "skinnedToCharacter": true, "bodyMask": 1, "visibilityMode": "Both"}}]},
  {"id": 10, "name": "HairMesh", "parent": 1, "components": [
    {"id": 11, "type": "Transform"},
    {"id": 12, "type": "SkinnedMeshRenderer", "properties": {"sharedMesh": {"$asset": "assets/hair.mesh"}}}]}
]})";

constexpr const char* kSword = R"({"format": "corvend-template", "version": 1, "name": "Sword", "objects": [
  {"id": 1, "name": "Sword", "components": [
    {"id": 2, "type": "Transform"},
    {"id": 3, "type": "AccessoryComponent", "fields": {"accessorySlot": "RightHand"}}]},
  {"id": 10, "name": "Blade", "parent": 1, "components": [
    {"id": 11, "type": "Transform"},
    {"id": 12, "type": "MeshFilter", "properties": {"sharedMesh": {"$asset": "assets/hair.mesh"}}},
    {"id": 13, "type": "MeshRenderer"}]}
]})";

constexpr const char* kOutfit = R"({"$type": "AccessoryOutfit",
  "accessories": [{"$asset": "assets/hair.prefab"}, {"$asset": "assets/sword.prefab"}],
  "skinColor": {"r": 0.5, "g": 0.4, "b": 0.3, "a": 1}})";

constexpr const char* kScene = R"({"format": "corvend-scene", "version": 1, "name": "Dressing", "objects": [
  {"id": 1, "name": "Character", "template": "assets/character.prefab"},
  {"id": 10, "name": "Dresser", "components": [
    {"id": 11, "type": "Transform"},
    {"id": 12, "type": "CorvendComponent", "enabled": true,
     "fields": {"scriptPath": "Assets/Code/Dresser.lua"},
     "properties": {"metadata": {"name": "Dresser", "properties": []}}}]}
]})";

class Avatar : public GamePackage {
 protected:
  // The package of the dressing test, with `scene` and the script `name` in place of its
  // own.
  fs::path DressingPackage(const std::string& scene, const std::string& name, const std::string& script) {
    const std::string buildInfo = R"({"behaviours": {")" + name + R"(": {"component": true, "filePath": "Code/)" +
                                  name + R"(.lua"}}, "extends": {}})";
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return MakePackage(
        "dressing",
        {{"dressing.scene", scene},
         {"character.prefab", Character()},
         {"hair.prefab", kHair},
         {"sword.prefab", kSword},
         {"outfit.asset", kOutfit},
         // Head: regions 0-3 (region 1 is HAIR); body and arms two each; hair one.
         {"head.mesh", StripMesh(4, 2, 0)},
         {"body.mesh", StripMesh(2, 1, 4)},
         {"arms.mesh", StripMesh(2, 0, 6)},
         {"hair.mesh", StripMesh(1, 3, 0)},
         {"Corvend.asbuildinfo", buildInfo},
         {"bundle.json", R"({"types": {"*.asbuildinfo": "CorvendBuildInfo"}})"}},
        {{"assets/code/" + lower + ".lua", script},
         {"assets/code/" + lower + ".lua.json~", R"({"name": ")" + name + R"(", "properties": []})"},
         {"Corvend.asbuildinfo", buildInfo}});
  }
};

TEST_F(Avatar, AGameScriptDressesACharacterAndGetsTheCombinedMesh) {
  const fs::path package = DressingPackage(kScene, "Dresser", kDresser);
  const Outcome r = Run("--package '" + package.string() + "' --scene Dressing --frames 600");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // 4 - 1 head triangles + 2 + 2 + 1 hair, three vertices each (none shared); the base
  // meshes have no materials, so each source brings a standard lit one of its own; the
  // skeleton is every bone under the root.
  for (const char* line : {"placed\t2\n", "combined\ttrue\t24\t4\t4\n", "hair\ttrue\tHandR\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
}

// A game script fetches the gear class "Hat" of the gear id "gear-7" from the game CDN
// and places its template on the character; a second fetch answers from the loaded
// bundle, and a class the manifest lacks answers nothing.
constexpr const char* kOutfitter = R"(
local Outfitter = {}

function Outfitter:Start()
  task.spawn(function()
    local builder = SceneObject:Find("Character"):GetComponentIfExists("AccessoryBuilder")
    local gear = PlatformGear:DownloadYielding("Hat", "gear-7")
    print("gear", gear.classId, #gear.accessoryTemplates)
    local placed = builder:Add(gear.accessoryTemplates[1].sceneObject)
    print("placed", placed.rootTransform.name, placed.rootTransform.parent.name,
          builder:GetActiveAccessoryBySlot(1) == placed)
    print("again", PlatformGear:DownloadYielding("Hat", "gear-7") == gear)
    print("missing", PlatformGear:DownloadYielding("Cape", "gear-7") == nil)
    print("done")
  end)
end
return Outfitter
)";

constexpr const char* kHat = R"({"format": "corvend-template", "version": 1, "name": "Hat", "objects": [
  {"id": 1, "name": "Hat", "components": [
    {"id": 2, "type": "Transform"},
    {"id": 3, "type": "AccessoryComponent", "fields": {"accessorySlot": "Head"}}]},
  {"id": 10, "name": "Brim", "parent": 1, "components": [
    {"id": 11, "type": "Transform"},
    {"id": 12, "type": "MeshFilter", "properties": {"sharedMesh": {"$asset": "assets/gear7/brim.mesh"}}},
    {"id": 13, "type": "MeshRenderer"}]}
]})";

TEST_F(Avatar, AGameScriptFetchesGearFromTheCdnAndPlacesItsTemplate) {
  // The gear bundle, packed as the CDN serves it: /quvassets/<id>/Linux.
  Write("gear-src/gear7/hat.prefab", kHat);
  Write("gear-src/gear7/brim.mesh", StripMesh(1, 4, 0));
  Write("gear-src/gear7/hat.asset",
        R"({"$type": "PlatformGear", "classId": "Hat", "accessoryTemplates": [{"$asset": "assets/gear7/hat.prefab"}]})");
  Write("gear-src/gear7/gear bundle manifest.asset",
        R"({"$type": "PlatformGearBundleManifest", "quvId": "gear-7", "gearList": [{"$asset": "assets/gear7/hat.asset"}]})");
  fs::create_directories(dir_ / "cdn/quvassets/gear-7");
  const std::string pack = "'" CORVEND_EXE "' bundle pack '" + (dir_ / "gear-src").string() + "' -o '" +
                           (dir_ / "cdn/quvassets/gear-7/Linux").string() + "' > /dev/null";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  standins::ContentServer cdn(dir_ / "cdn");
  ASSERT_TRUE(cdn.Start());

  const std::string scene = R"({"format": "corvend-scene", "version": 1, "name": "Dressing", "objects": [
    {"id": 1, "name": "Character", "template": "assets/character.prefab"},
    {"id": 10, "name": "Outfitter", "components": [
      {"id": 11, "type": "Transform"},
      {"id": 12, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Outfitter.lua"},
       "properties": {"metadata": {"name": "Outfitter", "properties": []}}}]}
  ]})";
  const fs::path package = DressingPackage(scene, "Outfitter", kOutfitter);
  // The platform's settings name only the CDN; the bundle cache is the test's own.
  const std::string env = "CORVEND_PLATFORM_CONFIG='" + (dir_ / "none.json").string() + "' XDG_CACHE_HOME='" +
                          (dir_ / "cache").string() + "' CORVEND_GAME_CDN=" + cdn.url();
  const std::string args = "--package '" + package.string() + "' --scene Dressing --frames 600";
  auto methods = [&] {
    std::string out;
    for (const standins::RecordedRequest& r : cdn.requests()) out += r.method + " " + r.path + "\n";
    return out;
  };

  const Outcome first = Run(args, env);
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  for (const char* line : {"gear\tHat\t1\n", "placed\tHat\tHead\ttrue\n", "again\ttrue\n", "missing\ttrue\n",
                           "done\n"})
    EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out << first.err;
  EXPECT_EQ(first.err.find("rror"), std::string::npos) << first.err;
  // One revalidation and one download for the two fetches of the loaded id; the class it
  // lacks asks again and finds the ETag unchanged.
  EXPECT_EQ(methods(), "HEAD /quvassets/gear-7/Linux\nGET /quvassets/gear-7/Linux\nHEAD /quvassets/gear-7/Linux\n");

  // A second run opens the cached bundle: a revalidation, no download.
  cdn.ClearRequests();
  const Outcome second = Run(args, env);
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("placed\tHat\tHead\ttrue\n"), std::string::npos) << second.out << second.err;
  EXPECT_EQ(methods(), "HEAD /quvassets/gear-7/Linux\nHEAD /quvassets/gear-7/Linux\n");
}

}  // namespace
}  // namespace corvend::e2e
