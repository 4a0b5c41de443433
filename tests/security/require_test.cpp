// require in the full host: a script whose body is still running and that a require
// leads back to (the main module itself, or through a module it loads) is refused with
// the cycle named, without running it a second time; a finished module answers from
// the cache.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, RequiresLeadingBackToTheRunningMainModuleNameTheCycle) {
  const std::string main = "attempt" + std::to_string(runs_ + 1);
  modules_["Loop.luau"] = "return require(\"./" + main + "\")";
  modules_["Lib.luau"] = "print(\"lib runs\") return { n = 1 }";
  const ScriptRun r = RunGame(WithTry(R"luau(
print("main runs")
try("self", function() return require("./)luau" + main + R"luau(") end)
try("through a module", function() return require("./Loop") end)
local lib = require("./Lib")
lib.n += 1
print("cached", require("./Lib") == lib, require("./Lib").n)
return "main done"
)luau"));
  // The line the script printed for `label`.
  const auto line = [&](const std::string& label) {
    const size_t at = r.out.find(label + "\t");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_EQ(Count(r.out, "main runs"), 1u) << r.out;
  EXPECT_EQ(Count(r.out, "lib runs"), 1u) << r.out;
  const std::string self = line("self");
  EXPECT_EQ(self.rfind("self\trefused\t", 0), 0u) << r.out << r.err;
  EXPECT_NE(self.find("cyclic require: " + main + ".lua -> " + main + ".lua"), std::string::npos) << self;
  const std::string loop = line("through a module");
  EXPECT_EQ(loop.rfind("through a module\trefused\t", 0), 0u) << r.out;
  EXPECT_NE(loop.find("error while loading module 'loop.lua': loop.lua:1: cyclic require: " + main +
                      ".lua -> loop.lua -> " + main + ".lua"),
            std::string::npos)
      << loop;
  EXPECT_EQ(line("cached"), "cached\ttrue\t2");
}

// The host runs a module's body inside the require: a module that waits and then leads
// back to itself through a module it loads, or to the main module waiting for it, fails
// with the chain named; a task or a wrapped coroutine the main module starts cannot run
// it again either.
TEST_F(SandboxEscape, RequireCyclesThroughAWaitingModuleFailInsteadOfWaitingForGood) {
  const std::string main = "attempt" + std::to_string(runs_ + 1);
  modules_["wa.luau"] = "task.wait() return require(\"./wb\")";
  modules_["wb.luau"] = "return require(\"./wa\")";
  modules_["back.luau"] = "task.wait() return require(\"./" + main + "\")";
  const ScriptRun r = RunGame(WithTry(R"luau(
print("main runs")
task.spawn(function() try("task", function() return require("./)luau" + main + R"luau(") end) end)
coroutine.wrap(function() try("wrapped", function() return require("./)luau" + main + R"luau(") end) end)()
try("through a waiting module", function() return require("./wa") end)
try("back to main", function() return require("./back") end)
print("main done")
)luau"), 6);
  const auto line = [&](const std::string& label) {
    const size_t at = r.out.find(label + "\t");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_EQ(Count(r.out, "main runs"), 1u) << r.out << r.err;
  EXPECT_EQ(Count(r.out, "main done"), 1u) << r.out << r.err;
  EXPECT_EQ(line("task").rfind("task\trefused\t", 0), 0u) << r.out;
  EXPECT_NE(line("task").find("cyclic require: " + main + ".lua -> " + main + ".lua"), std::string::npos) << r.out;
  EXPECT_EQ(line("wrapped").rfind("wrapped\trefused\t", 0), 0u) << r.out;
  EXPECT_NE(line("wrapped").find("cyclic require: " + main + ".lua -> " + main + ".lua"), std::string::npos) << r.out;
  EXPECT_NE(line("through a waiting module").find("refused\terror while loading module 'wa.lua': wa.lua:1: error "
                                                  "while loading module 'wb.lua': wb.lua:1: cyclic require: wa.lua "
                                                  "-> wb.lua -> wa.lua"),
            std::string::npos)
      << r.out;
  EXPECT_NE(line("back to main").find("refused\terror while loading module 'back.lua': back.lua:1: cyclic require: " +
                                      main + ".lua -> back.lua -> " + main + ".lua"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace corvend::security
