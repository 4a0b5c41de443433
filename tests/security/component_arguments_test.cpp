// Tables handed to host members: script components in arrays and lists (each element
// resolves to its component, a destroyed one to nil, and a parameter that takes no
// component refuses them all), and tables of value types.

#include "core/corvend_component.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

using engine::SceneObject;

TEST_F(SandboxEscape, HostMembersTakeArraysOfScriptComponents) {
  // The first of three members hands the whole crew to the host each frame.
  const std::string key = Compile(R"luau(
local Member = {}
local crew = {}
function Member:Start() crew[#crew + 1] = self end
function Member:Update()
  if #crew < 3 or self ~= crew[1] then return end
  local herald = SceneObject:Find("Player"):GetComponentIfExists("Herald")
  print("array", herald:Roll(crew))
  print("list", herald:RollList(crew))
  print("mixed", herald:Roll({ crew[3], 5, crew[1] }))
  local ok, err = pcall(function() return herald:Spots(crew) end)
  print("not components", ok, err)
  herald.crew = crew
end
return Member
)luau");
  std::vector<object::Ref<SceneObject>> holders;
  std::vector<core::CorvendComponent*> members;
  for (const char* name : {"Crew1", "Crew2", "Crew3"}) {
    holders.push_back(SceneObject::Create(name));
    members.push_back(core::CorvendComponent::Create(holders.back().get(), key, core::LuauContext::Game));
  }
  Herald* herald = SceneObject::Find("Player")->GetComponent<Herald>();
  ASSERT_NE(herald, nullptr);
  const auto frame = [] {
    return Capture([] {
      engine::ManualClock clock;
      clock.StepFrame(1.0 / 60);
    });
  };

  const ScriptRun all = frame();
  EXPECT_EQ(all.out.substr(0, all.out.find("not components")),
            "array\t[Crew1 Crew2 Crew3]\n"
            "list\tlist [Crew1 Crew2 Crew3]\n"
            "mixed\t[Crew3 nil Crew1]\n")
      << all.err;
  EXPECT_NE(all.out.find("not components\tfalse\tError: Method Spots could not match parameter types"),
            std::string::npos)
      << all.out;
  ASSERT_EQ(herald->crew.size(), 3u);
  for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(herald->crew[i].get(), members[i]) << i;

  engine::EngineObject::DestroyImmediate(members[1]);
  const ScriptRun after = frame();
  EXPECT_EQ(after.out.substr(0, after.out.find("mixed")),
            "array\t[Crew1 nil Crew3]\n"
            "list\tlist [Crew1 nil Crew3]\n")
      << after.err;
  ASSERT_EQ(herald->crew.size(), 3u);
  EXPECT_EQ(herald->crew[1].get(), nullptr);
  herald->crew.clear();
}

TEST_F(SandboxEscape, TablesOfValueTypesArriveElementByElement) {
  const ScriptRun r = RunGame(R"luau(
local herald = SceneObject:Find("Player"):GetComponentIfExists("Herald")
print(herald:Shapes({ Vector3.new(1, 2, 3), Vector3.new(4, 5, 6) }, { Color.new(0.5, 0.25, 1, 0) },
                    { Vector2.new(7, 8) }, { Vector4.new(1, 2, 3, 4), Vector4.new(5, 6, 7, 8) }))
)luau");
  // A colour's alpha is 1, whatever the table held.
  EXPECT_EQ(r.out, "(1 2 3)(4 5 6)(0.5 0.25 1 1)(7 8)(1 2 3 4)(5 6 7 8)\n") << r.err;
}

}  // namespace
}  // namespace corvend::security
