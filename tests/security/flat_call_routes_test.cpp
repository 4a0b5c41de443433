// Members that run script code (here: UI event firings that reach script listeners),
// called from a hot loop the VM compiles. Compiled code calls plain members through the
// FFI, from where the VM must never be entered: such a member takes the general call,
// its listeners run with the right values, and a listener the host could not run is a
// logged error, never a crash.

#include <string>

#include "api/ui_events.h"
#include "bridge/direct_call_table.h"
#include "platform/object/type.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The listeners connect before the first call: every call runs them, none is lost.
constexpr const char* kListenersFirst = R"luau(
local i = SceneObject:Create("Events"):AddComponent("CanvasUIEventInterceptor")
local n, s, c = 0, 0, 0
i.SelectEvent:Connect(function(id) n = n + 1; s = s + id end)
i:onClickEvent(function(id) c = c + id end)
for k = 1, 20000 do i:FireSelectEvent(k % 7) end
for k = 1, 20000 do i:FireClickEvent(2) end
print(n, s, c)
)luau";

// The member is first called with nobody listening (a plain member, then, taken by the
// flat call), and the listener comes later.
constexpr const char* kListenerLater = R"luau(
local i = SceneObject:Create("Events"):AddComponent("CanvasUIEventInterceptor")
for k = 1, 100 do i:FireClickEvent(1) end
local c = 0
i:onClickEvent(function(id) c = c + id end)
local ok = pcall(function() for k = 1, 20000 do i:FireClickEvent(1) end end)
print(ok, c)
)luau";

// How many firings of `run` were refused (at most the one that met the flat call, and
// logged); the loop went on and every other firing reached the listener.
size_t CheckLater(const ScriptRun& run) {
  const size_t refused = Count(run.err, "ran script code inside a direct call");
  EXPECT_LE(refused, 1u) << run.err;
  EXPECT_EQ(Count(run.err, "Listener not run"), refused) << run.err;
  EXPECT_EQ(run.out, "true\t" + std::to_string(20000 - refused) + "\n") << run.err;
  return refused;
}

TEST_F(SandboxEscape, MembersRunningScriptCodeFromCompiledLoopsTakeTheGeneralCall) {
  // First in the process: the member is still a plain one to the flat call.
  const ScriptRun later = RunGame(kListenerLater);
  ASSERT_FALSE(later.failed) << later.err;
  EXPECT_EQ(CheckLater(later), 1u) << "no firing met the flat call";

  for (const core::LuauContext context : {core::LuauContext::Game, core::LuauContext::Protected}) {
    SCOPED_TRACE(static_cast<int>(context));
    const ScriptRun first = Run(kListenersFirst, context);
    ASSERT_FALSE(first.failed) << first.err;
    // 59998: the sum over k = 1..20000 of k % 7
    EXPECT_EQ(first.out, "20000\t59998\t40000\n") << first.err;
    EXPECT_EQ(Count(first.err, "inside a direct"), 0u) << first.err;
  }
  const ScriptRun again = Run(kListenerLater, core::LuauContext::Protected);
  ASSERT_FALSE(again.failed) << again.err;
  EXPECT_EQ(CheckLater(again), 0u) << "a member known to run script code was called flat";

  // Only the members seen running script code left the flat call; a stub made for them
  // anew declines it too, and a member never seen doing so keeps it.
  const object::Type& t = object::TypeOf<api::CanvasUIEventInterceptor>();
  for (const auto& [name, flat] : {std::pair{"FireSelectEvent", false}, std::pair{"FireClickEvent", false},
                                   std::pair{"FireDeselectEvent", true}}) {
    const bridge::DirectCallStub stub(t, *t.GetMethods(name)[0]);
    EXPECT_EQ(stub.AnswersFlat(), flat) << name;
  }
}

}  // namespace
}  // namespace corvend::security
