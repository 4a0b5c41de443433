// UI events, object pools and named references end to end: a game package whose scene
// holds a canvas with a button, a slider and a text field, the UI event components, a
// bullet template and a static reference set, run with `corvend run --package` and driven
// by injected mouse and keyboard input (`--input`). The game's script component hooks the
// three controls, prints the events it receives by object, pre-loads a pool, spawns and
// releases copies and looks its references up.
#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

// The controls arrive as scene objects, and events carry only an instance id, so nameOf turns the
// id back into a name for the printed lines. The button is registered twice on purpose: one click
// must still print one line. In Use, three copies are pre-loaded and two are taken, which leaves
// one idle when a is released; c must nevertheless be a, so the copy released last is the one
// handed out first. Reading a.activeSelf after the release works because the copy is deactivated
// and kept, not destroyed.
constexpr const char* kGame = R"(
local Game = {}

local function nameOf(id, self)
  if id == self.button:GetInstanceID() then return "button" end
  if id == self.slider:GetInstanceID() then return "slider" end
  if id == self.field:GetInstanceID() then return "field" end
  return "other"
end

function Game:Start()
  -- The events are read on a task of its own: a signal bound on the component's pooled
  -- handler thread loses its first firing in the plugin.
  task.spawn(function() self:Hook() end)
  self:Use()
end

function Game:Hook()
  local i = self.interceptor
  i.ClickEvent:Connect(function(id) print("click", nameOf(id, self)) end)
  i.ValueChangeEvent:Connect(function(id, value) print("value", nameOf(id, self), value) end)
  i.InputFieldSubmitEvent:Connect(function(id, text) print("submit", nameOf(id, self), text) end)
  self.uiEvents:RegisterEvents(self.button)
  self.uiEvents:RegisterEvents(self.slider)
  self.uiEvents:RegisterEvents(self.field)
  self.uiEvents:RegisterEvents(self.button)
end

function Game:Use()
  PoolManager:PreLoadPool(self.bullet, 3)
  local a = PoolManager:SpawnObject(self.bullet)
  local b = PoolManager:SpawnObject(self.bullet, Vector3.new(0, 5, 0), Quaternion.identity)
  print("spawned", a.activeSelf, b.activeSelf, a:GetInstanceID() ~= b:GetInstanceID(), b.transform.position.y)
  PoolManager:ReleaseObject(a)
  print("released", a.activeSelf)
  local c = PoolManager:SpawnObject(self.bullet)
  print("reused", c:GetInstanceID() == a:GetInstanceID())

  local refs = SceneObjectReferences:GetReferences("Game")
  print("refs", refs ~= nil, SceneObjectReferences:GetValue("Game", "ui", "button").name,
        #refs:GetAllValues("ui"), SceneObjectReferences:GetValue("Game", "ui", "missing") == nil,
        SceneObjectReferences:GetReferences("Nobody") == nil)
end

return Game
)";

// The class is keyed by the name in the component's metadata, and filePath repeats the component's
// scriptPath with its .ts ending, while the package stores the code as assets/code/game.lua. Keep
// them in step when renaming the script.
constexpr const char* kBuildInfo = R"({"behaviours": {
  "Game": {"component": true, "filePath": "Assets/Code/Game.ts", "extends": []}},
  "extends": {}})";

// A rect centred on the canvas centre, offset by (x, y), with an image to be hit.
std::string Rect(int id, const char* name, int x, int y, int w, int h, const std::string& more) {
  // Each call uses up three ids: the object takes id, its RectTransform id + 1 and its Image id +
  // 2. An extra component passed in more therefore starts at id + 3, as with 13 for the button at
  // 10, and the text must begin with a comma because it continues the components array. The parent
  // is fixed to 1, the canvas.
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "parent": 1, "components": [
      {"id": )" + std::to_string(id + 1) + R"(, "type": "RectTransform", "properties": {
        "anchorMin": {"x": 0.5, "y": 0.5}, "anchorMax": {"x": 0.5, "y": 0.5},
        "anchoredPosition": {"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + R"(},
        "sizeDelta": {"x": )" + std::to_string(w) + R"(, "y": )" + std::to_string(h) + R"(}}},
      {"id": )" + std::to_string(id + 2) + R"(, "type": "Image", "enabled": true})" + more + "]}";
}

std::string Scene() {
  // This ends inside an open quote: each use goes on with the type name and closes the string
  // itself.
  const std::string ref = R"("type": "object", "objectType": ")";
  // A $ref names either an object or a component by the same kind of number, so ids must stay
  // unique across the whole scene: 52 and 53 are components, while 10, 20, 30 and 60 are objects.
  // Both the script's properties and the static reference set point at 10 and 20, so renumbering a
  // control means changing both places.
  return std::string(R"({"format": "corvend-scene", "version": 1, "name": "Menu", "objects": [
    {"id": 1, "name": "Canvas", "components": [
      {"id": 2, "type": "RectTransform"},
      {"id": 3, "type": "Canvas", "enabled": true},
      {"id": 4, "type": "GraphicRaycaster", "enabled": true}]},
    )") + Rect(10, "Button", 0, 100, 200, 60, R"(, {"id": 13, "type": "Button", "enabled": true})") + ",\n" +
         Rect(20, "Slider", 0, 0, 200, 40, R"(, {"id": 23, "type": "Slider", "enabled": true})") + ",\n" +
         Rect(30, "Field", 0, -100, 200, 40, R"(, {"id": 33, "type": "InputField", "enabled": true})") + R"(,
    {"id": 40, "name": "EventSystem", "components": [
      {"id": 41, "type": "Transform"}, {"id": 42, "type": "EventSystem", "enabled": true}]},
    {"id": 50, "name": "UI", "components": [
      {"id": 51, "type": "Transform"},
      {"id": 52, "type": "CanvasUIEvents", "enabled": true},
      {"id": 53, "type": "CanvasUIEventInterceptor", "enabled": true},
      {"id": 54, "type": "CorvendComponent", "enabled": true,
       "fields": {"scriptPath": "Assets/Code/Game.ts"},
       "properties": {"metadata": {"name": "Game", "properties": [
         {"name": "uiEvents", )" + ref + R"(CanvasUIEvents", "serializedObject": {"$ref": 52}},
         {"name": "interceptor", )" + ref + R"(CanvasUIEventInterceptor", "serializedObject": {"$ref": 53}},
         {"name": "button", )" + ref + R"(SceneObject", "serializedObject": {"$ref": 10}},
         {"name": "slider", )" + ref + R"(SceneObject", "serializedObject": {"$ref": 20}},
         {"name": "field", )" + ref + R"(SceneObject", "serializedObject": {"$ref": 30}},
         {"name": "bullet", )" + ref + R"(SceneObject", "serializedObject": {"$ref": 60}}]}}}]},
    {"id": 60, "name": "Bullet", "components": [{"id": 61, "type": "Transform"}]},
    {"id": 70, "name": "Refs", "components": [
      {"id": 71, "type": "Transform"},
      {"id": 72, "type": "SceneObjectReferences", "enabled": true, "fields": {
        "isStaticInstance": true, "staticBundleId": "Game", "bundledReferences": [
          {"key": "ui", "keyValuePairs": [{"key": "button", "value": {"$ref": 10}},
                                          {"key": "slider", "value": {"$ref": 20}}]}]}}]}
  ]})";
}

// Frame by frame: click the button, click the slider at three quarters of its width,
// focus the field, type into it and press Enter. The headless screen is 1920 x 1080.
constexpr const char* kInput = R"(
10 mouse move 960 640
11 mouse down left
12 mouse up left
14 mouse move 1010 540
15 mouse down left
16 mouse up left
18 mouse move 960 440
19 mouse down left
20 mouse up left
22 text hi
24 key press enter
)";

using UIEventsEndToEnd = GamePackage;

// The script's own lines, without the loader's progress lines.
std::string ScriptLines(const std::string& out) {
  std::istringstream in(out);
  std::string kept, line;
  // The package loader's own lines.
  static constexpr const char* kLoaderLines[] = {"Compiled ", "Loaded AssetBundle ", "Packages to load:",
                                                  "Unloaded unused assets in ", "Listing ", "Loading packages...",
                                                  "Loading game...", "[Corvend]: Finished loading"};
  while (std::getline(in, line)) {
    // Loader lines are matched by how they begin, so a script line that starts with one of these
    // prefixes would be dropped too. The indented package lines need both the two leading spaces
    // and the version text, which keeps other indented output.
    const bool loader = std::any_of(std::begin(kLoaderLines), std::end(kLoaderLines),
                                    [&](const char* prefix) { return line.starts_with(prefix); }) ||
                        (line.starts_with("  ") && line.find(" (Assets v") != std::string::npos);
    // getline strips the newline, so it is put back here; a last line without one gains it.
    if (!loader) kept += line + "\n";
  }
  return kept;
}

TEST_F(UIEventsEndToEnd, AGameScriptGetsUIEventsFromInjectedInputAndUsesPoolsAndReferences) {
  const fs::path package =
      MakePackage("menu", {{"menu.scene", Scene()}, {"Corvend.asbuildinfo", kBuildInfo}},
                  {{"assets/code/game.lua", kGame},
                   {"assets/code/game.lua.json~", R"({"name": "Game", "properties": []})"},
                   {"Corvend.asbuildinfo", kBuildInfo}});
  Write("input.txt", kInput);
  // The last input comes at frame 24, so 30 frames leave a few for the submit event to reach the
  // script before the run ends.
  const Outcome o = Run("--package '" + package.string() + "' --scene Menu --input '" +
                        (dir_ / "input.txt").string() + "' --frames 30");
  EXPECT_EQ(o.code, 0) << o.err;
  // The comparison is exact, so a doubled event or a stray line fails. Use prints during Start,
  // well before the first input at frame 10, which puts its four lines first. The slider is 200
  // wide and centred on x = 960, so it spans 860 to 1060, and a click at 1010 gives 150 / 200 =
  // 0.75. Typing "hi" yields two value lines for the field, both with 0; the text itself arrives
  // only with the submit event. In the refs line, 2 counts the button and slider entries, and the
  // two final trues stand for the lookups that must answer nil.
  EXPECT_EQ(ScriptLines(o.out),
            "spawned\ttrue\ttrue\ttrue\t5\n"
            "released\tfalse\n"
            "reused\ttrue\n"
            "refs\ttrue\tButton\t2\ttrue\ttrue\n"
            "click\tbutton\n"
            "value\tslider\t0.75\n"
            "value\tfield\t0\n"
            "value\tfield\t0\n"
            "submit\tfield\thi\n")
      << o.out << o.err;
}

}  // namespace
}  // namespace corvend::e2e
