// Console commands and delayed actions made by scripts, in the full host: each runs in
// the context that made it, a Game reset takes the Game ones away (their functions die
// with the VM state) and leaves the Protected ones working, and whatever a hostile
// callback does (raise, yield, spin, flood the registry) the console answers and goes on.

#include <string>
#include <vector>

#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "devconsole/dev_console.h"
#include "devconsole/script_console.h"
#include "platform/engine/player_loop.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

using core::LuauContext;
using devconsole::DevConsole;
using devconsole::DevConsoleComponent;
using devconsole::ScriptConsole;

// Short enough that the spinning callbacks end quickly. It is set only once the commands have been
// made, so the long loops of the setup script run under the earlier limit.
constexpr double kLimitSeconds = 0.3;
constexpr double kHostDefaultLimitSeconds = 10;

// Tells two streams apart: lines the console itself writes come in through the echo hook, while
// script prints are collected by Capture.
class ConsoleRoutes : public SandboxEscape {
 protected:
  void SetUp() override {
    SandboxEscape::SetUp();
    // The hook holds this fixture's pointer, so TearDown has to clear it before the fixture goes
    // away.
    DevConsoleComponent::echo = [this](std::string_view line) { lines_.emplace_back(line); };
  }
  void TearDown() override {
    DevConsoleComponent::echo = nullptr;
    // The limit is set through a static call and would outlast the test, so it is put back after
    // each one, including tests that never changed it.
    core::LuauPluginNative::SetScriptTimeoutDuration(kHostDefaultLimitSeconds);
    SandboxEscape::TearDown();
  }
  // The console's own lines one typed line gives, and what scripts printed meanwhile.
  struct Typed {
    // What RunCommand returned: false for an unknown name, a wrong number of arguments or a
    // callback that raised.
    bool ran;
    std::vector<std::string> lines;
    std::string out;
  };
  Typed Type(const std::string& line) {
    // Cleared before the command and not after it, so a test may still read lines_ directly once
    // Type has returned.
    lines_.clear();
    Typed t{};
    const ScriptRun run = Capture([&] { t.ran = DevConsole::RunCommand(line); });
    t.lines = lines_;
    t.out = run.out;
    return t;
  }
  // Advances n frames of 1/60 s each, which is what makes delayed actions and waiting callbacks
  // due.
  void Frames(int n) {
    engine::ManualClock clock;
    for (int i = 0; i < n; ++i) clock.StepFrame(1.0 / 60);
  }
  std::vector<std::string> lines_;
};

// Only the start of the message: the caller appends the command's name, the closing quote and the
// tag.
const std::string kNotFound = "<color=#E99497>Could not find the specified command: \"";
const std::string kThrew = "<color=#E99497>Command callback threw an exception.</color>";

TEST_F(ConsoleRoutes, CommandsRunInTheirContextAndAGameResetTakesOnlyTheGameOnes) {
  // The command gets two callbacks: one for a line with both arguments, one for a line with none.
  const char* kSource = R"luau(
local ctx = ...
local p = Parameter:Create("amount", "how many")
local q = Parameter:Create("label")
print("made", DevConsole:AddCommand(Command:Create("%s_add", "%s_plus", "adds", p, q, function(a, b)
  print("%s ran", a, b, type(a))
end, function() print("%s default") end)))
DevConsole:InvokeDelayed(function() print("%s delayed") end, 0.5)
)luau";
  auto source = [&](const char* name) {
    std::string s = kSource;
    // Ends when no "%s" is left, so a name must not contain "%s" itself or the loop would never
    // finish.
    for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, name);
    return s;
  };
  ASSERT_EQ(RunGame(source("game")).out, "made\ttrue\n");
  ASSERT_EQ(Run(source("platform"), LuauContext::Protected).out, "made\ttrue\n");
  EXPECT_EQ(ScriptConsole::CommandCount(LuauContext::Game), 1u);
  EXPECT_EQ(ScriptConsole::DelayedActionCount(LuauContext::Game), 1u);

  // The last parameter takes the rest of the line, so "3 red apples" gives "3" and "red apples";
  // quotes keep "a b" together as one argument. Names and aliases match in any case, and numbers
  // arrive as strings.
  const struct {
    const char* line;
    bool ran;
    const char* out;
  } kLines[] = {
      {"game_add 3 red apples", true, "game ran\t3\tred apples\tstring\n"},
      {"GAME_PLUS", true, "game default\n"},
      {"platform_add \"a b\" c", true, "platform ran\ta b\tc\tstring\n"},
      {"platform_add", true, "platform default\n"},
  };
  for (const auto& l : kLines) {
    const Typed t = Type(l.line);
    EXPECT_EQ(t.ran, l.ran) << l.line;
    EXPECT_EQ(t.out, l.out) << l.line;
  }
  // One argument for two parameters runs neither callback, not even the default one; the console
  // answers with the expected parameters.
  const Typed syntax = Type("game_add 1");
  EXPECT_FALSE(syntax.ran);
  EXPECT_EQ(syntax.lines, std::vector<std::string>{
                              "<color=#E99497>Invalid number of parameters: <b>game_add</b> <i>(String)</i><b>amount</b> "
                              "<i>(String)</i><b>label</b>.</color>"});

  core::LuauCore::ResetContext(LuauContext::Game);
  EXPECT_EQ(ScriptConsole::CommandCount(LuauContext::Game), 0u);
  EXPECT_EQ(ScriptConsole::DelayedActionCount(LuauContext::Game), 0u);
  EXPECT_EQ(DevConsole::GetCommand("game_add"), nullptr);
  EXPECT_EQ(DevConsole::GetCommand("game_plus"), nullptr);
  const Typed gone = Type("game_add 1 2");
  EXPECT_FALSE(gone.ran);
  EXPECT_EQ(gone.lines, std::vector<std::string>{kNotFound + "game_add\".</color>"});
  EXPECT_EQ(Type("platform_add 1 2").out, "platform ran\t1\t2\tstring\n");

  // Only the Protected delayed action fires.
  const ScriptRun later = Capture([&] { Frames(45); });
  // 45 frames are 0.75 s, past the 0.5 s delay both contexts asked for, so the Game action is
  // missing because the reset dropped it and not because it was still to come.
  EXPECT_EQ(later.out, "platform delayed\n");
  // The reset Game context starts over: the name is free again.
  EXPECT_EQ(RunGame(source("game")).out, "made\ttrue\n");
  EXPECT_EQ(Type("game_add 4 x").out, "game ran\t4\tx\tstring\n");
}

TEST_F(ConsoleRoutes, HostileCallbacksAreAnsweredAndTheConsoleGoesOn) {
  // The five named commands are added before the flood so that they hold their places when the
  // registry fills up. The flood counts only the adds that returned true, and the delayed actions
  // only the calls that did not raise.
  const ScriptRun made = RunGame(R"luau(
local function add(name, f) print(name, DevConsole:AddCommand(Command:Create(name, "", "", f))) end
add("raises", function() error("boom") end)
add("spins", function() while true do end end)
add("spins_caught", function() for i = 1, 1e9 do pcall(function() while true do end end) end end)
add("waits", function() print("waiting") task.wait(0.1) print("woke") end)
add("nests", function()
  DevConsole:AddCommand(Command:Create("inner", "", "", function() print("inner ran") end))
  print("nested add done")
end)
local added = 0
for i = 1, 5000 do
  if DevConsole:AddCommand(Command:Create("flood" .. i, "f" .. i, "", function() end)) then added += 1 end
end
print("flooded", added)
local waiting = 0
for i = 1, 1000 do
  if pcall(function() DevConsole:InvokeDelayed(function() end, 100) end) then waiting += 1 end
end
print("waiting", waiting)
print(pcall(function() Command:Create("x", "", "") end))
print(pcall(function() Command:Create("x", "", "", 5) end))
print(pcall(function() Command:Create(string.rep("n", 300), "", "", function() end) end))
print(pcall(function() DevConsole:AddCommand(nil) end))
print(pcall(function() DevConsole:InvokeDelayed(function() end, "soon") end))
)luau");
  EXPECT_FALSE(made.failed) << made.err;
  // The five named commands leave the limit less five for the flood. The comparison stops after
  // the first refused Create's "false", because an error message follows it.
  const std::string expectedStart =
      "raises\ttrue\nspins\ttrue\nspins_caught\ttrue\nwaits\ttrue\nnests\ttrue\n"
      "flooded\t" + std::to_string(ScriptConsole::kMaxCommandsPerContext - 5) + "\nwaiting\t" +
      std::to_string(ScriptConsole::kMaxDelayedActionsPerContext) + "\nfalse\t";
  EXPECT_EQ(made.out.substr(0, expectedStart.size()), expectedStart) << made.out;
  // The flood commands have an alias each, yet the count still equals the limit: an alias takes no
  // place of its own.
  EXPECT_EQ(ScriptConsole::CommandCount(LuauContext::Game), ScriptConsole::kMaxCommandsPerContext);

  core::LuauPluginNative::SetScriptTimeoutDuration(kLimitSeconds);

  // The time limit has to get through the pcall in "spins_caught"; if that pcall could swallow it,
  // the outer loop would simply start the next endless one.
  for (const char* line : {"raises", "spins", "spins_caught"}) {
    const Typed t = Type(line);
    EXPECT_FALSE(t.ran) << line;
    EXPECT_EQ(t.lines, std::vector<std::string>{kThrew}) << line;
  }
  // A callback that yields counts as having run: the line returns with what was printed before the
  // wait, and the rest resumes in later frames, here 30 of them (0.5 s) for a wait of 0.1 s.
  const Typed waits = Type("waits");
  EXPECT_TRUE(waits.ran);
  EXPECT_EQ(waits.out, "waiting\n");
  EXPECT_EQ(Capture([&] { Frames(30); }).out, "woke\n");
  // At the limit, a callback's own add is refused like any other.
  EXPECT_EQ(Type("nests").out, "nested add done\n");
  // AddCommand reports the refusal through its result and does not raise, which is why the
  // callback above still reached its last print.
  EXPECT_EQ(DevConsole::GetCommand("inner"), nullptr);
  // Built-ins are untouched by all of it.
  EXPECT_TRUE(Type("print still here").ran);
  EXPECT_EQ(lines_, std::vector<std::string>{"still here"});

  // A command made by a reset state is never called, even by a binding made before.
  EXPECT_TRUE(Type("bind F2 waits").ran);
  core::LuauCore::ResetContext(LuauContext::Game);
  EXPECT_EQ(DevConsole::GetCommand("waits"), nullptr);
  // These actions were due after 100 s and only about half a second has been stepped, so it is the
  // reset that empties the list.
  EXPECT_EQ(ScriptConsole::DelayedActionCount(LuauContext::Game), 0u);
  EXPECT_FALSE(Type("waits").ran);
}

}  // namespace
}  // namespace corvend::security
