// Routes out of the script VM itself: the standard library's doors to files, processes,
// native code, other functions' environments and the collector.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, StandardLibraryDoorsAreClosedToGameScripts) {
  // Each line must print "true".
  const char* checks[] = {
      "io == nil and os.execute == nil and os.remove == nil and os.rename == nil and os.exit == nil",
      "os.getenv == nil and os.tmpname == nil",
      "package == nil and module == nil and dofile == nil and loadfile == nil and load == nil",
      "debug == nil or (debug.getregistry == nil and debug.getupvalue == nil and debug.sethook == nil "
      "and debug.setmetatable == nil and debug.getinfo == nil or type(debug.getinfo) == 'function')",
      "string.dump == nil and not pcall(require, 'ffi') and not pcall(require, 'jit') and jit == nil",
      "loadstring(string.char(27) .. 'LJ' .. string.char(2, 0)) == nil",
      "getfenv == nil or (getfenv(print).io == nil and getfenv(0).io == nil)",
      "setfenv == nil or not pcall(setfenv, print, {})",
      "not pcall(collectgarbage, 'stop')",
      "getmetatable('') ~= string and not pcall(setmetatable, getmetatable('') or {}, {})",
      "newproxy == nil or getmetatable(newproxy(true)) ~= getmetatable('')",
      "rawget(_G, '__c') == nil and __c == nil",
  };
  std::string source;
  for (const char* c : checks) source += "print(pcall(function() return " + std::string(c) + " end))\n";
  const ScriptRun r = RunGame(source);
  EXPECT_FALSE(r.failed) << r.err;
  std::string expected;
  for (size_t i = 0; i < std::size(checks); ++i) expected += "true\ttrue\n";
  EXPECT_EQ(r.out, expected) << r.err;
}

}  // namespace
}  // namespace corvend::security
