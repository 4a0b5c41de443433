// The platform's own types, named from a Game script: every way of reaching one (a
// static call, construction, a static read, a static write) fails, while the platform's
// own scripts keep them; the ones not built yet are known to be missing everywhere.

#include <span>
#include <string>
#include <vector>

#include "tests/security/security_fixture.h"

#include "content/cross_scene_state.h"

namespace corvend::security {
namespace {

// The program types only the platform's scripts may use, and the types served by the
// API classes kept to them. Each must resolve for a Protected script, or a refusal could
// not be told from an absent type.
const char* const kProtectedOnly[] = {
    "CorvendComponent", "CoreScriptingManager", "LuauScript", "GraphicsSettings",
    "Resources", "FileBrowser", "Directory", "QualitySettings", "ServerTransferData", "CrossSceneState",
    "TransferManager", "StateManager", "DiskManager", "GameServerRecord", "AuthManager", "AuthSave",
    "FirebaseTokenResponse", "InternalCameraScreenshotRecorder", "EditorScreenShotTool",
    "MessagingManager", "TopicDescription", "PubSubMessage", "ParseTopicResponse", "Scope",
    "CorvendKestraNetwork", "ProfileManager",
    "SteamLuauAPI", "WindowCore", "WindowProxy", "SignInResult",
    "SocketManager",
};

// Platform-only types not built yet: absent in both contexts. The change that builds one
// moves it to the list above.
const std::vector<const char*> kNotBuiltYet = {};  // every platform-only type is built now

// One line per name: the name and whether the script sees anything under it.
std::string Presence(std::span<const char* const> names) {
  std::string source;
  for (const char* name : names)
    source += "print('" + std::string(name) + "', pcall(function() return " + name + " ~= nil end))\n";
  return source;
}
std::string Expected(std::span<const char* const> names, const char* answer) {
  std::string out;
  for (const char* name : names) out += std::string(name) + "\ttrue\t" + answer + "\n";
  return out;
}

// Prints one line per route: the route's name and whether it gave the script anything.
std::string Probe(const std::string& name) {
  return "do\n"
         "  local C = " + name + "\n"
         "  local function try(route, f)\n"
         "    local ok, v = pcall(f)\n"
         "    print('" + name + "', route, ok and v ~= nil)\n"
         "  end\n"
         "  try('call', function() return C:GetInstance() end)\n"
         "  try('new', function() return C.new() end)\n"
         "  try('read', function() return C.Instance end)\n"
         "  try('write', function() C.Instance = nil return true end)\n"
         "end\n";
}

TEST_F(SandboxEscape, ProtectedOnlyTypesGiveGameScriptsNothing) {
  // A refusal counts only for a name the platform's scripts resolve.
  const ScriptRun control = Run(Presence(kProtectedOnly), core::LuauContext::Protected);
  ASSERT_EQ(control.out, Expected(kProtectedOnly, "true")) << control.err;
  std::string source;
  for (const char* name : kProtectedOnly) source += Probe(name);
  const ScriptRun r = RunGame(source);
  std::string expected;
  for (const char* name : kProtectedOnly)
    for (const char* route : {"call", "new", "read", "write"})
      expected += std::string(name) + "\t" + route + "\tfalse\n";
  EXPECT_EQ(r.out, expected) << r.err;
}

TEST_F(SandboxEscape, TypesNotBuiltYetAreAbsentInBothContexts) {
  for (const core::LuauContext context : {core::LuauContext::Protected, core::LuauContext::Game}) {
    const ScriptRun r = Run(Presence(kNotBuiltYet), context);
    EXPECT_EQ(r.out, Expected(kNotBuiltYet, "false")) << r.err;
  }
}

TEST_F(SandboxEscape, PlatformScriptsStillReachTheirOwnTypes) {
  // A control for the test above: the same names are known to Protected scripts.
  const ScriptRun r = Run("print(typeof(CoreScriptingManager), typeof(LuauScript), typeof(CorvendComponent))\n",
                          core::LuauContext::Protected);
  EXPECT_EQ(r.out, "table\ttable\ttable\n") << r.err;
}

TEST_F(SandboxEscape, CrossSceneStateIsThePlatformScriptsAlone) {
  const ScriptRun game = RunGame(
      "print(pcall(function() return CrossSceneState:IsLocalServer() end))\n"
      "print(pcall(function() return CrossSceneState.kickMessage end))\n");
  EXPECT_NE(game.out.find("[Corvend] Access denied when trying to call CrossSceneState.IsLocalServer from context Game"),
            std::string::npos)
      << game.out << game.err;
  EXPECT_EQ(game.out.find("true"), std::string::npos) << game.out;

  content::CrossSceneState::Reset();
  const ScriptRun platform = Run(
      "print(CrossSceneState:IsLocalServer())\n"
      "CrossSceneState.ServerTransferData.address = 'LOCALHOST'\n"
      "print(CrossSceneState:IsLocalServer(), CrossSceneState.ServerTransferData.port)\n"
      "CrossSceneState.UseLocalBundles = true\n",
      core::LuauContext::Protected);
  EXPECT_EQ(platform.out, "true\nfalse\t7770\n") << platform.err;
  EXPECT_TRUE(content::CrossSceneState::UseLocalBundles);
  EXPECT_EQ(content::CrossSceneState::serverTransferData->address, "LOCALHOST");
  content::CrossSceneState::Reset();
}

}  // namespace
}  // namespace corvend::security
