// Script components end to end: a game package folder laid out as the package cache
// keeps it (a resources bundle made by `corvend bundle pack` holding a scene, and a code
// archive with the Luau classes, their component metadata files and the build info), run
// with `corvend run --package DIR --scene NAME`. A scene object carries a script component
// with a property of every kind and lifecycle methods; a falling ball enters its trigger.
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

// The class on the trigger volume: prints its lifecycle, every property, and the trigger.
constexpr const char* kProbe = R"(
local Probe = {}
function Probe:Awake()
  print("Awake", self.on, self.speed, self.count, self.label, self.nothing)
  print("vector", self.offset.x, self.offset.y, self.offset.z)
  print("tint", self.tint.r, self.tint.g, self.tint.b, self.tint.a)
  print("weights", #self.weights, self.weights[1], self.weights[2])
  print("refs", self.target ~= nil, self.curve ~= nil, self.partner ~= nil and self.partner.greeting)
end
function Probe:OnEnable() print("OnEnable") end
function Probe:Start() print("Start") end
function Probe:Update(dt)
  if not self.updated then self.updated = true; print("Update") end
end
function Probe:OnTriggerEnter(other) print("TriggerEnter", other ~= nil) end
return Probe
)";

constexpr const char* kPartner = R"(
local Partner = {}
function Partner:Awake() print("Partner Awake", self.greeting) end
return Partner
)";

// The properties as a scene stores them: declared type, stored text or reference.
constexpr const char* kScene = R"({
  "format": "corvend-scene", "version": 1, "name": "Arena",
  "objects": [
    {"id": 1, "name": "Volume", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "BoxCollider", "properties": {"isTrigger": true}},
      {"id": 4, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Probe.ts"},
       "properties": {"metadata": {"name": "Probe", "properties": [
         {"name": "on", "type": "boolean", "serializedValue": "1"},
         {"name": "speed", "type": "number", "serializedValue": "2.5"},
         {"name": "count", "type": "number", "decorators": ["int"], "serializedValue": "7"},
         {"name": "label", "type": "string", "serializedValue": "hello"},
         {"name": "nothing", "type": "nil"},
         {"name": "offset", "type": "Vector3", "serializedValue": "{\"x\":1,\"y\":2,\"z\":3}"},
         {"name": "tint", "type": "Color", "serializedValue": "{\"r\":1,\"g\":0.5,\"b\":0,\"a\":1}"},
         {"name": "weights", "type": "Array", "items": {"type": "number", "serializedItems": ["4", "8"]}},
         {"name": "curve", "type": "AnimationCurve", "serializedValue": "0,0,0,0,0,0;1,1,0,0,0,0"},
         {"name": "target", "type": "object", "objectType": "SceneObject", "serializedObject": {"$ref": 5}},
         {"name": "partner", "type": "CorvendBehaviour", "serializedObject": {"$ref": 7}}]}}}]},
    {"id": 5, "name": "Helper", "components": [
      {"id": 6, "type": "Transform", "properties": {"localPosition": {"x": 10, "y": 0, "z": 0}}},
      {"id": 7, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Partner.ts"},
       "properties": {"metadata": {"name": "Partner", "properties": [
         {"name": "greeting", "type": "string", "serializedValue": "hi there"}]}}}]},
    {"id": 8, "name": "Ball", "components": [
      {"id": 9, "type": "Transform", "properties": {"localPosition": {"x": 0, "y": 3, "z": 0}}},
      {"id": 10, "type": "SphereCollider", "properties": {"radius": 0.5}},
      {"id": 11, "type": "Rigidbody", "properties": {"useGravity": true}}]}
  ]})";

constexpr const char* kBuildInfo = R"({"behaviours": {
  "Probe": {"component": true, "filePath": "Assets/Code/Probe.ts", "extends": []},
  "Partner": {"component": true, "filePath": "Assets/Code/Partner.ts", "extends": []}},
  "extends": {}})";

class Components : public GamePackage {
 protected:
  fs::path MakePackage(const std::string& scene = kScene) {
    return GamePackage::MakePackage("arena", {{"arena.scene", scene}, {"Corvend.asbuildinfo", kBuildInfo}},
                                    {{"assets/code/probe.lua", kProbe},
                                     {"assets/code/probe.lua.json~", R"({"name": "Probe", "properties": []})"},
                                     {"assets/code/partner.lua", kPartner},
                                     {"assets/code/partner.lua.json~", R"({"name": "Partner", "properties": []})"},
                                     {"Corvend.asbuildinfo", kBuildInfo}});
  }
};

TEST_F(Components, ASceneComponentGetsItsPropertiesLifecycleAndTriggerEvents) {
  const fs::path package = MakePackage();
  const Outcome r = Run("--package '" + package.string() + "' --scene Arena --frames 90");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string& out = r.out;
  const auto at = [&](const std::string& text) { return out.find(text); };
  ASSERT_NE(at("Awake\ttrue\t2.5\t7\thello\tnil\n"), std::string::npos) << out << r.err;
  EXPECT_NE(at("Partner Awake\thi there\n"), std::string::npos) << out;
  EXPECT_NE(at("vector\t1\t2\t3\n"), std::string::npos) << out;
  EXPECT_NE(at("tint\t1\t0.5\t0\t1\n"), std::string::npos) << out;
  EXPECT_NE(at("weights\t2\t4\t8\n"), std::string::npos) << out;
  // The referenced component was initialised first: its instance already holds its values.
  EXPECT_NE(at("refs\ttrue\ttrue\thi there\n"), std::string::npos) << out;
  EXPECT_LT(at("Awake\ttrue"), at("OnEnable"));
  EXPECT_LT(at("OnEnable"), at("Start"));
  EXPECT_LT(at("Start"), at("Update"));
  EXPECT_GT(at("TriggerEnter\ttrue"), at("Update")) << out;
  EXPECT_NE(at("Compiled 2 Luau scripts in "), std::string::npos) << out;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
  // Each holder of a pin on a script thread lets go of its own pin only.
  EXPECT_EQ(r.err.find("UnpinThread"), std::string::npos) << r.err;
}

TEST_F(Components, ABrokenPackageOrSceneFailsWithAClearError) {
  const fs::path package = MakePackage();
  struct Case {
    const char* what;
    std::string args;
    const char* error;
  };
  // A damaged archive is refused as a whole; a missing scene names itself.
  const Case cases[] = {
      {"no such scene", "--package '" + package.string() + "' --scene Nowhere --frames 1",
       "corvend run: the scene 'Nowhere' did not load"},
      {"not a cache folder", "--package '" + dir_.string() + "' --scene Arena --frames 1",
       "is not a package cache folder"},
      {"scene without package", "--scene Arena", "--package and --scene go together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = Run(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  Write("Games/arena_v1/code.zip", "PK\x03\x04 not really a zip");
  const Outcome r = Run("--package '" + package.string() + "' --scene Arena --frames 1");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("Failed to open code.zip file: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Zip was null. This is bad."), std::string::npos) << r.err;
}

TEST_F(Components, ACreatorSceneNamedMainMenuIsRefused) {
  std::string scene = kScene;
  scene.replace(scene.find("\"Arena\""), 7, "\"MainMenu\"");
  const fs::path package = MakePackage(scene);
  const Outcome r = Run("--package '" + package.string() + "' --scene MainMenu --frames 5");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out.find("Awake"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("did not load"), std::string::npos) << r.err;
}

// A component that reads its own scene object and lets the reference go: once the
// collector has taken that reference, the component's prints still name a live object
// (the script's thread holds its owner for its whole life).
TEST_F(Components, AComponentThatLetsGoOfItsOwnObjectStillPrintsCleanly) {
  constexpr const char* kSelfReader = R"(
local SelfReader = {}
function SelfReader:Start()
  print("own", self.transform.sceneObject.name)
end
function SelfReader:Update(dt)
  local junk = {}
  for i = 1, 20000 do junk[i % 64] = { i } end
  self.frames = (self.frames or 0) + 1
  if self.frames % 10 == 0 then print("frame", self.frames) end
end
return SelfReader
)";
  constexpr const char* kScene = R"({
  "format": "corvend-scene", "version": 1, "name": "Arena",
  "objects": [
    {"id": 1, "name": "Reader", "components": [
      {"id": 2, "type": "Transform"},
      {"id": 3, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/SelfReader.ts"},
       "properties": {"metadata": {"name": "SelfReader", "properties": []}}}]}
  ]})";
  constexpr const char* kInfo = R"({"behaviours": {
  "SelfReader": {"component": true, "filePath": "Assets/Code/SelfReader.ts", "extends": []}},
  "extends": {}})";
  const fs::path package =
      GamePackage::MakePackage("arena", {{"arena.scene", kScene}, {"Corvend.asbuildinfo", kInfo}},
                               {{"assets/code/selfreader.lua", kSelfReader},
                                {"assets/code/selfreader.lua.json~", R"({"name": "SelfReader", "properties": []})"},
                                {"Corvend.asbuildinfo", kInfo}});
  const Outcome r = Run("--package '" + package.string() + "' --scene Arena --frames 60");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("own\tReader\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("frame\t60\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("missing or destroyed"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace corvend::e2e
