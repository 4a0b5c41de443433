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

}  // namespace
}  // namespace corvend::security
