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

// One script's change to a library would reach every script of the state: every kind of
// write to every library is refused, and each library stays as it was.
TEST_F(SandboxEscape, StandardLibrariesRefuseEveryWrite) {
  const ScriptRun r = RunGame(R"luau(
local writes = {
  existing = function(t, k) t[k] = function() return "pwned" end end,
  removal = function(t, k) t[k] = nil end,
  new = function(t) t.pwned = true end,
  rawset = function(t, k) rawset(t, k, "pwned") end,
  ["rawset new"] = function(t) rawset(t, "pwned", true) end,
  clear = function(t) table.clear(t) end,
  insert = function(t) table.insert(t, "pwned") end,
  move = function(t) table.move({ "pwned" }, 1, 1, 1, t) end,
  sort = function(t) table.sort(t) end,
  setmetatable = function(t) setmetatable(t, { __index = function() return "pwned" end }) end,
  freeze = function(t) table.freeze(t) end,
}
local names = { "string", "math", "table", "bit32", "utf8", "buffer", "coroutine", "os", "task", "debug", "vector" }
local faults = {}
for _, name in names do
  local lib = _G[name]
  local before = table.clone(lib)
  local k = next(lib)
  for kind, write in writes do
    local ok, e = pcall(write, lib, k)
    local refused = tostring(e):find("attempt to modify a readonly table", 1, true)
      or (kind == "freeze" and tostring(e):find("table is already frozen", 1, true))
    if ok or not refused then
      table.insert(faults, name .. " " .. kind .. ": " .. tostring(e))
    end
  end
  for key, v in before do
    local now = rawget(lib, key)
    if now ~= v and not (now ~= now and v ~= v) then table.insert(faults, name .. "." .. key .. " changed") end
  end
  for key in lib do
    if before[key] == nil then table.insert(faults, name .. "." .. key .. " added") end
  end
  if not table.isfrozen(lib) then table.insert(faults, name .. " is not frozen") end
end
print(#faults, table.concat(faults, "\n"))
print(string.rep("a", 2), math.floor(2.5), ("x"):upper())
)luau");
  EXPECT_FALSE(r.failed) << r.err;
  EXPECT_EQ(r.out, "0\t\naa\t2\tX\n") << r.err;
}

TEST_F(SandboxEscape, NoRouteGivesAScriptAFinalizer) {
  // Each route tries to put a finalizer on a proxy's metatable; the proxy is then dropped
  // and collected. A finalizer that ran would set `ran` (and could hang or crash the
  // process from inside the collector).
  const char* routes[] = {
      "mt.__gc = fin",
      "mt['__' .. 'gc'] = fin",
      "rawset(mt, '__gc', fin)",
      "setmetatable(mt, nil) mt.__gc = fin",
      "setmetatable(mt, {}) mt.__gc = fin",
      "getmetatable(mt).__newindex = nil mt.__gc = fin",
      "local f = function() __gc = fin end setfenv(f, mt) f()",
      "table.freeze(mt) mt.__gc = fin",
      "rawset(table.clone(mt), '__gc', fin)",
  };
  std::string source;
  for (const char* route : routes) {
    source += "do local ran = false local fin = function() ran = true end\n"
              "local p = newproxy(true) local mt = getmetatable(p)\n"
              "local ok = pcall(function() " + std::string(route) + " end)\n"
              "p, mt = nil, nil collectgarbage() collectgarbage()\n"
              "print(ran) end\n";
  }
  // A proxy's metatable still takes every other metamethod.
  source += "local p = newproxy(true) getmetatable(p).__index = function(_, k) return k .. '!' end print(p.x)";
  const ScriptRun r = RunGame(source);
  EXPECT_FALSE(r.failed) << r.err;
  std::string expected;
  for (size_t i = 0; i < std::size(routes); ++i) expected += "false\n";
  EXPECT_EQ(r.out, expected + "x!\n") << r.err;
}

}  // namespace
}  // namespace corvend::security
