// The time limit in the full host: it holds for every piece of a Game script's code,
// whoever runs it (a module's body the host runs inside require, listeners a host call
// raises, listeners of listeners), and a limit that fires there also ends the script
// that made the call, caught or not. Afterwards the next script runs normally, with the
// limit still on.

#include <chrono>
#include <string>

#include "core/luau_plugin.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

constexpr double kLimitSeconds = 0.3;
constexpr double kHostDefaultLimitSeconds = 10;

class TimeLimitRoutes : public SandboxEscape {
 protected:
  void SetUp() override {
    SandboxEscape::SetUp();
    core::LuauPluginNative::SetScriptTimeoutDuration(kLimitSeconds);
  }
  void TearDown() override {
    core::LuauPluginNative::SetScriptTimeoutDuration(kHostDefaultLimitSeconds);
    SandboxEscape::TearDown();
  }
};

constexpr const char* kSlider = R"luau(
local s = SceneObject:Create("Dial"):AddComponent("Slider")
)luau";

TEST_F(TimeLimitRoutes, EndsGameCodeTheHostRunsAndTheScriptThatAskedForIt) {
  modules_["spin.luau"] = "while true do end";
  const struct {
    const char* name;
    std::string source;
  } kRoutes[] = {
      {"a module's body", R"luau(require("./spin") print("escaped"))luau"},
      {"a module's body, caught again and again",
       R"luau(for i = 1, 1e6 do pcall(require, "./spin") end print("escaped"))luau"},
      {"a listener of a property write", std::string(kSlider) + R"luau(
s.onValueChanged:Connect(function() while true do end end)
s.value = 0.5
print("escaped"))luau"},
      {"a listener of a property write, caught again and again", std::string(kSlider) + R"luau(
s.onValueChanged:Connect(function() while true do end end)
for i = 1, 1e6 do pcall(function() s.value = i % 2 end) end
print("escaped"))luau"},
      {"a listener of a listener's host call", R"luau(
local h = SceneObject:Find("Player"):GetComponentIfExists("Herald")
h.Announced:Connect(function(_, _, text)
  if text == "outer" then h:Announce(nil, nil, "inner") print("escaped") else while true do end end
end)
h:Announce(nil, nil, "outer")
print("escaped"))luau"},
  };
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const auto started = std::chrono::steady_clock::now();
    const ScriptRun r = RunGame(route.source);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.out.find("escaped"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("script timed out"), std::string::npos) << r.err;
    EXPECT_LT(took.count(), 20 * kLimitSeconds);
  }

  // The listener's own error was reported, and its script went on until its time ran out.
  const ScriptRun failing = RunGame(std::string(kSlider) + R"luau(
s.onValueChanged:Connect(function() error("listener fails") end)
s.value = 0.5
print("went on"))luau");
  EXPECT_EQ(failing.out, "went on\n");
  EXPECT_NE(failing.err.find("listener fails"), std::string::npos) << failing.err;

  // The next script runs whole, and the limit still holds for it.
  const ScriptRun next = RunGame(std::string(kSlider) + R"luau(
s.onValueChanged:Connect(function(v) print("heard", v) end)
s.value = 0.25
local t = os.clock()
while os.clock() - t < 0.05 do end
print("done"))luau");
  EXPECT_FALSE(next.failed) << next.err;
  EXPECT_EQ(next.out, "heard\t0.25\ndone\n");
  const ScriptRun spin = RunGame("while true do end");
  EXPECT_NE(spin.err.find("script timed out"), std::string::npos) << spin.err;
}

}  // namespace
}  // namespace corvend::security
