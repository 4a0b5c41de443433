// The platform's own types, named from a Game script: every way of reaching one (a
// static call, construction, a static read, a static write) fails, while the platform's
// own scripts keep them.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

// The program types only the platform's scripts may use, and the types served by the
// API classes kept to them.
const char* const kProtectedOnly[] = {
    "AuthManager", "ProfileManager", "MessagingManager", "StateManager", "SteamLuauAPI",
    "TransferManager", "InternalCameraScreenshotRecorder", "CorvendKestraNetwork", "DiskManager",
    "CorvendComponent", "CoreScriptingManager", "LuauScript", "ServerTransferData", "CrossSceneState",
    "GraphicsSettings", "Resources", "FileBrowser", "Directory", "QualitySettings",
};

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
  std::string source;
  for (const char* name : kProtectedOnly) source += Probe(name);
  const ScriptRun r = RunGame(source);
  std::string expected;
  for (const char* name : kProtectedOnly)
    for (const char* route : {"call", "new", "read", "write"})
      expected += std::string(name) + "\t" + route + "\tfalse\n";
  EXPECT_EQ(r.out, expected) << r.err;
}

TEST_F(SandboxEscape, PlatformScriptsStillReachTheirOwnTypes) {
  // A control for the test above: the same names are known to Protected scripts.
  const ScriptRun r = Run("print(typeof(CoreScriptingManager), typeof(LuauScript), typeof(CorvendComponent))\n",
                          core::LuauContext::Protected);
  EXPECT_EQ(r.out, "table\ttable\ttable\n") << r.err;
}

}  // namespace
}  // namespace corvend::security
