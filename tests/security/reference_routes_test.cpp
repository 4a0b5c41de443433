// Named references across contexts: the platform publishes its own references, and its
// script puts one of its objects into the game's; a Game script's lookups (static and on
// the game's own component) never hand it a platform object.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, NamedReferencesNeverHandGameScriptsPlatformObjects) {
  const ScriptRun platform = Run(R"luau(
local refs = SceneObjectReferences:GetReferences("Game")
refs:SetValue("items", "slot", SceneObject:Find("AuthSession"))
print(SceneObjectReferences:GetReferences("Platform") ~= nil, refs:GetValue("items", "slot").name)
)luau",
                                 core::LuauContext::Protected);
  ASSERT_EQ(platform.out, "true\tAuthSession\n") << platform.err;

  const ScriptRun game = RunGame(R"luau(
local function show(label, o) print(label, if o == nil then "nil" else o.name) end
print("platform's references", SceneObjectReferences:GetReferences("Platform") == nil)
show("platform's item", SceneObjectReferences:GetValue("Platform", "items", "auth"))
show("platform's open item", SceneObjectReferences:GetValue("Platform", "items", "score"))
local refs = SceneObjectReferences:GetReferences("Game")
show("static", SceneObjectReferences:GetValue("Game", "items", "slot"))
show("instance", refs:GetValue("items", "slot"))
local all = refs:GetAllValues("items")
show("all 1", all[1])
show("all 2", all[2])
-- What the game puts in itself comes back the same way.
refs:SetValue("items", "player", SceneObject:Find("AuthSession"))
show("own", refs:GetValue("items", "player"))
)luau");
  EXPECT_EQ(game.out,
            "platform's references\ttrue\n"
            "platform's item\tnil\n"
            "platform's open item\tnil\n"
            "static\tnil\n"
            "instance\tnil\n"
            "all 1\tPlayer\n"
            "all 2\tnil\n"
            "own\tnil\n")
      << game.err;
}

}  // namespace
}  // namespace corvend::security
