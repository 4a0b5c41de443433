// The orchestrator proxy from scripts through `corvend run` (a player process): the
// proxy answers neutral values without an agent, does not register itself, and the SDK
// component stays the platform's.

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;

TEST_F(RunCommand, ScriptsReachTheOrchestratorProxy) {
  Write("main.luau", R"(
print("agones", AgonesCore.Agones)
local o = SceneObject:Create("Bootstrap")
local p = o:AddComponent("AgonesProxy")
print("values", #p:GetListValues("players"))
print("contains", p:ListContains("players", "a"))
print("label", p:SetLabel("k", "v"), p:SetAnnotation("k", "v"))
print("lists", p:AppendListValue("players", "a"), p:DeleteListValue("players", "a"))
p:Connect()
p:Ready()
p:Shutdown()
print("registered", AgonesCore.Agones)
AgonesCore.Agones = p
print("set", AgonesCore.Agones == p)
AgonesCore:SetAgonesProxy(nil)
print("cleared", AgonesCore.Agones)
print("sdk", pcall(function() return o:AddComponent("AgonesSdk") ~= nil end))
)");
  const Outcome game = Run("'" + (dir_ / "main.luau").string() + "' --frames 3 --context game");
  const std::string common =
      "agones\tnil\nvalues\t0\ncontains\tfalse\nlabel\tfalse\tfalse\nlists\tfalse\tfalse\nregistered\tnil\n"
      "set\ttrue\ncleared\tnil\n";
  EXPECT_EQ(game.code, 0) << game.err;
  // A game script cannot add the platform's SDK component (it is not a type it knows).
  EXPECT_EQ(game.out, common + "sdk\ttrue\tfalse\n") << game.err;
  const Outcome protectedRun = Run("'" + (dir_ / "main.luau").string() + "' --frames 3 --context protected");
  EXPECT_EQ(protectedRun.code, 0) << protectedRun.err;
  EXPECT_EQ(protectedRun.out, common + "sdk\ttrue\ttrue\n") << protectedRun.err;
}

}  // namespace
