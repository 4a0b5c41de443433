// Signals end to end: a game package whose scene holds a canvas with a button, an event
// system and the input bridge, run with `corvend run --package` and driven by injected
// input. The game's script component reads the button's click event and the input
// bridge's key event as signals, hears them fire with their arguments, disconnects from
// one, and destroys the button, after which its signal's connection is gone.
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

constexpr const char* kGame = R"(
local Game = {}

function Game:Start()
  self.frame = 0
  self.clicks = self.button.onClick:Connect(function(...) print("click", select("#", ...)) end)
  self.keys = self.input.keyPressEvent:Connect(function(key, down) print("key", key, down) end)
  print("same signal", self.button.onClick == self.button.onClick)
end

function Game:Update()
  self.frame = self.frame + 1
  if self.frame == 15 then
    self.keys:Disconnect()
    print("keys disconnected")
  elseif self.frame == 20 then
    Object:Destroy(self.button.sceneObject)
  elseif self.frame == 23 then
    print("click connected after destroy", self.clicks.Connected)
  end
end

return Game
)";

constexpr const char* kBuildInfo = R"({"behaviours": {
  "Game": {"component": true, "filePath": "Assets/Code/Game.ts", "extends": []}},
  "extends": {}})";

constexpr const char* kScene = R"({"format": "corvend-scene", "version": 1, "name": "Menu", "objects": [
  {"id": 1, "name": "Canvas", "components": [
    {"id": 2, "type": "RectTransform"},
    {"id": 3, "type": "Canvas", "enabled": true},
    {"id": 4, "type": "GraphicRaycaster", "enabled": true}]},
  {"id": 10, "name": "Button", "parent": 1, "components": [
    {"id": 11, "type": "RectTransform", "properties": {
      "anchorMin": {"x": 0, "y": 0}, "anchorMax": {"x": 1, "y": 1}, "sizeDelta": {"x": 0, "y": 0}}},
    {"id": 12, "type": "Image", "enabled": true},
    {"id": 13, "type": "Button", "enabled": true}]},
  {"id": 40, "name": "EventSystem", "components": [
    {"id": 41, "type": "Transform"}, {"id": 42, "type": "EventSystem", "enabled": true}]},
  {"id": 50, "name": "Game", "components": [
    {"id": 51, "type": "Transform"},
    {"id": 52, "type": "InputBridge", "enabled": true},
    {"id": 53, "type": "CorvendComponent", "enabled": true,
     "fields": {"scriptPath": "Assets/Code/Game.ts"},
     "properties": {"metadata": {"name": "Game", "properties": [
       {"name": "button", "type": "object", "objectType": "Button", "serializedObject": {"$ref": 13}},
       {"name": "input", "type": "object", "objectType": "InputBridge", "serializedObject": {"$ref": 52}}]}}}]}
]})";

// The button fills the canvas, so any point on the screen is on it.
constexpr const char* kInput = R"(
5 key down space
6 key up space
10 mouse move 100 100
11 mouse down left
12 mouse up left
17 key press a
25 mouse down left
26 mouse up left
)";

using SignalsEndToEnd = GamePackage;

TEST_F(SignalsEndToEnd, AScriptHearsAButtonAndAProgramEventUntilItDisconnectsOrTheButtonGoes) {
  const fs::path package =
      MakePackage("signals", {{"menu.scene", kScene}, {"Corvend.asbuildinfo", kBuildInfo}},
                  {{"assets/code/game.lua", kGame},
                   {"assets/code/game.lua.json~", R"({"name": "Game", "properties": []})"},
                   {"Corvend.asbuildinfo", kBuildInfo}});
  Write("input.txt", kInput);
  const Outcome o = Run("--package '" + package.string() + "' --scene Menu --input '" +
                        (dir_ / "input.txt").string() + "' --frames 30");
  EXPECT_EQ(o.code, 0) << o.err;
  // After the loader's progress lines. A key pressed after the disconnection and a click
  // after the button is gone are heard by nobody.
  const size_t start = o.out.find("same signal");
  ASSERT_NE(start, std::string::npos) << o.out << o.err;
  EXPECT_EQ(o.out.substr(start),
            "same signal\ttrue\n"
            "key\t1\ttrue\n"
            "key\t1\tfalse\n"
            "click\t0\n"
            "keys disconnected\n"
            "click connected after destroy\tfalse\n")
      << o.err;
  EXPECT_EQ(o.err.find("[Corvend] Signal"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace corvend::e2e
