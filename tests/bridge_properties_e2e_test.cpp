// Member reads and writes end to end through `corvend run`: a script reads and writes a
// scene object's name, its transform's position and scale, a component's enabled flag
// and a class's static property, and sees the errors of members it cannot reach.

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;

TEST_F(RunCommand, ScriptsReadAndWriteHostMembers) {
  Write("main.luau", R"(
local o = SceneObject:Create("Crate")
print("name", o.name)
o.name = "Box"
print("renamed", o.name)
local t = o.transform
t.position = Vector3.new(1, 2.5, -3)
local p = t.position
print("position", p.x, p.y, p.z)
t.localScale = Vector3.new(2, 3, 4)
print("scale", t.localScale.y)
local canvas = o:AddComponent("Canvas")
print("enabled", canvas.enabled)
canvas.enabled = false
print("disabled", canvas.enabled)
Time.timeScale = 0.5
print("timeScale", Time.timeScale)
print("missing", pcall(function() return o.nope end))
print("mismatch", pcall(function() canvas.enabled = "yes" end))
)");
  for (const char* context : {"game", "protected"}) {
    const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 2 --context " + context);
    EXPECT_EQ(o.code, 0) << context << "\n" << o.err;
    EXPECT_EQ(o.out,
              "name\tCrate\nrenamed\tBox\nposition\t1\t2.5\t-3\nscale\t3\nenabled\ttrue\ndisabled\tfalse\n"
              "timeScale\t0.5\n"
              "missing\tfalse\tERROR - (SceneObject).nope property/field not found\n"
              "mismatch\tfalse\tERROR - Box (Corvend.Engine.Canvas).enabled unable to set property of type Boolean with a POD_STRING\n")
        << context << "\n" << o.err;
  }
}

}  // namespace
