// The networked character end to end: `corvend server` runs a test game package whose
// script spawns a character per joining player, and a headless `corvend client` on the
// loopback plays a timed input file (walk, jump, sprint, crouch) through the character's
// command hook. The processes' output shows what each side saw.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "net/testing/peer_process.h"
#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

using net::testing::PeerProcess;

constexpr const char* kBuildInfo = R"({"behaviours": {
  "Spawner": {"component": true, "filePath": "Code/Spawner.lua"},
  "Walker": {"component": true, "filePath": "Code/Walker.lua"}}, "extends": {}})";

constexpr const char* kGameConfig = R"({"$type": "GameConfig",
 "gameId": "chars", "gameScenes": ["Field"], "startingSceneName": "Field", "packages": [],
 "tags": [], "gameLayers": [], "gameTags": [], "fixedDeltaTime": 0.025})";

// Server only: a copy of the character template for each player that enters, owned by
// the player's connection.
constexpr const char* kSpawner = R"(
local Spawner = {}
function Spawner:Start()
  if not RunCore:IsServer() then return end
  PlayerManagerBridge.Instance.playerChanged:Connect(function(p, entered)
    if not entered then return end
    local copy = Object:Instantiate(self.character)
    copy.name = "Character_" .. p.username
    print("[chars] spawned", p.username, NetworkServer:Spawn(copy, p.connectionId))
  end)
  print("[chars] spawner ready")
end
return Spawner
)";

// On the character, on every peer: the owner's keys become its commands; the server
// follows the commands it runs; both report the character's jumps, its states and,
// twice a second, where it stands.
constexpr const char* kWalker = R"(
local Walker = {}
function Walker:Start()
  local c = self.transform.sceneObject:GetComponentIfExists("CharacterMovement")
  self.c = c
  self.side = if RunCore:IsServer() then "server" else "client"
  self.created = 0
  c.OnCreateCommand:Connect(function(n)
    self.created += 1
    local move = if Input:GetKey("w") then Vector3.new(0, 0, 1) else Vector3.new(0, 0, 0)
    c:SetMoveInput(move, Input:GetKey("space"), Input:GetKey("left shift"), Input:GetKey("c"), 0)
  end)
  -- The server checks the commands it runs: in order, none skipped. A tick whose command
  -- has not arrived runs a stand-in with the last one's number (numbered 0 before any).
  self.ran, self.skipped, self.back, self.idle, self.first, self.last = 0, 0, 0, 0, nil, nil
  c.OnProcessedCommand:Connect(function(command, state, replay)
    local n = command.commandNumber
    if self.side ~= "server" or replay or n == 0 then return end
    if self.last == nil then
      self.first = n
    elseif n == self.last then
      self.idle += 1
      return
    elseif n < self.last then
      self.back += 1
      return
    elseif n > self.last + 1 then
      self.skipped += n - self.last - 1
    end
    self.ran += 1
    self.last = n
  end)
  self.moves = {}
  c.OnJumped:Connect(function() print("[chars] " .. self.side .. " jumped") end)
  self.t = 0
end
function Walker:Update(dt)
  local state = self.c:GetState()
  if state == 3 then self.moves.sprint = true end
  if state == 4 then self.moves.crouch = true end
  self.t += dt
  if self.t < 0.5 then return end
  self.t = 0
  local p = self.c:GetPosition()
  local s = {}
  for k in self.moves do table.insert(s, k) end
  table.sort(s)
  print(string.format("[chars] %s at %.4f %.4f %.4f created %d ran %d from %s to %s skipped %d back %d idle %d moved %s",
    self.side, p.x, p.y, p.z, self.created, self.ran, tostring(self.first), tostring(self.last), self.skipped,
    self.back, self.idle,
    if #s > 0 then table.concat(s, ",") else "none"))
end
return Walker
)";

// Layer 3, a body without engine gravity and with rotation frozen, the box collider on a
// child, the visual root holding the model; inactive until spawned.
constexpr const char* kCharacter = R"({"format": "corvend-template", "version": 1, "objects": [
  {"id": 1, "name": "Character", "active": false, "layer": 3, "components": [
    {"id": 2, "type": "Transform"},
    {"id": 3, "type": "NetworkIdentity"},
    {"id": 4, "type": "Rigidbody", "properties": {"useGravity": false, "constraints": 112}},
    {"id": 5, "type": "CharacterMovementSettings"},
    {"id": 6, "type": "CharacterMovement", "fields": {
      "mainCollider": {"$ref": 21}, "corvendTransform": {"$ref": 31}, "graphicTransform": {"$ref": 41}}},
    {"id": 7, "type": "CharacterNetworkedStateManager", "fields": {"serverAuth": true}},
    {"id": 8, "type": "CorvendComponent", "enabled": true,
     "fields": {"scriptPath": "Assets/Code/Walker.lua"},
     "properties": {"metadata": {"name": "Walker", "properties": []}}}]},
  {"id": 20, "name": "collider", "parent": 1, "layer": 3, "components": [
    {"id": 22, "type": "Transform"}, {"id": 21, "type": "BoxCollider"}]},
  {"id": 30, "name": "visual", "parent": 1, "components": [{"id": 31, "type": "Transform"}]},
  {"id": 40, "name": "graphic", "parent": 30, "components": [{"id": 41, "type": "Transform"}]}
]})";

constexpr const char* kScene = R"({"format": "corvend-scene", "version": 1, "name": "Field", "objects": [
  {"id": 1, "name": "Ground", "components": [
    {"id": 2, "type": "Transform", "properties": {"localPosition": {"x": 0, "y": -0.5, "z": 0}}},
    {"id": 3, "type": "BoxCollider", "properties": {"size": {"x": 50, "y": 1, "z": 50}}}]},
  {"id": 10, "name": "Spawner", "components": [
    {"id": 11, "type": "Transform"},
    {"id": 12, "type": "CorvendComponent", "enabled": true,
     "fields": {"scriptPath": "Assets/Code/Spawner.lua"},
     "properties": {"metadata": {"name": "Spawner", "properties": [
       {"name": "character", "type": "object", "objectType": "SceneObject",
        "serializedObject": {"$asset": "assets/templates/character.prefab"}}]}}}]}
]})";

// Client frames (60 a second) from the game scene's first: walk forward with a jump
// (about 1.4 s in the air), sprint, crouch-walk, then stand until the client leaves.
constexpr const char* kInput = R"(# frame event
30 key down w
40 key down space
46 key up space
140 key down left shift
190 key up left shift
200 key down c
250 key up w
260 key up c
)";
constexpr int kClientFrames = 420;

struct Report {
  double x = 0, y = 0, z = 0;
  int created = 0, ran = 0, skipped = 0, back = 0, idle = 0;
  std::string first, last, moved;
};

// The last "[chars] SIDE at ..." line of a process.
std::optional<Report> LastReport(const PeerProcess& p, const std::string& side) {
  std::optional<Report> out;
  const std::string tag = "[chars] " + side + " at ";
  for (const std::string& line : p.lines()) {
    const size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    Report r;
    char first[32] = {}, last[32] = {}, moved[128] = {};
    if (std::sscanf(line.c_str() + at + tag.size(),
                    "%lf %lf %lf created %d ran %d from %31s to %31s skipped %d back %d idle %d moved %127s", &r.x,
                    &r.y, &r.z, &r.created, &r.ran, first, last, &r.skipped, &r.back, &r.idle, moved) == 11) {
      r.first = first;
      r.last = last;
      r.moved = moved;
      out = r;
    }
  }
  return out;
}

class CharacterEndToEnd : public GamePackage {
 protected:
  std::vector<std::string> Env() const {
    return {CORVEND_CHILD_LSAN,
            "AGONES_SDK_HTTP_PORT",
            "CORVEND_ID_TOKEN",
            "CORVEND_DEV_LOGIN=1",
            "XDG_DATA_HOME=" + (dir_ / "xdg-data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "xdg-config").string(),
            "CORVEND_PLATFORM_CONFIG=" + (dir_ / "none.json").string()};
  }
};

TEST_F(CharacterEndToEnd, AClientWalksAndJumpsItsCharacterOnTheServer) {
#ifdef NDEBUG
  GTEST_SKIP() << "the client joins with the development login, which release builds leave out";
#endif
  const fs::path package = MakePackage(
      "chars",
      {{"field.scene", kScene},
       {"templates/character.prefab", kCharacter},
       {"templates/chars.networktemplatecollection.asset",
        R"({"$type": "NetworkTemplateCollection", "networkTemplates": ["assets/templates/character.prefab"]})"},
       {"GameConfig.asset", kGameConfig},
       {"Corvend.asbuildinfo", kBuildInfo},
       {"bundle.json", R"({"types": {"*.asbuildinfo": "CorvendBuildInfo"}})"}},
      {{"assets/code/spawner.lua", kSpawner},
       {"assets/code/spawner.lua.json~", R"({"name": "Spawner", "properties": [
          {"name": "character", "type": "object", "objectType": "SceneObject"}]})"},
       {"assets/code/walker.lua", kWalker},
       {"assets/code/walker.lua.json~", R"({"name": "Walker", "properties": []})"},
       {"Corvend.asbuildinfo", kBuildInfo}});
  // The client's own data folder holds the bundles (a local server's clients download nothing).
  fs::create_directories(dir_ / "client" / "Games");
  fs::copy(package, dir_ / "client" / "Games" / "chars_v1", fs::copy_options::recursive);
  Write("input.txt", kInput);

  PeerProcess server(CORVEND_EXE, {"server", "--port", "0", "--game", package.string(), "--scene", "Field"}, Env(),
                     /*withStderr=*/true);
  ASSERT_TRUE(net::testing::WaitFor({&server}, [&] {
    return server.Count("server: ready on port ") == 1 || server.Count("server: failed") > 0 || server.exitCode();
  })) << server.Text();
  ASSERT_EQ(server.Count("server: ready on port "), 1) << server.Text();
  ASSERT_EQ(server.Count("[chars] spawner ready"), 1) << server.Text();
  const std::string ready = server.Find("server: ready on port ");
  const std::string port = ready.substr(ready.rfind(' ') + 1);

  PeerProcess client(CORVEND_EXE,
                     {"client", "localhost:" + port, "--data", (dir_ / "client").string(), "--frames",
                      std::to_string(kClientFrames), "--input", (dir_ / "input.txt").string()},
                     Env(), /*withStderr=*/true);
  ASSERT_TRUE(net::testing::WaitFor({&server, &client}, [&] { return client.exitCode().has_value(); }))
      << client.Text() << server.Text();
  EXPECT_EQ(client.exitCode(), 0) << client.Text();
  // The server's last reports, the character at rest since the client stood still.
  net::testing::WaitFor({&server}, [] { return false; }, std::chrono::seconds(1));
  server.Signal(SIGTERM);
  net::testing::WaitFor({&server}, [&] { return server.exitCode().has_value(); });
  EXPECT_EQ(server.exitCode(), 0) << server.Text();
  const std::string all = client.Text() + server.Text();

  EXPECT_EQ(server.Count("[chars] spawned\tPlayer1\ttrue"), 1) << server.Text();
  const std::optional<Report> there = LastReport(server, "server"), here = LastReport(client, "client");
  ASSERT_TRUE(there && here) << all;
  // It walked forward (some 19 m), jumped once, and sprinted and crouched on the way. The
  // owner hears its jump again when a correction replays the jump's tick.
  const int corrections = client.Count("Completed resimulation from");
  EXPECT_GT(there->z, 10.0) << all;
  EXPECT_EQ(server.Count("[chars] server jumped"), 1) << server.Text();
  EXPECT_GE(client.Count("[chars] client jumped"), 1) << client.Text();
  EXPECT_LE(client.Count("[chars] client jumped"), 1 + corrections) << client.Text();
  EXPECT_EQ(there->moved, "crouch,sprint") << all;
  EXPECT_EQ(here->moved, "crouch,sprint") << all;
  // The server ran the client's commands in order from the first, each once. One it
  // skipped is one that came too late for its tick: the server ran that tick without it
  // (a stand-in), which only a stalled process causes on the loopback. It ran them up to
  // the few it still held when the client left (the client's last report is up to half
  // a second before that; the server holds at most a second's worth).
  ASSERT_NE(there->last, "nil") << all;
  EXPECT_EQ(there->first, "1") << all;
  EXPECT_EQ(there->back, 0) << all;
  EXPECT_EQ(there->ran + there->skipped, std::stoi(there->last)) << all;
  EXPECT_LE(there->skipped, there->idle) << all;
  EXPECT_GE(std::stoi(there->last), here->created - 40) << all;
  EXPECT_LE(std::stoi(there->last), here->created + 40) << all;
  // At rest the two agree within 1 cm.
  const double apart = std::sqrt((there->x - here->x) * (there->x - here->x) + (there->y - here->y) * (there->y - here->y) +
                                 (there->z - here->z) * (there->z - here->z));
  EXPECT_LT(apart, 0.01) << all;
  // Corrections: no more than the rollback harness's clean 30 ms link allows (half a
  // replay a second of play), beside those a stalled process explains: each tick the
  // server ran without its command, the client corrects once.
  constexpr double kCleanLinkReplaysPerSecond = 0.5;
  const double allowed = kCleanLinkReplaysPerSecond * kClientFrames / 60.0 + there->idle + there->skipped;
  EXPECT_LE(corrections, allowed) << all;
  EXPECT_EQ(all.find("Report this."), std::string::npos) << all;
}

}  // namespace
}  // namespace corvend::e2e
