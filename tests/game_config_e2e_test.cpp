// A game's configuration applied by `corvend run --package` after its packages load: the
// game's collision-matrix row and fixed step reach a script of its scene.
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

constexpr const char* kProbe = R"(
local Probe = {}
function Probe:Start()
  print("step", Time.fixedDeltaTime)
  print("row", Physics:GetIgnoreLayerCollision(17, 5), Physics:GetIgnoreLayerCollision(17, 6),
        Physics:GetIgnoreLayerCollision(18, 0))
end
return Probe
)";

constexpr const char* kBuildInfo = R"({"behaviours": {
  "Probe": {"component": true, "filePath": "Code/Probe.lua"}}, "extends": {}})";

constexpr const char* kScene = R"({"format": "corvend-scene", "version": 1, "name": "Probe", "objects": [
  {"id": 1, "name": "Probe", "components": [
    {"id": 2, "type": "Transform"},
    {"id": 3, "type": "CorvendComponent", "enabled": true, "fields": {"scriptPath": "Assets/Code/Probe.lua"},
     "properties": {"metadata": {"name": "Probe", "properties": []}}}]}]})";

// Row 0 (layer 17) ignores layer 5 only; a 2D matrix of one row.
std::string Config() {
  std::string row = "[";
  for (int c = 0; c < 32; ++c) row += std::string(c ? ", " : "") + (c == 5 ? "true" : "false");
  row += "]";
  return R"({"$type": "GameConfig", "gameId": "probe", "fixedDeltaTime": 0.02, "physicsMatrix": )" + row +
         R"(, "physicsMatrix2D": )" + row + "}";
}

class GameConfigEndToEnd : public GamePackage {};

TEST_F(GameConfigEndToEnd, AScriptSeesTheGamesMatrixRowAndFixedStep) {
  const fs::path package = MakePackage(
      "probe",
      {{"probe.scene", kScene},
       {"GameConfig.asset", Config()},
       {"Corvend.asbuildinfo", kBuildInfo},
       {"bundle.json", R"({"types": {"*.asbuildinfo": "CorvendBuildInfo"}})"}},
      {{"assets/code/probe.lua", kProbe},
       {"assets/code/probe.lua.json~", R"({"name": "Probe", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  const Outcome r = Run("--package '" + package.string() + "' --scene Probe --frames 3");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("step\t0.019999999552965164\n"), std::string::npos) << r.out << r.err;
  // Layer 18 has no row: the platform's rules (game layers collide with Default).
  EXPECT_NE(r.out.find("row\ttrue\tfalse\tfalse\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.err.find("Deserialize"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace corvend::e2e
